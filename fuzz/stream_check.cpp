/*
 * Checks a serial stream's two directions against ledgers of bytes. For receiving, it keeps every
 * offset the host's reads may have reached; each read moves the offsets that explain its result
 * and drops the others, so an empty set means the output was impossible. For transmitting, the
 * accepted bytes are compared with those heard. A reset must come before the first read, and sent
 * bytes must be recorded before a read that returns them is checked.
 */
#include "stream_check.h"

#include "line_model.h"

#include <algorithm>

namespace {

const size_t QUEUE_SIZE = 4096;

void AddRange(std::vector<size_t> *next, size_t from, size_t to) {
    for (size_t p = from; p <= to; ++p)
        next->push_back(p);
}

// From position p, what a delivered line (result 1) must have been.
void FollowLine(const std::string &sent, size_t p, const char *out, uint32_t capacity,
                std::vector<size_t> *next) {
    // start never exceeds sent.size(), so the searches and compares below stay in range. The
    // capacity must be at least 1, or capacity - 1 wraps.
    size_t start = p + LineEndRun(sent, p);
    size_t end = sent.find_first_of("\r\n", start);
    size_t length = end == std::string::npos ? std::string::npos : end - start;
    size_t limit = std::min<size_t>(capacity - 1, QUEUE_SIZE);
    // Strictly less than QUEUE_SIZE: 4096 text bytes fill the queue and leave no room for their
    // line end. With capacity 5, "abcd" goes as a whole line, while "abcde" yields the piece
    // "abcd".
    if (length < QUEUE_SIZE && length <= capacity - 1) {
        // At least one line end went with the text: for "ab\r\nc" read from 0, the next position
        // is 3 or 4.
        if (sent.compare(start, length, out, length) == 0 && out[length] == '\0')
            AddRange(next, end + 1, end + LineEndRun(sent, end));
        return;
    }
    // A piece of capacity - 1 bytes, or a full queue without a line end.
    if (sent.size() - start < limit || sent.compare(start, limit, out, limit) != 0 ||
        out[limit] != '\0')
        return;
    size_t after = start + limit;
    if (limit == QUEUE_SIZE)
        AddRange(next, after, after + LineEndRun(sent, after));
    else
        next->push_back(after);
}

// Ranges from neighbouring positions overlap, and LedgerAtEnd counts entries, so duplicates must
// go.
void Settle(std::vector<size_t> *positions) {
    std::sort(positions->begin(), positions->end());
    positions->erase(std::unique(positions->begin(), positions->end()), positions->end());
}

// Whether small is what is left of big after dropping some of its bytes.
bool IsSubsequence(const std::string &small, const std::string &big) {
    size_t at = 0;
    for (char c : big)
        if (at < small.size() && small[at] == c)
            ++at;
    return at == small.size();
}

} // namespace

void ResetReceiveLedger(ReceiveLedger *ledger) {
    ledger->sent.clear();
    ledger->positions.assign(1, 0);
}

bool LedgerLineRead(ReceiveLedger *ledger, const char *out, uint32_t capacity, int result) {
    std::vector<size_t> next;
    for (size_t p : ledger->positions) {
        if (result == 0)
            AddRange(&next, p, p + LineEndRun(ledger->sent, p)); // only leading line ends go
        else
            FollowLine(ledger->sent, p, out, capacity, &next);
    }
    Settle(&next);
    ledger->positions = next;
    return !next.empty();
}

bool LedgerBlockRead(ReceiveLedger *ledger, const unsigned char *bytes, size_t n) {
    std::vector<size_t> next;
    const char *text = reinterpret_cast<const char *>(bytes);
    // Distinct positions stay distinct and sorted after adding n, so no Settle is needed.
    for (size_t p : ledger->positions)
        if (ledger->sent.size() - p >= n && ledger->sent.compare(p, n, text, n) == 0)
            next.push_back(p + n);
    ledger->positions = next;
    return !next.empty();
}

namespace {

bool SameBytes(const std::string &a, const std::string &b) {
    std::string x = a, y = b;
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    return x == y;
}

} // namespace

bool LedgerSplitRead(ReceiveLedger *ledger, const std::vector<std::string> &pieces) {
    std::string all;
    for (const std::string &piece : pieces)
        all += piece;
    std::vector<size_t> next;
    for (size_t p : ledger->positions) {
        if (ledger->sent.size() - p < all.size())
            continue;
        std::string window = ledger->sent.substr(p, all.size());
        bool runs = std::all_of(pieces.begin(), pieces.end(), [&](const std::string &piece) {
            return window.find(piece) != std::string::npos;
        });
        // Finding each piece is not enough: "ab" twice is found in "abcd", but the byte counts
        // differ.
        if (runs && SameBytes(window, all))
            next.push_back(p + all.size());
    }
    ledger->positions = next;
    return !next.empty();
}

bool LedgerAtEnd(const ReceiveLedger &ledger) {
    return ledger.positions.size() == 1 && ledger.positions[0] == ledger.sent.size();
}

void ResetTransmitLedger(TransmitLedger *ledger) {
    ledger->accepted.clear();
    ledger->lastAbort = 0;
    ledger->heard.clear();
}

// With accepted "abc", ESC, "de" and lastAbort 3, heard "a", ESC, "de" passes. With lastAbort 0,
// heard must equal accepted exactly.
bool TransmitConsistent(const TransmitLedger &ledger) {
    std::string whole = ledger.accepted.substr(ledger.lastAbort);
    if (ledger.heard.size() < whole.size() ||
        ledger.heard.compare(ledger.heard.size() - whole.size(), whole.size(), whole) != 0)
        return false;
    std::string before = ledger.heard.substr(0, ledger.heard.size() - whole.size());
    return IsSubsequence(before, ledger.accepted.substr(0, ledger.lastAbort));
}
