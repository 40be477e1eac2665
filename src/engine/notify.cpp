// Notifications and the error latch. Failed SetEvent and PostMessageA calls
// (a closed event, a destroyed window) are ignored.
#include "notify.h"

#include "TavrelCOM.h"

namespace {

void Post(PortInstance *instance, uint32_t code) {
    PostMessageA(instance->notifyWindow.load(), instance->notifyMessage.load(), code, 0);
}

bool Closing(PortInstance *instance) {
    return WaitForSingleObject(instance->stopEvent, 0) == WAIT_OBJECT_0;
}

} // namespace

// The event on every arrival; the message once per latch period.
void ApplyReceivedRule(PortInstance *instance) {
    HANDLE event = instance->receiveEvent.load();
    if (event != nullptr)
        SetEvent(event);
    if ((instance->notifyFlags.load() & NOTIFY_RECEIVED) &&
        instance->receiveNotified.exchange(1) == 0)
        Post(instance, NOTIFY_RECEIVED);
}

void ApplyTxEmptyRule(PortInstance *instance) {
    HANDLE event = instance->txEmptyEvent.load();
    if (event != nullptr)
        SetEvent(event);
    if (instance->notifyFlags.load() & NOTIFY_TX_EMPTY)
        Post(instance, NOTIFY_TX_EMPTY);
}

// The first error wins until fetched. The event and the message fire once;
// taking them with an exchange keeps both workers from firing them twice.
void ApplyErrorRule(PortInstance *instance, DWORD error) {
    uint32_t none = 0;
    instance->lastError.compare_exchange_strong(none, error);
    if (Closing(instance))
        return;
    HANDLE event = instance->errorEvent.exchange(nullptr);
    if (event != nullptr)
        SetEvent(event);
    if (instance->notifyFlags.fetch_and(~NOTIFY_ERROR) & NOTIFY_ERROR)
        Post(instance, NOTIFY_ERROR);
}

void AttachEvents(PortInstance *instance, unsigned int selector, HANDLE event) {
    if (selector & NOTIFY_RECEIVED)
        instance->receiveEvent.store(event);
    if (selector & NOTIFY_TX_EMPTY)
        instance->txEmptyEvent.store(event);
    if (selector & NOTIFY_ERROR)
        instance->errorEvent.store(event);
}

void AttachMessage(PortInstance *instance, HWND window, uint32_t message, uint32_t flags) {
    instance->notifyWindow.store(window);
    instance->notifyMessage.store(message);
    instance->notifyFlags.store(flags);
}

// One exchange, so that a code a worker stores between a read and a reset
// cannot be lost.
uint32_t TakeLastError(PortInstance *instance) {
    return instance->lastError.exchange(0);
}
