// One terminal session on one open port, shared by both event loops.
#ifndef TAVREL_TERM_SESSION_H
#define TAVREL_TERM_SESSION_H

#include "term.h"

struct TermSession {
    TermOptions options;
    std::chrono::steady_clock::time_point start;
    void *port = nullptr;
    bool binary = false;
    bool quit = false;
    void *receivedEvent = nullptr; // NOTIFY_RECEIVED
    void *errorEvent = nullptr;    // NOTIFY_ERROR, fires once, re-armed by /error
    void *txEmptyEvent = nullptr;  // NOTIFY_TX_EMPTY
    bool txPending = false;        // a write may still be queued
    // When the line would have sent everything written so far, at the set
    // baud rate (9600 when none was set, the slower of the two the open uses).
    std::chrono::steady_clock::time_point wireFreeAt;
};

// Output: stdout lines (stamped with --timestamps), flushed at once so that a
// reader at the other end of a pipe sees each line as it happens.
void TermSay(const TermSession *session, const std::string &line);
// Each line of text as a "# " message.
void TermSayBlock(const TermSession *session, const char *text);
// The one line on stderr that explains a failure.
void TermFail(const std::string &line);

// Opens the port, identifies, applies --baud/--flow; on failure says why on
// stderr and returns the exit status.
TermExit SessionOpen(TermSession *session);
void SessionClose(TermSession *session);
// Creates and attaches the three events (automatic reset); false when an
// event could not be made.
bool SessionAttach(TermSession *session);
void SessionDetach(TermSession *session);
void SessionHandleLine(TermSession *session, const std::string &line);
// Prints what the receive queue holds, as lines or as hex dump blocks.
void SessionDrain(TermSession *session);
void SessionNoteError(TermSession *session);
void SessionNoteTxEmpty(TermSession *session);
// Before the close: gives queued output a bounded time to leave, since the
// close discards it, both from the library's queue and from the driver's.
void SessionFlush(TermSession *session);

#endif
