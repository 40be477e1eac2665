// Network ports: a device named rfc2217://HOST:PORT (telnet with the serial
// options of RFC 2217) or tcp://HOST:PORT (raw bytes, the server's line
// settings in force). The rest of the layer sees such a device as a tty: its
// descriptor is one end of a local stream socket pair, and a pump thread per
// device moves the bytes between the other end and the server, taking the
// telnet commands out of the stream and putting them in.
#ifndef TAVRELCOM_POSIX_NET_H
#define TAVRELCOM_POSIX_NET_H

#include "telnet.h"
#include "win32.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace posix {

// Whether the name is a network port's (the scheme is all that is looked at).
bool IsNetworkName(const char *name);

struct NetAddress {
    bool telnet = false; // rfc2217:// rather than tcp://
    std::string host;
    std::string port;
};

// "rfc2217://host:port", "tcp://host:port", "tcp://[::1]:port"; false for
// anything else (no host, no port, a port that is not a number 1 to 65535).
bool ParseNetworkName(const char *name, NetAddress *address);

// The bounds of an open: each of resolving, connecting and negotiating, and
// the whole.
const DWORD NET_STEP_MS = 2000;
const DWORD NET_OPEN_MS = 5000;

// A connected, non-blocking TCP socket with TCP_NODELAY, or -1 with *error
// set to why: WSAHOST_NOT_FOUND, ERROR_CONNECTION_REFUSED, ...
int ConnectTo(const NetAddress &address, uint64_t deadline, DWORD *error);

// An encoded piece on its way to the server. Data may be dropped by a purge
// until its first byte is sent; a command never is.
struct OutPiece {
    std::string bytes;
    bool data;
};

// A line setting as the server holds it: SET-BAUDRATE's rate, then the
// values of SET-DATASIZE, SET-PARITY, SET-STOPSIZE, SET-CONTROL (flow).
struct NetLine {
    uint32_t baud = 0;
    uint8_t dataSize = 8;
    uint8_t parity = PARITY_NONE;
    uint8_t stopSize = STOPSIZE_1;
    uint8_t flow = CONTROL_FLOW_NONE;
};

// Shared by the pump and the callers. The pump holds lock for its
// non-blocking socket calls, never across its poll, so a purge or a request
// falls wholly between two of its steps.
struct NetLink {
    bool telnet = false;
    int socket = -1; // to the server
    int local = -1;  // the pump's end of the pair
    int wakeFd = -1; // eventfd: something for the pump
    pthread_t pump{};
    bool pumpStarted = false;

    std::mutex lock;                 // guards everything below
    std::condition_variable changed; // the pump has news for a waiting caller
    TelnetDecoder decoder;
    std::deque<OutPiece> out; // for the server; the front may be partly sent
    size_t outSent = 0;       // of the front piece
    size_t outBytes = 0;      // in out, not yet sent
    std::string backlog;      // from the server, not yet taken by the pair
    // A purge of the server's output sent and not yet answered: data waits
    // behind it, or the server may throw away what came after the purge.
    bool purgeAwaited = false;
    uint64_t purgeDeadline = 0; // when a server that never answers is given up on
    int answersAwaited = 0;     // callers waiting for the server's answers: read past the limit
    bool stop = false;
    bool gone = false;  // the server closed, or the connection failed
    bool heard = false; // the server sent anything before the negotiation ended
    bool negotiating = true;
    NetLine line; // as the server last acknowledged it
    // The open's own bound: the settings it applies wait no later than this.
    uint64_t openDeadline = 0;

    std::mutex settingsLock; // one change of the line settings at a time
};

// Starts the pump over a connected socket; local is the pump's end. false
// when no thread could be started.
bool StartNetLink(const std::shared_ptr<NetLink> &link);
// What the device's writes handed over still goes to the server, within a
// bound, as a tty's close lets its output drain; for the device's close.
void DrainNetLink(NetLink &link);
// Stops the pump and ends the connection; idempotent.
void StopNetLink(NetLink &link);
// The record's deleter: stops it, closes its descriptors, frees it.
void DestroyNetLink(NetLink *link);

// Queues a command for the server and wakes the pump to send it.
void SendCommand(NetLink &link, const std::string &bytes);
// The caller holds link.lock.
void QueueCommandLocked(NetLink &link, const std::string &bytes);
void WakePump(NetLink &link);

// Waits until the server has agreed the com port option, or refused it,
// or gone: 0 when agreed, else the open's error.
DWORD AwaitNegotiation(NetLink &link, uint64_t deadline);

// net_state.cpp: the line settings of a network port, for GetCommState and
// SetCommState; kept holds the fields the server does not.
BOOL NetGetState(NetLink &link, const DCB &kept, DCB *dcb);
BOOL NetSetState(NetLink &link, const DCB &dcb);
// PurgeComm's TXCLEAR and RXCLEAR: what is on its way is dropped here (the
// device's end of the pair is deviceFd) and, by PURGE-DATA, at the server.
// Never waits.
void NetPurge(NetLink &link, int deviceFd, bool transmit, bool received);

} // namespace posix

#endif
