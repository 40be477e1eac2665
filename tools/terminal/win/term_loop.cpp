// Windows event loop: the console cannot be waited on together with events
// in a portable way (a pipe never signals), so a thread reads stdin and hands
// each chunk over; the main thread waits on that, the port's events and
// Ctrl-C in one WaitForMultipleObjects.
#include "../term_platform.h"

#include <windows.h>

namespace {

HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
    SetEvent(stopEvent);
    return TRUE;
}

// One chunk in flight: the reader fills it and signals ready, then waits for
// taken before it reads again.
struct InputChannel {
    HANDLE ready = nullptr;
    HANDLE taken = nullptr;
    char bytes[4096];
    DWORD count = 0;
    bool ended = false;
};

DWORD WINAPI ReadInputThread(void *parameter) {
    InputChannel *channel = static_cast<InputChannel *>(parameter);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        DWORD count = 0;
        BOOL done = ReadFile(input, channel->bytes, sizeof channel->bytes, &count, nullptr);
        channel->count = done ? count : 0;
        channel->ended = !done || count == 0;
        SetEvent(channel->ready);
        if (channel->ended)
            return 0;
        WaitForSingleObject(channel->taken, INFINITE);
    }
}

// The chunk's lines; false at the end of input.
bool TakeInput(TermSession *session, InputChannel *channel, LineAssembler *input) {
    std::vector<std::string> lines;
    FeedInput(input, channel->bytes, channel->count, &lines);
    std::string last;
    if (channel->ended && FinishInput(input, &last))
        lines.push_back(last);
    for (const std::string &line : lines)
        if (!session->quit)
            SessionHandleLine(session, line);
    if (channel->ended)
        return false;
    SetEvent(channel->taken);
    return true;
}

enum Slot { SLOT_STOP, SLOT_INPUT, SLOT_RECEIVED, SLOT_ERROR, SLOT_TX_EMPTY, SLOT_COUNT };

// The reader thread stays blocked in ReadFile at exit; ExitProcess ends it.
bool StartInput(InputChannel *channel) {
    channel->ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    channel->taken = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (channel->ready == nullptr || channel->taken == nullptr)
        return false;
    HANDLE reader = CreateThread(nullptr, 0, ReadInputThread, channel, 0, nullptr);
    if (reader == nullptr)
        return false;
    CloseHandle(reader);
    return true;
}

} // namespace

bool CatchInterrupts() {
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return stopEvent != nullptr && SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

TermExit RunEventLoop(TermSession *session) {
    static InputChannel channel; // outlives main's return, for the reader thread
    if (!SessionAttach(session) || !StartInput(&channel)) {
        TermFail("cannot set up the event loop: error " + std::to_string(GetLastError()));
        return TERM_EXIT_FAILED;
    }
    HANDLE handles[SLOT_COUNT] = {stopEvent, channel.ready, session->receivedEvent,
                                  session->errorEvent, session->txEmptyEvent};
    LineAssembler input;
    TermExit result = TERM_EXIT_OK;
    while (!session->quit) {
        DWORD woken = WaitForMultipleObjects(SLOT_COUNT, handles, FALSE, INFINITE);
        switch (woken - WAIT_OBJECT_0) {
        case SLOT_STOP:
            TermSay(session, "# interrupted");
            session->quit = true;
            break;
        case SLOT_INPUT:
            if (!TakeInput(session, &channel, &input)) {
                TermSay(session, "# end of input");
                session->quit = true;
            }
            break;
        case SLOT_RECEIVED:
            SessionDrain(session);
            break;
        case SLOT_ERROR:
            SessionNoteError(session);
            break;
        case SLOT_TX_EMPTY:
            SessionNoteTxEmpty(session);
            break;
        default:
            TermFail("wait failed: error " + std::to_string(GetLastError()));
            result = TERM_EXIT_FAILED;
            session->quit = true;
            break;
        }
    }
    SessionFlush(session);
    SessionDetach(session);
    return result;
}
