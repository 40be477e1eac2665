// What the session does with typed lines and received data.
#include "term_platform.h"

#include "TavrelCOM.h"

namespace {

const unsigned READ_CAPACITY = TAVRELCOM_QUEUE_CAPACITY;

const unsigned SLOWEST_BAUD = 9600;
const unsigned BITS_PER_BYTE = 10; // 8-N-1 with its start bit

// Called after each successful write. A pass that empties the queue sets the
// transmit-empty event only when nothing is left, so any signal after this
// reset means this write is out. Resetting before the write instead would
// let a pass that ended in between count for a write it never saw; this
// order at worst drops a signal, and the close then waits its bound.
void WriteQueued(TermSession *session, size_t bytes) {
    if (session->txEmptyEvent != nullptr)
        NotifyEventReset(session->txEmptyEvent);
    session->txPending = true;
    unsigned baud = session->options.baud != 0 ? session->options.baud : SLOWEST_BAUD;
    auto now = std::chrono::steady_clock::now();
    if (session->wireFreeAt < now)
        session->wireFreeAt = now;
    session->wireFreeAt += std::chrono::microseconds(bytes * BITS_PER_BYTE * 1000000 / baud);
}

void SendLine(TermSession *session, const std::string &text) {
    std::string line = text + TermEolBytes(session->options.eol);
    if (!TavrelCOMWrite(session->port, line.c_str())) {
        TermSay(session, "# not sent: the transmit queue has no room for " +
                             std::to_string(line.size()) + " bytes");
        return;
    }
    WriteQueued(session, line.size());
    if (session->options.echo)
        TermSay(session, "> " + EscapeReceived(text));
}

void SendBytes(TermSession *session, const std::string &bytes) {
    if (!TavrelCOMWriteBinary(session->port, bytes.data(), unsigned(bytes.size()))) {
        TermSay(session, "# not sent: the transmit queue has no room for " +
                             std::to_string(bytes.size()) + " bytes");
        return;
    }
    WriteQueued(session, bytes.size());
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
        TavrelCOMAbort(session->port);
        WriteQueued(session, 1); // the ESC is output too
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
