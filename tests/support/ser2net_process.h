// The real serial server, Debian's ser2net, as a child process: it serves
// one tty on a loopback port, by RFC 2217 or as raw TCP, from a
// configuration file written for it.
#ifndef TAVRELCOM_TEST_SER2NET_PROCESS_H
#define TAVRELCOM_TEST_SER2NET_PROCESS_H

#include "child_process.h"

#include <string>

struct Ser2netServer {
    ChildProcess process;
    std::string dir; // its configuration and pid file
    unsigned port = 0;
    bool telnet = true;
};

// A loopback TCP port nobody listens on at the moment.
unsigned FreeLoopbackPort();
// Starts ser2net serving the tty (rfc2217:// when telnet, else tcp://) and
// waits until it listens.
bool StartSer2net(Ser2netServer *server, const std::string &tty, bool telnet);
// Ends it (SIGTERM, SIGKILL when it lingers) and removes its folder.
void StopSer2net(Ser2netServer *server);
// Kills it at once, as a server that dies; the folder stays until StopSer2net.
void KillSer2net(Ser2netServer *server);
// The device name the library opens it by.
std::string Ser2netName(const Ser2netServer &server);

#endif
