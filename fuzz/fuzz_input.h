// Reading a fuzz input front to back; past its end every value is 0.
#ifndef TAVRELCOM_FUZZ_INPUT_H
#define TAVRELCOM_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>

#include "engine/port_instance.h"

struct FuzzInput {
    const uint8_t *data;
    size_t size;
    size_t at;
};

inline bool InputLeft(const FuzzInput &in) {
    return in.at < in.size;
}

inline uint8_t TakeByte(FuzzInput *in) {
    return InputLeft(*in) ? in->data[in->at++] : 0;
}

inline uint32_t TakeU16(FuzzInput *in) {
    uint32_t low = TakeByte(in);
    return low | uint32_t(TakeByte(in)) << 8;
}

// A read capacity: small ones, ones around a line, large ones, and ones
// around the queue's size, each a quarter of the time.
inline uint32_t TakeCapacity(FuzzInput *in) {
    uint32_t v = TakeU16(in);
    switch (v >> 14) {
    case 0:
        return v & 0xF;
    case 1:
        return v & 0xFF;
    case 2:
        return v & 0x1FFF;
    default:
        return QUEUE_CAPACITY - 6 + (v & 0xF);
    }
}

// Up to wanted bytes, fewer when the input ends; returns how many.
inline size_t TakeBytes(FuzzInput *in, size_t wanted, const uint8_t **bytes) {
    size_t left = in->size - in->at;
    size_t n = wanted < left ? wanted : left;
    *bytes = in->data + in->at;
    in->at += n;
    return n;
}

// The bytes up to the next separator (not included) or the end.
inline size_t TakeUntil(FuzzInput *in, uint8_t separator, const uint8_t **bytes) {
    *bytes = in->data + in->at;
    size_t n = 0;
    while (in->at < in->size && in->data[in->at] != separator) {
        ++in->at;
        ++n;
    }
    if (in->at < in->size)
        ++in->at;
    return n;
}

#endif
