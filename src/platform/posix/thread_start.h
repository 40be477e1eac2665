#ifndef TAVRELCOM_POSIX_THREAD_START_H
#define TAVRELCOM_POSIX_THREAD_START_H

#include "win32.h"

namespace posix {
// Starts a thread and returns its handle; CreateThread is a thin wrapper so that
// tests can substitute CreateThread at link time and still start real threads.
HANDLE StartThread(SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter);
} // namespace posix

#endif
