// The loop both workers share: their own completion event, then one pass per
// poll interval until the stop event is signalled.
#include "workers.h"

namespace {

typedef void (*PassProcedure)(PortInstance *, OVERLAPPED *);

DWORD RunWorker(PortInstance *instance, PassProcedure pass) {
    HANDLE completion = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (completion == nullptr)
        return 0; // the start-up check notices the missing worker
    OVERLAPPED overlapped{};
    overlapped.hEvent = completion;
    while (WaitForSingleObject(instance->stopEvent, instance->pollInterval.load()) == WAIT_TIMEOUT)
        pass(instance, &overlapped);
    CloseHandle(completion);
    return 0;
}

} // namespace

DWORD FinishTransfer(HANDLE port, BOOL started, DWORD issueError, OVERLAPPED *overlapped, DWORD *n,
                     bool *failed) {
    *failed = false;
    if (started)
        return 0;
    DWORD error = issueError;
    if (error == ERROR_IO_PENDING) {
        if (GetOverlappedResult(port, overlapped, n, TRUE))
            return 0;
        error = GetLastError();
    }
    *failed = true;
    return error;
}

DWORD WINAPI ReceiveWorker(LPVOID instance) {
    return RunWorker(static_cast<PortInstance *>(instance), ReceivePass);
}

DWORD WINAPI TransmitWorker(LPVOID instance) {
    return RunWorker(static_cast<PortInstance *>(instance), TransmitPass);
}
