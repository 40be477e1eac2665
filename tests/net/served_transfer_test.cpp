// Traffic through ser2net: every byte value both ways, 1 MiB each way
// checked byte for byte, output held by the instrument's XOFF and the
// abort's ESC, the server killed mid-transfer, and a second client refused
// while the port is held.
#include "TavrelCOM.h"
#include "case_name.h"
#include "clock.h"
#include "net_rig.h"
#include "pattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

const size_t MIB = 1u << 20;
const unsigned TRANSFER_BOUND_MS = 30000;

// Queues the bytes in pieces as room appears, until stop is set.
bool WriteAll(void *handle, const std::string &bytes, const std::atomic<bool> *stop = nullptr) {
    const size_t piece = 2048;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        unsigned n = unsigned(std::min(piece, bytes.size() - at));
        bool queued = false;
        WaitUntil(
            [&] {
                queued = TavrelCOMWriteBinary(handle, bytes.data() + at, n) == 1;
                return queued || (stop != nullptr && stop->load());
            },
            TRANSFER_BOUND_MS);
        if (!queued)
            return false;
    }
    return true;
}

std::string ReadAll(void *handle, size_t wanted) {
    std::string got;
    char buffer[4096];
    WaitUntil(
        [&] {
            unsigned n;
            while ((n = TavrelCOMReadBinary(handle, buffer, sizeof buffer)) > 0)
                got.append(buffer, n);
            return got.size() >= wanted;
        },
        TRANSFER_BOUND_MS);
    return got;
}

// The first offset where two byte strings differ, for a failure message.
size_t FirstDifference(const std::string &a, const std::string &b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

struct KindCase {
    const char *name;
    bool telnet;
};

const KindCase KINDS[] = {{"Rfc2217", true}, {"Raw", false}};

class ServedBytes : public testing::TestWithParam<KindCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(StartPtyRig(&rig, GetParam().telnet));
        handle = OpenServed(rig.server);
        ASSERT_NE(handle, nullptr);
        // 0x11 and 0x13 are data here: the server's line without XON/XOFF.
        if (GetParam().telnet) {
            ASSERT_EQ(TavrelCOMSetParam(handle, 9600, FLOW_NONE), 1);
        }
    }
    void TearDown() override {
        if (handle != nullptr)
            TavrelCOMClose(handle);
        StopPtyRig(&rig);
    }
    PtyRig rig;
    void *handle = nullptr;
};

TEST_P(ServedBytes, EveryByteValueBothWays) {
    std::string all = PatternBytes(256, 3);
    ASSERT_EQ(TavrelCOMWriteBinary(handle, all.data(), unsigned(all.size())), 1);
    EXPECT_EQ(ReadFarEnd(rig.pty, all.size(), NET_BOUND_MS), all);
    ASSERT_TRUE(WriteFarEnd(rig.pty, all));
    EXPECT_EQ(ReadAll(handle, all.size()), all);
    EXPECT_EQ(TavrelCOMGetError(handle), 0u);
}

TEST_P(ServedBytes, OneMebibyteEachWay) {
    std::string out = PatternBytes(MIB, 5);
    std::string in = PatternBytes(MIB, 11);
    std::atomic<bool> written{false};
    std::thread writer([&] { written = WriteAll(handle, out); });
    std::string arrived = ReadFarEnd(rig.pty, out.size(), TRANSFER_BOUND_MS);
    writer.join();
    EXPECT_TRUE(written.load());
    ASSERT_EQ(arrived.size(), out.size());
    EXPECT_TRUE(arrived == out) << "differs at " << FirstDifference(arrived, out);

    std::thread farWriter([&] { EXPECT_TRUE(WriteFarEnd(rig.pty, in)); });
    std::string received = ReadAll(handle, in.size());
    farWriter.join();
    ASSERT_EQ(received.size(), in.size());
    EXPECT_TRUE(received == in) << "differs at " << FirstDifference(received, in);
    EXPECT_EQ(TavrelCOMGetError(handle), 0u);
}

// The server dies while a mebibyte is on its way: the error is latched and
// announced as for a line that has gone, the rest of the mebibyte never
// leaves the transmit queue, and the port closes.
TEST_P(ServedBytes, ServerKilledMidTransfer) {
    void *event = TavrelCOMEventCreate(1);
    ASSERT_EQ(TavrelCOMAttachEvent(handle, NOTIFY_ERROR, event), 1);
    std::string out = PatternBytes(MIB, 7);
    std::atomic<bool> stop{false};
    std::atomic<bool> written{false};
    std::thread writer([&] { written = WriteAll(handle, out, &stop); });
    // Under way: the first 64 KiB have crossed (the writer is joined below,
    // whatever happens here).
    EXPECT_GE(ReadFarEnd(rig.pty, 64 * 1024, NET_BOUND_MS).size(), 64u * 1024);
    KillSer2net(&rig.server);
    EXPECT_EQ(TavrelCOMEventWait(event, NET_BOUND_MS), 1);
    stop = true;
    writer.join();
    EXPECT_FALSE(written.load());
    EXPECT_EQ(TavrelCOMGetError(handle), 109u /* ERROR_BROKEN_PIPE */);
    TavrelCOMClose(handle);
    handle = nullptr;
    TavrelCOMEventClose(event);
}

INSTANTIATE_TEST_SUITE_P(Net, ServedBytes, testing::ValuesIn(KINDS), CaseName<KindCase>);

class ServedInstrument : public WithSimRig<testing::Test> {};

// The instrument's XOFF holds the server's output; the abort purges what
// is on its way (PURGE-DATA) and its ESC goes out, once, when the
// instrument lets output go again.
TEST_F(ServedInstrument, HeldOutputAndTheAbortsEscape) {
    ASSERT_TRUE(StartSimRig(&rig, true, {}));
    handle = OpenServed(rig.server);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(SendSimCommand(&rig.sim, "xoff"));
    ASSERT_TRUE(SimReported(&rig.sim, "STOPPED", NET_BOUND_MS)) << SimReports(&rig.sim);
    ASSERT_EQ(TavrelCOMWrite(handle, "ECHO held back\r"), 1);
    TavrelCOMAbort(handle);
    // ser2net's purge also empties its tty's input, so an XON that arrived
    // at the very moment would be lost there; the instrument lets go later.
    usleep(200000);
    ASSERT_TRUE(SendSimCommand(&rig.sim, "xon"));
    EXPECT_TRUE(SimReported(&rig.sim, "ESC", NET_BOUND_MS)) << SimReports(&rig.sim);
    ASSERT_EQ(TavrelCOMWrite(handle, "PING\r"), 1);
    EXPECT_TRUE(SimReported(&rig.sim, "TX PONG", NET_BOUND_MS)) << SimReports(&rig.sim);
    EXPECT_EQ(CountSimReports(&rig.sim, "ESC"), 1) << SimReports(&rig.sim);
}

// Held output is sent, not lost, once the instrument says XON.
TEST_F(ServedInstrument, HeldOutputGoesOnXon) {
    ASSERT_TRUE(StartSimRig(&rig, true, {}));
    handle = OpenServed(rig.server);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(SendSimCommand(&rig.sim, "xoff"));
    ASSERT_TRUE(SimReported(&rig.sim, "STOPPED", NET_BOUND_MS)) << SimReports(&rig.sim);
    ASSERT_EQ(TavrelCOMWrite(handle, "PING\r"), 1);
    ASSERT_TRUE(SendSimCommand(&rig.sim, "xon"));
    EXPECT_TRUE(SimReported(&rig.sim, "TX PONG", NET_BOUND_MS)) << SimReports(&rig.sim);
}

// ser2net's own refusal of a second client reaches the host as busy; the
// first client's port keeps working.
TEST_F(ServedInstrument, SecondClientIsBusy) {
    ASSERT_TRUE(StartSimRig(&rig, true, {}));
    handle = OpenServed(rig.server);
    ASSERT_NE(handle, nullptr);
    std::string name = Ser2netName(rig.server);
    EXPECT_EQ(TavrelCOMOpenDevice(name.c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_BUSY);
    ASSERT_EQ(TavrelCOMWrite(handle, "PING\r"), 1);
    EXPECT_TRUE(SimReported(&rig.sim, "TX PONG", NET_BOUND_MS)) << SimReports(&rig.sim);
}

} // namespace
