// Posted messages: a message target stands in for a window. PostMessageA
// queues and returns at once; posting to a destroyed or unknown target fails
// with ERROR_INVALID_WINDOW_HANDLE, as for a destroyed window.
#include "objects.h"

namespace posix {

// Windows' default limit of posted messages per queue.
const size_t MESSAGE_QUOTA = 10000;

void DestroyTarget(TargetObject *target) {
    if (target->fd >= 0)
        CloseUncancellable(target->fd);
    delete target;
}

} // namespace posix

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto target = posix::Find<posix::TargetObject>(window, posix::ObjectKind::Target);
    if (!target)
        return posix::Fail(ERROR_INVALID_WINDOW_HANDLE);
    std::lock_guard<std::mutex> guard(target->lock);
    if (target->queue.size() >= posix::MESSAGE_QUOTA)
        return posix::Fail(ERROR_NOT_ENOUGH_QUOTA);
    target->queue.push_back(posix::PostedMessage{message, wParam, lParam});
    posix::RaiseSignalFd(target->fd);
    return TRUE;
}
