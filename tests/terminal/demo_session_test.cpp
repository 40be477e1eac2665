// The demo's scripted session, run as the demo runs it, judged by the facts
// in its transcript rather than by its own verdict alone.
#include "child_process.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

// One thing the transcript must show, or must not show when present is false: then a single
// matching line anywhere fails the test.
struct Fact {
    const char *what;
    const char *pattern; // ECMAScript regex over one transcript line
    bool present;
};

// Transcript lines: "<seconds>  <who> | <text>".
const Fact FACTS[] = {
    {"the probe found the instrument's port", "ports \\| found \"SIM\" on COM5 \\(/dev/", true},
    {"the probe did not take the other instrument for it", "ports \\| .*probe: COM6 rejected",
     true},
    {"run 1 identification passed",
     "term \\| # COM5 open in [0-9]+ ms; identification passed \\(name \"SIM\", trailer "
     "\"DEMO\"\\)",
     true},
    {"the instrument was asked for its version", "sim  \\| RX VER$", true},
    {"PING answered", "term \\| < PONG$", true},
    {"ECHO answered", "term \\| < hello instrument$", true},
    {"COUNT answered", "term \\| < COUNT [0-9]+$", true},
    {"the instrument held the line with XOFF", "sim  \\| HOLD$", true},
    {"the abort was typed", "demo \\| typed: /abort$", true},
    {"the instrument heard ESC", "sim  \\| ESC$", true},
    {"the cancelled write latched 995", "term \\| # error 995: ", true},
    {"the held write never arrived", "sim  \\| RX ECHO this write is held$", false},
    {"run 2 ignored the 9600 baud attempt", "sim  \\| IGNORED [0-9]+ 9600$", true},
    {"run 2 switched to 19200", "sim  \\| BAUD 19200$", true},
    {"both runs closed the port", "term \\| # COM5 closed in [0-9]+ ms$", true},
    {"the terminal exited with status 0", "demo \\| terminal exit status 0$", true},
    {"no terminal exited otherwise", "demo \\| terminal exit status [1-9]", false},
    {"no terminal failure line", "term \\| tavrel-term: ", false},
    {"no failed check", "demo \\| \\[FAIL\\]", false},
    {"the session's own verdict", "demo \\| session OK: every check passed$", true},
};

// Counts lines, not matches, so a line where the pattern occurs twice adds one. The search may
// start anywhere in a line, which lets patterns leave out the seconds column. A closing $ ties
// them to the line's end: "RX VER$" does not accept "RX VERSION".
int CountMatches(const std::vector<std::string> &lines, const std::string &pattern) {
    std::regex wanted(pattern);
    int count = 0;
    for (const std::string &line : lines)
        count += std::regex_search(line, wanted) ? 1 : 0;
    return count;
}

TEST(DemoSession, NativeSessionTranscriptHasEveryFact) {
    // mkdtemp writes the final name over the six X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/tavrel-demo-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string out = std::string(dir) + "/logs";
    ChildProcess session;
    ASSERT_TRUE(
        StartChild(&session, {"/bin/bash", DEMO_SESSION_PATH, "--sim", TAVREL_SIM_PATH, "--term",
                              TAVREL_TERM_PATH, "--ports", TAVREL_PORTS_PATH, "--out", out}));
    CloseInput(&session);
    // The transcript is opened only after this wait, so that a session that ends within its two
    // minutes has written all of it.
    int status = WaitExit(&session, 120000);
    std::ifstream file(out + "/transcript.txt");
    std::stringstream text;
    text << file.rdbuf();
    std::vector<std::string> lines = SplitLines(text.str());
    StopChild(&session);
    // Errors here and Output further down are asked for after StopChild, so the captured text has
    // to outlive the child. The message carries the whole transcript, since the folder is removed
    // at the end.
    EXPECT_EQ(status, 0) << Errors(&session) << text.str();
    // The count is reduced to yes or no before it is compared: three matches satisfy a fact with
    // present true, and one match breaks a fact with present false.
    for (const Fact &fact : FACTS)
        EXPECT_EQ(CountMatches(lines, fact.pattern) > 0, fact.present) << fact.what;
    // Two runs, each with its own open and close.
    EXPECT_EQ(CountMatches(lines, "term \\| # COM5 open in [0-9]+ ms; identification passed"), 2);
    // The table above is already satisfied by one close. Only the exact count shows a run that
    // never closed the port or one that closed it twice.
    EXPECT_EQ(CountMatches(lines, "term \\| # COM5 closed in"), 2);
    // The transcript on stdout is the one in the file (two writers may
    // interleave their lines differently in the two).
    std::vector<std::string> printed = SplitLines(Output(&session));
    std::vector<std::string> kept = lines;
    // With both sides sorted the order no longer matters, but a line that is missing, or printed
    // twice on one side only, still makes them differ.
    std::sort(printed.begin(), printed.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(printed, kept);
    // Failed EXPECT checks do not end the test, so the folder is removed after those too; a failed
    // ASSERT above returns before this point.
    std::string remove = std::string("rm -rf '") + dir + "'";
    EXPECT_EQ(system(remove.c_str()), 0);
}

} // namespace
