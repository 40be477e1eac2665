// The instrument's side of a stress port: a thread on the pty master that
// sends numbered lines as fast as the pty takes them and checks the numbered
// lines the host's writers send.
#ifndef TAVRELCOM_STRESS_FAR_END_H
#define TAVRELCOM_STRESS_FAR_END_H

#include "pty_pair.h"
#include "stress_lines.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

struct FarEnd {
    PtyPair pty;
    std::string tag;                  // of the lines it sends
    std::vector<std::string> writers; // tags of the host's writers
    Faults *faults = nullptr;
    std::atomic<bool> stopSending{false}; // then "END <lines sent>" goes out
    std::thread thread;

    // Read after FinishFarEnd.
    uint32_t sent = 0;
    std::vector<uint32_t> heard; // lines heard per writer, in order
    std::vector<bool> ended;     // the writer's "END <tag> <count>" came
};

// Runs until it has sent its END and heard every writer's, or boundMs passed.
void StartFarEnd(FarEnd *far, unsigned boundMs);
void FinishFarEnd(FarEnd *far);

#endif
