// What a POSIX host uses in place of Win32 events and windows: pollable
// events and message targets to attach to a port.
#include "TavrelCOM.h"
#include "objects.h"

#include <cerrno>

namespace posix {
void DestroyTarget(TargetObject *target);
}

void *TavrelCOMEventCreate(int manualReset) noexcept {
    return CreateEventA(nullptr, manualReset != 0, FALSE, nullptr);
}

int TavrelCOMEventWait(void *event, unsigned int timeoutMs) noexcept {
    // Checking the kind first makes an unknown handle, or one of another kind such as a target,
    // give 0 instead of being waited on.
    if (!posix::Find<posix::EventObject>(event, posix::ObjectKind::Event))
        return 0;
    // A timeout and a failed wait both come back as 0; the caller cannot tell them apart.
    return WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0;
}

void TavrelCOMEventReset(void *event) noexcept {
    ResetEvent(event);
}

int TavrelCOMEventFd(void *event) noexcept {
    auto found = posix::Find<posix::EventObject>(event, posix::ObjectKind::Event);
    return found ? found->fd : -1;
}

void TavrelCOMEventClose(void *event) noexcept {
    // Without the kind check, a target's handle passed here by mistake would be closed too.
    if (posix::Find<posix::EventObject>(event, posix::ObjectKind::Event))
        CloseHandle(event);
}

void *TavrelCOMTargetCreate(void) noexcept {
    int fd = posix::CreateSignalFd(false);
    if (fd < 0)
        return nullptr;
    // The record is freed through DestroyTarget, which also closes the descriptor stored below.
    std::shared_ptr<posix::TargetObject> target(new posix::TargetObject, posix::DestroyTarget);
    target->kind = posix::ObjectKind::Target;
    target->fd = fd;
    return posix::InsertObject(target);
}

namespace {

// Takes the oldest message, or returns false with *out untouched. PostMessageA queues and raises
// under the same lock, so the clear here cannot wipe out the signal of a message queued just after
// the queue was seen empty.
bool TakeMessage(posix::TargetObject &target, TavrelCOMMessage *out) {
    std::lock_guard<std::mutex> guard(target.lock);
    if (target.queue.empty())
        return false;
    posix::PostedMessage message = target.queue.front();
    target.queue.pop_front();
    // The descriptor stays raised while messages remain: with two queued, the first take leaves it
    // raised and the second clears it.
    if (target.queue.empty())
        posix::ClearSignalFd(target.fd);
    out->message = message.message;
    out->wParam = static_cast<unsigned long>(message.wParam);
    out->lParam = static_cast<long>(message.lParam);
    return true;
}

} // namespace

int TavrelCOMTargetGet(void *handle, unsigned int timeoutMs, TavrelCOMMessage *out) noexcept {
    auto target = posix::Find<posix::TargetObject>(handle, posix::ObjectKind::Target);
    if (!target || out == nullptr)
        return 0;
    // A fixed deadline keeps repeated wakes from stretching the wait: of 500 ms, a wake after 200
    // leaves 300.
    uint64_t deadline = timeoutMs == INFINITE ? UINT64_MAX : posix::MonotonicMs() + timeoutMs;
    for (;;) {
        // The queue is tried before the time is looked at, so a timeout of 0 still takes a message
        // already there.
        if (TakeMessage(*target, out))
            return 1;
        int left = posix::PollTimeout(deadline);
        if (left == 0)
            return 0;
        // A wake promises nothing, since another caller may have taken the message first; the loop
        // looks again.
        posix::WaitSignalFd(target->fd, left < 0 ? INFINITE : DWORD(left), false);
    }
}

int TavrelCOMTargetFd(void *handle) noexcept {
    auto target = posix::Find<posix::TargetObject>(handle, posix::ObjectKind::Target);
    return target ? target->fd : -1;
}

void TavrelCOMTargetClose(void *handle) noexcept {
    if (posix::Find<posix::TargetObject>(handle, posix::ObjectKind::Target))
        CloseHandle(handle);
}
