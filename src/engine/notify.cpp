// Notifications and the error latch. Failed SetEvent calls (a closed event)
// are ignored. A refused post (a destroyed window, a full message queue)
// gives back what the rule took, so that the next occasion is announced: the
// receive latch goes back from 1 to 0 and the error message bit comes back,
// each only if nothing changed them meanwhile.
#include "notify.h"

#include "TavrelCOM.h"
#include "workers.h"

namespace {

MessageTarget LoadTarget(PortInstance *instance) {
    return MessageTarget{instance->targetWindow.load(), instance->targetMessage.load(),
                         instance->targetFlags.load()};
}

// A consistent copy without the lock. While a writer is at work (a few
// stores, under the lock) the copy is taken under the lock instead: a writer
// preempted half way through is waited for, not spun for.
MessageTarget CurrentTarget(PortInstance *instance) {
    uint32_t before = instance->targetVersion.load();
    MessageTarget target = LoadTarget(instance);
    if (before % 2 == 0 && instance->targetVersion.load() == before)
        return target;
    EnterCriticalSection(&instance->lock);
    target = LoadTarget(instance);
    LeaveCriticalSection(&instance->lock);
    return target;
}

// Under the lock.
void ReplaceTargetLocked(PortInstance *instance, const MessageTarget &target) {
    uint32_t version = instance->targetVersion.load();
    instance->targetVersion.store(version + 1);
    instance->targetWindow.store(target.window);
    instance->targetMessage.store(target.message);
    instance->targetFlags.store(target.flags);
    instance->targetVersion.store(version + 2);
}

// Signals the event in a slot (taking it out when once). A worker counts
// itself in before it takes the event and out once it has signalled it, so
// that an attach can wait until no worker still holds the event it
// replaced: the host may close that event as soon as the attach returns, and
// on Windows its handle value may then name another object.
void SignalSlot(PortInstance *instance, std::atomic<HANDLE> &slot, bool once) {
    instance->eventsSignalling.fetch_add(1);
    HANDLE event = once ? slot.exchange(nullptr) : slot.load();
    if (event != nullptr)
        SetEvent(event);
    instance->eventsSignalling.fetch_sub(1);
}

bool Post(const MessageTarget &target, uint32_t code) {
    return PostMessageA(target.window, target.message, code, 0) != FALSE;
}

// Clears the error bit of the current target; false when it was not set.
bool TakeErrorBit(PortInstance *instance, MessageTarget *target, uint32_t *attachCount) {
    EnterCriticalSection(&instance->lock);
    *target = CurrentTarget(instance);
    *attachCount = instance->attachCount;
    bool set = (target->flags & NOTIFY_ERROR) != 0;
    if (set)
        ReplaceTargetLocked(instance, MessageTarget{target->window, target->message,
                                                    target->flags & ~NOTIFY_ERROR});
    LeaveCriticalSection(&instance->lock);
    return set;
}

// Unless the host attached anew since the bit was taken.
void GiveBackErrorBit(PortInstance *instance, uint32_t attachCount) {
    EnterCriticalSection(&instance->lock);
    if (instance->attachCount == attachCount) {
        MessageTarget target = CurrentTarget(instance);
        target.flags |= NOTIFY_ERROR;
        ReplaceTargetLocked(instance, target);
    }
    LeaveCriticalSection(&instance->lock);
}

} // namespace

// The event on every arrival; the message once per latch period. The latch
// is set before the post, so that a read re-arming it meanwhile is not lost,
// and before the target is looked at, so that a new target whose attach
// cleared the latch after this look hears the next arrival.
void ApplyReceivedRule(PortInstance *instance) {
    SignalSlot(instance, instance->receiveEvent, false);
    if (instance->receiveNotified.exchange(1) != 0)
        return;
    MessageTarget target = CurrentTarget(instance);
    if (!(target.flags & NOTIFY_RECEIVED) || !Post(target, NOTIFY_RECEIVED)) {
        uint32_t latched = 1;
        instance->receiveNotified.compare_exchange_strong(latched, 0);
    }
}

void ApplyTxEmptyRule(PortInstance *instance) {
    SignalSlot(instance, instance->txEmptyEvent, false);
    MessageTarget target = CurrentTarget(instance);
    if (target.flags & NOTIFY_TX_EMPTY)
        Post(target, NOTIFY_TX_EMPTY);
}

// The first error wins until fetched. The event and the message fire once;
// taking them in one step keeps both workers from firing them twice.
void ApplyErrorRule(PortInstance *instance, DWORD error) {
    uint32_t none = 0;
    instance->lastError.compare_exchange_strong(none, error);
    if (Stopping(instance))
        return;
    SignalSlot(instance, instance->errorEvent, true);
    MessageTarget target;
    uint32_t attachCount = 0;
    if (TakeErrorBit(instance, &target, &attachCount) && !Post(target, NOTIFY_ERROR))
        GiveBackErrorBit(instance, attachCount);
}

// Returns once no worker can still signal an event it replaced. The wait is
// for a SetEvent already under way, never for a transfer.
//
// A receive event attached while bytes wait is signalled at once: they
// arrived before it, and a queue they filled takes no more, so no arrival
// would ever announce them. The count is read after the event is stored, so
// bytes a worker adds meanwhile are announced by one side or the other.
void AttachEvents(PortInstance *instance, unsigned int selector, HANDLE event) {
    if (selector & NOTIFY_RECEIVED) {
        instance->receiveEvent.store(event);
        if (event != nullptr && instance->receiveQueue->count.load() != 0)
            SetEvent(event);
    }
    if (selector & NOTIFY_TX_EMPTY)
        instance->txEmptyEvent.store(event);
    if (selector & NOTIFY_ERROR)
        instance->errorEvent.store(event);
    while (instance->eventsSignalling.load() != 0)
        Sleep(0);
}

// Window, message and flags are replaced together: a worker posts either the
// old three or the new three, never a mixture. A new window or message number
// has heard nothing yet: the receive latch is cleared after the new target is
// in place, so the next arrival is announced to it.
void AttachMessage(PortInstance *instance, HWND window, uint32_t message, uint32_t flags) {
    EnterCriticalSection(&instance->lock);
    MessageTarget old = LoadTarget(instance); // consistent: every writer holds the lock
    ReplaceTargetLocked(instance, MessageTarget{window, message, flags});
    ++instance->attachCount;
    if (old.window != window || old.message != message)
        instance->receiveNotified.store(0);
    LeaveCriticalSection(&instance->lock);
}

MessageTarget AttachedMessage(PortInstance *instance) {
    return CurrentTarget(instance);
}

// One exchange, so that a code a worker stores between a read and a reset
// cannot be lost.
uint32_t TakeLastError(PortInstance *instance) {
    return instance->lastError.exchange(0);
}
