/*
 * Builds lines from a tag and a number, and checks one by building it again and comparing.
 * StressLine and ParseStressLine share Payload, so both must change together. Faults are collected
 * under the struct's own lock, so threads can report while another reads the summary.
 */
#include "stress_lines.h"

#include <cstdlib>

namespace {

const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const unsigned KEPT_FAULTS = 8;

uint32_t TagSeed(const std::string &tag) {
    uint32_t seed = 2166136261u;
    for (char c : tag)
        seed = (seed ^ uint8_t(c)) * 16777619u;
    return seed;
}

std::string Payload(const std::string &tag, uint32_t number) {
    uint32_t seed = TagSeed(tag) + number * 2654435761u;
    // The length runs from 1 to 120: a seed of 250 gives 11 letters.
    std::string payload(1 + seed % 120, ' ');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = LETTERS[((seed >> 8) + i * 7) % 62];
    return payload;
}

} // namespace

std::string StressLine(const std::string &tag, uint32_t number) {
    return tag + " " + std::to_string(number) + " " + Payload(tag, number);
}

bool ParseStressLine(const std::string &line, const std::string &tag, uint32_t *number) {
    if (line.compare(0, tag.size() + 1, tag + " ") != 0)
        return false;
    const char *digits = line.c_str() + tag.size() + 1;
    char *end = nullptr;
    unsigned long value = strtoul(digits, &end, 10);
    if (end == digits || *end != ' ' || value > UINT32_MAX)
        return false;
    // Rebuilding also refuses what strtoul lets through, such as "+5" or "007".
    if (line != StressLine(tag, uint32_t(value)))
        return false;
    *number = uint32_t(value);
    return true;
}

void AddFault(Faults *faults, const std::string &what) {
    std::lock_guard<std::mutex> guard(faults->lock);
    if (faults->list.size() < KEPT_FAULTS)
        faults->list.push_back(what);
    // The count goes on past KEPT_FAULTS, so the summary gives the true total.
    ++faults->count;
}

std::string FaultSummary(Faults *faults) {
    std::lock_guard<std::mutex> guard(faults->lock);
    std::string summary = std::to_string(faults->count) + " fault(s)";
    for (const std::string &fault : faults->list)
        summary += "\n  " + fault;
    return summary;
}
