// The host's reads out of the receive queue.
#ifndef TAVRELCOM_HOST_READS_H
#define TAVRELCOM_HOST_READS_H

#include "port_instance.h"

// One line (or a piece of a long one) into out as a NUL-terminated string:
// 1 when delivered, 0 when no complete line is queued, with out empty and the
// receive latch re-armed. capacity is at least 1.
int ReadLineFromQueue(PortInstance *instance, char *out, uint32_t capacity);

// Whether ReadLineFromQueue with this capacity would deliver now.
bool LineQueued(PortInstance *instance, uint32_t capacity);

// Up to capacity bytes from the front of the queue; the number delivered.
uint32_t ReadBlockFromQueue(PortInstance *instance, unsigned char *out, uint32_t capacity);

// Empties the receive queue and the driver's input buffer in one step under
// the lock, re-arms the receive latch and wakes a worker that waited for room.
void DiscardReceived(PortInstance *instance);

// Bytes in the receive and the transmit queue; the transmit count holds the
// bytes of a write in flight, which are removed only once written.
uint32_t ReceiveQueued(const PortInstance *instance);
uint32_t TransmitQueued(const PortInstance *instance);

#endif
