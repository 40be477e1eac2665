// The notification rules with real events and real posted messages, driven
// directly as the workers apply them.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "case_name.h"
#include "engine/notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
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
    ASSERT_EQ(TavrelCOMAttachEvent(port->handle, NOTIFY_RECEIVED, event), 1);
    ASSERT_EQ(TavrelCOMAttachMsg(port->handle, target, MESSAGE, NOTIFY_RECEIVED), 1);
    for (int arrival = 0; arrival < 10; ++arrival) {
        FeedReceived(port, "x");
        ApplyReceivedRule(port);
        EXPECT_TRUE(Signalled()) << "arrival " << arrival;
    }
    EXPECT_EQ(Posted(), std::vector<unsigned long>{NOTIFY_RECEIVED});
}

TEST_F(NotifyTest, ReadsRearmTheReceivedMessage) {
    TavrelCOMAttachMsg(port->handle, target, MESSAGE, NOTIFY_RECEIVED);
    FeedReceived(port, "abc");
    ApplyReceivedRule(port);
    unsigned char block[8];
    EXPECT_EQ(TavrelCOMReadBinary(port->handle, block, sizeof block), 3u);
    FeedReceived(port, "LINE\rpart");
    ApplyReceivedRule(port);
    char line[16];
    EXPECT_EQ(TavrelCOMRead(port->handle, line, sizeof line), 1); // a line: still latched
    FeedReceived(port, "more");
    ApplyReceivedRule(port);
    EXPECT_EQ(TavrelCOMRead(port->handle, line, sizeof line), 0); // no complete line: re-armed
    FeedReceived(port, "\r");
    ApplyReceivedRule(port);
    EXPECT_EQ(Posted(), (std::vector<unsigned long>{1, 1, 1}));
}

TEST_F(NotifyTest, TransmitEmptyEveryTimeWithoutLatch) {
    TavrelCOMAttachEvent(port->handle, NOTIFY_TX_EMPTY, event);
    TavrelCOMAttachMsg(port->handle, target, MESSAGE, NOTIFY_TX_EMPTY);
    for (int pass = 0; pass < 3; ++pass) {
        ApplyTxEmptyRule(port);
        EXPECT_TRUE(Signalled());
    }
    EXPECT_EQ(Posted(), (std::vector<unsigned long>{2, 2, 2}));
}

TEST_F(NotifyTest, FirstErrorWinsAndFiresOnce) {
    TavrelCOMAttachEvent(port->handle, NOTIFY_ERROR, event);
    TavrelCOMAttachMsg(port->handle, target, MESSAGE, NOTIFY_ERROR | NOTIFY_TX_EMPTY);
    ApplyErrorRule(port, ERROR_OPERATION_ABORTED);
    EXPECT_TRUE(Signalled());
    ApplyErrorRule(port, ERROR_BROKEN_PIPE);
    EXPECT_FALSE(Signalled());
    EXPECT_EQ(port->errorEvent.load(), nullptr);
    EXPECT_EQ(AttachedMessage(port).flags, NOTIFY_TX_EMPTY);
    EXPECT_EQ(Posted(), std::vector<unsigned long>{NOTIFY_ERROR});
    EXPECT_EQ(TavrelCOMGetError(port->handle), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(TavrelCOMGetError(port->handle), 0u);

    // Once fetched, the latch takes a new code; the targets must be re-armed.
    ApplyErrorRule(port, ERROR_BROKEN_PIPE);
    EXPECT_FALSE(Signalled());
    EXPECT_TRUE(Posted().empty());
    TavrelCOMAttachEvent(port->handle, NOTIFY_ERROR, event);
    TavrelCOMAttachMsg(port->handle, target, MESSAGE, NOTIFY_ERROR);
    ApplyErrorRule(port, ERROR_GEN_FAILURE);
    EXPECT_TRUE(Signalled());
    EXPECT_EQ(Posted(), std::vector<unsigned long>{NOTIFY_ERROR});
    EXPECT_EQ(TavrelCOMGetError(port->handle), ERROR_BROKEN_PIPE);
}

TEST_F(NotifyTest, ErrorWhileClosingIsLatchedButNotAnnounced) {
    TavrelCOMAttachEvent(port->handle, NOTIFY_ERROR, event);
    TavrelCOMAttachMsg(port->handle, target, MESSAGE, NOTIFY_ERROR);
    SetEvent(port->stopEvent);
    ApplyErrorRule(port, ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(Signalled());
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(port->errorEvent.load(), event); // still armed
    EXPECT_EQ(TavrelCOMGetError(port->handle), ERROR_OPERATION_ABORTED);
}

TEST_F(NotifyTest, AttachSelectsSlotsAndFlagsSelectMessages) {
    EXPECT_EQ(TavrelCOMAttachEvent(port->handle, 0, event), 1);
    EXPECT_EQ(port->receiveEvent.load(), nullptr);
    EXPECT_EQ(port->txEmptyEvent.load(), nullptr);
    EXPECT_EQ(port->errorEvent.load(), nullptr);
    EXPECT_EQ(TavrelCOMAttachEvent(port->handle, 7 | 8, event), 1);
    EXPECT_EQ(port->receiveEvent.load(), event);
    EXPECT_EQ(port->txEmptyEvent.load(), event);
    EXPECT_EQ(port->errorEvent.load(), event);
    EXPECT_EQ(TavrelCOMAttachEvent(port->handle, NOTIFY_TX_EMPTY, nullptr), 1);
    EXPECT_EQ(port->txEmptyEvent.load(), nullptr);
    EXPECT_EQ(port->receiveEvent.load(), event);

    TavrelCOMAttachMsg(port->handle, target, MESSAGE, NOTIFY_TX_EMPTY | NOTIFY_ERROR);
    FeedReceived(port, "x");
    ApplyReceivedRule(port);
    ApplyTxEmptyRule(port);
    ApplyErrorRule(port, ERROR_GEN_FAILURE);
    EXPECT_EQ(Posted(), (std::vector<unsigned long>{2, 4}));
    EXPECT_EQ(port->receiveNotified.load(), 0u);
}

// Bytes that came before the receive event was attached, up to a full queue
// that takes no more: the attach itself announces them.
TEST_F(NotifyTest, ReceiveEventAttachedAfterArrivalsIsSignalledAtOnce) {
    ASSERT_EQ(TavrelCOMAttachEvent(port->handle, NOTIFY_RECEIVED, event), 1);
    EXPECT_FALSE(Signalled()) << "an empty queue announced nothing";
    ASSERT_EQ(TavrelCOMAttachEvent(port->handle, NOTIFY_RECEIVED, nullptr), 1);

    FeedReceived(port, std::string(TAVRELCOM_QUEUE_CAPACITY, 'x'));
    ApplyReceivedRule(port);
    ASSERT_EQ(port->receiveQueue->count.load(), TAVRELCOM_QUEUE_CAPACITY);
    ASSERT_EQ(TavrelCOMAttachEvent(port->handle, NOTIFY_TX_EMPTY | NOTIFY_ERROR, event), 1);
    EXPECT_FALSE(Signalled()) << "only the receive slot announces queued bytes";
    ASSERT_EQ(TavrelCOMAttachEvent(port->handle, NOTIFY_RECEIVED, event), 1);
    EXPECT_TRUE(Signalled());
}

// A message went to the first target, unread; then the host attaches again.
// A different window or message number hears the next arrival; the same
// window and number (new flags only) are still latched until a read.
struct Reattach {
    const char *name;
    bool otherWindow;
    unsigned message;
    unsigned flags;
    bool announced;
};

const Reattach REATTACH_CASES[] = {
    {"OtherWindow", true, MESSAGE, NOTIFY_RECEIVED, true},
    {"OtherMessageNumber", false, MESSAGE + 1, NOTIFY_RECEIVED, true},
    {"OtherWindowAndNumber", true, MESSAGE + 1, NOTIFY_RECEIVED | NOTIFY_ERROR, true},
    {"SameTargetAgain", false, MESSAGE, NOTIFY_RECEIVED, false},
    {"SameTargetNewFlags", false, MESSAGE, NOTIFY_RECEIVED | NOTIFY_TX_EMPTY, false},
};

struct ReattachTest : NotifyTest, ::testing::WithParamInterface<Reattach> {};

TEST_P(ReattachTest, NewTargetHearsTheNextArrival) {
    const Reattach &c = GetParam();
    void *other = TavrelCOMTargetCreate();
    ASSERT_EQ(TavrelCOMAttachMsg(port->handle, target, MESSAGE, NOTIFY_RECEIVED), 1);
    FeedReceived(port, "FIRST\r");
    ApplyReceivedRule(port);
    ASSERT_EQ(Posted(), std::vector<unsigned long>{NOTIFY_RECEIVED});

    void *now = c.otherWindow ? other : target;
    ASSERT_EQ(TavrelCOMAttachMsg(port->handle, now, c.message, c.flags), 1);
    FeedReceived(port, "SECOND\r");
    ApplyReceivedRule(port);
    std::vector<unsigned long> heard;
    TavrelCOMMessage message;
    while (TavrelCOMTargetGet(now, 0, &message)) {
        EXPECT_EQ(message.message, c.message);
        heard.push_back(message.wParam);
    }
    EXPECT_EQ(heard, c.announced ? std::vector<unsigned long>{NOTIFY_RECEIVED}
                                 : std::vector<unsigned long>{});
    if (c.otherWindow) {
        EXPECT_TRUE(Posted().empty()) << "the old window heard the arrival";
    }
    TavrelCOMTargetClose(other);
}

INSTANTIATE_TEST_SUITE_P(Notify, ReattachTest, ::testing::ValuesIn(REATTACH_CASES),
                         CaseName<Reattach>);

// A window that went away makes posting fail; the rules carry on, and what
// a refused post took is given back, so a later post is tried again.
TEST_F(NotifyTest, DestroyedTargetKeepsTheLatchClearAndTheErrorBitSet) {
    TavrelCOMAttachMsg(port->handle, target, MESSAGE, 7);
    TavrelCOMTargetClose(target);
    target = nullptr;
    FeedReceived(port, "x");
    ApplyReceivedRule(port);
    ApplyErrorRule(port, ERROR_GEN_FAILURE);
    EXPECT_EQ(port->receiveNotified.load(), 0u);
    EXPECT_EQ(AttachedMessage(port).flags, 7u);
    EXPECT_EQ(TavrelCOMGetError(port->handle), ERROR_GEN_FAILURE);
}

// A full message queue refuses the post. The arrival it would have announced
// is announced by the next one once the host has drained the queue, and the
// error message likewise waits for the next failure.
TEST_F(NotifyTest, FullTargetRefusesThenTheNextOccasionIsAnnounced) {
    TavrelCOMAttachMsg(port->handle, target, MESSAGE, NOTIFY_RECEIVED | NOTIFY_ERROR);
    unsigned filled = 0;
    while (PostMessageA(target, MESSAGE, 0, 0))
        ++filled;
    ASSERT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    ASSERT_GT(filled, 0u);
    FeedReceived(port, "FIRST\r");
    ApplyReceivedRule(port);
    ApplyErrorRule(port, ERROR_GEN_FAILURE);
    EXPECT_EQ(port->receiveNotified.load(), 0u);
    EXPECT_EQ(AttachedMessage(port).flags, NOTIFY_RECEIVED | NOTIFY_ERROR);

    EXPECT_EQ(Posted(), std::vector<unsigned long>(filled, 0)); // the host drains
    FeedReceived(port, "SECOND\r");
    ApplyReceivedRule(port);
    ApplyErrorRule(port, ERROR_BROKEN_PIPE);
    EXPECT_EQ(Posted(), (std::vector<unsigned long>{NOTIFY_RECEIVED, NOTIFY_ERROR}));
    EXPECT_EQ(port->receiveNotified.load(), 1u);
    EXPECT_EQ(AttachedMessage(port).flags, NOTIFY_RECEIVED);
    char line[16];
    EXPECT_EQ(TavrelCOMRead(port->handle, line, sizeof line), 1);
    EXPECT_STREQ(line, "FIRST");
    EXPECT_EQ(TavrelCOMRead(port->handle, line, sizeof line), 1);
    EXPECT_STREQ(line, "SECOND");
}

// Window, message and flags are replaced as one: a worker posting while the
// host re-attaches never sends the new number to the old window.
TEST_F(NotifyTest, PostsNeverMixAnOldWindowWithANewMessage) {
    void *other = TavrelCOMTargetCreate();
    std::atomic<bool> stop{false};
    std::atomic<unsigned> attaches{0};
    std::thread attacher([&] {
        for (unsigned i = 0; !stop.load(); ++i) {
            if (i % 2)
                TavrelCOMAttachMsg(port->handle, target, MESSAGE, NOTIFY_TX_EMPTY);
            else
                TavrelCOMAttachMsg(port->handle, other, MESSAGE + 1, NOTIFY_ERROR);
            attaches.store(i + 1);
        }
    });
    size_t posted = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((attaches.load() < 20000 || posted == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        for (int pass = 0; pass < 1000; ++pass)
            ApplyTxEmptyRule(port);
        posted += Posted().size(); // each checked for MESSAGE
        TavrelCOMMessage message;
        while (TavrelCOMTargetGet(other, 0, &message)) {
            ADD_FAILURE() << "message " << message.message << " code " << message.wParam
                          << " went to the other window";
            ++posted;
        }
    }
    stop.store(true);
    attacher.join();
    EXPECT_GT(posted, 0u);
    TavrelCOMTargetClose(other);
}

} // namespace
