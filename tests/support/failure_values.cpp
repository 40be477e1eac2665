/*
 * Makes the library's calls on one handle and expects each checked result to be the failure value.
 * The expectations are non-fatal, so a wrong answer does not stop the later calls.
 */
#include "failure_values.h"

#include "TavrelCOM.h"

#include <gtest/gtest.h>

#include <cstring>

void ExpectFailureValues(void *handle) {
    char line[8];
    // The filler shows that the read stores a NUL in the first byte and leaves the second alone.
    memset(line, 'X', sizeof line);
    EXPECT_EQ(TavrelCOMRead(handle, line, sizeof line), 0);
    EXPECT_EQ(line[0], '\0');
    EXPECT_EQ(line[1], 'X');
    unsigned char block[8];
    EXPECT_EQ(TavrelCOMReadBinary(handle, block, sizeof block), 0u);
    EXPECT_EQ(TavrelCOMWrite(handle, "MOTOR ON\r"), 0);
    EXPECT_EQ(TavrelCOMWriteBinary(handle, "MOTOR ON\r", 9), 0);
    EXPECT_EQ(TavrelCOMSetParam(handle, 19200, FLOW_RTSCTS), 0);
    // A real event is used, so AttachEvent is not refused merely for a null one.
    void *event = TavrelCOMEventCreate(1);
    EXPECT_EQ(TavrelCOMAttachEvent(handle, 7, event), 0);
    EXPECT_EQ(TavrelCOMAttachMsg(handle, event, 0x400, 7), 0);
    TavrelCOMEventClose(event);
    EXPECT_EQ(TavrelCOMGetError(handle), 6u);
    for (unsigned selector : {INFO_RECEIVE_QUEUED, INFO_TRANSMIT_QUEUED, INFO_BAUD, INFO_FLOW})
        EXPECT_EQ(TavrelCOMGetInfo(handle, selector), 0u) << selector;
    EXPECT_EQ(TavrelCOMDiscardInput(handle), 0);
    TavrelCOMAbort(handle); // no ESC may go out anywhere
    TavrelCOMClose(handle);
}
