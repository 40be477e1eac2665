// TavrelCOMClose: a handle that is not open (never was, or already closed or
// being closed by another thread) is ignored.
#include "TavrelCOM.h"
#include "engine/instance.h"

void TAVRELCOM_API TavrelCOMClose(void *handle) noexcept {
    ClosePort(handle);
}
