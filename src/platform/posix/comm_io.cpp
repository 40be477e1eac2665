// Overlapped ReadFile, WriteFile and GetOverlappedResult on a tty.
//
// A transfer that cannot finish at once is left pending (ERROR_IO_PENDING)
// and carried on by whoever waits for it, as a driver would complete it:
// GetOverlappedResult with wait TRUE blocks in poll until the transfer
// completes, times out or is cancelled; with wait FALSE it makes what
// progress it can and answers ERROR_IO_INCOMPLETE; and a wait on the
// transfer's event (WaitForSingleObject, WaitForMultipleObjects) watches the
// tty and the transfer's time-out and carries it on (comm_watch.cpp). The
// completion event is reset when a transfer is issued and set when it ends.
// One transfer per direction may be outstanding on a handle.
//
// Reads honour the handle's COMMTIMEOUTS as Windows does: MAXDWORD/0/0
// returns at once with what has arrived (possibly nothing); MAXDWORD/MAXDWORD/c
// returns on the first byte or after c ms; otherwise the read ends when the
// buffer is full, when the total time-out (multiplier * size + constant)
// passes, or when the interval time-out passes after a byte. A write completes
// once the tty has taken every byte; while the tty holds output (XOFF
// received, CTS low, buffer full) it stays pending.
//
// A far end that has gone (EIO, POLLHUP) fails the transfer with
// ERROR_BROKEN_PIPE, and so does every later transfer on the handle. A read
// that had already taken bytes when it met the hang-up (or another failure of
// the tty) completes with those bytes instead; the failure is reported by
// the next read, so that no byte taken from the tty is lost. A network port
// (net.h) is a socket here; its end of stream is the far end gone.
#include "comm.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace posix {

namespace {

enum class Step { Done, Failed, Waiting };

struct Outcome {
    Step step;
    DWORD error; // for Failed
};

bool Immediate(const COMMTIMEOUTS &t) {
    return t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
           t.ReadTotalTimeoutConstant == 0;
}

bool FirstByte(const COMMTIMEOUTS &t) {
    return t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
           t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD;
}

// When a pending read has to end although its buffer is not full.
uint64_t ReadDeadline(const COMMTIMEOUTS &t, const PendingTransfer &read) {
    if (FirstByte(t))
        return read.startMs + t.ReadTotalTimeoutConstant;
    uint64_t deadline = UINT64_MAX;
    if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0)
        deadline = read.startMs + uint64_t(t.ReadTotalTimeoutMultiplier) * read.size +
                   t.ReadTotalTimeoutConstant;
    if (read.done > 0 && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD &&
        read.lastByteMs + t.ReadIntervalTimeout < deadline)
        deadline = read.lastByteMs + t.ReadIntervalTimeout;
    return deadline;
}

uint64_t WriteDeadline(const COMMTIMEOUTS &t, const PendingTransfer &write) {
    if (t.WriteTotalTimeoutMultiplier == 0 && t.WriteTotalTimeoutConstant == 0)
        return UINT64_MAX;
    return write.startMs + uint64_t(t.WriteTotalTimeoutMultiplier) * write.size +
           t.WriteTotalTimeoutConstant;
}

bool FarEndGone(int fd) {
    pollfd entry{fd, 0, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// Takes what the tty has for the read. Called under the read's carry lock
// alone: nobody else touches the read's buffer and counts.
Outcome PullBytes(DeviceObject &device, PendingTransfer &read) {
    while (read.done < read.size) {
        ssize_t got = ::read(device.fd, read.buffer + read.done, read.size - read.done);
        if (got > 0) {
            read.done += DWORD(got);
            read.lastByteMs = MonotonicMs();
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != EAGAIN)
            return Outcome{Step::Failed, Win32ErrorFromErrno(errno)};
        if (got == 0 && device.net)
            return Outcome{Step::Failed, ERROR_BROKEN_PIPE}; // the connection has ended
        if (FarEndGone(device.fd))
            return Outcome{Step::Failed, ERROR_BROKEN_PIPE};
        break;
    }
    return Outcome{Step::Waiting, 0};
}

Outcome PushBytes(DeviceObject &device, PendingTransfer &write) {
    while (write.done < write.size) {
        const unsigned char *from = write.buffer + write.done;
        size_t left = write.size - write.done;
        // A socket whose pump has gone must fail the write, not raise SIGPIPE.
        ssize_t put =
            device.net ? send(device.fd, from, left, MSG_NOSIGNAL) : ::write(device.fd, from, left);
        if (put > 0) {
            write.done += DWORD(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno != EAGAIN)
            return Outcome{Step::Failed, Win32ErrorFromErrno(errno)};
        break;
    }
    return Outcome{write.done == write.size ? Step::Done : Step::Waiting, 0};
}

// Whether the transfer was cancelled or the handle closed or hung up
// meanwhile; the caller holds the device's lock.
Outcome InterruptedLocked(const DeviceObject &device, const PendingTransfer &transfer) {
    if (transfer.cancelled || device.closed)
        return Outcome{Step::Failed, ERROR_OPERATION_ABORTED};
    if (device.hungUp)
        return Outcome{Step::Failed, ERROR_BROKEN_PIPE};
    return Outcome{Step::Waiting, 0};
}

Outcome Interrupted(DeviceObject &device, const PendingTransfer &transfer) {
    std::lock_guard<std::mutex> guard(device.lock);
    return InterruptedLocked(device, transfer);
}

// A failed read that holds bytes completes with them and leaves the failure
// for the next read. A cancellation stays a cancellation.
Outcome KeepTakenBytes(DeviceObject &device, const PendingTransfer &read, Outcome failure) {
    if (read.done == 0 || failure.error == ERROR_OPERATION_ABORTED)
        return failure;
    std::lock_guard<std::mutex> guard(device.lock);
    if (failure.error == ERROR_BROKEN_PIPE)
        device.hungUp = true;
    else
        device.deferredReadError = failure.error;
    return Outcome{Step::Done, 0};
}

Outcome StepRead(DeviceObject &device, PendingTransfer &read, COMMTIMEOUTS t) {
    Outcome outcome = Interrupted(device, read);
    if (outcome.step == Step::Failed)
        return KeepTakenBytes(device, read, outcome);
    outcome = PullBytes(device, read);
    if (outcome.step == Step::Failed)
        return KeepTakenBytes(device, read, outcome);
    if (read.done == read.size || Immediate(t) || (FirstByte(t) && read.done > 0) ||
        MonotonicMs() >= ReadDeadline(t, read))
        return Outcome{Step::Done, 0};
    return outcome;
}

Outcome StepWrite(DeviceObject &device, PendingTransfer &write, COMMTIMEOUTS t) {
    Outcome outcome;
    {
        // The check and the bytes handed to the tty are one step, so that a
        // purge cannot fall between them: once cancelled (and the tty's
        // output flushed), a write sends nothing more. The writes do not block.
        std::lock_guard<std::mutex> guard(device.lock);
        outcome = InterruptedLocked(device, write);
        if (outcome.step == Step::Failed)
            return outcome;
        outcome = PushBytes(device, write);
    }
    if (outcome.step == Step::Waiting && MonotonicMs() >= WriteDeadline(t, write))
        return Outcome{Step::Done, 0}; // a write time-out ends with the bytes sent so far
    return outcome;
}

bool IsRead(const DeviceObject &device, const PendingTransfer &transfer) {
    return &transfer == &device.read;
}

std::mutex &CarryLock(DeviceObject &device, const PendingTransfer &transfer) {
    return IsRead(device, transfer) ? device.readCarry : device.writeCarry;
}

COMMTIMEOUTS Timeouts(DeviceObject &device) {
    std::lock_guard<std::mutex> guard(device.lock);
    return device.timeouts;
}

// One step of a pending transfer, under its carry lock.
Outcome StepTransfer(DeviceObject &device, PendingTransfer &transfer, const COMMTIMEOUTS &t) {
    return IsRead(device, transfer) ? StepRead(device, transfer, t)
                                    : StepWrite(device, transfer, t);
}

uint64_t Deadline(const DeviceObject &device, const PendingTransfer &transfer,
                  const COMMTIMEOUTS &t) {
    return IsRead(device, transfer) ? ReadDeadline(t, transfer) : WriteDeadline(t, transfer);
}

// What poll saw on the tty under a pending transfer.
void NoteHangUp(DeviceObject &device, short revents) {
    if (revents & (POLLHUP | POLLERR)) {
        std::lock_guard<std::mutex> guard(device.lock);
        device.hungUp = true;
    }
}

// Records the end of a transfer in its OVERLAPPED, frees the slot and sets
// its event, under its carry lock. The completion is recorded under the
// lock, so that a GetOverlappedResult that no longer finds the transfer
// finds it complete; the event is set after it, as a driver does, and
// outside the lock. The issuer may reuse or free the OVERLAPPED from then
// on: only the event's handle is kept.
void End(DeviceObject &device, PendingTransfer &transfer, Outcome outcome) {
    DWORD error = outcome.step == Step::Done ? ERROR_SUCCESS : outcome.error;
    HANDLE event = transfer.event;
    {
        std::lock_guard<std::mutex> guard(device.lock);
        if (error == ERROR_BROKEN_PIPE)
            device.hungUp = true;
        OVERLAPPED *overlapped = transfer.overlapped;
        DWORD count = transfer.done;
        transfer = PendingTransfer{};
        SetCompletion(overlapped, error, count);
    }
    if (event == nullptr)
        return;
    if (auto signal = Find<EventObject>(event, ObjectKind::Event)) {
        DropSource(*signal, event, device);
        RaiseSignalFd(signal->fd);
    }
}

// GetOverlappedResult's part: carries the transfer issued with overlapped on
// until it ends, or one step when wait is false; false while it is pending.
bool Carry(DeviceObject &device, PendingTransfer &transfer, const OVERLAPPED *overlapped,
           bool wait) {
    bool reading = IsRead(device, transfer);
    int cancelFd = reading ? device.readCancelFd : device.writeCancelFd;
    for (;;) {
        uint64_t deadline;
        {
            std::lock_guard<std::mutex> carry(CarryLock(device, transfer));
            if (transfer.overlapped != overlapped)
                return true; // another thread ended it
            COMMTIMEOUTS t = Timeouts(device);
            Outcome outcome = StepTransfer(device, transfer, t);
            if (outcome.step != Step::Waiting) {
                End(device, transfer, outcome);
                return true;
            }
            if (!wait)
                return false;
            deadline = Deadline(device, transfer, t);
        }
        pollfd entries[2] = {{device.fd, short(reading ? POLLIN : POLLOUT), 0},
                             {cancelFd, POLLIN, 0}};
        poll(entries, 2, PollTimeout(deadline));
        NoteHangUp(device, entries[0].revents);
    }
}

BOOL Issue(HANDLE handle, bool reading, void *buffer, DWORD size, LPDWORD done,
           LPOVERLAPPED overlapped) {
    std::shared_ptr<DeviceObject> device = FindDevice(handle);
    if (!device)
        return Fail(ERROR_INVALID_HANDLE);
    if (overlapped == nullptr || (buffer == nullptr && size != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    PendingTransfer &transfer = reading ? device->read : device->write;
    // Nobody else carries the transfer on before it is issued in full.
    std::lock_guard<std::mutex> carry(CarryLock(*device, transfer));
    {
        std::lock_guard<std::mutex> guard(device->lock);
        if (transfer.overlapped != nullptr)
            return Fail(ERROR_INVALID_PARAMETER); // one outstanding transfer per direction
        if (device->hungUp)
            return Fail(ERROR_BROKEN_PIPE);
        if (reading && device->deferredReadError != ERROR_SUCCESS) {
            DWORD error = device->deferredReadError;
            device->deferredReadError = ERROR_SUCCESS;
            return Fail(error);
        }
        transfer.overlapped = overlapped;
        transfer.event = overlapped->hEvent;
        transfer.buffer = static_cast<unsigned char *>(buffer);
        transfer.size = size;
        transfer.startMs = MonotonicMs();
        ClearSignalFd(reading ? device->readCancelFd : device->writeCancelFd);
    }
    if (overlapped->hEvent != nullptr)
        ResetEvent(overlapped->hEvent);
    SetCompletion(overlapped, STATUS_PENDING, 0);
    Outcome outcome = StepTransfer(*device, transfer, Timeouts(*device));
    if (outcome.step == Step::Waiting) {
        if (overlapped->hEvent != nullptr)
            SetSource(overlapped->hEvent, device);
        if (done != nullptr)
            *done = 0;
        return Fail(ERROR_IO_PENDING);
    }
    End(*device, transfer, outcome);
    return CompletedResult(overlapped, done);
}

} // namespace

bool TransferWatched(DeviceObject &device, bool reading, HANDLE event, uint64_t *deadline) {
    PendingTransfer &transfer = reading ? device.read : device.write;
    std::lock_guard<std::mutex> carry(CarryLock(device, transfer));
    if (transfer.overlapped == nullptr || transfer.event != event)
        return false;
    *deadline = Deadline(device, transfer, Timeouts(device));
    return true;
}

// A wait on the transfer's event saw the tty or the cancel descriptor ready,
// or the time-out pass: one step, and the end if it ends.
void CarryWatched(DeviceObject &device, bool reading, short ttyRevents) {
    NoteHangUp(device, ttyRevents);
    PendingTransfer &transfer = reading ? device.read : device.write;
    std::lock_guard<std::mutex> carry(CarryLock(device, transfer));
    if (transfer.overlapped == nullptr)
        return; // ended meanwhile
    Outcome outcome = StepTransfer(device, transfer, Timeouts(device));
    if (outcome.step != Step::Waiting)
        End(device, transfer, outcome);
}

// CloseHandle: a pending transfer ends aborted at once, with the bytes it
// had moved, whether anyone waits for it or not.
void AbortTransfers(DeviceObject &device) {
    for (PendingTransfer *transfer : {&device.read, &device.write}) {
        std::lock_guard<std::mutex> carry(CarryLock(device, *transfer));
        if (transfer->overlapped != nullptr)
            End(device, *transfer, Outcome{Step::Failed, ERROR_OPERATION_ABORTED});
    }
}

BOOL CompletedResult(const OVERLAPPED *overlapped, LPDWORD done) {
    if (done != nullptr)
        *done = CompletionCount(overlapped);
    DWORD status = CompletionStatus(overlapped);
    if (status != ERROR_SUCCESS)
        return Fail(status);
    return TRUE;
}

} // namespace posix

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
    return posix::Issue(file, true, buffer, size, done, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
    // The layer never writes into a write's buffer.
    return posix::Issue(file, false, const_cast<void *>(buffer), size, done, overlapped);
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD done, BOOL wait) {
    if (overlapped == nullptr)
        return posix::Fail(ERROR_INVALID_PARAMETER);
    if (posix::CompletionStatus(overlapped) != STATUS_PENDING)
        return posix::CompletedResult(overlapped, done);
    std::shared_ptr<posix::DeviceObject> device = posix::FindDevice(file);
    if (!device)
        return posix::Fail(ERROR_INVALID_HANDLE);
    posix::PendingTransfer *transfer = nullptr;
    bool commWait = false;
    bool ended = false;
    {
        std::lock_guard<std::mutex> guard(device->lock);
        commWait = device->commWait == overlapped;
        if (device->read.overlapped == overlapped)
            transfer = &device->read;
        else if (device->write.overlapped == overlapped)
            transfer = &device->write;
        // A comm wait that another thread ended since the first look.
        ended = !commWait && transfer == nullptr &&
                posix::CompletionStatus(overlapped) != STATUS_PENDING;
    }
    if (ended)
        return posix::CompletedResult(overlapped, done);
    if (commWait)
        return posix::CommWaitResult(*device, overlapped, done, wait);
    if (transfer == nullptr)
        return posix::Fail(ERROR_INVALID_PARAMETER);
    if (!posix::Carry(*device, *transfer, overlapped, wait != FALSE))
        return posix::Fail(ERROR_IO_INCOMPLETE);
    return posix::CompletedResult(overlapped, done);
}
