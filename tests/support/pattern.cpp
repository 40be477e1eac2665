/*
 * Computes each byte from its index: seed 3 starts 3, 10, 17.
 */
#include "pattern.h"

std::string PatternBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}
