/*
 * Computes each byte by mixing the bits of its index, with no state, so filling or checking can
 * start at any offset. Only the low 32 bits of the index count, so the pattern repeats after 2^32
 * bytes.
 */
#include "pattern.h"

unsigned char PatternByte(uint64_t index) {
    uint32_t x = uint32_t(index);
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return (unsigned char)(x & 0xFFu);
}

void PatternFill(unsigned char *out, uint64_t offset, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out[i] = PatternByte(offset + i);
}

long long PatternMismatch(const unsigned char *data, uint64_t offset, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (data[i] != PatternByte(offset + i))
            return (long long)i;
    return -1;
}
