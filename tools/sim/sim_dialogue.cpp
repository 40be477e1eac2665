// What the instrument hears and how it answers: pure functions over bytes and lines.
#include "sim.h"

namespace tavrel_sim {

namespace {

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// compare clips the range to the length of s, so a string shorter than the prefix is simply
// unequal.
bool StartsWith(const std::string &s, const char *prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

void EmitLine(SimDialogue &d, std::vector<SimInput> &out) {
    ++d.linesHeard;
    out.push_back(SimInput{INPUT_LINE, d.partial});
    d.partial.clear();
}

SimAction LineAction(const std::string &text) {
    return SimAction{ACT_LINE, text, 0, 0};
}

// A reply file wins over --line texts, and those win over the generated line, which with the
// defaults reads "VER SIM 1.0.0".
void AnswerVer(const SimOptions &o, SimDialogue &d, std::vector<SimAction> &out) {
    // out may already hold actions, so the delay must go to this index and not to the front. Each
    // branch below adds at least one action, which keeps the index valid.
    size_t first = out.size();
    if (o.hasReplyFile) {
        out.push_back(SimAction{ACT_RAW, o.replyBytes, 0, 0});
    } else if (!o.lines.empty()) {
        for (const std::string &l : o.lines) {
            out.push_back(LineAction(l));
        }
    } else {
        std::string v = "VER " + o.name + " " + o.version;
        if (o.hasTrailer) {
            v += " " + o.trailer;
        }
        out.push_back(LineAction(v));
    }
    // A reply file goes out byte for byte, so a closing VER END line has to be in the file if the
    // host is to see one.
    if (!o.hasReplyFile) {
        out.push_back(LineAction(o.continuation ? "VER END 1" : "VER END 0"));
    }
    // Only the first part waits; the rest follows it in order anyway.
    out[first].delayMs = o.replyDelayMs;
    // Depends on the option alone, so EAK is armed even when the answer came from a reply file.
    d.eakPending = o.continuation;
}

// Clearing eakPending makes this reply one-shot: a second EAK is treated as an unknown line until
// another VER arms it again.
void AnswerEak(const SimOptions &o, SimDialogue &d, std::vector<SimAction> &out) {
    for (const std::string &l : o.eakLines) {
        out.push_back(LineAction(l));
    }
    out.push_back(LineAction("EAK END"));
    d.eakPending = false;
}

// False means that no prefix matched or that ParseLong refused the number, so "HOLD x" is answered
// like an unknown line. "BLOCK 0" is valid and gives an empty raw action.
bool AnswerNumeric(const SimOptions &o, const std::string &line, std::vector<SimAction> &out) {
    long n = 0;
    if (StartsWith(line, "HOLD ") && ParseLong(line.substr(5), 0, MAX_HOLD_MS, n)) {
        out.push_back(SimAction{ACT_HOLD, std::string(), n, 0});
        return true;
    }
    if (StartsWith(line, "BLOCK ") && ParseLong(line.substr(6), 0, MAX_BLOCK, n)) {
        out.push_back(SimAction{ACT_RAW, BlockPattern(static_cast<size_t>(n)), 0, 0});
        return true;
    }
    if (StartsWith(line, "IEEE ") && ParseLong(line.substr(5), 0, MAX_BLOCK, n)) {
        // A definite-length block as measuring instruments send one: #, the
        // number of length digits, the length, the bytes, the line end.
        std::string length = std::to_string(n);
        // For n = 250 the length has 3 digits, so the block starts with "#3250". It is sent as raw
        // bytes, to which Emit adds no line end, so the line end is appended here.
        std::string block = "#" + std::to_string(length.size()) + length +
                            BlockPattern(static_cast<size_t>(n)) + o.eol;
        out.push_back(SimAction{ACT_RAW, block, 0, 0});
        return true;
    }
    return false;
}

} // namespace

// Unfinished text stays in d.partial between calls. An ESC does not break the line around it:
// "PI", ESC, "NG", CR gives an ESC input and then the line PING.
void SplitHeardBytes(SimDialogue &d, const char *data, size_t n, std::vector<SimInput> &out) {
    d.rxBytes += n;
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (c == ESC) {
            ++d.escCount;
            out.push_back(SimInput{INPUT_ESC, std::string()});
        } else if (IsLineEnd(c)) {
            // The LF of a CR LF pair finds partial empty and is dropped here, as are empty lines.
            if (!d.partial.empty()) {
                EmitLine(d, out);
            }
        } else {
            d.partial.push_back(c);
            // Cuts an overlong line so that partial cannot grow without limit. The bytes after the
            // cut start a new line.
            if (d.partial.size() >= MAX_LINE) {
                EmitLine(d, out);
            }
        }
    }
}

// Words are matched exactly, so "ver" or "VER " ends in the last branch. Each path adds at least
// one action.
void AnswerLine(const SimOptions &o, SimDialogue &d, const std::string &line,
                std::vector<SimAction> &out) {
    if (line == "VER") {
        AnswerVer(o, d, out);
    } else if (line == "EAK" && d.eakPending) {
        AnswerEak(o, d, out);
    } else if (line == "PING") {
        out.push_back(LineAction("PONG"));
    } else if (line == "ECHO" || StartsWith(line, "ECHO ")) {
        // "ECHO " has five characters. Both "ECHO" and "ECHO " are answered with an empty line,
        // which still carries its line end.
        out.push_back(LineAction(line.size() > 5 ? line.substr(5) : std::string()));
    } else if (line == "COUNT") {
        out.push_back(LineAction("COUNT " + std::to_string(d.rxBytes)));
    } else if (AnswerNumeric(o, line, out)) {
        return;
    } else {
        out.push_back(LineAction(o.echo ? line : std::string("?")));
    }
}

// The backslash is escaped too, so a typed \x41 shows as \x5Cx41 and cannot be mistaken for an
// escaped byte.
std::string EscapeBytes(const std::string &bytes) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size());
    for (char ch : bytes) {
        // Where char is signed, a byte such as 0xE9 is negative, and shifting it would index
        // outside HEX.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c <= 0x7e && c != '\\') {
            s.push_back(static_cast<char>(c));
        } else {
            s += "\\x";
            s.push_back(HEX[c >> 4]);
            s.push_back(HEX[c & 0x0f]);
        }
    }
    return s;
}

// Each byte follows from its index, so a receiver can check a block without a copy: 3, 10, 17, and
// at i = 37 the sum 262 wraps to 6. The pattern repeats after 256 bytes.
std::string BlockPattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 7 + 3) & 0xff);
    }
    return s;
}

} // namespace tavrel_sim
