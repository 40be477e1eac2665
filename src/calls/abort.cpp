// TavrelCOMAbort: throw away pending output and send one ESC.
//
// The queue is emptied under the lock and its generation bumped, so a write
// the transmit worker staged before the abort removes nothing from the queue
// when it completes: the ESC queued below is always sent, exactly once.
#include "TavrelCOM.h"
#include "engine/transfer_queue.h"
#include "frame/port_list.h"

void TAVRELCOM_API TavrelCOMAbort(void *handle) noexcept {
    PortInstance *instance = LookupPort(handle);
    if (instance == nullptr)
        return;
    EmptyTransmit(instance);
    PurgeComm(instance->port, PURGE_TXABORT | PURGE_TXCLEAR);
    EscapeCommFunction(instance->port, SETXON);
    const unsigned char escape = 0x1B;
    TavrelCOMWriteBinary(instance, &escape, 1);
}
