// What tavrel-ports does differently per system; the build picks posix/ or win/.
#ifndef TAVREL_PORTS_PLATFORM_H
#define TAVREL_PORTS_PLATFORM_H

#include "ports.h"

#include <string>
#include <vector>

// Every serial port the system knows, with its routes, notes and state.
std::vector<PortEntry> ListPorts(const PortsOptions &options);

// Opens the device the way the library would, without changing anything,
// to see whether it is there and free.
PortState CheckPortState(const PortEntry &entry, std::string *detail);

// How to give a port a number the library can open.
std::string RenumberAdvice(const PortEntry &entry, int freeNumber);

// The line settings of COM<port>, saved and put back with the system's own
// calls (termios, DCB). Busy ports are not touched: SAVE_BUSY.
enum SaveResult { SAVE_OK, SAVE_BUSY, SAVE_FAILED };
SaveResult SaveLineSettings(unsigned port, std::string *saved, std::string *detail);
bool RestoreLineSettings(unsigned port, const std::string &saved, std::string *detail);

// Notification events for the probe's reads.
void *ProbeEventCreate();
bool ProbeEventWait(void *event, unsigned timeoutMs);
void ProbeEventClose(void *event);

// Runs every command at once, each with its own bound: a child still
// running after timeoutMs is killed. Output is the child's stdout.
struct ChildRun {
    std::vector<std::string> argv;
    std::string output;
    bool started = false;
    bool killed = false;
    int exitCode = -1;
    long long ms = 0;
};
void RunChildren(std::vector<ChildRun> *runs, unsigned timeoutMs);

#endif
