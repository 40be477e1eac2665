// Notifications and the error latch. Failed SetEvent and PostMessageA calls
// (a closed event, a destroyed window) are ignored.
#include "notify.h"

#include "TavrelCOM.h"
#include "port_list.h"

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

int TAVRELCOM_API TavrelCOMAttachEvent(void *handle, unsigned int selector, void *event) noexcept {
    PortInstance *instance = LookupPort(handle);
    if (instance == nullptr)
        return 0;
    if (selector & NOTIFY_RECEIVED)
        instance->receiveEvent.store(event);
    if (selector & NOTIFY_TX_EMPTY)
        instance->txEmptyEvent.store(event);
    if (selector & NOTIFY_ERROR)
        instance->errorEvent.store(event);
    return 1;
}

int TAVRELCOM_API TavrelCOMAttachMsg(void *handle, void *window, unsigned int message,
                                     unsigned int flags) noexcept {
    PortInstance *instance = LookupPort(handle);
    if (instance == nullptr)
        return 0;
    instance->notifyWindow.store(static_cast<HWND>(window));
    instance->notifyMessage.store(message);
    instance->notifyFlags.store(flags);
    return 1;
}

unsigned int TAVRELCOM_API TavrelCOMGetError(void *handle) noexcept {
    PortInstance *instance = LookupPort(handle);
    if (instance == nullptr)
        return ERROR_INVALID_HANDLE;
    return instance->lastError.exchange(0);
}
