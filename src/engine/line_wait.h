// The opener's wait for a reply line: set by the receive worker as bytes
// arrive, apart from the host's event and window.
#ifndef TAVRELCOM_LINE_WAIT_H
#define TAVRELCOM_LINE_WAIT_H

#include "port_instance.h"

// Waits until a line read with this capacity would deliver, for at most
// milliseconds; whether one would. For the one thread that reads the port.
bool WaitForQueuedLine(PortInstance *instance, uint32_t capacity, DWORD milliseconds);

// Receive worker: bytes were queued.
void WakeLineWaiter(PortInstance *instance);

#endif
