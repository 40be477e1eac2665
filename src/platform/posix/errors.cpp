// Win32 error codes for the POSIX layer. Each call captures errno at its
// failure site and stores the translated code here, per thread, as
// GetLastError does.
#include "objects.h"

#include <cerrno>

namespace {
thread_local DWORD lastErrorCode = 0;
}

DWORD GetLastError() {
    return lastErrorCode;
}

void SetLastError(DWORD code) {
    lastErrorCode = code;
}

namespace posix {

// The one translation table from errno to Win32.
DWORD Win32ErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
        return ERROR_ACCESS_DENIED; // what Windows answers for a port in use
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    case EIO:
    case EPIPE:
        return ERROR_BROKEN_PIPE; // the far end of the line has gone
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case ECANCELED:
        return ERROR_OPERATION_ABORTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

} // namespace posix
