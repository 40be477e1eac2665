// Queue routines shared by the host-side calls and the workers. Every change
// of a queue's count or data happens here, under the port's lock.
#ifndef TAVRELCOM_TRANSFER_QUEUE_H
#define TAVRELCOM_TRANSFER_QUEUE_H

#include "port_instance.h"

// A line ends at CR or LF; a run of them is one line end.
inline bool IsLineEnd(unsigned char c) {
    return c == '\r' || c == '\n';
}

// The position behind the run of line ends that starts at n.
uint32_t SkipLineEnds(const TransferQueue *queue, uint32_t n);

// Drops the first n bytes (at most count), moving the rest to the front.
// Under the port's lock.
void DropFront(TransferQueue *queue, uint32_t n);

// Host side, transmit queue. AppendTransmit queues all bytes or none and
// wakes the transmit worker; QueueTransmit only queues (for a caller that
// holds the lock and wakes the worker once it has let go).
int AppendTransmit(PortInstance *instance, const unsigned char *bytes, uint32_t length);
int QueueTransmit(PortInstance *instance, const unsigned char *bytes, uint32_t length);
void WakeTransmitWorker(PortInstance *instance);
void EmptyTransmit(PortInstance *instance);

// A host read took removed bytes from a receive queue that held count
// before: when that was a full queue, the receive worker waits for the room.
void RoomMade(PortInstance *instance, uint32_t count, uint32_t removed);

// Receive worker: n bytes were read into the free area at position old.
void AppendReceived(PortInstance *instance, uint32_t old, uint32_t n);
void RelaxPollInterval(PortInstance *instance);

// Transmit worker: copies the queue's bytes into transmitStaging and returns
// how many; *generation identifies the queue contents they came from.
uint32_t StageTransmit(PortInstance *instance, uint32_t *generation);
// Removes n written bytes unless the abort emptied the queue since staging.
// Returns whether bytes were removed, and the count left in *left.
bool RemoveTransmitted(PortInstance *instance, uint32_t n, uint32_t generation, uint32_t *left);

#endif
