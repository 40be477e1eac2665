#ifndef TAVRELCOM_INSTANCE_H
#define TAVRELCOM_INSTANCE_H

#include "port_instance.h"

// Starts a port instance on a device opened for overlapped I/O. The record
// owns the device from its registration on: *portTaken tells the caller
// whether the device is still its own to close after a NULL result.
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

// Zeroes the record's fields (not the queue data) and points the queues at
// their storage; pollInterval starts at 50 ms.
void ClearPortFields(PortInstance *instance);

// The close sequence on a registered record: stop, purge, bounded waits,
// release, unlink, free.
void ClosePortInstance(PortInstance *instance);

// Closes every open port, newest first (library unload).
void CloseAllPorts();

#endif
