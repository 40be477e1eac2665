// Ports opened and closed over and over by some host threads while others
// keep working on their own ports, and a stranger calls with handles that were
// never ports. The open-port list has its own lock, so all of this may
// overlap; only a call on the very port being closed may not.
#include "TavrelCOM.h"
#include "clock.h"
#include "platform/platform.h"
#include "pty_pair.h"
#include "sim_process.h"
#include "traffic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

const unsigned STEADY_PORTS = 4; // COM0..COM3 carry traffic throughout
const unsigned CHURN_FIRST = 4;  // COM4..COM7 are opened and closed in a loop
const unsigned CHURN_PORTS = 4;
const unsigned MISSING_PORT = 8; // mapped to a device that does not exist
const unsigned SIM_PORT = 9;     // the simulated instrument, identified at every open
const unsigned CHURN_MS = 3000;
const unsigned BOUND_MS = 20000;
const unsigned REPLY_MS = 5000;
const long long WORKER_STOP_MS = 2000;

struct Churn {
    unsigned port;
    PtyPair pty;
    unsigned cycles = 0;
};

bool ReadLineWithin(void *handle, std::string *line, unsigned timeoutMs) {
    char buffer[100];
    bool got =
        WaitUntil([&] { return TavrelCOMRead(handle, buffer, sizeof buffer) == 1; }, timeoutMs);
    *line = got ? buffer : "";
    return got;
}

// Closes, and says whether the workers left on their own.
bool CloseInTime(void *handle) {
    auto start = std::chrono::steady_clock::now();
    TavrelCOMClose(handle);
    return ElapsedMs(start) < WORKER_STOP_MS;
}

// Open, one line each way, close: the port must be free again every time.
void RunChurn(Churn *churn, const std::atomic<bool> *stop, Faults *faults) {
    std::string where = "COM" + std::to_string(churn->port) + " cycle ";
    while (!stop->load()) {
        std::string cycle = where + std::to_string(churn->cycles);
        void *handle = TavrelCOMOpen(churn->port, nullptr, nullptr);
        if (handle == nullptr) {
            AddFault(faults, cycle + ": open failed");
            return;
        }
        std::string hello = "HELLO " + std::to_string(churn->cycles), line;
        if (!WriteFarEnd(churn->pty, hello + "\n") || !ReadLineWithin(handle, &line, REPLY_MS) ||
            line != hello)
            AddFault(faults, cycle + ": read \"" + line + "\"");
        std::string bye = "BYE " + std::to_string(churn->cycles) + "\r";
        if (TavrelCOMWrite(handle, bye.c_str()) != 1 ||
            ReadFarEnd(churn->pty, bye.size(), REPLY_MS) != bye)
            AddFault(faults, cycle + ": far end did not hear " + bye);
        if (!CloseInTime(handle))
            AddFault(faults, cycle + ": close took the forced path");
        ++churn->cycles;
    }
}

void RunMissing(unsigned *attempts, const std::atomic<bool> *stop, Faults *faults) {
    while (!stop->load()) {
        void *handle = TavrelCOMOpen(MISSING_PORT, nullptr, nullptr);
        if (handle != nullptr) {
            AddFault(faults, "a port without a device opened");
            TavrelCOMClose(handle);
        }
        ++*attempts;
    }
}

// The whole open with the identification dialogue, against the instrument.
void RunIdentified(unsigned *cycles, const std::atomic<bool> *stop, Faults *faults) {
    while (!stop->load()) {
        std::string cycle = "instrument cycle " + std::to_string(*cycles);
        void *handle = TavrelCOMOpen(SIM_PORT, "Stress", nullptr);
        if (handle == nullptr) {
            AddFault(faults, cycle + ": not identified");
            return;
        }
        std::string line;
        if (TavrelCOMWrite(handle, "PING\r") != 1 || !ReadLineWithin(handle, &line, REPLY_MS) ||
            line != "PONG")
            AddFault(faults, cycle + ": answered \"" + line + "\"");
        if (!CloseInTime(handle))
            AddFault(faults, cycle + ": close took the forced path");
        ++*cycles;
    }
}

// Every call on something that is not a port answers the failure value.
void RunStranger(unsigned *calls, const std::atomic<bool> *stop, Faults *faults) {
    int local = 0;
    void *strangers[] = {&local, nullptr, reinterpret_cast<void *>(uintptr_t(0x1000))};
    while (!stop->load()) {
        for (void *stranger : strangers) {
            char line[8] = "XXXXXXX";
            bool failed = TavrelCOMRead(stranger, line, sizeof line) == 0 && line[0] == '\0' &&
                          TavrelCOMReadBinary(stranger, line, sizeof line) == 0 &&
                          TavrelCOMWrite(stranger, "X") == 0 &&
                          TavrelCOMWriteBinary(stranger, "X", 1) == 0 &&
                          TavrelCOMSetParam(stranger, 9600, FLOW_NONE) == 0 &&
                          TavrelCOMAttachEvent(stranger, NOTIFY_RECEIVED, nullptr) == 0 &&
                          TavrelCOMAttachMsg(stranger, nullptr, 0, 0) == 0 &&
                          TavrelCOMGetError(stranger) == ERROR_INVALID_HANDLE;
            TavrelCOMAbort(stranger);
            TavrelCOMClose(stranger);
            if (!failed)
                AddFault(faults, "a call on a stranger handle did not fail");
            ++*calls;
        }
    }
}

TEST(OpenClose, PortsComeAndGoWhileOthersWork) {
    std::vector<std::unique_ptr<Traffic>> steady;
    for (unsigned p = 0; p < STEADY_PORTS; ++p) {
        steady.emplace_back(new Traffic);
        ASSERT_TRUE(SetUpTraffic(steady[p].get(), p, 1, true));
        MapPort(p, steady[p]->far.pty);
    }
    std::vector<std::unique_ptr<Churn>> churns;
    for (unsigned i = 0; i < CHURN_PORTS; ++i) {
        churns.emplace_back(new Churn);
        churns[i]->port = CHURN_FIRST + i;
        ASSERT_TRUE(OpenPtyPair(&churns[i]->pty));
        MapPort(churns[i]->port, churns[i]->pty);
    }
    setenv(("TAVRELCOM_COM" + std::to_string(MISSING_PORT)).c_str(), "/dev/tavrelcom-none", 1);
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, TAVREL_SIM_PATH, {"--name", "Stress"}));
    setenv(("TAVRELCOM_COM" + std::to_string(SIM_PORT)).c_str(), sim.path.c_str(), 1);
    // The environment is settled now: the opens below only read it.

    std::vector<void *> handles(STEADY_PORTS, nullptr);
    for (unsigned p = 0; p < STEADY_PORTS; ++p) {
        handles[p] = TavrelCOMOpen(p, nullptr, nullptr);
        ASSERT_NE(handles[p], nullptr) << "COM" << p;
        StartTraffic(steady[p].get(), handles[p], BOUND_MS);
    }
    Faults faults;
    std::atomic<bool> stop{false};
    unsigned missingAttempts = 0, identifiedCycles = 0, strangerCalls = 0;
    std::vector<std::thread> threads;
    for (auto &churn : churns)
        threads.emplace_back(RunChurn, churn.get(), &stop, &faults);
    threads.emplace_back(RunMissing, &missingAttempts, &stop, &faults);
    threads.emplace_back(RunIdentified, &identifiedCycles, &stop, &faults);
    threads.emplace_back(RunStranger, &strangerCalls, &stop, &faults);

    std::this_thread::sleep_for(std::chrono::milliseconds(CHURN_MS));
    stop.store(true);
    for (std::thread &thread : threads)
        thread.join();
    for (auto &port : steady)
        StopTraffic(port.get());
    for (auto &port : steady)
        FinishTraffic(port.get());

    EXPECT_EQ(faults.count, 0u) << FaultSummary(&faults);
    for (auto &churn : churns)
        EXPECT_GT(churn->cycles, 0u) << "COM" << churn->port;
    EXPECT_GT(missingAttempts, 0u);
    EXPECT_GT(identifiedCycles, 0u);
    EXPECT_GT(strangerCalls, 0u);
    for (unsigned p = 0; p < STEADY_PORTS; ++p) {
        ExpectTrafficIntact(steady[p].get());
        EXPECT_TRUE(CloseInTime(handles[p])) << "COM" << p;
        ClosePtyPair(&steady[p]->far.pty);
    }
    for (auto &churn : churns)
        ClosePtyPair(&churn->pty);
    StopSim(&sim);
}

} // namespace
