// A port opened through the library on a pty, the test playing the instrument.
#ifndef TAVRELCOM_TEST_OPEN_PORT_H
#define TAVRELCOM_TEST_OPEN_PORT_H

#include "TavrelCOM.h"
#include "engine/port_instance.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

const unsigned TEST_PORT = 5;

struct OpenPortTest : ::testing::Test {
    PtyPair pty;
    void *handle = nullptr;

    void SetUp() override {
        ASSERT_TRUE(OpenPtyPair(&pty));
        MapPort(TEST_PORT, pty);
        handle = TavrelCOMOpen(TEST_PORT, nullptr, nullptr);
        ASSERT_NE(handle, nullptr);
    }

    void TearDown() override {
        TavrelCOMClose(handle);
        ClosePtyPair(&pty);
    }

    PortInstance *Record() { return static_cast<PortInstance *>(handle); }
};

#endif
