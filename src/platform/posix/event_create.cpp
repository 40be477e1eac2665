// Alone in its file so that a test program can link its own CreateEventA
// (to make a chosen creation fail) in place of this one.
#include "objects.h"

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return posix::NewEvent(manualReset != FALSE, initialState != FALSE);
}
