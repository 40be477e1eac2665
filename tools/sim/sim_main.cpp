// The simulated instrument: one poll loop over the pty master, stdin and the signal pipe.
#include "sim.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace tavrel_sim;

namespace {

constexpr int POLL_MS = 50;
constexpr size_t READ_CHUNK = 65536;

struct SimRun {
    SimOptions opts;
    SimPty pty;
    SimDialogue dialogue;
    SimOutput out;
    long last_baud = -2;
    bool stdin_open = false;
    std::string control_partial;
    int signal_fd = -1;
    bool done = false;
    int exit_code = 0;
};

void fail(SimRun &run, const std::string &message) {
    std::fprintf(stderr, "tavrel-sim: %s\n", message.c_str());
    run.done = true;
    run.exit_code = 1;
}

void check_baud(SimRun &run) {
    long baud = sim_pty_baud(run.pty);
    if (baud != run.last_baud) {
        run.last_baud = baud;
        sim_report("BAUD " + std::to_string(baud));
    }
}

bool hears_at(const SimOptions &o, long baud) {
    if (o.hear_baud == HEAR_ANY) {
        return true;
    }
    return o.hear_baud != HEAR_NEVER && baud == o.hear_baud;
}

void answer(SimRun &run, const SimInput &in) {
    if (in.kind == INPUT_ESC) {
        sim_report("ESC");
        return;
    }
    sim_report("RX " + sim_escape(in.line));
    std::vector<SimAction> actions;
    sim_answer_line(run.opts, run.dialogue, in.line, actions);
    int64_t now = sim_now_us();
    for (const SimAction &a : actions) {
        sim_out_queue_action(run.out, a, now);
    }
    sim_out_dispatch(run.out, run.opts.eol, now);
}

void hear_bytes(SimRun &run, const char *data, size_t n) {
    // Read the speed now: the host may have changed it just before writing,
    // quicker than the loop's own look, and a change is reported before the
    // bytes heard at the new speed.
    check_baud(run);
    long baud = run.last_baud;
    if (!hears_at(run.opts, baud)) {
        sim_report("IGNORED " + std::to_string(n) + " " + std::to_string(baud));
        return;
    }
    std::vector<SimInput> inputs;
    sim_split_bytes(run.dialogue, data, n, inputs);
    for (const SimInput &in : inputs) {
        answer(run, in);
    }
}

void read_master(SimRun &run) {
    static char buf[READ_CHUNK];
    ssize_t n = read(run.pty.master, buf, sizeof buf);
    if (n > 0) {
        hear_bytes(run, buf, static_cast<size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        fail(run, std::string("read master: ") + std::strerror(errno));
    }
}

void report_stats(const SimRun &run) {
    const SimDialogue &d = run.dialogue;
    sim_report("STATS rx=" + std::to_string(d.rx_bytes) + " esc=" + std::to_string(d.esc_count) +
               " lines=" + std::to_string(d.lines_heard));
}

void hang_up(SimRun &run) {
    sim_pty_close_master(run.pty);
    run.done = true;
}

void quit(SimRun &run) {
    std::string ignored;
    sim_out_write(run.out, run.pty.master, ignored);
    run.done = true;
}

void control(SimRun &run, const SimControl &c) {
    int64_t now = sim_now_us();
    const std::string &eol = run.opts.eol;
    switch (c.kind) {
    case CTL_EMPTY:
        break;
    case CTL_SEND:
        sim_out_send_now(run.out, OUT_LINE, c.bytes, eol, now);
        break;
    case CTL_SENDHEX:
        sim_out_send_now(run.out, OUT_RAW, c.bytes, eol, now);
        break;
    case CTL_XOFF:
        sim_out_send_now(run.out, OUT_XOFF, std::string(), eol, now);
        break;
    case CTL_XON:
        sim_out_send_now(run.out, OUT_XON, std::string(), eol, now);
        break;
    case CTL_STATS:
        report_stats(run);
        break;
    case CTL_HANGUP:
        hang_up(run);
        break;
    case CTL_QUIT:
        quit(run);
        break;
    case CTL_BAD:
        sim_report("ERR " + c.bytes);
        break;
    }
}

void read_stdin(SimRun &run) {
    char buf[4096];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        // Whoever started us has gone away.
        run.stdin_open = false;
        run.done = true;
        return;
    }
    std::vector<std::string> lines;
    sim_split_control(run.control_partial, buf, n > 0 ? static_cast<size_t>(n) : 0, lines);
    for (size_t i = 0; i < lines.size() && !run.done; ++i) {
        control(run, sim_parse_control(lines[i]));
    }
}

int poll_timeout(const SimRun &run) {
    int64_t deadline = sim_out_next_deadline(run.out);
    if (deadline < 0) {
        return POLL_MS;
    }
    // Rounded up, so a timer never fires early and the loop never spins on a 0 timeout.
    int64_t wait_ms = (deadline - sim_now_us() + 999) / 1000;
    return wait_ms <= 0 ? 0 : wait_ms < POLL_MS ? static_cast<int>(wait_ms) : POLL_MS;
}

void flush_output(SimRun &run) {
    std::string error;
    if (!sim_out_write(run.out, run.pty.master, error)) {
        fail(run, error);
    }
}

void poll_once(SimRun &run) {
    struct pollfd fds[3];
    fds[0] = {run.pty.master,
              static_cast<short>(POLLIN | (sim_out_has_pending(run.out) ? POLLOUT : 0)), 0};
    fds[1] = {run.signal_fd, POLLIN, 0};
    fds[2] = {STDIN_FILENO, POLLIN, 0};
    nfds_t count = run.stdin_open ? 3 : 2;
    if (poll(fds, count, poll_timeout(run)) < 0) {
        if (errno != EINTR) {
            fail(run, std::string("poll: ") + std::strerror(errno));
        }
        return;
    }
    if ((fds[1].revents & POLLIN) && sim_signals_take(run.signal_fd)) {
        run.done = true;
        return;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        read_master(run);
    }
    if (!run.done && count == 3 && fds[2].revents != 0) {
        read_stdin(run);
    }
}

void loop(SimRun &run) {
    while (!run.done) {
        check_baud(run);
        sim_out_dispatch(run.out, run.opts.eol, sim_now_us());
        flush_output(run);
        if (!run.done) {
            poll_once(run);
        }
    }
}

int parse(SimRun &run, int argc, char **argv) {
    std::string error;
    ParseStatus st = sim_parse_options(argc, argv, run.opts, error);
    if (st == PARSE_HELP) {
        sim_print_help(stdout);
        return 0;
    }
    if (st == PARSE_ERROR) {
        std::fprintf(stderr, "tavrel-sim: %s (see --help)\n", error.c_str());
        return 2;
    }
    return -1;
}

bool start(SimRun &run) {
    std::string error;
    pid_t parent = getppid();
    if (!sim_signals_install(run.signal_fd, error)) {
        fail(run, error);
        return false;
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
        return false; // the parent died before the death signal was armed
    }
    if (!sim_pty_open(run.pty, error) ||
        (!run.opts.link.empty() && !sim_link_create(run.opts.link, run.pty.slave_path, error))) {
        fail(run, error);
        return false;
    }
    run.stdin_open = !run.opts.no_stdin;
    sim_report("READY " + run.pty.slave_path);
    return true;
}

void finish(SimRun &run) {
    sim_link_remove(run.opts.link, run.pty.slave_path);
    sim_pty_close(run.pty);
}

} // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    SimRun run;
    int rc = parse(run, argc, argv);
    if (rc >= 0) {
        return rc;
    }
    if (start(run)) {
        loop(run);
    }
    finish(run);
    return run.exit_code;
}
