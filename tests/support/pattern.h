// Test traffic whose every byte is known.
#ifndef TAVRELCOM_TEST_PATTERN_H
#define TAVRELCOM_TEST_PATTERN_H

#include <cstddef>
#include <string>

// Byte i is (i * 7 + seed) & 0xFF, so every value occurs and a lost, doubled
// or moved byte shows. Seed 3 gives the instrument's BLOCK bytes.
std::string PatternBytes(size_t size, unsigned seed);

#endif
