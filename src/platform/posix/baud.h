#ifndef TAVRELCOM_POSIX_BAUD_H
#define TAVRELCOM_POSIX_BAUD_H

#include "win32.h"

namespace posix {
// Rates outside the termios table go through Linux's termios2 (BOTHER).
// Each returns false when the tty refuses or the call fails.
bool SetCustomBaud(int fd, DWORD baud);
bool GetCustomBaud(int fd, DWORD *baud);
} // namespace posix

#endif
