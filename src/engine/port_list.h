// The process-wide list of open ports, newest first, and the handles that
// designate them. A handle is a number the list hands out once, never an
// address: a closed port's handle stays dead even when its memory goes to the
// next port. Every exported call acquires its record here and releases it
// when it leaves, so that a close never frees a record a call is still in.
#ifndef TAVRELCOM_PORT_LIST_H
#define TAVRELCOM_PORT_LIST_H

#include "engine/port_instance.h"

// The record a handle designates, with one more call counted inside it; NULL
// for a handle that is not open (NULL, closed, closing, made up).
PortInstance *AcquirePort(const void *handle);
void ReleasePort(PortInstance *instance);

// Gives the record a new handle and puts it at the head of the list, counted
// as acquired once (by the opener, who releases it when the open ends).
void RegisterPort(PortInstance *instance);

// Takes the record out of the list, so that every later call and a second
// close find nothing, then waits until the calls already inside have left.
// NULL when the handle is not open: only one close can take a port.
PortInstance *TakePort(const void *handle);
// The same for the newest port (closing everything at unload).
PortInstance *TakeNewestPort();
// At process exit, when other threads may have died holding the list's lock
// or inside a call: empties the list without the lock and without waiting,
// and gives its records, chained through next.
PortInstance *TakeAllPortsAtExit();

// In a forked child: forgets the parent's ports without touching them, so
// that no inherited handle is open in the child.
void ForgetPortsAfterFork();

// The newest open port, or NULL.
PortInstance *NewestPort();

#endif
