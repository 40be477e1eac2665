// Records and free functions of the simulated instrument.
#ifndef TAVRELCOM_SIM_H
#define TAVRELCOM_SIM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace tavrel_sim {

// hearBaud values that are not a line speed.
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
    bool hasTrailer = false;
    std::string trailer;
    std::vector<std::string> lines;
    bool continuation = false;
    std::vector<std::string> eakLines;
    bool hasReplyFile = false;
    std::string replyFile;
    std::string replyBytes;
    long replyDelayMs = 0;
    long hearBaud = HEAR_ANY;
    std::string eol = "\r\n";
    bool echo = false;
    std::string link;
    bool noStdin = false;
};

enum ParseStatus { PARSE_OK, PARSE_HELP, PARSE_ERROR };

// sim_options.cpp
ParseStatus ParseSimOptions(int argc, char **argv, SimOptions &opts, std::string &error);
void PrintSimHelp(FILE *out);
bool ParseLong(const std::string &text, long min, long max, long &value);

// sim_baud.cpp
long SpeedToBaud(unsigned speed);
bool IsKnownBaud(long baud);

// sim_dialogue.cpp
enum SimInputKind { INPUT_LINE, INPUT_ESC };

struct SimInput {
    SimInputKind kind;
    std::string line;
};

struct SimDialogue {
    std::string partial;
    uint64_t rxBytes = 0;
    uint64_t escCount = 0;
    uint64_t linesHeard = 0;
    bool eakPending = false;
};

enum SimActionKind { ACT_LINE, ACT_RAW, ACT_HOLD };

struct SimAction {
    SimActionKind kind;
    std::string bytes; // ACT_LINE: text without line end; ACT_RAW: exact bytes
    long holdMs = 0;   // ACT_HOLD
    long delayMs = 0;  // wait before this action is sent
};

void SplitHeardBytes(SimDialogue &d, const char *data, size_t n, std::vector<SimInput> &out);
void AnswerLine(const SimOptions &opts, SimDialogue &d, const std::string &line,
                std::vector<SimAction> &out);
std::string EscapeBytes(const std::string &bytes);
std::string BlockPattern(size_t n);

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

void SplitControlLines(std::string &partial, const char *data, size_t n,
                       std::vector<std::string> &out);
SimControl ParseControl(const std::string &line);
bool ParseHex(const std::string &text, std::string &bytes);

// sim_pty.cpp
struct SimPty {
    int master = -1;
    int slave = -1;
    std::string slavePath;
};

bool OpenSimPty(SimPty &pty, std::string &error);
long ReadPtyBaud(const SimPty &pty);
void CloseMaster(SimPty &pty);
void CloseSimPty(SimPty &pty);
bool CreateLink(const std::string &link, const std::string &target, std::string &error);
void RemoveLink(const std::string &link, const std::string &target);

// sim_signals.cpp
bool InstallSignals(int &readFd, std::string &error);
bool TakeSignals(int readFd);

// sim_report.cpp
void Report(const std::string &line);

// sim_output.cpp
enum SimOutKind { OUT_LINE, OUT_RAW, OUT_XOFF, OUT_XON };

struct SimOutItem {
    SimOutKind kind;
    std::string bytes;
    int64_t dueUs = 0;
    long holdMs = -1; // OUT_XOFF: release after this long; -1 holds until told
};

struct SimOutput {
    std::deque<SimOutItem> queue;
    std::string pending;   // bytes ready for the master
    size_t pendingOff = 0; // how much of pending is already written
    bool held = false;
    int64_t releaseUs = -1;
};

int64_t NowUs();
void QueueAction(SimOutput &out, const SimAction &a, int64_t nowUs);
void SendNow(SimOutput &out, SimOutKind kind, const std::string &bytes, const std::string &eol,
             int64_t nowUs);
void DispatchDue(SimOutput &out, const std::string &eol, int64_t nowUs);
bool HasPending(const SimOutput &out);
bool WritePending(SimOutput &out, int fd, std::string &error);
int64_t NextDeadline(const SimOutput &out);

} // namespace tavrel_sim

#endif
