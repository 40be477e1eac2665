// What the host may have been given, and what the far end may have heard,
// for the calls on a real port.
#ifndef TAVRELCOM_FUZZ_STREAM_CHECK_H
#define TAVRELCOM_FUZZ_STREAM_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The bytes the far end sent that reach the host, and every position in them
// the host's reads may have got to (line ends after a line may or may not
// have been swallowed with it, depending on when they arrived).
struct ReceiveLedger {
    std::string sent;
    std::vector<size_t> positions;
};

void ResetReceiveLedger(ReceiveLedger *ledger);
// Each returns false when no position explains what the read gave.
bool LedgerLineRead(ReceiveLedger *ledger, const char *out, uint32_t capacity, int result);
bool LedgerBlockRead(ReceiveLedger *ledger, const unsigned char *bytes, size_t n);
// Block reads by two threads at once took these pieces between them, in an
// order nobody saw: together they are the next bytes of the stream, each
// piece one run of it.
bool LedgerSplitRead(ReceiveLedger *ledger, const std::vector<std::string> &pieces);
// True when the reads can have taken every byte sent, and nothing else.
bool LedgerAtEnd(const ReceiveLedger &ledger);

// The bytes the host had queued for output (writes and the abort's escapes)
// and what the far end read.
struct TransmitLedger {
    std::string accepted;
    size_t lastAbort; // where the latest abort's escape sits in accepted; 0 before any
    std::string heard;
};

void ResetTransmitLedger(TransmitLedger *ledger);
// Only output an abort threw away may be missing: what the far end heard is
// the accepted bytes in order, with gaps before the last abort only, and
// everything from it on whole.
bool TransmitConsistent(const TransmitLedger &ledger);

#endif
