// Critical sections, fixed memory and Sleep. A critical section is a recursive
// mutex; an impossible failure of the mutex aborts, as a corrupt critical
// section would on Windows.
#include "objects.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (pthread_mutex_init(&section->mutex, &attributes) != 0)
        abort();
    pthread_mutexattr_destroy(&attributes);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    if (pthread_mutex_lock(&section->mutex) != 0)
        abort();
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    if (pthread_mutex_unlock(&section->mutex) != 0)
        abort();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_destroy(&section->mutex);
}

// LMEM_FIXED only: the result is the memory's address. LMEM_ZEROINIT is honoured.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    const UINT zeroInit = 0x40;
    void *memory = (flags & zeroInit) ? calloc(1, bytes) : malloc(bytes);
    if (memory == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return memory;
}

HLOCAL LocalFree(HLOCAL memory) {
    free(memory);
    return nullptr;
}

void Sleep(DWORD milliseconds) {
    timespec left{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
