// The host's side of a stress port: one reader woken by the received event,
// writers that queue numbered lines as fast as the transmit queue takes them,
// and optionally a monitor that watches the error latch and the transmit
// notifications meanwhile.
#ifndef TAVRELCOM_STRESS_HOST_PORT_H
#define TAVRELCOM_STRESS_HOST_PORT_H

#include "stress_lines.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

struct HostPort {
    void *handle = nullptr;
    std::string farTag;                  // of the lines the far end sends
    std::vector<std::string> writerTags; // one writer thread each
    bool monitor = true;
    Faults *faults = nullptr;
    std::atomic<bool> stopWriting{false}; // then each writer sends "END <tag> <count>"
    std::vector<std::thread> threads;

    // Read after FinishHostPort.
    std::atomic<bool> readerDone{false};
    uint32_t linesRead = 0;
    bool farEnded = false; // "END <count>" came with the count read
    std::vector<uint32_t> written;
};

void StartHostPort(HostPort *host, unsigned boundMs);
void FinishHostPort(HostPort *host);

#endif
