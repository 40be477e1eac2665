// The abort: throw away pending output and send one ESC.
//
// The whole abort holds the port's lock, so that it is one step for writers
// and for the transmit worker alike: no write can refill the emptied queue
// and crowd out the ESC, and the worker stages and issues its write either
// wholly before the abort (the purge then cancels it) or after it (it then
// sends the ESC). The generation bump tells a write staged before the abort
// to remove nothing from the queue when it completes. The purge and the XON
// release do not block, so holding the lock across them costs nothing. The
// transmit worker is woken for the ESC once the lock is free.
#include "abort_output.h"

#include "transfer_queue.h"

namespace {

const unsigned char ESCAPE = 0x1B;

} // namespace

void AbortOutput(PortInstance *instance) {
    EnterCriticalSection(&instance->lock);
    EmptyTransmit(instance);
    PurgeComm(instance->port, PURGE_TXABORT | PURGE_TXCLEAR);
    EscapeCommFunction(instance->port, SETXON);
    QueueTransmit(instance, &ESCAPE, 1); // after the purge, which would flush it
    LeaveCriticalSection(&instance->lock);
    WakeTransmitWorker(instance);
}
