// The benchmark's far end: the master side of a pty that sinks and checks,
// sources, or echoes bytes as its standard input tells it.
#ifndef BENCH_PEER_H
#define BENCH_PEER_H

#include <cstddef>
#include <cstdint>
#include <string>

struct PeerPty {
    int master;
    int slave; // held open so that the master never reads EIO between hosts
    std::string slavePath;
};

bool PeerPtyOpen(PeerPty *pty, std::string *error);

const size_t ECHO_CAPACITY = 65536;
// Made at start, so that no transfer up to this size pays for making it.
const size_t PATTERN_PREPARED = 4u * 1024 * 1024 + 1;

// An instrument on a slow line: every byte it takes and every byte it sends
// occupies the line for byteNs, one after the other, and each line taken is
// answered with the same line; or, with versionLines set, only the version
// query "VER" is answered, with versionLines lines in all, the end line last.
struct PacedEcho {
    bool active;
    uint64_t byteNs;
    unsigned versionLines;
    uint64_t takeAtNs; // when the byte waiting in the pty is taken; 0: none waiting
    uint64_t lastTakeNs;
    uint64_t sendAtNs; // when the next reply byte is on the line
    unsigned char line[256];
    size_t lineCount;
    unsigned char reply[4096];
    size_t replyCount;
    size_t replySent;
};

struct PeerJobs {
    // sink: bytes still expected, bytes checked so far, first bad offset (-1)
    uint64_t sinkLeft;
    uint64_t sinkDone;
    long long sinkBad;
    bool sinkActive;
    // source: bytes still to send, bytes sent
    uint64_t sourceLeft;
    uint64_t sourceDone;
    bool sourceActive;
    uint64_t doubledAt; // the source repeats the byte at this offset (UINT64_MAX: none)
    bool echo;
    // bytes that arrived while no job expected them
    uint64_t stray;
    unsigned char echoBuffer[ECHO_CAPACITY];
    size_t echoCount;
    // The pattern, sent and compared straight from here.
    unsigned char *pattern;
    size_t patternSize;
    PacedEcho paced;
};

// False when the pattern cannot be made.
bool PeerJobsReset(PeerJobs *jobs);
// Handles one control line; returns false for quit.
bool PeerCommand(PeerJobs *jobs, const char *line);
// Bytes read from the master.
void PeerReceived(PeerJobs *jobs, const unsigned char *data, size_t n);
// Whether the master should be polled for reading / writing.
bool PeerWantsRead(const PeerJobs *jobs);
bool PeerWantsWrite(const PeerJobs *jobs);
// Writes what is due; false when the master failed.
bool PeerTransmit(PeerJobs *jobs, int master);

// The paced echo (peer_paced.cpp): what to poll the master for, how long the
// poll may wait (ns, UINT64_MAX: no limit), and the step once it returned.
short PacedEvents(const PacedEcho *paced);
uint64_t PacedWaitNs(const PacedEcho *paced, uint64_t nowNs);
bool PacedStep(PacedEcho *paced, int master, bool readable, uint64_t nowNs);

#endif
