// The notification rules with real events and real posted messages, driven
// directly as the workers apply them.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "engine/notify.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const unsigned MESSAGE = 0x8123;

struct NotifyTest : ::testing::Test {
    PortInstance *port = MakeBarePort();
    void *target = TavrelCOMTargetCreate();
    void *event = TavrelCOMEventCreate(1);

    ~NotifyTest() override {
        FreeBarePort(port);
        TavrelCOMTargetClose(target);
        TavrelCOMEventClose(event);
    }

    // Every message waiting now, as codes; each must carry our number and 0.
    std::vector<unsigned long> Posted() {
        std::vector<unsigned long> codes;
        TavrelCOMMessage message;
        while (TavrelCOMTargetGet(target, 0, &message)) {
            EXPECT_EQ(message.message, MESSAGE);
            EXPECT_EQ(message.lParam, 0);
            codes.push_back(message.wParam);
        }
        return codes;
    }

    // Whether the event was signalled; resets it for the next check.
    bool Signalled() {
        bool signalled = TavrelCOMEventWait(event, 0) == 1;
        TavrelCOMEventReset(event);
        return signalled;
    }
};

TEST_F(NotifyTest, ReceivedMessageOncePerLatchPeriodEventEveryTime) {
    ASSERT_EQ(TavrelCOMAttachEvent(port, NOTIFY_RECEIVED, event), 1);
    ASSERT_EQ(TavrelCOMAttachMsg(port, target, MESSAGE, NOTIFY_RECEIVED), 1);
    for (int arrival = 0; arrival < 10; ++arrival) {
        FeedReceived(port, "x");
        ApplyReceivedRule(port);
        EXPECT_TRUE(Signalled()) << "arrival " << arrival;
    }
    EXPECT_EQ(Posted(), std::vector<unsigned long>{NOTIFY_RECEIVED});
}

TEST_F(NotifyTest, ReadsRearmTheReceivedMessage) {
    TavrelCOMAttachMsg(port, target, MESSAGE, NOTIFY_RECEIVED);
    FeedReceived(port, "abc");
    ApplyReceivedRule(port);
    unsigned char block[8];
    EXPECT_EQ(TavrelCOMReadBinary(port, block, sizeof block), 3u);
    FeedReceived(port, "LINE\rpart");
    ApplyReceivedRule(port);
    char line[16];
    EXPECT_EQ(TavrelCOMRead(port, line, sizeof line), 1); // a line: still latched
    FeedReceived(port, "more");
    ApplyReceivedRule(port);
    EXPECT_EQ(TavrelCOMRead(port, line, sizeof line), 0); // no complete line: re-armed
    FeedReceived(port, "\r");
    ApplyReceivedRule(port);
    EXPECT_EQ(Posted(), (std::vector<unsigned long>{1, 1, 1}));
}

TEST_F(NotifyTest, TransmitEmptyEveryTimeWithoutLatch) {
    TavrelCOMAttachEvent(port, NOTIFY_TX_EMPTY, event);
    TavrelCOMAttachMsg(port, target, MESSAGE, NOTIFY_TX_EMPTY);
    for (int pass = 0; pass < 3; ++pass) {
        ApplyTxEmptyRule(port);
        EXPECT_TRUE(Signalled());
    }
    EXPECT_EQ(Posted(), (std::vector<unsigned long>{2, 2, 2}));
}

TEST_F(NotifyTest, FirstErrorWinsAndFiresOnce) {
    TavrelCOMAttachEvent(port, NOTIFY_ERROR, event);
    TavrelCOMAttachMsg(port, target, MESSAGE, NOTIFY_ERROR | NOTIFY_TX_EMPTY);
    ApplyErrorRule(port, ERROR_OPERATION_ABORTED);
    EXPECT_TRUE(Signalled());
    ApplyErrorRule(port, ERROR_BROKEN_PIPE);
    EXPECT_FALSE(Signalled());
    EXPECT_EQ(port->errorEvent.load(), nullptr);
    EXPECT_EQ(port->notifyFlags.load(), NOTIFY_TX_EMPTY);
    EXPECT_EQ(Posted(), std::vector<unsigned long>{NOTIFY_ERROR});
    EXPECT_EQ(TavrelCOMGetError(port), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(TavrelCOMGetError(port), 0u);

    // Once fetched, the latch takes a new code; the targets must be re-armed.
    ApplyErrorRule(port, ERROR_BROKEN_PIPE);
    EXPECT_FALSE(Signalled());
    EXPECT_TRUE(Posted().empty());
    TavrelCOMAttachEvent(port, NOTIFY_ERROR, event);
    TavrelCOMAttachMsg(port, target, MESSAGE, NOTIFY_ERROR);
    ApplyErrorRule(port, ERROR_GEN_FAILURE);
    EXPECT_TRUE(Signalled());
    EXPECT_EQ(Posted(), std::vector<unsigned long>{NOTIFY_ERROR});
    EXPECT_EQ(TavrelCOMGetError(port), ERROR_BROKEN_PIPE);
}

TEST_F(NotifyTest, ErrorWhileClosingIsLatchedButNotAnnounced) {
    TavrelCOMAttachEvent(port, NOTIFY_ERROR, event);
    TavrelCOMAttachMsg(port, target, MESSAGE, NOTIFY_ERROR);
    SetEvent(port->stopEvent);
    ApplyErrorRule(port, ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(Signalled());
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(port->errorEvent.load(), event); // still armed
    EXPECT_EQ(TavrelCOMGetError(port), ERROR_OPERATION_ABORTED);
}

TEST_F(NotifyTest, AttachSelectsSlotsAndFlagsSelectMessages) {
    EXPECT_EQ(TavrelCOMAttachEvent(port, 0, event), 1);
    EXPECT_EQ(port->receiveEvent.load(), nullptr);
    EXPECT_EQ(port->txEmptyEvent.load(), nullptr);
    EXPECT_EQ(port->errorEvent.load(), nullptr);
    EXPECT_EQ(TavrelCOMAttachEvent(port, 7 | 8, event), 1);
    EXPECT_EQ(port->receiveEvent.load(), event);
    EXPECT_EQ(port->txEmptyEvent.load(), event);
    EXPECT_EQ(port->errorEvent.load(), event);
    EXPECT_EQ(TavrelCOMAttachEvent(port, NOTIFY_TX_EMPTY, nullptr), 1);
    EXPECT_EQ(port->txEmptyEvent.load(), nullptr);
    EXPECT_EQ(port->receiveEvent.load(), event);

    TavrelCOMAttachMsg(port, target, MESSAGE, NOTIFY_TX_EMPTY | NOTIFY_ERROR);
    FeedReceived(port, "x");
    ApplyReceivedRule(port);
    ApplyTxEmptyRule(port);
    ApplyErrorRule(port, ERROR_GEN_FAILURE);
    EXPECT_EQ(Posted(), (std::vector<unsigned long>{2, 4}));
    EXPECT_EQ(port->receiveNotified.load(), 0u);
}

// A window that went away makes posting fail; the rules carry on regardless.
TEST_F(NotifyTest, DestroyedTargetIsIgnored) {
    TavrelCOMAttachMsg(port, target, MESSAGE, 7);
    TavrelCOMTargetClose(target);
    FeedReceived(port, "x");
    ApplyReceivedRule(port);
    ApplyErrorRule(port, ERROR_GEN_FAILURE);
    EXPECT_EQ(port->receiveNotified.load(), 1u);
    EXPECT_EQ(port->notifyFlags.load(), NOTIFY_RECEIVED | NOTIFY_TX_EMPTY);
    target = nullptr;
}

} // namespace
