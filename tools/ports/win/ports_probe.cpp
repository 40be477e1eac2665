// The probe's Windows side: the DCB and time-outs saved and restored around
// the library's open, Win32 events, and child processes each read by a
// thread of its own and ended with TerminateProcess after their bound.
#include "../ports_platform.h"
#include "ports_device.h"

#include <windows.h>

#include <cstring>

namespace {

const size_t PATH_CAPACITY = 32768;

// Saved and restored as the raw bytes of this struct, so both sides must agree on its layout. If
// its size changes, RestoreLineSettings refuses what was saved before.
struct SavedLine {
    DCB dcb;
    COMMTIMEOUTS timeouts;
};

// The caller must close the handle returned. On failure, busy tells a port in use from other
// causes.
HANDLE OpenExclusive(unsigned port, bool *busy, std::string *detail) {
    HANDLE device = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    *busy = OpenDevice(port, &error, &device) == PORT_BUSY;
    if (device == INVALID_HANDLE_VALUE)
        *detail = ComDeviceName(port) + ": error " + std::to_string(error);
    return device;
}

// One argument as the C runtime splits a command line: quotes around it,
// backslashes doubled where a quote follows them.
std::string Quote(const std::string &arg) {
    // An empty argument must be quoted too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows whether they need doubling. One
        // before a quote becomes three, two for itself and one to escape the quote; before any
        // other character it stays one.
        out += std::string(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    return out + std::string(backslashes * 2, '\\') + "\"";
}

// One child and the thread that drains its pipe. That thread keeps a pointer to this record, so
// the record must not move once Spawn has started it. ended is also set for a child that did not
// start.
struct Watched {
    ChildRun *run;
    PROCESS_INFORMATION process{};
    HANDLE output = nullptr;
    HANDLE reader = nullptr;
    bool ended = false;
};

// Drains the pipe while the child runs; otherwise a child that filled it would block on its write
// and never exit. run->output belongs to this thread until RunChildren has waited for it.
DWORD WINAPI ReadOutput(void *argument) {
    Watched *child = static_cast<Watched *>(argument);
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(child->output, buffer, sizeof buffer, &n, nullptr) && n > 0)
        child->run->output.append(buffer, n);
    return 0;
}

bool Spawn(Watched *child, const std::string &self) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return false;
    // The pipe was created with both ends inheritable, but only the write end is meant for the
    // child.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    // The running program's own path takes the place of argv[0], so the loop starts at 1.
    std::string command = Quote(self);
    for (size_t i = 1; i < child->run->argv.size(); ++i)
        command += " " + Quote(child->run->argv[i]);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // CreateProcessA takes the command line as a writable buffer, so it gets a copy with its own
    // null.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    BOOL started = CreateProcessA(self.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &child->process);
    // Closed here at once, so that the next child does not inherit it and
    // the reader sees the end when this child ends.
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!started) {
        CloseHandle(readEnd);
        return false;
    }
    CloseHandle(child->process.hThread);
    child->output = readEnd;
    child->reader = CreateThread(nullptr, 0, ReadOutput, child, 0, nullptr);
    return child->reader != nullptr;
}

void Finish(Watched *child, bool kill) {
    if (kill)
        TerminateProcess(child->process.hProcess, 1);
    // TerminateProcess only starts the ending, so the wait is needed in both cases before the exit
    // code is final.
    WaitForSingleObject(child->process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child->process.hProcess, &code);
    child->run->exitCode = int(code);
    child->ended = true;
}

} // namespace

SaveResult SaveLineSettings(unsigned port, std::string *saved, std::string *detail) {
    bool busy = false;
    HANDLE device = OpenExclusive(port, &busy, detail);
    if (device == INVALID_HANDLE_VALUE)
        return busy ? SAVE_BUSY : SAVE_FAILED;
    SavedLine line;
    // Cleared first, so that no stray stack bytes end up in the saved string.
    memset(&line, 0, sizeof line);
    line.dcb.DCBlength = sizeof line.dcb;
    bool read = GetCommState(device, &line.dcb) && GetCommTimeouts(device, &line.timeouts);
    // The error code is read before CloseHandle, which could replace it.
    if (!read)
        *detail = "cannot read the line settings: error " + std::to_string(GetLastError());
    // The handle is exclusive: left open, it would keep the library from opening the port next.
    CloseHandle(device);
    if (!read)
        return SAVE_FAILED;
    saved->assign(reinterpret_cast<const char *>(&line), sizeof line);
    return SAVE_OK;
}

bool RestoreLineSettings(unsigned port, const std::string &saved, std::string *detail) {
    SavedLine line;
    if (saved.size() != sizeof line) {
        *detail = "the saved settings are damaged";
        return false;
    }
    memcpy(&line, saved.data(), sizeof line);
    bool busy = false;
    HANDLE device = OpenExclusive(port, &busy, detail);
    if (device == INVALID_HANDLE_VALUE)
        return false;
    // The time-outs are set only if the DCB was accepted.
    bool done = SetCommState(device, &line.dcb) && SetCommTimeouts(device, &line.timeouts);
    if (!done)
        *detail = "error " + std::to_string(GetLastError());
    CloseHandle(device);
    return done;
}

void *ProbeEventCreate() {
    // Auto-reset and initially unset: each successful wait uses up the signal. Several signals
    // before a wait count as one, so a reader must take all waiting lines after each wake.
    return CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

bool ProbeEventWait(void *event, unsigned timeoutMs) {
    return WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0;
}

void ProbeEventClose(void *event) {
    CloseHandle(event);
}

void RunChildren(std::vector<ChildRun> *runs, unsigned timeoutMs) {
    std::vector<char> self(PATH_CAPACITY);
    DWORD length = GetModuleFileNameA(nullptr, self.data(), DWORD(self.size()));
    // Taken before the first child starts, so one bound covers them all, and each ms counts from
    // here rather than from that child's own start.
    DWORD start = GetTickCount();
    // Created at full size, because growing the vector later would move records the reader threads
    // point to.
    std::vector<Watched> children(runs->size());
    for (size_t i = 0; i < runs->size(); ++i) {
        children[i].run = &(*runs)[i];
        children[i].run->started = length > 0 && Spawn(&children[i], self.data());
        children[i].ended = !children[i].run->started;
    }
    for (;;) {
        // Both lists are rebuilt each round in step, so the index the wait returns finds the child
        // in owners.
        std::vector<HANDLE> waiting;
        std::vector<Watched *> owners;
        for (Watched &child : children)
            if (!child.ended) {
                waiting.push_back(child.process.hProcess);
                owners.push_back(&child);
            }
        if (waiting.empty())
            break;
        DWORD elapsed = GetTickCount() - start;
        // Past the bound this gives 0 rather than wrapping round: with a bound of 5000, 4200
        // elapsed leaves 800 and 5300 leaves 0.
        DWORD left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        DWORD woke = WaitForMultipleObjects(DWORD(waiting.size()), waiting.data(), FALSE, left);
        if (woke >= WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + waiting.size()) {
            Watched *child = owners[woke - WAIT_OBJECT_0];
            child->run->ms = GetTickCount() - start;
            Finish(child, false);
            continue;
        }
        // Out of time: every child still running is killed. Finish marks each as ended, so the
        // next round finds none waiting and leaves the loop.
        for (Watched *child : owners) {
            child->run->killed = true;
            child->run->ms = GetTickCount() - start;
            Finish(child, true);
        }
    }
    // Every writer has ended, so each reader reaches the end of its pipe.
    for (Watched &child : children) {
        // The reader must be done before its pipe handle is closed; after this wait run->output is
        // complete.
        if (child.reader != nullptr) {
            WaitForSingleObject(child.reader, INFINITE);
            CloseHandle(child.reader);
        }
        if (child.output != nullptr)
            CloseHandle(child.output);
        if (child.run->started)
            CloseHandle(child.process.hProcess);
    }
}
