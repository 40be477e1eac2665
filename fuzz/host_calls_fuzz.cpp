// Host calls in any order on a real open port whose far end, the pty master
// driven inline, sends and reads arbitrary bytes while the workers run.
//
// Input: a list of operations, an opcode byte each, then its arguments:
//   0 TavrelCOMWrite          n16 (text from the input, then a pattern; cut at NUL)
//   1 TavrelCOMWriteBinary    n16 seed
//   2 TavrelCOMRead           c16
//   3 TavrelCOMReadBinary     c16
//   4 TavrelCOMAbort
//   5 TavrelCOMAttachEvent    selector slot
//   6 TavrelCOMAttachMsg      slot message flags
//   7 TavrelCOMGetError
//   8 far end sends           n8 bytes...
//   9 far end floods          n16 seed
//  10 far end reads what has come
//  11 far end sends XOFF or XON
//  12 every call on a handle that is not a port
//  13 a pause of up to 7 ms
// The port is opened once per process; every input ends with the line
// released and both directions accounted for, so the next starts clean.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "engine/port_instance.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "pty_pair.h"
#include "stream_check.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

const unsigned FUZZ_PORT = 7;
const unsigned SETTLE_MS = 5000;
const unsigned char XON = 0x11, XOFF = 0x13;
// Ends the far end's traffic of every input: not a line end, so the position
// after it is certain.
const char RECEIVE_MARK = 0x01;

struct Session {
    PtyPair pty;
    void *handle;
    void *events[2]; // manual and automatic reset
    void *targets[2];
    ReceiveLedger received;
    TransmitLedger transmitted;
    uint64_t inputs;
};

Session *OpenSession() {
    Session *s = new Session;
    s->inputs = 0;
    FUZZ_CHECK(OpenPtyPair(&s->pty));
    MapPort(FUZZ_PORT, s->pty);
    s->handle = TavrelCOMOpen(FUZZ_PORT, nullptr, nullptr);
    FUZZ_CHECK(s->handle != nullptr);
    s->events[0] = TavrelCOMEventCreate(1);
    s->events[1] = TavrelCOMEventCreate(0);
    s->targets[0] = TavrelCOMTargetCreate();
    s->targets[1] = TavrelCOMTargetCreate();
    return s;
}

PortInstance *Record(Session *s) {
    return RecordOf(s->handle);
}

std::string Pattern(uint8_t seed, size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = char(seed + i * 37);
    return bytes;
}

// The tty takes XON and XOFF out of what it hands the port.
void RecordSent(Session *s, const char *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != char(XON) && bytes[i] != char(XOFF))
            s->received.sent += bytes[i];
}

void FarEndSend(Session *s, const std::string &bytes) {
    ssize_t n = write(s->pty.master, bytes.data(), bytes.size());
    if (n > 0)
        RecordSent(s, bytes.data(), size_t(n));
}

void FarEndRead(Session *s) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(s->pty.master, buffer, sizeof buffer)) > 0)
        s->transmitted.heard.append(buffer, size_t(n));
}

void HostWrite(Session *s, const std::string &bytes, bool asText) {
    uint32_t before = Record(s)->transmitQueue->count.load();
    int result = asText ? TavrelCOMWrite(s->handle, bytes.c_str())
                        : TavrelCOMWriteBinary(s->handle, bytes.data(), unsigned(bytes.size()));
    FUZZ_CHECK(result == 0 || result == 1);
    if (result == 1) {
        s->transmitted.accepted += bytes;
    } else {
        // The worker only ever makes room, so a refusal means it did not fit
        // even before the call.
        FUZZ_CHECK(bytes.size() > QUEUE_CAPACITY - before);
    }
    FUZZ_CHECK(Record(s)->transmitQueue->count.load() <= QUEUE_CAPACITY);
}

void HostLineRead(Session *s, uint32_t capacity) {
    std::unique_ptr<char[]> out(new char[capacity]);
    int result = TavrelCOMRead(s->handle, out.get(), capacity);
    if (capacity == 0) {
        FUZZ_CHECK(result == 0);
        return;
    }
    FUZZ_CHECK(result == 0 || result == 1);
    FUZZ_CHECK(result == 1 || out[0] == '\0');
    FUZZ_CHECK(LedgerLineRead(&s->received, out.get(), capacity, result));
    FUZZ_CHECK(Record(s)->receiveQueue->count.load() <= QUEUE_CAPACITY);
}

size_t HostBlockRead(Session *s, uint32_t capacity) {
    std::unique_ptr<unsigned char[]> out(new unsigned char[capacity]);
    unsigned int got = TavrelCOMReadBinary(s->handle, out.get(), capacity);
    FUZZ_CHECK(got <= capacity);
    FUZZ_CHECK(LedgerBlockRead(&s->received, out.get(), got));
    FUZZ_CHECK(Record(s)->receiveQueue->count.load() <= QUEUE_CAPACITY);
    return got;
}

void HostAbort(Session *s) {
    TavrelCOMAbort(s->handle);
    s->transmitted.lastAbort = s->transmitted.accepted.size();
    s->transmitted.accepted += '\x1b';
}

void CheckError(unsigned int error) {
    // On a working line the only failure is a write the abort cancelled.
    FUZZ_CHECK(error == 0 || error == ERROR_OPERATION_ABORTED);
}

void CheckStranger(Session *s) {
    static int notAPort;
    void *stranger = &notAPort;
    char line[8] = "XXXXXXX";
    FUZZ_CHECK(TavrelCOMRead(stranger, line, sizeof line) == 0 && line[0] == '\0');
    FUZZ_CHECK(TavrelCOMReadBinary(stranger, line, sizeof line) == 0);
    FUZZ_CHECK(TavrelCOMWrite(stranger, "X") == 0);
    FUZZ_CHECK(TavrelCOMWriteBinary(stranger, "X", 1) == 0);
    FUZZ_CHECK(TavrelCOMSetParam(stranger, 9600, FLOW_XONXOFF) == 0);
    FUZZ_CHECK(TavrelCOMAttachEvent(stranger, 7, s->events[0]) == 0);
    FUZZ_CHECK(TavrelCOMAttachMsg(stranger, s->targets[0], 0x400, 7) == 0);
    FUZZ_CHECK(TavrelCOMGetError(stranger) == ERROR_INVALID_HANDLE);
    TavrelCOMAbort(stranger); // must send nothing: the transmit check would see it
    TavrelCOMClose(stranger);
}

void CheckMessages(Session *s) {
    for (void *target : s->targets) {
        TavrelCOMMessage message;
        while (TavrelCOMTargetGet(target, 0, &message)) {
            FUZZ_CHECK(message.message >= 0x400 && message.message <= 0x4FF);
            FUZZ_CHECK(message.wParam == NOTIFY_RECEIVED || message.wParam == NOTIFY_TX_EMPTY ||
                       message.wParam == NOTIFY_ERROR);
            FUZZ_CHECK(message.lParam == 0);
        }
    }
}

bool Before(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::steady_clock::now() < deadline;
}

// Ends the host's output of every input; numbered, so that no earlier byte
// can pass for it.
std::string TransmitMark(uint64_t number) {
    std::string mark(1, '\x02');
    for (int i = 0; i < 8; ++i)
        mark += char(number >> (8 * i));
    return mark;
}

bool EndsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Releases the line, then waits until the far end has heard the host's last
// output and the host has read the far end's last byte.
void Settle(Session *s) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SETTLE_MS);
    const char release = char(XON);
    const std::string mark = TransmitMark(++s->inputs);
    bool released = false, markQueued = false, markSent = false;
    // The far end's writes may wait for room that only the host's reads make,
    // so every step is retried in one loop with the reads.
    for (;;) {
        if (!released)
            released = write(s->pty.master, &release, 1) == 1;
        if (!markQueued && TavrelCOMWriteBinary(s->handle, mark.data(), unsigned(mark.size()))) {
            s->transmitted.accepted += mark;
            markQueued = true;
        }
        if (released && !markSent && write(s->pty.master, &RECEIVE_MARK, 1) == 1) {
            s->received.sent += RECEIVE_MARK;
            markSent = true;
        }
        FarEndRead(s);
        while (HostBlockRead(s, QUEUE_CAPACITY) > 0) {
        }
        bool heard = released && markQueued && Record(s)->transmitQueue->count.load() == 0 &&
                     EndsWith(s->transmitted.heard, mark);
        if (heard && markSent && LedgerAtEnd(s->received))
            break;
        if (!Before(deadline)) {
            FUZZ_CHECK(TransmitConsistent(s->transmitted));
            FUZZ_CHECK(!"a direction never completed");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FUZZ_CHECK(TransmitConsistent(s->transmitted));
    CheckError(TavrelCOMGetError(s->handle));
    CheckMessages(s);
    TavrelCOMAttachEvent(s->handle, 7, nullptr);
    TavrelCOMAttachMsg(s->handle, nullptr, 0, 0);
}

void RunOperation(Session *s, FuzzInput *in) {
    switch (TakeByte(in) % 14) {
    case 0: {
        size_t n = TakeU16(in) % (QUEUE_CAPACITY + 200);
        const uint8_t *bytes = nullptr;
        size_t given = TakeBytes(in, n, &bytes);
        std::string text = std::string(reinterpret_cast<const char *>(bytes), given) +
                           Pattern(uint8_t(given), n - given);
        text.resize(strlen(text.c_str()));
        HostWrite(s, text, true);
        break;
    }
    case 1: {
        size_t n = TakeU16(in) % (QUEUE_CAPACITY + 200);
        HostWrite(s, Pattern(TakeByte(in), n), false);
        break;
    }
    case 2:
        HostLineRead(s, TakeCapacity(in));
        break;
    case 3:
        HostBlockRead(s, TakeCapacity(in));
        break;
    case 4:
        HostAbort(s);
        break;
    case 5: {
        uint8_t selector = TakeByte(in);
        uint8_t slot = TakeByte(in) % 3;
        FUZZ_CHECK(
            TavrelCOMAttachEvent(s->handle, selector, slot < 2 ? s->events[slot] : nullptr) == 1);
        break;
    }
    case 6: {
        uint8_t slot = TakeByte(in) % 3;
        unsigned message = 0x400 + TakeByte(in);
        FUZZ_CHECK(TavrelCOMAttachMsg(s->handle, slot < 2 ? s->targets[slot] : nullptr, message,
                                      TakeByte(in)) == 1);
        break;
    }
    case 7:
        CheckError(TavrelCOMGetError(s->handle));
        break;
    case 8: {
        const uint8_t *bytes = nullptr;
        size_t n = TakeBytes(in, TakeByte(in), &bytes);
        FarEndSend(s, std::string(reinterpret_cast<const char *>(bytes), n));
        break;
    }
    case 9: {
        size_t n = TakeU16(in) % 8192;
        FarEndSend(s, Pattern(TakeByte(in), n));
        break;
    }
    case 10:
        FarEndRead(s);
        break;
    case 11:
        FarEndSend(s, std::string(1, char(TakeByte(in) & 1 ? XON : XOFF)));
        break;
    case 12:
        CheckStranger(s);
        break;
    default:
        std::this_thread::sleep_for(std::chrono::milliseconds(TakeByte(in) & 7));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Session *session = OpenSession();
    ResetReceiveLedger(&session->received);
    ResetTransmitLedger(&session->transmitted);
    FuzzInput in{data, size, 0};
    while (InputLeft(in))
        RunOperation(session, &in);
    Settle(session);
    return 0;
}
