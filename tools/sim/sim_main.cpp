// The simulated instrument: one poll loop over the pty master, stdin and the signal pipe.
#include "sim.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace tavrel_sim;

namespace {

// Caps each wait, so an idle loop still looks at the line speed about this often.
constexpr int POLL_MS = 50;
constexpr size_t READ_CHUNK = 65536;

// done ends RunLoop and exitCode is what main returns, so a function stops the program by setting
// these, and Finish still runs.
struct SimRun {
    SimOptions opts;
    SimPty pty;
    SimDialogue dialogue;
    SimOutput out;
    // Differs from the -1 that ReadPtyBaud gives on failure, so even a failed first look is
    // reported as a change.
    long lastBaud = -2;
    bool stdinOpen = false;
    std::string controlPartial;
    int signalFd = -1;
    bool done = false;
    int exitCode = 0;
};

void Fail(SimRun &run, const std::string &message) {
    std::fprintf(stderr, "tavrel-sim: %s\n", message.c_str());
    run.done = true;
    run.exitCode = 1;
}

void CheckBaud(SimRun &run) {
    long baud = ReadPtyBaud(run.pty);
    if (baud != run.lastBaud) {
        run.lastBaud = baud;
        Report("BAUD " + std::to_string(baud));
    }
}

// HEAR_NEVER is ruled out before the comparison, so it cannot match a speed by chance.
bool HearsAt(const SimOptions &o, long baud) {
    if (o.hearBaud == HEAR_ANY) {
        return true;
    }
    return o.hearBaud != HEAR_NEVER && baud == o.hearBaud;
}

// One timestamp serves both queueing and dispatch, so an action without delay is due at once and
// is emitted here, unless an earlier entry is still waiting. The bytes reach the pty later, in
// FlushOutput.
void Answer(SimRun &run, const SimInput &in) {
    if (in.kind == INPUT_ESC) {
        Report("ESC");
        return;
    }
    Report("RX " + EscapeBytes(in.line));
    std::vector<SimAction> actions;
    AnswerLine(run.opts, run.dialogue, in.line, actions);
    int64_t now = NowUs();
    for (const SimAction &a : actions) {
        QueueAction(run.out, a, now);
    }
    DispatchDue(run.out, run.opts.eol, now);
}

void HearBytes(SimRun &run, const char *data, size_t n) {
    // Read the speed now: the host may have changed it just before writing,
    // quicker than the loop's own look, and a change is reported before the
    // bytes heard at the new speed.
    CheckBaud(run);
    long baud = run.lastBaud;
    // Ignored bytes do not touch the dialogue: they are not counted, and a line begun earlier
    // keeps its text.
    if (!HearsAt(run.opts, baud)) {
        Report("IGNORED " + std::to_string(n) + " " + std::to_string(baud));
        return;
    }
    // The whole read is split and counted before the first answer, which is why COUNT includes
    // bytes that follow it in the same read.
    std::vector<SimInput> inputs;
    SplitHeardBytes(run.dialogue, data, n, inputs);
    for (const SimInput &in : inputs) {
        Answer(run, in);
    }
}

// The status is a set of bits. Those not tested here, such as the flush bits, are passed over
// without a report.
void ReportFlowStatus(char status) {
    if (status & TIOCPKT_STOP) {
        Report("STOPPED");
    }
    if (status & TIOCPKT_START) {
        Report("STARTED");
    }
}

void ReadMaster(SimRun &run) {
    // The extra byte is for the packet-mode status in front, so a full chunk of data still fits.
    static char buf[READ_CHUNK + 1];
    ssize_t n = read(run.pty.master, buf, sizeof buf);
    if (n > 0 && buf[0] == TIOCPKT_DATA) {
        HearBytes(run, buf + 1, static_cast<size_t>(n - 1));
    } else if (n > 0) {
        // The master is non-blocking, so finding nothing to read is normal and is left to the next
        // poll.
        ReportFlowStatus(buf[0]);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        Fail(run, std::string("read master: ") + std::strerror(errno));
    }
}

void ReportStats(const SimRun &run) {
    const SimDialogue &d = run.dialogue;
    Report("STATS rx=" + std::to_string(d.rxBytes) + " esc=" + std::to_string(d.escCount) +
           " lines=" + std::to_string(d.linesHeard));
}

// done has to be set along with the close: master is now -1, and another pass of the loop would
// poll and write to it.
void HangUp(SimRun &run) {
    CloseMaster(run.pty);
    run.done = true;
}

// Makes one last attempt to write the bytes already pending. Entries still in the queue are not
// sent, and a write error does not change the exit code.
void Quit(SimRun &run) {
    std::string ignored;
    WritePending(run.out, run.pty.master, ignored);
    run.done = true;
}

// The sending commands use SendNow, which bypasses the queue, so a delayed reply does not hold
// them up.
void RunControl(SimRun &run, const SimControl &c) {
    int64_t now = NowUs();
    const std::string &eol = run.opts.eol;
    switch (c.kind) {
    case CTL_EMPTY:
        break;
    case CTL_SEND:
        SendNow(run.out, OUT_LINE, c.bytes, eol, now);
        break;
    case CTL_SENDHEX:
        SendNow(run.out, OUT_RAW, c.bytes, eol, now);
        break;
    case CTL_XOFF:
        SendNow(run.out, OUT_XOFF, std::string(), eol, now);
        break;
    case CTL_XON:
        SendNow(run.out, OUT_XON, std::string(), eol, now);
        break;
    case CTL_STATS:
        ReportStats(run);
        break;
    case CTL_HANGUP:
        HangUp(run);
        break;
    case CTL_QUIT:
        Quit(run);
        break;
    case CTL_BAD:
        Report("ERR " + c.bytes);
        break;
    }
}

void ReadStdin(SimRun &run) {
    char buf[4096];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        // Whoever started us has gone away.
        run.stdinOpen = false;
        run.done = true;
        return;
    }
    std::vector<std::string> lines;
    // An interrupted read passes length 0, which leaves controlPartial as it was.
    SplitControlLines(run.controlPartial, buf, n > 0 ? static_cast<size_t>(n) : 0, lines);
    // done is tested before each line, so commands that follow quit or hangup in the same read are
    // dropped.
    for (size_t i = 0; i < lines.size() && !run.done; ++i) {
        RunControl(run, ParseControl(lines[i]));
    }
}

int PollTimeout(const SimRun &run) {
    int64_t deadline = NextDeadline(run.out);
    if (deadline < 0) {
        return POLL_MS;
    }
    // Rounded up, so a timer never fires early and the loop never spins on a 0 timeout.
    int64_t waitMs = (deadline - NowUs() + 999) / 1000;
    // With 1200 us left, (1200 + 999) / 1000 gives 2 ms. A deadline already passed gives 0, and
    // one 80 ms away is cut to 50.
    return waitMs <= 0 ? 0 : waitMs < POLL_MS ? static_cast<int>(waitMs) : POLL_MS;
}

void FlushOutput(SimRun &run) {
    std::string error;
    if (!WritePending(run.out, run.pty.master, error)) {
        Fail(run, error);
    }
}

void PollOnce(SimRun &run) {
    struct pollfd fds[3];
    // POLLOUT is asked for just while bytes are pending. Otherwise a writable pty would make poll
    // return at once and the loop would spin.
    fds[0] = {run.pty.master, static_cast<short>(POLLIN | (HasPending(run.out) ? POLLOUT : 0)), 0};
    fds[1] = {run.signalFd, POLLIN, 0};
    fds[2] = {STDIN_FILENO, POLLIN, 0};
    // stdin sits last in the array, so lowering the count is enough to leave it out.
    nfds_t count = run.stdinOpen ? 3 : 2;
    if (poll(fds, count, PollTimeout(run)) < 0) {
        if (errno != EINTR) {
            Fail(run, std::string("poll: ") + std::strerror(errno));
        }
        return;
    }
    if ((fds[1].revents & POLLIN) && TakeSignals(run.signalFd)) {
        run.done = true;
        return;
    }
    // A hangup or error also leads to a read, so that its errno ends the run through Fail instead
    // of waking poll again and again.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ReadMaster(run);
    }
    // ReadMaster may have ended the run. Any event bit counts for stdin, because a closed pipe can
    // show POLLHUP without POLLIN, and the read is what finds the end of file.
    if (!run.done && count == 3 && fds[2].revents != 0) {
        ReadStdin(run);
    }
}

// The order matters: due items must move to pending before the flush, and the flush must come
// before the wait, or a reply would sit until the next wakeup.
void RunLoop(SimRun &run) {
    while (!run.done) {
        CheckBaud(run);
        DispatchDue(run.out, run.opts.eol, NowUs());
        FlushOutput(run);
        if (!run.done) {
            PollOnce(run);
        }
    }
}

// Returns -1 to carry on. Any other result is the exit code, returned by main before a pty or link
// exists.
int Parse(SimRun &run, int argc, char **argv) {
    std::string error;
    ParseStatus st = ParseSimOptions(argc, argv, run.opts, error);
    if (st == PARSE_HELP) {
        PrintSimHelp(stdout);
        return 0;
    }
    if (st == PARSE_ERROR) {
        std::fprintf(stderr, "tavrel-sim: %s (see --help)\n", error.c_str());
        return 2;
    }
    return -1;
}

bool Start(SimRun &run) {
    std::string error;
    pid_t parent = getppid();
    // Signal handling is set up before the death signal is armed, so a SIGTERM sent on the
    // parent's death finds it in place.
    if (!InstallSignals(run.signalFd, error)) {
        Fail(run, error);
        return false;
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Fail is not called here, so the exit code stays 0, as the help text promises for a dead
    // parent.
    if (getppid() != parent) {
        return false; // the parent died before the death signal was armed
    }
    // The link needs slavePath, so the pty has to be opened first.
    if (!OpenSimPty(run.pty, error) ||
        (!run.opts.link.empty() && !CreateLink(run.opts.link, run.pty.slavePath, error))) {
        Fail(run, error);
        return false;
    }
    run.stdinOpen = !run.opts.noStdin;
    // Reported last, so a host that waits for READY can open the path or the link at once.
    Report("READY " + run.pty.slavePath);
    return true;
}

// Also runs after a failed Start. RemoveLink checks that the link points at slavePath before
// unlinking it.
void Finish(SimRun &run) {
    RemoveLink(run.opts.link, run.pty.slavePath);
    CloseSimPty(run.pty);
}

} // namespace

int main(int argc, char **argv) {
    // A piped stdout is fully buffered by default, which would hold reports back from a waiting
    // test. This must come before the first output.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    SimRun run;
    int rc = Parse(run, argc, argv);
    if (rc >= 0) {
        return rc;
    }
    if (Start(run)) {
        RunLoop(run);
    }
    Finish(run);
    return run.exitCode;
}
