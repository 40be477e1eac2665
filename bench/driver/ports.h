// The two ways the driver reaches a port: through the library's calls, or
// straight on the tty with termios and poll. Every job is written once
// against this table, so both run exactly the same job.
#ifndef BENCH_PORTS_H
#define BENCH_PORTS_H

#include <cstdint>

const uint32_t LINE_CAPACITY = 8192;

struct BenchPort {
    void *handle; // library: the port handle
    void *event;  // library: signalled on arrival and when the transmit queue runs empty
    int fd;       // termios: the tty
    char pending[LINE_CAPACITY]; // termios: bytes read but not yet taken as a line
    uint32_t pendingCount;
};

struct PortOps {
    const char *name;
    // Binary line (8-N-1, no flow control) on COM<number> = path.
    bool (*open)(BenchPort *port, const char *path, unsigned number);
    // The library's own open: 9600 8-N-1 XON/XOFF, then identification when
    // name is not NULL. Returns whether the port was opened.
    bool (*openIdentify)(BenchPort *port, const char *path, unsigned number, const char *name);
    void (*close)(BenchPort *port);
    // Bytes taken for transmission (0 when there is no room now).
    uint32_t (*write)(BenchPort *port, const unsigned char *bytes, uint32_t n);
    // Queues a whole text line; false when it cannot be taken now.
    bool (*writeText)(BenchPort *port, const char *text);
    uint32_t (*read)(BenchPort *port, unsigned char *out, uint32_t capacity);
    // One line without its end, or false when none is complete.
    bool (*readLine)(BenchPort *port, char *out, uint32_t capacity);
    // Blocks until the port may have made progress, or timeoutMs.
    void (*wait)(BenchPort *port, bool forRead, bool forWrite, int timeoutMs);
    // Keeps the ports ready to receive, as an idle host would.
    bool (*listen)(BenchPort *ports, unsigned n);
    void (*unlisten)();
};

extern const PortOps LIBRARY_OPS;
extern const PortOps TERMIOS_OPS;

// termios: the dialogue of the library's open, done straight on the tty.
bool IdentifyOnTty(int fd, const char *name);
bool SetTtyLine(int fd, unsigned baud, bool xonXoff);

#endif
