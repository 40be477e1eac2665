// What the session does with typed lines and received data.
#include "term_platform.h"

#include "TavrelCOM.h"

namespace {

const unsigned READ_CAPACITY = TAVRELCOM_QUEUE_CAPACITY;

// A transmit-empty signal from before this write must not count for it.
void BeforeWrite(TermSession *session) {
    if (session->txEmptyEvent != nullptr)
        NotifyEventReset(session->txEmptyEvent);
}

void SendLine(TermSession *session, const std::string &text) {
    std::string line = text + TermEolBytes(session->options.eol);
    BeforeWrite(session);
    if (!TavrelCOMWrite(session->port, line.c_str())) {
        TermSay(session, "# not sent: the transmit queue has no room for " +
                             std::to_string(line.size()) + " bytes");
        return;
    }
    session->txPending = true;
    if (session->options.echo)
        TermSay(session, "> " + EscapeReceived(text));
}

void SendBytes(TermSession *session, const std::string &bytes) {
    BeforeWrite(session);
    if (!TavrelCOMWriteBinary(session->port, bytes.data(), unsigned(bytes.size()))) {
        TermSay(session, "# not sent: the transmit queue has no room for " +
                             std::to_string(bytes.size()) + " bytes");
        return;
    }
    session->txPending = true;
    if (session->options.echo)
        TermSay(session, "> " + std::to_string(bytes.size()) + " bytes");
}

void ShowError(TermSession *session) {
    unsigned code = TavrelCOMGetError(session->port);
    if (code == 0)
        TermSay(session, "# no error latched");
    else
        TermSay(session, "# error " + std::to_string(code) + ": " + SystemErrorText(code));
    // The error event fires once; showing the error arms it for the next one.
    if (session->errorEvent != nullptr)
        TavrelCOMAttachEvent(session->port, NOTIFY_ERROR, session->errorEvent);
}

void DrainLines(TermSession *session) {
    char line[READ_CAPACITY];
    while (TavrelCOMRead(session->port, line, sizeof line))
        TermSay(session, "< " + EscapeReceived(line));
}

void DrainBytes(TermSession *session) {
    unsigned char block[READ_CAPACITY];
    unsigned count;
    while ((count = TavrelCOMReadBinary(session->port, block, sizeof block)) != 0) {
        TermSay(session, "< " + std::to_string(count) + " bytes");
        for (const std::string &row : HexDumpRows(block, count))
            TermSay(session, "<   " + row);
    }
}

} // namespace

void SessionHandleLine(TermSession *session, const std::string &line) {
    TermCommand command = ParseTypedLine(line);
    switch (command.kind) {
    case TERM_SEND:
        SendLine(session, command.text);
        break;
    case TERM_HEX:
        SendBytes(session, command.bytes);
        break;
    case TERM_ABORT:
        BeforeWrite(session); // the ESC is output too
        TavrelCOMAbort(session->port);
        session->txPending = true;
        TermSay(session, "# abort: unsent output discarded, ESC sent");
        break;
    case TERM_ERROR:
        ShowError(session);
        break;
    case TERM_BINARY:
        session->binary = !session->binary;
        TermSay(session, session->binary ? "# binary view" : "# line view");
        SessionDrain(session);
        break;
    case TERM_HELP:
        TermSayBlock(session, TermCommandHelp());
        break;
    case TERM_QUIT:
        session->quit = true;
        break;
    case TERM_BAD:
        TermSay(session, "# " + command.text);
        break;
    }
}

void SessionDrain(TermSession *session) {
    if (session->binary)
        DrainBytes(session);
    else
        DrainLines(session);
}
