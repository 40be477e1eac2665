// What the instrument hears and how it answers: pure functions over bytes and lines.
#include "sim.h"

namespace tavrel_sim {

namespace {

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

bool starts_with(const std::string &s, const char *prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

void emit_line(SimDialogue &d, std::vector<SimInput> &out) {
    ++d.lines_heard;
    out.push_back(SimInput{INPUT_LINE, d.partial});
    d.partial.clear();
}

SimAction line_action(const std::string &text) {
    return SimAction{ACT_LINE, text, 0, 0};
}

void answer_ver(const SimOptions &o, SimDialogue &d, std::vector<SimAction> &out) {
    size_t first = out.size();
    if (o.has_reply_file) {
        out.push_back(SimAction{ACT_RAW, o.reply_bytes, 0, 0});
    } else if (!o.lines.empty()) {
        for (const std::string &l : o.lines) {
            out.push_back(line_action(l));
        }
    } else {
        std::string v = "VER " + o.name + " " + o.version;
        if (o.has_trailer) {
            v += " " + o.trailer;
        }
        out.push_back(line_action(v));
    }
    if (!o.has_reply_file) {
        out.push_back(line_action(o.continuation ? "VER END 1" : "VER END 0"));
    }
    // Only the first part waits; the rest follows it in order anyway.
    out[first].delay_ms = o.reply_delay_ms;
    d.eak_pending = o.continuation;
}

void answer_eak(const SimOptions &o, SimDialogue &d, std::vector<SimAction> &out) {
    for (const std::string &l : o.eak_lines) {
        out.push_back(line_action(l));
    }
    out.push_back(line_action("EAK END"));
    d.eak_pending = false;
}

bool answer_numeric(const std::string &line, std::vector<SimAction> &out) {
    long n = 0;
    if (starts_with(line, "HOLD ") && sim_parse_long(line.substr(5), 0, MAX_HOLD_MS, n)) {
        out.push_back(SimAction{ACT_HOLD, std::string(), n, 0});
        return true;
    }
    if (starts_with(line, "BLOCK ") && sim_parse_long(line.substr(6), 0, MAX_BLOCK, n)) {
        out.push_back(SimAction{ACT_RAW, sim_block_pattern(static_cast<size_t>(n)), 0, 0});
        return true;
    }
    return false;
}

} // namespace

void sim_split_bytes(SimDialogue &d, const char *data, size_t n, std::vector<SimInput> &out) {
    d.rx_bytes += n;
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (c == ESC) {
            ++d.esc_count;
            out.push_back(SimInput{INPUT_ESC, std::string()});
        } else if (is_line_end(c)) {
            if (!d.partial.empty()) {
                emit_line(d, out);
            }
        } else {
            d.partial.push_back(c);
            if (d.partial.size() >= MAX_LINE) {
                emit_line(d, out);
            }
        }
    }
}

void sim_answer_line(const SimOptions &o, SimDialogue &d, const std::string &line,
                     std::vector<SimAction> &out) {
    if (line == "VER") {
        answer_ver(o, d, out);
    } else if (line == "EAK" && d.eak_pending) {
        answer_eak(o, d, out);
    } else if (line == "PING") {
        out.push_back(line_action("PONG"));
    } else if (line == "ECHO" || starts_with(line, "ECHO ")) {
        out.push_back(line_action(line.size() > 5 ? line.substr(5) : std::string()));
    } else if (line == "COUNT") {
        out.push_back(line_action("COUNT " + std::to_string(d.rx_bytes)));
    } else if (answer_numeric(line, out)) {
        return;
    } else {
        out.push_back(line_action(o.echo ? line : std::string("?")));
    }
}

std::string sim_escape(const std::string &bytes) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size());
    for (char ch : bytes) {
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

std::string sim_block_pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 7 + 3) & 0xff);
    }
    return s;
}

} // namespace tavrel_sim
