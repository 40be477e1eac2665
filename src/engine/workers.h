#ifndef TAVRELCOM_WORKERS_H
#define TAVRELCOM_WORKERS_H

#include "port_instance.h"

// Thread procedures; the argument is the PortInstance. Both end with exit code 0.
DWORD WINAPI ReceiveWorker(LPVOID instance);
DWORD WINAPI TransmitWorker(LPVOID instance);

// A transmit pass with the worker's own OVERLAPPED (hEvent set); true when it
// wrote bytes and left bytes queued, so that the next pass should follow at once.
bool TransmitPass(PortInstance *instance, OVERLAPPED *overlapped);

// Makes a worker's own event (manual reset). On failure the worker reports
// that it gives up, through workerFailed and its ready event, and gets NULL.
HANDLE MakeWorkerEvent(PortInstance *instance, HANDLE ready);
// The worker runs with all its events made.
void ReportRunning(HANDLE ready);

enum class Wake { Stop, Signal, Timeout };

// Waits for the stop event or signal (NULL: the stop event alone), for at
// most milliseconds. A failed wait counts as a stop, as there is no way to go on.
Wake WaitForStopOr(PortInstance *instance, HANDLE signal, DWORD milliseconds);

// The time-out of a quiet worker's wait: none once its wait for work has
// been seen to work on this port, so that an idle port costs nothing; the
// poll interval, for a timed pass, where it has not.
DWORD QuietBound(PortInstance *instance, bool waitWorks);

// Whether the stop event is signalled, without waiting.
bool Stopping(PortInstance *instance);

// A worker's last step, once everything it owns is closed; self is the field
// that holds its own thread. Gives the exit code, 0, unless it ends the
// thread itself.
DWORD EndWorker(PortInstance *instance, HANDLE PortInstance::*self);

#endif
