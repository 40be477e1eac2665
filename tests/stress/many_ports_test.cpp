// Ten ports open at once, each with host threads reading and writing while
// its far end sends and receives as fast as the pty allows.
#include "TavrelCOM.h"
#include "clock.h"
#include "platform/platform.h"
#include "pty_pair.h"
#include "traffic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

const unsigned PORTS = 10;
const unsigned WRITERS_PER_PORT = 2;
const unsigned TRAFFIC_MS = 3000;
// Far past the traffic: a thread still going then has hung.
const unsigned BOUND_MS = 20000;
// A worker that does not leave on its own is waited for this long, then
// terminated.
const long long WORKER_STOP_MS = 2000;

TEST(ManyPorts, TenPortsAtFullSpeedLoseNothingAndCloseInTime) {
    std::vector<std::unique_ptr<Traffic>> ports;
    for (unsigned p = 0; p < PORTS; ++p) {
        ports.emplace_back(new Traffic);
        ASSERT_TRUE(SetUpTraffic(ports[p].get(), p, WRITERS_PER_PORT, true));
        MapPort(p, ports[p]->far.pty);
    }
    std::vector<void *> handles(PORTS, nullptr);
    std::vector<std::thread> openers;
    for (unsigned p = 0; p < PORTS; ++p)
        openers.emplace_back([&handles, p] { handles[p] = TavrelCOMOpen(p, nullptr, nullptr); });
    for (std::thread &opener : openers)
        opener.join();
    for (unsigned p = 0; p < PORTS; ++p)
        ASSERT_NE(handles[p], nullptr) << "COM" << p;

    for (unsigned p = 0; p < PORTS; ++p)
        StartTraffic(ports[p].get(), handles[p], BOUND_MS);
    std::this_thread::sleep_for(std::chrono::milliseconds(TRAFFIC_MS));
    for (auto &port : ports)
        StopTraffic(port.get());
    for (auto &port : ports)
        FinishTraffic(port.get());
    for (unsigned p = 0; p < PORTS; ++p) {
        ExpectTrafficIntact(ports[p].get());
        EXPECT_EQ(TavrelCOMGetError(handles[p]), 0u) << "COM" << p;
    }

    std::vector<long long> closeMs(PORTS, 0);
    std::vector<std::thread> closers;
    for (unsigned p = 0; p < PORTS; ++p)
        closers.emplace_back([&handles, &closeMs, p] {
            auto start = std::chrono::steady_clock::now();
            TavrelCOMClose(handles[p]);
            closeMs[p] = ElapsedMs(start);
        });
    for (std::thread &closer : closers)
        closer.join();
    for (unsigned p = 0; p < PORTS; ++p) {
        EXPECT_LT(closeMs[p], WORKER_STOP_MS) << "COM" << p << ": a worker was stopped by force";
        EXPECT_EQ(TavrelCOMGetError(handles[p]), unsigned(ERROR_INVALID_HANDLE)) << "COM" << p;
        ClosePtyPair(&ports[p]->far.pty);
    }
}

} // namespace
