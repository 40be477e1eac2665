// The session's notification events: attach, detach, and what each one means.
#include "term_platform.h"

#include "TavrelCOM.h"

namespace {
const unsigned FLUSH_BOUND_MS = 2000;
}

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

void SessionFlush(TermSession *session) {
    if (!session->txPending || session->txEmptyEvent == nullptr)
        return;
    if (NotifyEventWait(session->txEmptyEvent, FLUSH_BOUND_MS))
        session->txPending = false;
    else
        TermSay(session, "# closing with output still queued (held by flow control?)");
}
