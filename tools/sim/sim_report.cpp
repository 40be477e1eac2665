// Report lines on stdout; flushed one by one so a reader sees each as it happens.
#include "sim.h"

namespace tavrel_sim {

void Report(const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace tavrel_sim
