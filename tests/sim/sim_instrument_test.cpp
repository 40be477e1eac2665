// The simulated instrument driven end to end, as a host on its pty would.
#include "host_tty.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Step {
    std::string send;
    std::string expect; // exact bytes the host must read next
};

struct DialogueCase {
    const char *name;
    std::vector<std::string> args;
    std::string reply_file; // written to a file and passed as --reply-file when not empty
    std::string eol;
    std::vector<Step> steps;
};

void PrintTo(const DialogueCase &c, std::ostream *os) {
    *os << c.name;
}

const std::string LONG_A(5000, 'A');

const DialogueCase DIALOGUE_CASES[] = {
    {"default_reply", {}, "", "\r\n", {{"VER\r\n", "VER SIM 1.0.0\r\nVER END 0\r\n"}}},
    {"name_version_trailer",
     {"--name", "TAVREL", "--version", "2.10.3", "--trailer", "SN 0042"},
     "",
     "\r\n",
     {{"VER\r\n", "VER TAVREL 2.10.3 SN 0042\r\nVER END 0\r\n"}}},
    {"inline_option_values",
     {"--name=ABC", "--version=0.0.1"},
     "",
     "\r\n",
     {{"VER\r\n", "VER ABC 0.0.1\r\nVER END 0\r\n"}}},
    {"exact_lines_in_order",
     {"--line", "VER FIRST", "--line", "VER SECOND 1.2", "--name", "IGNORED"},
     "",
     "\r\n",
     {{"VER\r\n", "VER FIRST\r\nVER SECOND 1.2\r\nVER END 0\r\n"}}},
    {"continuation_with_eak_lines",
     {"--continuation", "--eak-line", "EAK ONE", "--eak-line", "EAK TWO"},
     "",
     "\r\n",
     {{"VER\r\n", "VER SIM 1.0.0\r\nVER END 1\r\n"},
      {"EAK\r\n", "EAK ONE\r\nEAK TWO\r\nEAK END\r\n"},
      {"EAK\r\n", "?\r\n"},
      {"VER\r\n", "VER SIM 1.0.0\r\nVER END 1\r\n"},
      {"EAK\r\n", "EAK ONE\r\nEAK TWO\r\nEAK END\r\n"}}},
    {"continuation_without_eak_lines",
     {"--continuation"},
     "",
     "\r\n",
     {{"VER\r\n", "VER SIM 1.0.0\r\nVER END 1\r\n"}, {"EAK\r\n", "EAK END\r\n"}}},
    {"eak_before_ver_is_unknown", {"--continuation"}, "", "\r\n", {{"EAK\r\n", "?\r\n"}}},
    {"eak_without_continuation",
     {},
     "",
     "\r\n",
     {{"VER\r\n", "VER SIM 1.0.0\r\nVER END 0\r\n"}, {"EAK\r\n", "?\r\n"}}},
    {"eol_lf", {"--eol", "lf"}, "", "\n", {{"VER\r\n", "VER SIM 1.0.0\nVER END 0\n"}}},
    {"eol_cr", {"--eol", "cr"}, "", "\r", {{"VER\n", "VER SIM 1.0.0\rVER END 0\r"}}},
    {"ping_echo_unknown",
     {},
     "",
     "\r\n",
     {{"PING\r\n", "PONG\r\n"},
      {"ECHO hello world\r\n", "hello world\r\n"},
      {"ECHO\r\n", "\r\n"},
      {"FOO\r\n", "?\r\n"},
      {"ping\r\n", "?\r\n"}}},
    {"echo_unknown_lines",
     {"--echo"},
     "",
     "\r\n",
     {{"FOO BAR\r\n", "FOO BAR\r\n"}, {"PING\r\n", "PONG\r\n"}}},
    {"run_of_line_ends_is_one",
     {},
     "",
     "\r\n",
     {{"PING\r\r\n\nPING\n\rPING\r", "PONG\r\nPONG\r\nPONG\r\n"}, {"\r\n\r\n", ""}}},
    {"line_split_across_writes", {}, "", "\r\n", {{"PI", ""}, {"NG\r\n", "PONG\r\n"}}},
    {"esc_is_not_part_of_a_line", {}, "", "\r\n", {{"\x1bPI\x1bNG\r\n", "PONG\r\n"}}},
    {"binary_echo",
     {},
     "",
     "\r\n",
     {{std::string("ECHO \x80\xff\x00z\r\n", 10), std::string("\x80\xff\x00z\r\n", 6)}}},
    {"count_heard_bytes",
     {},
     "",
     "\r\n",
     {{"PING\r\n", "PONG\r\n"}, {"COUNT\r\n", "COUNT 13\r\n"}}},
    {"hold_sends_xoff_then_xon", {}, "", "\r\n", {{"HOLD 100\r\n", "\x13\x11"}}},
    {"lines_answered_while_holding",
     {},
     "",
     "\r\n",
     {{"HOLD 1500\r\nPING\r\n", "\x13PONG\r\n\x11"}}},
    {"small_block", {}, "", "\r\n", {{"BLOCK 10\r\n", block_pattern(10)}, {"BLOCK 0\r\n", ""}}},
    {"bad_numbers_are_unknown",
     {},
     "",
     "\r\n",
     {{"HOLD x\r\n", "?\r\n"},
      {"BLOCK -1\r\n", "?\r\n"},
      {"BLOCK 99999999999\r\n", "?\r\n"},
      {"HOLD \r\n", "?\r\n"}}},
    {"long_line_is_cut", {}, "", "\r\n", {{LONG_A + "\r\n", "?\r\n?\r\n"}}},
    {"reply_file_hostile_bytes",
     {},
     std::string("VER \x00\xff\x80 X\x01\x00", 11),
     "\r\n",
     {{"VER\r\n", std::string("VER \x00\xff\x80 X\x01\x00", 11)}}},
    {"reply_file_long_line",
     {},
     LONG_A + LONG_A + "\r\n",
     "\r\n",
     {{"VER\r\n", LONG_A + LONG_A + "\r\n"}}},
    {"reply_file_with_continuation",
     {"--continuation"},
     "VER X 1\r\nVER END 1\r\n",
     "\r\n",
     {{"VER\r\n", "VER X 1\r\nVER END 1\r\n"}, {"EAK\r\n", "EAK END\r\n"}}},
};

class Dialogue : public testing::TestWithParam<DialogueCase> {};

std::vector<std::string> dialogue_args(const DialogueCase &dc, std::string &file) {
    std::vector<std::string> args = dc.args;
    if (!dc.reply_file.empty()) {
        file = temp_path("reply");
        FILE *f = std::fopen(file.c_str(), "wb");
        std::fwrite(dc.reply_file.data(), 1, dc.reply_file.size(), f);
        std::fclose(f);
        args.push_back("--reply-file");
        args.push_back(file);
    }
    return args;
}

TEST_P(Dialogue, HostReadsExactReply) {
    const DialogueCase &dc = GetParam();
    std::string file;
    SimChild sim;
    ASSERT_TRUE(sim_start_ready(sim, dialogue_args(dc, file)));
    int host = host_open(sim.slave_path, 9600);
    ASSERT_GE(host, 0);
    std::vector<Step> steps = dc.steps;
    // A last PING shows nothing extra came after the expected bytes.
    steps.push_back(Step{"PING\r\n", "PONG" + dc.eol});
    for (const Step &s : steps) {
        SCOPED_TRACE(printable(s.send));
        ASSERT_TRUE(host_write_all(sim, host, s.send));
        std::string got;
        EXPECT_TRUE(host_read_n(sim, host, got, s.expect.size())) << sim_dump(sim);
        EXPECT_EQ(got, s.expect);
    }
    close(host);
    sim_stop(sim);
    if (!file.empty()) {
        unlink(file.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, Dialogue, testing::ValuesIn(DIALOGUE_CASES), CaseName<DialogueCase>);

// --- what the instrument reports ---

TEST(Reports, LinesEscBytesAndStats) {
    SimChild sim;
    ASSERT_TRUE(sim_start_ready(sim, {}));
    int host = host_open(sim.slave_path, 9600);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(host_write_all(sim, host,
                               std::string("A\\\x01\xfe\x1b"
                                           "B\r\n",
                                           8)));
    EXPECT_TRUE(sim_wait_line(sim, "ESC")) << sim_dump(sim);
    std::string rx, tx, stats;
    EXPECT_TRUE(sim_wait_line(sim, "RX ", &rx)) << sim_dump(sim);
    EXPECT_EQ(rx, "RX A\\x5C\\x01\\xFEB");
    EXPECT_TRUE(sim_wait_line(sim, "TX ", &tx)) << sim_dump(sim);
    EXPECT_EQ(tx, "TX ?");
    ASSERT_TRUE(sim_command(sim, "stats"));
    EXPECT_TRUE(sim_wait_line(sim, "STATS ", &stats)) << sim_dump(sim);
    EXPECT_EQ(stats, "STATS rx=8 esc=1 lines=1");
    close(host);
    sim_stop(sim);
}

TEST(Reports, EveryEscByteIsCounted) {
    SimChild sim;
    ASSERT_TRUE(sim_start_ready(sim, {}));
    int host = host_open(sim.slave_path, 9600);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(host_write_all(sim, host, "\x1b\x1b\x1bPING\r\n"));
    std::string got;
    ASSERT_TRUE(host_read_n(sim, host, got, 6));
    std::string stats;
    ASSERT_TRUE(sim_command(sim, "stats"));
    EXPECT_TRUE(sim_wait_line(sim, "STATS ", &stats)) << sim_dump(sim);
    EXPECT_EQ(stats, "STATS rx=9 esc=3 lines=1");
    close(host);
    sim_stop(sim);
}

TEST(Reports, SpeedChangesAreReported) {
    SimChild sim;
    ASSERT_TRUE(sim_start_ready(sim, {}));
    EXPECT_TRUE(sim_wait_line(sim, "BAUD ")) << sim_dump(sim);
    int host = host_open(sim.slave_path, 19200);
    ASSERT_GE(host, 0);
    EXPECT_TRUE(sim_wait_line(sim, "BAUD 19200")) << sim_dump(sim);
    ASSERT_TRUE(host_set_speed(host, 9600));
    EXPECT_TRUE(sim_wait_line(sim, "BAUD 9600")) << sim_dump(sim);
    close(host);
    sim_stop(sim);
}

TEST(Pty, SlaveIsRawBeforeTheHostConfiguresIt) {
    SimChild sim;
    ASSERT_TRUE(sim_start_ready(sim, {}));
    int host = host_open(sim.slave_path, 0);
    ASSERT_GE(host, 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(host, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | ICRNL | INLCR), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // Cooked output would turn the LF into CR LF.
    ASSERT_TRUE(sim_command(sim, "sendhex 0a"));
    std::string got;
    EXPECT_TRUE(host_read_n(sim, host, got, 1));
    EXPECT_EQ(got, "\n");
    close(host);
    sim_stop(sim);
}

TEST(Pty, HostMayCloseAndReopenTheSlave) {
    SimChild sim;
    ASSERT_TRUE(sim_start_ready(sim, {}));
    for (int round = 0; round < 3; ++round) {
        int host = host_open(sim.slave_path, 9600);
        ASSERT_GE(host, 0);
        ASSERT_TRUE(host_write_all(sim, host, "PING\r\n"));
        std::string got;
        EXPECT_TRUE(host_read_n(sim, host, got, 6)) << sim_dump(sim);
        EXPECT_EQ(got, "PONG\r\n");
        close(host);
    }
    sim_stop(sim);
}

// --- which line speed the instrument hears ---

struct HearCase {
    const char *name;
    const char *hear;
    long host_baud;
    bool heard;
};

void PrintTo(const HearCase &c, std::ostream *os) {
    *os << c.name;
}

const HearCase HEAR_CASES[] = {
    {"any_at_9600", "any", 9600, true},
    {"any_at_19200", "any", 19200, true},
    {"only_9600_at_9600", "9600", 9600, true},
    {"only_9600_at_19200", "9600", 19200, false},
    {"only_19200_at_19200", "19200", 19200, true},
    {"only_19200_at_9600", "19200", 9600, false},
    {"never_at_9600", "never", 9600, false},
    {"never_at_19200", "never", 19200, false},
};

class Hear : public testing::TestWithParam<HearCase> {};

TEST_P(Hear, AnswersOnlyAtItsSpeed) {
    const HearCase &hc = GetParam();
    SimChild sim;
    ASSERT_TRUE(sim_start_ready(sim, {"--hear", hc.hear}));
    int host = host_open(sim.slave_path, hc.host_baud);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(host_write_all(sim, host, "PING\r\n"));
    if (hc.heard) {
        std::string got;
        EXPECT_TRUE(host_read_n(sim, host, got, 6)) << sim_dump(sim);
        EXPECT_EQ(got, "PONG\r\n");
    } else {
        std::string line;
        EXPECT_TRUE(sim_wait_line(sim, "IGNORED ", &line)) << sim_dump(sim);
        EXPECT_EQ(line, "IGNORED 6 " + std::to_string(hc.host_baud));
        ASSERT_TRUE(sim_command(sim, "stats"));
        EXPECT_TRUE(sim_wait_line(sim, "STATS ", &line)) << sim_dump(sim);
        EXPECT_EQ(line, "STATS rx=0 esc=0 lines=0");
    }
    close(host);
    sim_stop(sim);
}

INSTANTIATE_TEST_SUITE_P(Sim, Hear, testing::ValuesIn(HEAR_CASES), CaseName<HearCase>);

TEST(Hear, HostFallingBackFrom9600To19200IsAnsweredOnce) {
    SimChild sim;
    ASSERT_TRUE(sim_start_ready(sim, {"--hear", "19200"}));
    int host = host_open(sim.slave_path, 9600);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(host_write_all(sim, host, "VER\r\n"));
    std::string line;
    ASSERT_TRUE(sim_wait_line(sim, "IGNORED ", &line)) << sim_dump(sim);
    EXPECT_EQ(line, "IGNORED 5 9600");
    ASSERT_TRUE(host_set_speed(host, 19200));
    ASSERT_TRUE(host_write_all(sim, host, "VER\r\n"));
    // Had the 9600 request been answered, its reply would come first.
    const std::string reply = "VER SIM 1.0.0\r\nVER END 0\r\n";
    std::string got;
    EXPECT_TRUE(host_read_n(sim, host, got, reply.size())) << sim_dump(sim);
    EXPECT_EQ(got, reply);
    ASSERT_TRUE(host_write_all(sim, host, "COUNT\r\n"));
    got.clear();
    EXPECT_TRUE(host_read_n(sim, host, got, 10)) << sim_dump(sim);
    EXPECT_EQ(got, "COUNT 12\r\n");
    close(host);
    sim_stop(sim);
}

// --- flow control and bulk data ---

// Writes one harmless byte at a time until the held line refuses it.
bool host_sees_held(int host) {
    for (int tries = 0; tries < WAIT_MS / 10; ++tries) {
        ssize_t n = write(host, "\n", 1);
        if (n < 0 && errno == EAGAIN) {
            return true;
        }
        usleep(10000);
    }
    return false;
}

TEST(Flow, XoffHoldsTheHostUntilXon) {
    SimChild sim;
    ASSERT_TRUE(sim_start_ready(sim, {}));
    int host = host_open(sim.slave_path, 9600);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(host_set_ixon(host, true));
    ASSERT_TRUE(sim_command(sim, "xoff"));
    EXPECT_TRUE(sim_wait_line(sim, "HOLD")) << sim_dump(sim);
    ASSERT_TRUE(host_sees_held(host));
    // Still held: a write made now is refused too.
    errno = 0;
    EXPECT_EQ(write(host, "PING\r\n", 6), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_TRUE(sim_command(sim, "xon"));
    EXPECT_TRUE(sim_wait_line(sim, "RELEASE")) << sim_dump(sim);
    ASSERT_TRUE(host_write_all(sim, host, "PING\r\n"));
    std::string got;
    EXPECT_TRUE(host_read_n(sim, host, got, 6)) << sim_dump(sim);
    EXPECT_EQ(got, "PONG\r\n");
    close(host);
    sim_stop(sim);
}

TEST(Flow, HoldCommandReleasesByItself) {
    SimChild sim;
    ASSERT_TRUE(sim_start_ready(sim, {}));
    int host = host_open(sim.slave_path, 9600);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(host_write_all(sim, host, "HOLD 200\r\n"));
    std::string got;
    EXPECT_TRUE(host_read_n(sim, host, got, 2)) << sim_dump(sim);
    EXPECT_EQ(got, "\x13\x11");
    EXPECT_TRUE(sim_wait_line(sim, "HOLD")) << sim_dump(sim);
    EXPECT_TRUE(sim_wait_line(sim, "RELEASE")) << sim_dump(sim);
    close(host);
    sim_stop(sim);
}

TEST(Flow, Block65536ArrivesWhole) {
    SimChild sim;
    ASSERT_TRUE(sim_start_ready(sim, {}));
    int host = host_open(sim.slave_path, 9600);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(host_write_all(sim, host, "BLOCK 65536\r\nPING\r\n"));
    std::string got;
    EXPECT_TRUE(host_read_n(sim, host, got, 65536 + 6)) << sim_dump(sim);
    ASSERT_EQ(got.size(), 65536u + 6);
    EXPECT_TRUE(got.substr(0, 65536) == block_pattern(65536));
    EXPECT_EQ(got.substr(65536), "PONG\r\n");
    EXPECT_TRUE(sim_wait_line(sim, "TXRAW 65536")) << sim_dump(sim);
    close(host);
    sim_stop(sim);
}

TEST(Flow, HostFloodIsHeardAndCounted) {
    SimChild sim;
    ASSERT_TRUE(sim_start_ready(sim, {}));
    int host = host_open(sim.slave_path, 9600);
    ASSERT_GE(host, 0);
    std::string flood = block_pattern(200000);
    for (char &c : flood) {
        if (c == '\r' || c == '\n' || c == 0x1b) {
            c = 'x';
        }
    }
    ASSERT_TRUE(host_write_all(sim, host, flood + "\r\nCOUNT\r\n"));
    std::string got;
    EXPECT_TRUE(host_read_until(sim, host, got, "COUNT 200009\r\n")) << printable(got);
    close(host);
    sim_stop(sim);
}

TEST(Flow, ReplyDelayHoldsTheVersionReplyBack) {
    SimChild sim;
    ASSERT_TRUE(sim_start_ready(sim, {"--reply-delay", "300"}));
    int host = host_open(sim.slave_path, 9600);
    ASSERT_GE(host, 0);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(host_write_all(sim, host, "VER\r\nPING\r\n"));
    const std::string reply = "VER SIM 1.0.0\r\nVER END 0\r\nPONG\r\n";
    std::string got;
    EXPECT_TRUE(host_read_n(sim, host, got, reply.size())) << sim_dump(sim);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, reply);
    // A lower bound only: a slow machine can only make this longer.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    close(host);
    sim_stop(sim);
}

// One instrument waits on its HOLD timer, the other has nothing to wait for; the first one's
// second-long hold gives both time to show whether they spin.
TEST(Flow, WaitingDoesNotSpin) {
    SimChild idle, timed;
    ASSERT_TRUE(sim_start_ready(idle, {}));
    ASSERT_TRUE(sim_start_ready(timed, {}));
    int host = host_open(timed.slave_path, 9600);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(host_write_all(timed, host, "HOLD 1000\r\n"));
    EXPECT_TRUE(sim_wait_line(timed, "RELEASE")) << sim_dump(timed);
    ASSERT_TRUE(sim_command(idle, "quit"));
    ASSERT_TRUE(sim_command(timed, "quit"));
    ASSERT_TRUE(sim_wait_exit(idle));
    ASSERT_TRUE(sim_wait_exit(timed));
    // A polling loop costs almost nothing in a second; a spinning one burns most of it.
    EXPECT_LT(idle.cpu_ms, 500);
    EXPECT_LT(timed.cpu_ms, 500);
    close(host);
    sim_stop(idle);
    sim_stop(timed);
}

// --- the control channel ---

TEST(Control, SendAndSendhexReachTheHost) {
    SimChild sim;
    ASSERT_TRUE(sim_start_ready(sim, {"--eol", "lf"}));
    int host = host_open(sim.slave_path, 9600);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(sim_command(sim, "send hello there"));
    ASSERT_TRUE(sim_command(sim, "sendhex 41 42 00ff"));
    const std::string expect = std::string("hello there\nAB\x00\xff", 16);
    std::string got;
    EXPECT_TRUE(host_read_n(sim, host, got, expect.size())) << sim_dump(sim);
    EXPECT_EQ(got, expect);
    EXPECT_TRUE(sim_wait_line(sim, "TX hello there")) << sim_dump(sim);
    EXPECT_TRUE(sim_wait_line(sim, "TXRAW 4")) << sim_dump(sim);
    close(host);
    sim_stop(sim);
}

TEST(Control, BadCommandsAreReportedAndSurvived) {
    SimChild sim;
    ASSERT_TRUE(sim_start_ready(sim, {}));
    ASSERT_TRUE(sim_command(sim, "sendhex 4"));
    EXPECT_TRUE(sim_wait_line(sim, "ERR ")) << sim_dump(sim);
    ASSERT_TRUE(sim_command(sim, "frobnicate"));
    EXPECT_TRUE(sim_wait_line(sim, "ERR ")) << sim_dump(sim);
    ASSERT_TRUE(sim_command(sim, "stats"));
    EXPECT_TRUE(sim_wait_line(sim, "STATS ")) << sim_dump(sim);
    sim_stop(sim);
}

TEST(Control, HangupLooksLikeTheFarEndVanishing) {
    SimChild sim;
    std::string link = temp_path("link");
    ASSERT_TRUE(sim_start_ready(sim, {"--link", link}));
    int host = host_open(sim.slave_path, 9600);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(sim_command(sim, "hangup"));
    struct pollfd p = {host, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, WAIT_MS), 1);
    EXPECT_NE(p.revents & POLLHUP, 0);
    // Linux ends reads on a hung-up tty with EOF (0) and fails writes with EIO.
    char b;
    errno = 0;
    ssize_t r = read(host, &b, 1);
    EXPECT_TRUE(r == 0 || (r < 0 && errno == EIO)) << r << " " << errno;
    errno = 0;
    EXPECT_EQ(write(host, "PING\r\n", 6), -1);
    EXPECT_EQ(errno, EIO);
    ASSERT_TRUE(sim_wait_exit(sim));
    EXPECT_TRUE(WIFEXITED(sim.status) && WEXITSTATUS(sim.status) == 0);
    EXPECT_FALSE(is_symlink(link));
    close(host);
    sim_stop(sim);
}

// --- how the instrument ends ---

struct EndCase {
    const char *name;
    int signal;          // sent when not 0
    const char *command; // written to stdin when not empty
    bool close_stdin;
};

void PrintTo(const EndCase &c, std::ostream *os) {
    *os << c.name;
}

const EndCase END_CASES[] = {
    {"sigterm", SIGTERM, "", false}, {"sigint", SIGINT, "", false}, {"sighup", SIGHUP, "", false},
    {"quit", 0, "quit", false},      {"stdin_eof", 0, "", true},
};

class Ending : public testing::TestWithParam<EndCase> {};

TEST_P(Ending, ExitsCleanlyAndRemovesTheLink) {
    const EndCase &ec = GetParam();
    SimChild sim;
    std::string link = temp_path("link");
    ASSERT_TRUE(sim_start_ready(sim, {"--link", link}));
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), sim.slave_path);
    if (ec.signal != 0) {
        kill(sim.pid, ec.signal);
    }
    if (ec.command[0] != '\0') {
        ASSERT_TRUE(sim_command(sim, ec.command));
    }
    if (ec.close_stdin) {
        close(sim.stdin_fd);
        sim.stdin_fd = -1;
    }
    ASSERT_TRUE(sim_wait_exit(sim)) << sim_dump(sim);
    EXPECT_TRUE(WIFEXITED(sim.status)) << sim.status;
    EXPECT_EQ(WEXITSTATUS(sim.status), 0);
    EXPECT_FALSE(is_symlink(link));
    sim_stop(sim);
}

INSTANTIATE_TEST_SUITE_P(Sim, Ending, testing::ValuesIn(END_CASES), CaseName<EndCase>);

TEST(Ending, NoStdinKeepsRunningAfterStdinCloses) {
    SimChild sim;
    ASSERT_TRUE(sim_start_ready(sim, {"--no-stdin"}));
    close(sim.stdin_fd);
    sim.stdin_fd = -1;
    int host = host_open(sim.slave_path, 9600);
    ASSERT_GE(host, 0);
    // Answering after the close shows EOF did not end it.
    ASSERT_TRUE(host_write_all(sim, host, "PING\r\n"));
    std::string got;
    EXPECT_TRUE(host_read_n(sim, host, got, 6)) << sim_dump(sim);
    EXPECT_EQ(got, "PONG\r\n");
    kill(sim.pid, SIGTERM);
    ASSERT_TRUE(sim_wait_exit(sim));
    EXPECT_TRUE(WIFEXITED(sim.status) && WEXITSTATUS(sim.status) == 0);
    close(host);
    sim_stop(sim);
}

// The parent dies without closing anything we could notice: only the death signal tells.
TEST(Ending, ParentDeathEndsItCleanly) {
    std::string link = temp_path("link");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t middle = fork();
    if (middle == 0) {
        SimChild sim;
        bool ok = sim_start_ready(sim, {"--no-stdin", "--link", link});
        char b = ok ? 'y' : 'n';
        _exit(write(ready[1], &b, 1) == 1 && ok ? 0 : 1);
    }
    close(ready[1]);
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    close(ready[0]);
    EXPECT_EQ(b, 'y');
    int status = 0;
    ASSERT_EQ(waitpid(middle, &status, 0), middle);
    bool gone = false;
    for (int i = 0; i < WAIT_MS / 10 && !gone; ++i) {
        gone = !is_symlink(link);
        usleep(10000);
    }
    EXPECT_TRUE(gone);
    unlink(link.c_str());
}

TEST(Link, ReplacesAnExistingLink) {
    std::string link = temp_path("link");
    ASSERT_EQ(symlink("/nonexistent/old", link.c_str()), 0);
    SimChild sim;
    ASSERT_TRUE(sim_start_ready(sim, {"--link", link}));
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), sim.slave_path);
    int host = host_open(link, 9600);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(host_write_all(sim, host, "PING\r\n"));
    std::string got;
    EXPECT_TRUE(host_read_n(sim, host, got, 6));
    EXPECT_EQ(got, "PONG\r\n");
    close(host);
    ASSERT_TRUE(sim_command(sim, "quit"));
    ASSERT_TRUE(sim_wait_exit(sim));
    EXPECT_FALSE(is_symlink(link));
    sim_stop(sim);
}

TEST(Link, RefusesToReplaceARegularFile) {
    std::string path = temp_path("file");
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    SimChild sim;
    ASSERT_TRUE(sim_start(sim, {"--link", path}));
    ASSERT_TRUE(sim_wait_exit(sim));
    EXPECT_TRUE(WIFEXITED(sim.status) && WEXITSTATUS(sim.status) == 1);
    EXPECT_FALSE(sim_read_stderr(sim).empty());
    EXPECT_FALSE(is_symlink(path));
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    unlink(path.c_str());
    sim_stop(sim);
}

// --- the command line ---

struct BadOptionCase {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const BadOptionCase &c, std::ostream *os) {
    *os << c.name;
}

const BadOptionCase BAD_OPTION_CASES[] = {
    {"unknown", {"--bogus"}},
    {"missing_value", {"--name"}},
    {"empty_name", {"--name", ""}},
    {"bad_eol", {"--eol", "crcr"}},
    {"bad_hear_word", {"--hear", "fast"}},
    {"odd_hear_rate", {"--hear", "12345"}},
    {"negative_delay", {"--reply-delay", "-1"}},
    {"delay_not_number", {"--reply-delay", "10ms"}},
    {"unreadable_reply_file", {"--reply-file", "/nonexistent/reply"}},
    {"flag_with_value", {"--echo=yes"}},
    {"positional", {"VER"}},
};

class BadOption : public testing::TestWithParam<BadOptionCase> {};

TEST_P(BadOption, ExitsTwoWithAMessage) {
    SimChild sim;
    ASSERT_TRUE(sim_start(sim, GetParam().args));
    ASSERT_TRUE(sim_wait_exit(sim));
    EXPECT_TRUE(WIFEXITED(sim.status));
    EXPECT_EQ(WEXITSTATUS(sim.status), 2);
    EXPECT_NE(sim_read_stderr(sim), "");
    EXPECT_FALSE(sim_wait_line(sim, "READY ", nullptr, 0));
    sim_stop(sim);
}

INSTANTIATE_TEST_SUITE_P(Sim, BadOption, testing::ValuesIn(BAD_OPTION_CASES),
                         CaseName<BadOptionCase>);

TEST(Help, DocumentsEveryOptionCommandAndReport) {
    SimChild sim;
    ASSERT_TRUE(sim_start(sim, {"--help"}));
    ASSERT_TRUE(sim_read_all_stdout(sim));
    ASSERT_TRUE(sim_wait_exit(sim));
    EXPECT_TRUE(WIFEXITED(sim.status) && WEXITSTATUS(sim.status) == 0);
    std::string text;
    for (const std::string &l : sim.lines) {
        text += l + "\n";
    }
    const char *words[] = {"--name",
                           "--version",
                           "--trailer",
                           "--line",
                           "--continuation",
                           "--eak-line",
                           "--reply-file",
                           "--reply-delay",
                           "--hear",
                           "--eol",
                           "--echo",
                           "--link",
                           "--no-stdin",
                           "--help",
                           "send <text>",
                           "sendhex",
                           "xoff",
                           "xon",
                           "stats",
                           "hangup",
                           "quit",
                           "READY",
                           "BAUD",
                           "RX ",
                           "ESC",
                           "TX ",
                           "TXRAW",
                           "HOLD",
                           "RELEASE",
                           "IGNORED",
                           "STATS rx=",
                           "heard bytes only"};
    for (const char *w : words) {
        EXPECT_NE(text.find(w), std::string::npos) << w;
    }
    sim_stop(sim);
}

} // namespace
