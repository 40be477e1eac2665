/*
 * Computes repeatable test bytes from plain indexes, with no stored state, so that a receiver can
 * rebuild the same pattern and compare.
 */
#include "test_data.h"

#include <stdio.h>
#include <string.h>

unsigned char BlockByte(unsigned i) {
    return (unsigned char)((i * 7 + 3) & 0xFF);
}

namespace {

bool Reserved(unsigned value) {
    return value == '\r' || value == '\n' || value == 0x1B;
}

unsigned char UploadByte(unsigned step) {
    unsigned value = step % 253; // 256 values less the three reserved ones
    for (unsigned v = 0;; ++v) {
        if (Reserved(v))
            continue;
        // Counts only unreserved values: 9 gives 9, 10 gives 11 (LF skipped) and 12 gives 14 (CR
        // skipped too).
        if (value-- == 0)
            return (unsigned char)v;
    }
}

} // namespace

void UploadLine(unsigned k, unsigned char *out) {
    char head[8];
    snprintf(head, sizeof head, "D%03u:", k);
    memcpy(out, head, 5);
    for (unsigned j = 5; j < UPLOAD_LINE - 1; ++j)
        out[j] = UploadByte(k * 31 + j * 7);
    out[UPLOAD_LINE - 1] = '\n';
}

unsigned SequenceLines(unsigned first, unsigned total, char *out, unsigned *next) {
    unsigned lines = 0;
    unsigned seq = first;
    while (total > 0) {
        unsigned length = total < SEQUENCE_LINE ? total : SEQUENCE_LINE;
        // The size 7 leaves six characters and a NUL at out[6], which a letter or the LF then
        // overwrites; hence the minimum length of 7.
        snprintf(out, 7, "Q%04u ", seq % 10000);
        for (unsigned j = 6; j + 1 < length; ++j)
            out[j] = char('a' + (seq + j) % 26);
        out[length - 1] = '\n';
        out += length;
        total -= length;
        ++seq;
        ++lines;
    }
    *next = seq;
    return lines;
}
