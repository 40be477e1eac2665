// Identification against replies no sound instrument would send. The test
// thread plays the instrument on the pty's master side. Whatever arrives, the
// dialogue stays inside its buffers, ends within its two passes, and the
// verdict follows the dialogue's rules.
#include "TavrelCOM.h"
#include "engine/port_list.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <string>
#include <thread>

namespace {

struct HostileCase {
    const char *label;
    std::string name;     // expected name
    std::string reply;    // sent for every "\nVER\n"
    std::string eakReply; // sent for every "EAK\n"
    bool accepted;
};

std::string Repeat(const std::string &text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

const HostileCase CASES[] = {
    {"LongLineThenVersion", "Name", std::string(300, 'L') + "\r\nVER Name 1.2.3\r\nVER END 0\r\n",
     "", true},
    {"VersionSplitAtTheBuffer", "Name",
     "VER " + std::string(195, 'N') + " 1.2.3 T\r\nVER END 0\r\n", "", false},
    {"NulInsideTheName", "Name", std::string("VER Na\0me 1.2.3\r\nVER END 0\r\n", 28), "", false},
    {"HighBytesInTheName", "\xff\xfe", "VER \xff\xfe 1.2.3\r\nVER END 0\r\n", "", true},
    {"NoLineEndAtAll", "Name", std::string(5000, 'A'), "", false},
    {"FloodOfVersionLines", "Name",
     Repeat("VER Other 1.0.0\r\n", 60) + "VER Name 1.0.0\r\nVER END 0\r\n", "", false},
    {"ContinuationThatNeverEnds", "Name", "VER Name 1.0.0\r\nVER END 1\r\n", "VER END 1\r\n", true},
    {"OnlyLineEnds", "Name", Repeat("\r\n", 500), "", false},
    {"Silence", "Name", "", "", false},
    {"ControlBytes", "Name", "\x03\x1a\x1b\x7f\r\nVER Name 1.0.0\r\nVER END 0\r\n", "", true},
};

// Answers each query in the byte stream from the library.
void PlayInstrument(const PtyPair &pty, const HostileCase &c, const std::atomic<bool> &stop) {
    std::string heard;
    size_t scanned = 0;
    while (!stop.load()) {
        heard += ReadFarEnd(pty, 1, 20);
        for (;;) {
            size_t ver = heard.find("\nVER\n", scanned);
            size_t eak = heard.find("EAK\n", scanned);
            if (ver == std::string::npos && eak == std::string::npos)
                break;
            if (ver != std::string::npos && (eak == std::string::npos || ver < eak)) {
                WriteFarEnd(pty, c.reply);
                scanned = ver + 5;
            } else {
                WriteFarEnd(pty, c.eakReply);
                scanned = eak + 4;
            }
        }
    }
}

// Cases print as their label in test output.
void PrintTo(const HostileCase &c, std::ostream *out) {
    *out << c.label;
}

struct HostileReplyTest : ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileReplyTest, DialogueStaysBoundedAndJudgesByItsRules) {
    const HostileCase &c = GetParam();
    PtyPair pty;
    ASSERT_TRUE(OpenPtyPair(&pty));
    MapPort(7, pty);
    std::atomic<bool> stop{false};
    std::thread instrument(PlayInstrument, std::cref(pty), std::cref(c), std::cref(stop));
    void *handle = TavrelCOMOpen(7, c.name.c_str(), nullptr);
    stop.store(true);
    instrument.join();
    EXPECT_EQ(handle != nullptr, c.accepted);
    if (handle != nullptr) {
        ASSERT_EQ(TavrelCOMWrite(handle, "USABLE"), 1);
        EXPECT_NE(DrainFarEnd(pty, 300).find("USABLE"), std::string::npos);
        TavrelCOMClose(handle);
    }
    EXPECT_EQ(NewestPort(), nullptr);
    void *again = TavrelCOMOpen(7, nullptr, nullptr); // the device was released
    EXPECT_NE(again, nullptr);
    TavrelCOMClose(again);
    ClosePtyPair(&pty);
}

INSTANTIATE_TEST_SUITE_P(Replies, HostileReplyTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<HostileCase> &info) {
                             return std::string(info.param.label);
                         });

} // namespace
