// The host's side of the instrument's pty: the slave opened and driven as a
// host program would, every wait bounded.
#ifndef TAVRELCOM_TEST_HOST_TTY_H
#define TAVRELCOM_TEST_HOST_TTY_H

#include <cstddef>
#include <string>

// Every wait is for a condition; this bound only stops a broken instrument hanging the test.
const unsigned WAIT_MS = 5000;

// Opens the slave non-blocking, at baud unless it is 0.
int OpenHostTty(const std::string &path, long baud);
bool SetHostSpeed(int fd, long baud);
bool SetHostIxon(int fd, bool on);
bool WriteHost(int fd, const std::string &bytes, unsigned timeoutMs = WAIT_MS);
// Reads until got holds count bytes.
bool ReadHost(int fd, std::string *got, size_t count, unsigned timeoutMs = WAIT_MS);
// Reads until got holds needle.
bool ReadHostUntil(int fd, std::string *got, const std::string &needle,
                   unsigned timeoutMs = WAIT_MS);

#endif
