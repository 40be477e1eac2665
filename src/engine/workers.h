#ifndef TAVRELCOM_WORKERS_H
#define TAVRELCOM_WORKERS_H

#include "port_instance.h"

// Thread procedures; the argument is the PortInstance. Both end with exit code 0.
DWORD WINAPI ReceiveWorker(LPVOID instance);
DWORD WINAPI TransmitWorker(LPVOID instance);

// One pass each, with the worker's own OVERLAPPED (hEvent set).
void ReceivePass(PortInstance *instance, OVERLAPPED *overlapped);
void TransmitPass(PortInstance *instance, OVERLAPPED *overlapped);

// Completes an overlapped transfer that ReadFile or WriteFile answered with
// started, leaving issueError (their GetLastError) when they returned FALSE:
// 0 with *n bytes, or the Win32 error code. *failed tells whether the
// transfer itself failed (its error code may still be 0).
DWORD FinishTransfer(HANDLE port, BOOL started, DWORD issueError, OVERLAPPED *overlapped, DWORD *n,
                     bool *failed);

#endif
