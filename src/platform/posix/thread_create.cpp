// Alone in its file so that a test program can link its own CreateThread
// (to make a chosen creation fail) in place of this one.
#include "thread_start.h"

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId) {
    if (flags != 0) {
        SetLastError(ERROR_NOT_SUPPORTED); // suspended start is not needed
        return nullptr;
    }
    HANDLE thread = posix::StartThread(stackSize, start, parameter);
    if (thread != nullptr && threadId != nullptr)
        *threadId = DWORD(reinterpret_cast<uintptr_t>(thread));
    return thread;
}
