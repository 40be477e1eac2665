#ifndef TAVRELCOM_INSTANCE_H
#define TAVRELCOM_INSTANCE_H

#include "port_instance.h"

// How long the start waits for a worker to report, and the close for a worker
// to end before it is terminated.
const DWORD WORKER_BOUND_MS = 2000;

// Starts a port instance on a device opened for overlapped I/O. The record
// owns the device from its registration on: *portTaken tells the caller
// whether the device is still its own to close after a NULL result. The
// record comes acquired once for the caller, who ends with ReleasePort (or
// CloseAsOpener).
PortInstance *CreatePortInstance(HANDLE port, bool *portTaken);

// The record's set-up and release, without registration or workers: the
// memory, the cleared fields, the stop event and the lock. SetUpPortRecord
// gives NULL when the memory or the event cannot be had; the device stays the
// caller's either way.
PortInstance *SetUpPortRecord(HANDLE port);
void ReleasePortRecord(PortInstance *instance);

// Starts both workers on a registered record; false when a worker could not
// be started or ended at once. The caller then runs the close sequence.
bool StartWorkers(PortInstance *instance);

// The close sequence on a record already taken out of the list (TakePort),
// with no call left inside: stop, purge, bounded waits, release, free. A
// record whose worker outlived its termination is kept, never freed.
void ClosePortInstance(PortInstance *instance);

// Closes the port a handle designates; nothing for a handle not open.
void ClosePort(const void *handle);

// The opener's own close of a record it still holds acquired (start-up or
// identification failed): lets go of it, then closes it by its handle.
void CloseAsOpener(PortInstance *instance);

// Closes every open port, newest first (library unload).
void CloseAllPorts();

// The same from the DLL's detach at FreeLibrary, under the loader lock: the
// workers end their threads at once instead of returning (worker_end.cpp).
void CloseAllPortsAtUnload();

// The same at process exit, when other threads are gone: takes no lock and
// waits for no call, since a dead thread may hold the one or be in the other.
void CloseAllPortsAtExit();

#endif
