// The session's notification events: attach, detach, and what each one means.
#include "term_platform.h"

#include "TavrelCOM.h"

namespace {
const unsigned FLUSH_BOUND_MS = 2000;
const long long DRAIN_BOUND_MS = 3000;
const unsigned DRAIN_MARGIN_MS = 100;
} // namespace

bool SessionAttach(TermSession *session) {
    session->receivedEvent = NotifyEventCreate();
    session->errorEvent = NotifyEventCreate();
    session->txEmptyEvent = NotifyEventCreate();
    if (session->receivedEvent == nullptr || session->errorEvent == nullptr ||
        session->txEmptyEvent == nullptr) {
        SessionDetach(session);
        return false;
    }
    TavrelCOMAttachEvent(session->port, NOTIFY_RECEIVED, session->receivedEvent);
    TavrelCOMAttachEvent(session->port, NOTIFY_ERROR, session->errorEvent);
    TavrelCOMAttachEvent(session->port, NOTIFY_TX_EMPTY, session->txEmptyEvent);
    // Lines that came with the identification reply were announced before
    // the event was there.
    SessionDrain(session);
    return true;
}

void SessionDetach(TermSession *session) {
    if (session->port != nullptr)
        TavrelCOMAttachEvent(session->port, NOTIFY_RECEIVED | NOTIFY_ERROR | NOTIFY_TX_EMPTY,
                             nullptr);
    void **events[] = {&session->receivedEvent, &session->errorEvent, &session->txEmptyEvent};
    for (void **event : events) {
        if (*event != nullptr)
            NotifyEventClose(*event);
        *event = nullptr;
    }
}

void SessionNoteError(TermSession *session) {
    TermSay(session, "# a transfer failed; /error shows the code");
}

void SessionNoteTxEmpty(TermSession *session) {
    session->txPending = false;
}

// The library's close also purges the driver, which may still hold what the
// last passes handed it; so after the queue has emptied, the line gets the
// time it needs to send that, and the far end a moment to read it.
void SessionFlush(TermSession *session) {
    if (!session->txPending || session->txEmptyEvent == nullptr)
        return;
    if (!NotifyEventWait(session->txEmptyEvent, FLUSH_BOUND_MS)) {
        TermSay(session, "# closing; output may still be queued (held by flow control?)");
        return;
    }
    session->txPending = false;
    auto left = session->wireFreeAt - std::chrono::steady_clock::now();
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    ms = ms < 0 ? 0 : ms > DRAIN_BOUND_MS ? DRAIN_BOUND_MS : ms;
    SleepMs(unsigned(ms) + DRAIN_MARGIN_MS);
}
