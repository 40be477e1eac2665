// A worker that does not end even once it was terminated keeps its record:
// the close gives up on it after its bounds and leaves the record in place
// instead of freeing memory the worker still runs in. The test holds the
// port's lock, as a host thread stopped inside a call would, while the
// receive worker has bytes to queue; a termination on Linux acts only at a
// blocking call, which waiting for a lock is not. The program is linked with
// --wrap on the release of a record, which notes the record released.
#include "clock.h"
#include "open_port.h"

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" void __real__Z17ReleasePortRecordP12PortInstance(PortInstance *instance);

namespace {
std::atomic<PortInstance *> releasedRecord{nullptr};
} // namespace

extern "C" void __wrap__Z17ReleasePortRecordP12PortInstance(PortInstance *instance) {
    releasedRecord.store(instance);
    __real__Z17ReleasePortRecordP12PortInstance(instance);
}

namespace {

unsigned ThreadCount() {
    unsigned count = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (dirent *entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// The other threads of this process now waiting for a lock (in futex).
std::set<std::string> ThreadsWaitingForALock() {
    std::set<std::string> waiting;
    std::string self = std::to_string(syscall(SYS_gettid));
    std::string futex = std::to_string(SYS_futex) + " ";
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (dirent *entry = readdir(tasks)) {
            std::string tid = entry->d_name;
            if (tid[0] == '.' || tid == self)
                continue;
            std::ifstream call("/proc/self/task/" + tid + "/syscall");
            std::string text;
            std::getline(call, text);
            if (text.compare(0, futex.size(), futex) == 0)
                waiting.insert(tid);
        }
        closedir(tasks);
    }
    return waiting;
}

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
