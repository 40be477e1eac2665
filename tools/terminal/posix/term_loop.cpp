// Native event loop: one poll() over the port's events, stdin and the ending
// signals; nothing runs until one of them is readable.
#include "../term_platform.h"

#include "TavrelCOM.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// The ending signals are blocked in every thread (the library's workers start
// later and inherit the mask) and read from this descriptor, so no handler
// runs and none can be lost.
int signalFd = -1;

} // namespace

bool CatchInterrupts() {
    sigset_t ends;
    sigemptyset(&ends);
    sigaddset(&ends, SIGINT);
    sigaddset(&ends, SIGTERM);
    sigaddset(&ends, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &ends, nullptr) != 0)
        return false;
    signalFd = signalfd(-1, &ends, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0)
        return false;
    signal(SIGPIPE, SIG_IGN);
    return true;
}

namespace {

enum Slot { SLOT_SIGNAL, SLOT_RECEIVED, SLOT_ERROR, SLOT_TX_EMPTY, SLOT_INPUT, SLOT_COUNT };

// Typed input; false at its end.
bool ReadInput(TermSession *session, LineAssembler *input) {
    char bytes[4096];
    ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    std::vector<std::string> lines;
    if (count > 0)
        FeedInput(input, bytes, size_t(count), &lines);
    std::string last;
    if (count <= 0 && FinishInput(input, &last))
        lines.push_back(last);
    for (const std::string &line : lines)
        if (!session->quit)
            SessionHandleLine(session, line);
    return count > 0;
}

} // namespace

TermExit RunEventLoop(TermSession *session) {
    if (!SessionAttach(session)) {
        TermFail("cannot set up the event loop: " + std::string(strerror(errno)));
        return TERM_EXIT_FAILED;
    }
    pollfd fds[SLOT_COUNT] = {};
    fds[SLOT_SIGNAL].fd = signalFd;
    fds[SLOT_RECEIVED].fd = TavrelCOMEventFd(session->receivedEvent);
    fds[SLOT_ERROR].fd = TavrelCOMEventFd(session->errorEvent);
    fds[SLOT_TX_EMPTY].fd = TavrelCOMEventFd(session->txEmptyEvent);
    fds[SLOT_INPUT].fd = STDIN_FILENO;
    for (pollfd &slot : fds)
        slot.events = POLLIN;
    LineAssembler input;
    TermExit result = TERM_EXIT_OK;
    while (!session->quit) {
        if (poll(fds, SLOT_COUNT, -1) < 0) {
            if (errno == EINTR)
                continue;
            TermFail("poll failed: " + std::string(strerror(errno)));
            result = TERM_EXIT_FAILED;
            break;
        }
        if (fds[SLOT_SIGNAL].revents != 0) {
            TermSay(session, "# interrupted");
            break;
        }
        if (fds[SLOT_RECEIVED].revents != 0 && TavrelCOMEventWait(session->receivedEvent, 0))
            SessionDrain(session);
        if (fds[SLOT_ERROR].revents != 0 && TavrelCOMEventWait(session->errorEvent, 0))
            SessionNoteError(session);
        if (fds[SLOT_TX_EMPTY].revents != 0 && TavrelCOMEventWait(session->txEmptyEvent, 0))
            SessionNoteTxEmpty(session);
        if (fds[SLOT_INPUT].revents != 0 && !ReadInput(session, &input)) {
            TermSay(session, "# end of input");
            session->quit = true;
        }
    }
    SessionFlush(session);
    SessionDetach(session);
    return result;
}
