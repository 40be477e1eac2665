// Commands on stdin that let a test or demo drive the instrument.
#include "sim.h"

namespace tavrel_sim {

namespace {

// Gives -1 for anything that is not a hex digit, so a caller can tell a bad character from the
// digit 0.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Splits "word rest" at the first space.
void SplitCommand(const std::string &line, std::string &word, std::string &rest) {
    size_t sp = line.find(' ');
    word = line.substr(0, sp);
    // Just the first space is removed, so "send  a b" gives the word "send" and the rest " a b".
    // With no space, the whole line is already in word.
    rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
}

SimControl BareCommand(const std::string &word) {
    if (word == "xoff") {
        return SimControl{CTL_XOFF, std::string()};
    }
    if (word == "xon") {
        return SimControl{CTL_XON, std::string()};
    }
    if (word == "stats") {
        return SimControl{CTL_STATS, std::string()};
    }
    if (word == "hangup") {
        return SimControl{CTL_HANGUP, std::string()};
    }
    if (word == "quit") {
        return SimControl{CTL_QUIT, std::string()};
    }
    return SimControl{CTL_BAD, "unknown command " + word};
}

} // namespace

// partial carries an unfinished line from one call to the next, so "sta" followed by "ts\n" in a
// later read still yields one "stats".
void SplitControlLines(std::string &partial, const char *data, size_t n,
                       std::vector<std::string> &out) {
    for (size_t i = 0; i < n; ++i) {
        if (data[i] != '\n') {
            partial.push_back(data[i]);
            continue;
        }
        // The test is on partial rather than on data, so CR LF is recognised even when the two
        // arrive in separate reads.
        if (!partial.empty() && partial.back() == '\r') {
            partial.pop_back();
        }
        out.push_back(partial);
        partial.clear();
    }
}

// high holds the first digit of a pair, or -1 between pairs. "1b" gives 1 * 16 + 11 = 27. Blanks
// may separate pairs but not split one, so "1 b" fails. After a failure bytes may hold the pairs
// decoded so far.
bool ParseHex(const std::string &text, std::string &bytes) {
    bytes.clear();
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (high >= 0) {
                return false;
            }
            continue;
        }
        int v = HexValue(c);
        if (v < 0) {
            return false;
        }
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    // A lone last digit fails, and so does text without digits.
    return high < 0 && !bytes.empty();
}

SimControl ParseControl(const std::string &line) {
    if (line.empty()) {
        return SimControl{CTL_EMPTY, std::string()};
    }
    std::string word, rest;
    SplitCommand(line, word, rest);
    if (word == "send") {
        return SimControl{CTL_SEND, rest};
    }
    if (word == "sendhex") {
        std::string bytes;
        if (!ParseHex(rest, bytes)) {
            return SimControl{CTL_BAD, "sendhex needs pairs of hex digits"};
        }
        return SimControl{CTL_SENDHEX, bytes};
    }
    // Checked before the word is looked up, so "foo bar" is told that foo takes no argument, not
    // that it is unknown. "stats " with one trailing space leaves rest empty and passes.
    if (!rest.empty()) {
        return SimControl{CTL_BAD, word + " takes no argument"};
    }
    return BareCommand(word);
}

} // namespace tavrel_sim
