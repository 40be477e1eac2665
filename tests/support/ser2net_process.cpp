/*
 * Serves one tty through a ser2net child that is set up from scratch for each server. StartSer2net
 * makes a folder under /tmp, picks a port, writes the YAML file, starts the child and polls the
 * kernel's socket table until the port listens. All later calls work on the same Ser2netServer,
 * whose process.pid and process.status decide whether there is still a child to signal. A start
 * that fails after making the folder leaves it in place, and perhaps the child too, so StopSer2net
 * is due then as well.
 */
#include "ser2net_process.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const unsigned LISTEN_BOUND_MS = 10000;
const unsigned EXIT_BOUND_MS = 5000;
const char SER2NET[] = "/usr/sbin/ser2net";

// Whether a socket listens on the loopback port, from the kernel's table:
// a connection to find out would itself take the served tty.
bool Listening(unsigned port) {
    char wanted[16];
    // The kernel prints ports as four upper-case hex digits, so port 8080 is looked for as
    // ":1F90".
    snprintf(wanted, sizeof wanted, ":%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        // "sl local_address rem_address st ...": LISTEN is state 0A.
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // Only the last five characters are compared, so a listener on any IPv4 address with this
        // port counts. In "0100007F:1F90" the compare starts at offset 8; the size check keeps
        // that offset from wrapping on a short or empty field.
        if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0 && state == "0A")
            return true;
    }
    return false;
}

std::string Configuration(const std::string &tty, unsigned port, bool telnet) {
    std::string accepter =
        std::string(telnet ? "telnet(rfc2217),tcp" : "tcp") + ",127.0.0.1," + std::to_string(port);
    return "%YAML 1.1\n---\n"
           "connection: &served\n"
           "  accepter: " +
           accepter +
           "\n"
           "  connector: serialdev," +
           tty +
           ",9600n81,local\n"
           "  options:\n"
           "    kickolduser: false\n";
}

} // namespace

// Binding to port 0 makes the kernel choose a free port, and getsockname reads the choice back.
// The socket is closed again, so the number is not reserved and should be used soon. Returns 0
// when either call fails.
unsigned FreeLoopbackPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    unsigned port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

bool StartSer2net(Ser2netServer *server, const std::string &tty, bool telnet) {
    char pattern[] = "/tmp/tavrelcom-ser2net-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return false;
    server->dir = pattern;
    server->telnet = telnet;
    server->port = FreeLoopbackPort();
    std::string config = server->dir + "/ser2net.yaml";
    // The unnamed stream is closed at the end of this statement, so the file is written out before
    // the child starts and reads it.
    std::ofstream(config) << Configuration(tty, server->port, telnet);
    // With -n ser2net stays in the foreground; if it detached, the pid kept here would belong to a
    // parent that had already gone.
    if (!StartChild(&server->process,
                    {SER2NET, "-n", "-c", config, "-P", server->dir + "/ser2net.pid"}))
        return false;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LISTEN_BOUND_MS);
    while (!Listening(server->port)) {
        // A status of 0 or more is a recorded exit, after which waiting for the port is pointless.
        if (std::chrono::steady_clock::now() > end || server->process.status >= 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void KillSer2net(Ser2netServer *server) {
    if (server->process.pid > 0 && server->process.status < 0)
        SignalChild(&server->process, SIGKILL);
}

void StopSer2net(Ser2netServer *server) {
    // The child gets SIGTERM and five seconds to leave. StopChild below runs in either case, also
    // when no child was started.
    if (server->process.pid > 0 && server->process.status < 0) {
        SignalChild(&server->process, SIGTERM);
        WaitExit(&server->process, EXIT_BOUND_MS);
    }
    StopChild(&server->process);
    if (!server->dir.empty()) {
        std::string command = "rm -rf '" + server->dir + "'";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", server->dir.c_str());
        // An empty dir marks the folder as gone, so a second call does not run rm again.
        server->dir.clear();
    }
}

std::string Ser2netName(const Ser2netServer &server) {
    return std::string(server.telnet ? "rfc2217://" : "tcp://") +
           "127.0.0.1:" + std::to_string(server.port);
}
