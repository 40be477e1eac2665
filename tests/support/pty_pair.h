// A pty whose slave side a port is mapped to, with the test playing the
// instrument on the master side.
#ifndef TAVRELCOM_TEST_PTY_PAIR_H
#define TAVRELCOM_TEST_PTY_PAIR_H

#include <chrono>
#include <functional>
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

// Test traffic: byte i is (i * 7 + seed) & 0xFF, so every value occurs and a
// lost, doubled or moved byte shows. Seed 3 gives the instrument's BLOCK bytes.
std::string PatternBytes(size_t size, unsigned seed);

// Polls condition every millisecond until it holds or timeoutMs passed.
// Milliseconds on the steady clock since the given moment.
long long ElapsedMs(std::chrono::steady_clock::time_point since);

bool WaitUntil(const std::function<bool()> &condition, unsigned timeoutMs);

#endif
