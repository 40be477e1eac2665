// Critical sections. A critical section is a recursive mutex; an impossible
// failure of the mutex aborts, as a corrupt critical section would on Windows.
#include "objects.h"

#include <cstdlib>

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
