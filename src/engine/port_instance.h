// The per-port record. The host holds a handle value that designates it (see
// port_list.h); the record, both queues and the transmit staging buffer are
// one fixed allocation.
#ifndef TAVRELCOM_PORT_INSTANCE_H
#define TAVRELCOM_PORT_INSTANCE_H

#include "TavrelCOM.h"
#include "platform/platform.h"

#include <atomic>
#include <cstdint>

const uint32_t QUEUE_CAPACITY = 4096;
static_assert(QUEUE_CAPACITY == TAVRELCOM_QUEUE_CAPACITY, "the header states the queue size");

// The bounds of pollInterval: traffic sets the fast pace, each quiet receive
// pass adds a millisecond up to the slow one.
const uint32_t FAST_POLL_MS = 5;
const uint32_t SLOW_POLL_MS = 50;

// The oldest byte is always at position 0; removing bytes moves the rest down.
struct TransferQueue {
    // Changed only under the port's lock; the side that adds reads it without
    // the lock (it can only fall meanwhile), the side that removes likewise
    // (it can only rise).
    std::atomic<uint32_t> count;
    unsigned char data[QUEUE_CAPACITY];
};

// Where and for which codes notification messages are posted.
struct MessageTarget {
    HWND window;
    uint32_t message;
    uint32_t flags; // NOTIFY_ bits; NOTIFY_ERROR is cleared after one error message
};

struct PortInstance {
    PortInstance *next; // an older port; guarded by the open-port list's lock
    PortInstance *prev; // a newer port; likewise
    HANDLE receiveThread;
    HANDLE transmitThread;
    HANDLE stopEvent; // manual reset; signalled once by the close sequence

    // Written by the host's attach calls, read by the workers; the error
    // event is also cleared by the worker that signals it.
    std::atomic<HANDLE> receiveEvent;
    std::atomic<HANDLE> txEmptyEvent;
    std::atomic<HANDLE> errorEvent;
    // The message target is further down, with the handle.
    // Workers between taking one of these events and signalling it; an
    // attach waits until it is 0.
    std::atomic<uint32_t> eventsSignalling;

    // Set by the receive worker when it posts NOTIFY_RECEIVED, cleared by the
    // host's reads.
    std::atomic<uint32_t> receiveNotified;
    // Stored by a worker when 0; taken and reset by TavrelCOMGetError.
    std::atomic<uint32_t> lastError;
    // Changed under the lock by both workers, read by them without it.
    std::atomic<uint32_t> pollInterval;

    // Guards queue contents, pollInterval, transmitGeneration and the changes
    // of the message target. Never held across a wait, SetEvent or PostMessageA; the abort
    // and the issue of a write hold it across their non-blocking device calls
    // (see abort_output.cpp).
    CRITICAL_SECTION lock;
    HANDLE port; // the serial device, opened for overlapped I/O
    TransferQueue *receiveQueue;
    TransferQueue *transmitQueue;

    // Bumped by the abort when it empties the transmit queue, so that the
    // transmit worker removes nothing for a write it staged before the abort.
    uint32_t transmitGeneration;
    // --- The handle, the calls inside, the message target ---
    // handle: the value the host holds, never reused; fixed at registration.
    // users: exported calls inside the record (the opener counts as one until
    // it returns), and unlinked: taken out of the list by a close; both
    // guarded by the open-port list's lock. The last call to leave an
    // unlinked record signals unusedEvent, on which the close waits before it
    // frees anything.
    void *handle;
    uint32_t users;
    bool unlinked;
    HANDLE unusedEvent; // auto reset, owned by the record
    // The message target (window, message number, flags), replaced whole.
    // Writers (the host's attach, a worker taking or giving back the error
    // bit) hold the lock and keep targetVersion odd while they write; the
    // workers read without the lock and keep a copy only when the version
    // was even and the same before and after, else they copy under the lock.
    // attachCount, under the lock, tells a worker whose post was refused
    // whether the host attached anew.
    std::atomic<uint32_t> targetVersion;
    std::atomic<HWND> targetWindow;
    std::atomic<uint32_t> targetMessage;
    std::atomic<uint32_t> targetFlags;
    uint32_t attachCount;

    // The transmit worker's private copy of the bytes it hands to WriteFile:
    // nothing the host does to the queue can change a write in flight.
    unsigned char transmitStaging[QUEUE_CAPACITY];

    // Waking the workers and their start-up reports. The wake events are set
    // without the lock; each worker waits on its own beside the stop event,
    // for at most pollInterval.
    HANDLE transmitWake;  // automatic reset: bytes were queued for sending
    HANDLE receiveWake;   // automatic reset: a host read made room in a full receive queue
    HANDLE lineWake;      // automatic reset: bytes were queued while lineWanted was set
    HANDLE receiveReady;  // manual reset: the receive worker runs, or has given up
    HANDLE transmitReady; // manual reset: likewise for the transmit worker
    std::atomic<uint32_t> workerFailed; // set by a worker that could not make its events
    // Set by the opener while it waits for a reply line, read by the receive
    // worker after it queued bytes.
    std::atomic<uint32_t> lineWanted;
    // The time-out of each worker's latest wait, stored as the wait begins.
    std::atomic<uint32_t> receiveWaitBound;
    std::atomic<uint32_t> transmitWaitBound;
    // The transmit worker's OVERLAPPED, published at its start so that the
    // close can cancel a write held by XOFF; compared, never dereferenced.
    std::atomic<OVERLAPPED *> transmitOverlapped;
    // Set by the close at a library unload, before the stop event; read by
    // each worker as it ends (see worker_end.cpp).
    std::atomic<uint32_t> endThreadsAtOnce;

    TransferQueue receiveStorage;
    TransferQueue transmitStorage;
};

#endif
