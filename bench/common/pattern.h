// The check pattern of every transfer: byte i depends on i alone and does not
// repeat with any short period, so a lost, doubled or reordered run of bytes
// shows as a mismatch at its position.
#ifndef BENCH_PATTERN_H
#define BENCH_PATTERN_H

#include <cstddef>
#include <cstdint>

unsigned char PatternByte(uint64_t index);
void PatternFill(unsigned char *out, uint64_t offset, size_t n);
// Index of the first byte in data that differs from the pattern at offset, or -1.
long long PatternMismatch(const unsigned char *data, uint64_t offset, size_t n);

#endif
