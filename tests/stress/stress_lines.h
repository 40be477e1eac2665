// Numbered lines that carry their own check, "<tag> <number> <payload>": the
// payload's length and letters follow from the tag and the number, so a
// lost, doubled, cut or mixed-up line is seen at once.
#ifndef TAVRELCOM_STRESS_LINES_H
#define TAVRELCOM_STRESS_LINES_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

std::string StressLine(const std::string &tag, uint32_t number);
// True, with the number, only for a line that is exactly StressLine(tag, n).
bool ParseStressLine(const std::string &line, const std::string &tag, uint32_t *number);

// What went wrong, gathered from many threads; only the first few are kept.
struct Faults {
    std::mutex lock;
    std::vector<std::string> list;
    unsigned count = 0;
};

void AddFault(Faults *faults, const std::string &what);
std::string FaultSummary(Faults *faults);

#endif
