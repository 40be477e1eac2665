// Records and free functions of the simulated instrument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace tavrel_sim {

// hear_baud values that are not a line speed.
constexpr long HEAR_ANY = 0;
constexpr long HEAR_NEVER = -1;

// Longest line kept before it is cut; a host flooding without line ends must not grow memory.
constexpr size_t MAX_LINE = 4096;
constexpr long MAX_BLOCK = 16L * 1024 * 1024;
constexpr long MAX_HOLD_MS = 600000;
constexpr long MAX_DELAY_MS = 600000;

constexpr char XOFF = 0x13;
constexpr char XON = 0x11;
constexpr char ESC = 0x1b;

struct SimOptions {
    std::string name = "SIM";
    std::string version = "1.0.0";
    bool has_trailer = false;
    std::string trailer;
    std::vector<std::string> lines;
    bool continuation = false;
    std::vector<std::string> eak_lines;
    bool has_reply_file = false;
    std::string reply_file;
    std::string reply_bytes;
    long reply_delay_ms = 0;
    long hear_baud = HEAR_ANY;
    std::string eol = "\r\n";
    bool echo = false;
    std::string link;
    bool no_stdin = false;
};

enum ParseStatus { PARSE_OK, PARSE_HELP, PARSE_ERROR };

// sim_options.cpp
ParseStatus sim_parse_options(int argc, char **argv, SimOptions &opts, std::string &error);
void sim_print_help(FILE *out);
bool sim_parse_long(const std::string &text, long min, long max, long &value);

// sim_baud.cpp
long sim_speed_to_baud(unsigned speed);
bool sim_is_known_baud(long baud);

// sim_dialogue.cpp
enum SimInputKind { INPUT_LINE, INPUT_ESC };

struct SimInput {
    SimInputKind kind;
    std::string line;
};

struct SimDialogue {
    std::string partial;
    uint64_t rx_bytes = 0;
    uint64_t esc_count = 0;
    uint64_t lines_heard = 0;
    bool eak_pending = false;
};

enum SimActionKind { ACT_LINE, ACT_RAW, ACT_HOLD };

struct SimAction {
    SimActionKind kind;
    std::string bytes; // ACT_LINE: text without line end; ACT_RAW: exact bytes
    long hold_ms = 0;  // ACT_HOLD
    long delay_ms = 0; // wait before this action is sent
};

void sim_split_bytes(SimDialogue &d, const char *data, size_t n, std::vector<SimInput> &out);
void sim_answer_line(const SimOptions &opts, SimDialogue &d, const std::string &line,
                     std::vector<SimAction> &out);
std::string sim_escape(const std::string &bytes);
std::string sim_block_pattern(size_t n);

// sim_control.cpp
enum SimControlKind {
    CTL_EMPTY,
    CTL_SEND,
    CTL_SENDHEX,
    CTL_XOFF,
    CTL_XON,
    CTL_STATS,
    CTL_HANGUP,
    CTL_QUIT,
    CTL_BAD
};

struct SimControl {
    SimControlKind kind;
    std::string bytes; // CTL_SEND text, CTL_SENDHEX raw bytes, CTL_BAD message
};

void sim_split_control(std::string &partial, const char *data, size_t n,
                       std::vector<std::string> &out);
SimControl sim_parse_control(const std::string &line);
bool sim_parse_hex(const std::string &text, std::string &bytes);

// sim_pty.cpp
struct SimPty {
    int master = -1;
    int slave = -1;
    std::string slave_path;
};

bool sim_pty_open(SimPty &pty, std::string &error);
long sim_pty_baud(const SimPty &pty);
void sim_pty_close_master(SimPty &pty);
void sim_pty_close(SimPty &pty);
bool sim_link_create(const std::string &link, const std::string &target, std::string &error);
void sim_link_remove(const std::string &link, const std::string &target);

// sim_signals.cpp
bool sim_signals_install(int &read_fd, std::string &error);
bool sim_signals_take(int read_fd);

// sim_report.cpp
void sim_report(const std::string &line);

// sim_output.cpp
enum SimOutKind { OUT_LINE, OUT_RAW, OUT_XOFF, OUT_XON };

struct SimOutItem {
    SimOutKind kind;
    std::string bytes;
    int64_t due_us = 0;
    long hold_ms = -1; // OUT_XOFF: release after this long; -1 holds until told
};

struct SimOutput {
    std::deque<SimOutItem> queue;
    std::string pending;    // bytes ready for the master
    size_t pending_off = 0; // how much of pending is already written
    bool held = false;
    int64_t release_us = -1;
};

int64_t sim_now_us();
void sim_out_queue_action(SimOutput &out, const SimAction &a, int64_t now_us);
void sim_out_send_now(SimOutput &out, SimOutKind kind, const std::string &bytes,
                      const std::string &eol, int64_t now_us);
void sim_out_dispatch(SimOutput &out, const std::string &eol, int64_t now_us);
bool sim_out_has_pending(const SimOutput &out);
bool sim_out_write(SimOutput &out, int fd, std::string &error);
int64_t sim_out_next_deadline(const SimOutput &out);

} // namespace tavrel_sim
