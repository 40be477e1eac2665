// A pty whose slave side a port is mapped to, with the test playing the
// instrument on the master side.
#ifndef TAVRELCOM_TEST_PTY_PAIR_H
#define TAVRELCOM_TEST_PTY_PAIR_H

#include <cstddef>
#include <string>

struct PtyPair {
    int master = -1;
    int slave = -1; // kept open so the master never reads EIO while the port is closed
    std::string path;
};

bool OpenPtyPair(PtyPair *pair);
void ClosePtyPair(PtyPair *pair);
// Points COM<port> at the pair's slave for this process.
void MapPort(unsigned port, const PtyPair &pair);

// Reads from the master until wanted bytes have come or timeoutMs passed.
std::string ReadFarEnd(const PtyPair &pair, size_t wanted, unsigned timeoutMs);
// Reads whatever arrives within quietMs.
std::string DrainFarEnd(const PtyPair &pair, unsigned quietMs);
bool WriteFarEnd(const PtyPair &pair, const std::string &bytes);
// Sends XOFF and returns once the slave has taken it and stopped its output
// (the port must have XON/XOFF flow on, and nothing be on its way out).
bool HoldFarEnd(const PtyPair &pair);

#endif
