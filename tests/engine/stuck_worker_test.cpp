// A worker that does not end even once it was terminated keeps its record:
// the close gives up on it after its bounds and leaves the record in place
// instead of freeing memory the worker still runs in. The test holds the
// port's lock, as a host thread stopped inside a call would, while the
// receive worker has bytes to queue; a termination on Linux acts only at a
// blocking call, which waiting for a lock is not. The program is linked with
// --wrap on the release of a record, which notes the record released.
#include "clock.h"
#include "open_port.h"
#include "thread_states.h"

#include <atomic>

extern "C" void __real__Z17ReleasePortRecordP12PortInstance(PortInstance *instance);

namespace {
std::atomic<PortInstance *> releasedRecord{nullptr};
} // namespace

extern "C" void __wrap__Z17ReleasePortRecordP12PortInstance(PortInstance *instance) {
    releasedRecord.store(instance);
    __real__Z17ReleasePortRecordP12PortInstance(instance);
}

namespace {

using StuckWorkerTest = OpenPortTest;

TEST_F(StuckWorkerTest, RecordOfAWorkerThatOutlivesItsTerminationIsKept) {
#if defined(__SANITIZE_THREAD__)
    // The worker ends detached, joined by no one: the thread sanitizer then
    // sees no order between what it did and the release of the objects it
    // used when the library goes at exit.
    GTEST_SKIP() << "a detached worker's end is not seen by the thread sanitizer";
#endif
    PortInstance *record = Record();
    unsigned threads = ThreadCount();
    std::set<std::string> waitingBefore = ThreadsWaitingForALock();
    EnterCriticalSection(&record->lock);
    ASSERT_TRUE(WriteFarEnd(pty, "HELD\r"));
    // Once read, the bytes wait for the lock to be queued.
    ASSERT_TRUE(WaitUntil([&] { return ThreadsWaitingForALock() != waitingBefore; }, 10000))
        << "the receive worker never came to wait for the lock";
    releasedRecord.store(nullptr);
    TavrelCOMClose(handle);
    EXPECT_NE(releasedRecord.load(), record) << "the record went while its worker still ran";
    EXPECT_EQ(TavrelCOMGetError(handle), 6u);
    LeaveCriticalSection(&record->lock);
    // The worker goes on to its next blocking call, where the termination acts.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads - 2; }, 10000))
        << ThreadCount() << " threads, " << threads - 2 << " expected";
}

} // namespace
