// Win32 threads over pthreads. The thread handle becomes signalled when the
// thread procedure returns or the thread is terminated.
#include "objects.h"
#include "thread_start.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace posix {

namespace {

struct StartRecord {
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
    std::shared_ptr<ThreadObject> thread;
};

// Runs from a destructor: a cancellation acting in its write would end the process.
void MarkFinished(void *argument) {
    ThreadObject *thread = static_cast<ThreadObject *>(argument);
    int state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    thread->finished.store(true);
    RaiseSignalFd(thread->exitedFd);
    pthread_setcancelstate(state, nullptr);
}

void *RunThread(void *argument) {
    StartRecord *record = static_cast<StartRecord *>(argument);
    std::shared_ptr<ThreadObject> thread = std::move(record->thread);
    LPTHREAD_START_ROUTINE start = record->start;
    LPVOID parameter = record->parameter;
    delete record;
    // Cancellation only happens at blocking calls; the cleanup handler then
    // signals the handle as Windows does for a terminated thread.
    pthread_cleanup_push(MarkFinished, thread.get());
    thread->exitCode.store(start(parameter));
    pthread_cleanup_pop(1);
    return nullptr;
}

void DestroyThread(ThreadObject *thread) {
    if (thread->exitedFd >= 0)
        CloseUncancellable(thread->exitedFd);
    delete thread;
}

// On Windows the requested size is only what is committed at first; the
// stack reserved is never less than the process's default. So a request at or
// below pthreads' default gets the default (which also leaves room for the
// host's static thread-local data, carved out of the same stack), and a larger
// one is rounded up to whole pages.
bool StackSizeFor(SIZE_T requested, size_t defaultSize, size_t *size) {
    if (requested <= defaultSize)
        return false;
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    *size = (requested + page - 1) / page * page;
    return true;
}

} // namespace

// close() is a cancellation point. Objects are freed from shared_ptr
// destructors, and a cancellation unwinding out of a destructor calls
// std::terminate, so a thread that TerminateThread has marked would take the
// whole process down at its next CloseHandle.
void CloseUncancellable(int fd) {
    int state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    close(fd);
    pthread_setcancelstate(state, nullptr);
}

HANDLE StartThread(SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter) {
    std::shared_ptr<ThreadObject> thread(new ThreadObject, DestroyThread);
    thread->kind = ObjectKind::Thread;
    thread->exitedFd = CreateSignalFd(false);
    if (thread->exitedFd < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return nullptr;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    size_t defaultSize = 0, size = 0;
    pthread_attr_getstacksize(&attributes, &defaultSize);
    if (StackSizeFor(stackSize, defaultSize, &size))
        pthread_attr_setstacksize(&attributes, size);
    HANDLE handle = InsertObject(thread);
    if (handle == nullptr) {
        pthread_attr_destroy(&attributes);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    StartRecord *record = new StartRecord{start, parameter, thread};
    int failed = pthread_create(&thread->thread, &attributes, RunThread, record);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        delete record;
        RemoveObject(handle);
        SetLastError(Win32ErrorFromErrno(failed));
        return nullptr;
    }
    return handle;
}

// A finished thread is joined so that none of its code still runs when the
// library is unloaded; one that has not finished is left to end by itself.
void ReleaseThread(const std::shared_ptr<ThreadObject> &thread) {
    if (thread->finished.load())
        pthread_join(thread->thread, nullptr);
    else
        pthread_detach(thread->thread);
}

} // namespace posix

BOOL TerminateThread(HANDLE handle, DWORD exitCode) {
    auto thread = posix::Find<posix::ThreadObject>(handle, posix::ObjectKind::Thread);
    if (!thread)
        return posix::Fail(ERROR_INVALID_HANDLE);
    if (thread->finished.load())
        return TRUE;
    thread->exitCode.store(exitCode);
    pthread_cancel(thread->thread);
    return TRUE;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
    auto thread = posix::Find<posix::ThreadObject>(handle, posix::ObjectKind::Thread);
    if (!thread)
        return posix::Fail(ERROR_INVALID_HANDLE);
    *exitCode = thread->finished.load() ? thread->exitCode.load() : STILL_ACTIVE;
    return TRUE;
}
