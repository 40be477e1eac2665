// A port opened through the library on a pty, the test playing the instrument.
#ifndef TAVRELCOM_TEST_OPEN_PORT_H
#define TAVRELCOM_TEST_OPEN_PORT_H

#include "TavrelCOM.h"
#include "bare_port.h"
#include "engine/port_instance.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

const unsigned TEST_PORT = 5;

struct OpenPortTest : ::testing::Test {
    PtyPair pty;
    void *handle = nullptr;
    void *event = nullptr;  // attached by Watch
    void *target = nullptr; // likewise

    void SetUp() override {
        ASSERT_TRUE(OpenPtyPair(&pty));
        MapPort(TEST_PORT, pty);
        handle = TavrelCOMOpen(TEST_PORT, nullptr, nullptr);
        ASSERT_NE(handle, nullptr);
    }

    void TearDown() override {
        TavrelCOMClose(handle);
        TavrelCOMEventClose(event);
        TavrelCOMTargetClose(target);
        ClosePtyPair(&pty);
    }

    // Attaches a new event to the selected slots and a new message target
    // for the same codes.
    void Watch(unsigned selector, unsigned message, int manualReset = 1) {
        event = TavrelCOMEventCreate(manualReset);
        target = TavrelCOMTargetCreate();
        ASSERT_EQ(TavrelCOMAttachEvent(handle, selector, event), 1);
        ASSERT_EQ(TavrelCOMAttachMsg(handle, target, message, selector), 1);
    }

    PortInstance *Record() { return RecordOf(handle); }
};

#endif
