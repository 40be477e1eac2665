// Host calls in any order on two real open ports whose far ends, the pty
// masters driven inline, send and read arbitrary bytes while the workers run.
// Ports are closed and opened again, their old handles kept and used, and a
// second host thread may read beside the first. Beyond what each call may
// answer: no crash, no sanitizer report, and every byte a far end hears was
// written to its own port (each port's output is checked on its own).
//
// Input: a list of operations, an opcode byte each, then its arguments;
// each acts on the current port (the first at the start of an input):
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
//  14 the other port becomes the current one
//  15 the current port is closed and opened again (a new handle)
//  16 every call on a stale handle   k (which of the kept ones)
//  17 a second thread reads blocks beside this one   c16 c16 n8 (capacities, rounds)
// The ports are opened once per process; every input ends with the lines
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
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

const unsigned FUZZ_PORTS[] = {7, 8};
const size_t PORT_COUNT = sizeof FUZZ_PORTS / sizeof FUZZ_PORTS[0];
const size_t STALE_KEPT = 8;
const unsigned SETTLE_MS = 5000;
const unsigned char XON = 0x11, XOFF = 0x13;
// Ends the far end's traffic of every input: not a line end, so the position
// after it is certain.
const char RECEIVE_MARK = 0x01;

// One port and its far end, with what each side may have been given.
struct Port {
    unsigned number;
    PtyPair pty;
    void *handle;
    ReceiveLedger received;
    TransmitLedger transmitted;
};

struct Session {
    Port ports[PORT_COUNT];
    Port *port;                // the current one
    std::vector<void *> stale; // handles of closed ports, the newest last
    void *events[2];           // manual and automatic reset
    void *targets[2];
    uint64_t marks;
};

void OpenPortOf(Port *p) {
    p->handle = TavrelCOMOpen(p->number, nullptr, nullptr);
    FUZZ_CHECK(p->handle != nullptr);
    ResetReceiveLedger(&p->received);
    ResetTransmitLedger(&p->transmitted);
}

Session *OpenSession() {
    Session *s = new Session;
    s->marks = 0;
    for (size_t i = 0; i < PORT_COUNT; ++i) {
        Port *p = &s->ports[i];
        p->number = FUZZ_PORTS[i];
        FUZZ_CHECK(OpenPtyPair(&p->pty));
        MapPort(p->number, p->pty);
        OpenPortOf(p);
    }
    s->port = &s->ports[0];
    s->events[0] = TavrelCOMEventCreate(1);
    s->events[1] = TavrelCOMEventCreate(0);
    s->targets[0] = TavrelCOMTargetCreate();
    s->targets[1] = TavrelCOMTargetCreate();
    return s;
}

PortInstance *Record(Port *p) {
    return RecordOf(p->handle);
}

std::string Pattern(uint8_t seed, size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = char(seed + i * 37);
    return bytes;
}

// The tty takes XON and XOFF out of what it hands the port.
void RecordSent(Port *s, const char *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != char(XON) && bytes[i] != char(XOFF))
            s->received.sent += bytes[i];
}

void FarEndSend(Port *s, const std::string &bytes) {
    ssize_t n = write(s->pty.master, bytes.data(), bytes.size());
    if (n > 0)
        RecordSent(s, bytes.data(), size_t(n));
}

void FarEndRead(Port *s) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(s->pty.master, buffer, sizeof buffer)) > 0)
        s->transmitted.heard.append(buffer, size_t(n));
}

void HostWrite(Port *s, const std::string &bytes, bool asText) {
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

void HostLineRead(Port *s, uint32_t capacity) {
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

size_t HostBlockRead(Port *s, uint32_t capacity) {
    std::unique_ptr<unsigned char[]> out(new unsigned char[capacity]);
    unsigned int got = TavrelCOMReadBinary(s->handle, out.get(), capacity);
    FUZZ_CHECK(got <= capacity);
    FUZZ_CHECK(LedgerBlockRead(&s->received, out.get(), got));
    FUZZ_CHECK(Record(s)->receiveQueue->count.load() <= QUEUE_CAPACITY);
    return got;
}

void HostAbort(Port *s) {
    TavrelCOMAbort(s->handle);
    s->transmitted.lastAbort = s->transmitted.accepted.size();
    s->transmitted.accepted += '\x1b';
}

void CheckError(unsigned int error) {
    // On a working line the only failure is a write the abort cancelled.
    FUZZ_CHECK(error == 0 || error == ERROR_OPERATION_ABORTED);
}

// Every call with a handle that is not open; nothing may reach a port: the
// transmit checks of both ports would see a stray byte or ESC.
void CheckNotAPort(Session *s, void *handle) {
    char line[8] = "XXXXXXX";
    FUZZ_CHECK(TavrelCOMRead(handle, line, sizeof line) == 0 && line[0] == '\0');
    FUZZ_CHECK(TavrelCOMReadBinary(handle, line, sizeof line) == 0);
    FUZZ_CHECK(TavrelCOMWrite(handle, "X") == 0);
    FUZZ_CHECK(TavrelCOMWriteBinary(handle, "X", 1) == 0);
    FUZZ_CHECK(TavrelCOMSetParam(handle, 9600, FLOW_NONE) == 0);
    FUZZ_CHECK(TavrelCOMAttachEvent(handle, 7, s->events[0]) == 0);
    FUZZ_CHECK(TavrelCOMAttachMsg(handle, s->targets[0], 0x400, 7) == 0);
    FUZZ_CHECK(TavrelCOMGetError(handle) == ERROR_INVALID_HANDLE);
    for (unsigned selector = INFO_RECEIVE_QUEUED; selector <= INFO_FLOW + 1; ++selector)
        FUZZ_CHECK(TavrelCOMGetInfo(handle, selector) == 0);
    FUZZ_CHECK(TavrelCOMDiscardInput(handle) == 0);
    TavrelCOMAbort(handle);
    TavrelCOMClose(handle);
}

void CheckStranger(Session *s) {
    static int notAPort;
    CheckNotAPort(s, &notAPort);
}

void CheckStale(Session *s, uint8_t which) {
    if (s->stale.empty())
        return;
    CheckNotAPort(s, s->stale[which % s->stale.size()]);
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

// Ends a port's output; numbered, so that no earlier byte can pass for it.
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
void SettlePort(Session *s, Port *p) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SETTLE_MS);
    const char release = char(XON);
    const std::string mark = TransmitMark(++s->marks);
    bool released = false, markQueued = false, markSent = false;
    // The far end's writes may wait for room that only the host's reads make,
    // so every step is retried in one loop with the reads.
    for (;;) {
        if (!released)
            released = write(p->pty.master, &release, 1) == 1;
        if (!markQueued && TavrelCOMWriteBinary(p->handle, mark.data(), unsigned(mark.size()))) {
            p->transmitted.accepted += mark;
            markQueued = true;
        }
        if (released && !markSent && write(p->pty.master, &RECEIVE_MARK, 1) == 1) {
            p->received.sent += RECEIVE_MARK;
            markSent = true;
        }
        FarEndRead(p);
        while (HostBlockRead(p, QUEUE_CAPACITY) > 0) {
        }
        bool heard = released && markQueued && Record(p)->transmitQueue->count.load() == 0 &&
                     EndsWith(p->transmitted.heard, mark);
        if (heard && markSent && LedgerAtEnd(p->received))
            break;
        if (!Before(deadline)) {
            FUZZ_CHECK(TransmitConsistent(p->transmitted));
            FUZZ_CHECK(!"a direction never completed");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FUZZ_CHECK(TransmitConsistent(p->transmitted));
    CheckError(TavrelCOMGetError(p->handle));
    TavrelCOMAttachEvent(p->handle, 7, nullptr);
    TavrelCOMAttachMsg(p->handle, nullptr, 0, 0);
}

void Settle(Session *s) {
    for (Port &p : s->ports)
        SettlePort(s, &p);
    CheckMessages(s);
}

// Both directions accounted for first, so that the new port starts clean: the
// close loses what is still queued, and nothing old may be left in the tty.
void Reopen(Session *s, Port *p) {
    SettlePort(s, p);
    TavrelCOMClose(p->handle);
    s->stale.push_back(p->handle);
    if (s->stale.size() > STALE_KEPT)
        s->stale.erase(s->stale.begin());
    tcflush(p->pty.slave, TCIOFLUSH);
    TransmitLedger old = p->transmitted;
    FarEndRead(p);
    FUZZ_CHECK(p->transmitted.heard == old.heard); // nothing after the mark, not even an ESC
    OpenPortOf(p);
    for (void *handle : s->stale)
        FUZZ_CHECK(handle != p->handle);
}

// A second host thread takes blocks while this one does: between them they
// take the next bytes of the stream, each block a run of it.
void TwoReaders(Port *p, uint32_t mine, uint32_t theirs, unsigned rounds) {
    std::vector<std::string> pieces[2];
    auto reader = [p, rounds](uint32_t capacity, std::vector<std::string> *got) {
        std::unique_ptr<unsigned char[]> out(new unsigned char[capacity + 1]);
        for (unsigned i = 0; i < rounds; ++i) {
            unsigned int n = TavrelCOMReadBinary(p->handle, out.get(), capacity);
            FUZZ_CHECK(n <= capacity);
            if (n != 0)
                got->emplace_back(reinterpret_cast<char *>(out.get()), n);
        }
    };
    std::thread second(reader, theirs, &pieces[1]);
    reader(mine, &pieces[0]);
    second.join();
    std::vector<std::string> all = pieces[0];
    all.insert(all.end(), pieces[1].begin(), pieces[1].end());
    FUZZ_CHECK(LedgerSplitRead(&p->received, all));
    FUZZ_CHECK(Record(p)->receiveQueue->count.load() <= QUEUE_CAPACITY);
}

void RunOperation(Session *s, FuzzInput *in) {
    Port *p = s->port;
    switch (TakeByte(in) % 18) {
    case 0: {
        size_t n = TakeU16(in) % (QUEUE_CAPACITY + 200);
        const uint8_t *bytes = nullptr;
        size_t given = TakeBytes(in, n, &bytes);
        std::string text = std::string(reinterpret_cast<const char *>(bytes), given) +
                           Pattern(uint8_t(given), n - given);
        text.resize(strlen(text.c_str()));
        HostWrite(p, text, true);
        break;
    }
    case 1: {
        size_t n = TakeU16(in) % (QUEUE_CAPACITY + 200);
        HostWrite(p, Pattern(TakeByte(in), n), false);
        break;
    }
    case 2:
        HostLineRead(p, TakeCapacity(in));
        break;
    case 3:
        HostBlockRead(p, TakeCapacity(in));
        break;
    case 4:
        HostAbort(p);
        break;
    case 5: {
        uint8_t selector = TakeByte(in);
        uint8_t slot = TakeByte(in) % 3;
        FUZZ_CHECK(
            TavrelCOMAttachEvent(p->handle, selector, slot < 2 ? s->events[slot] : nullptr) == 1);
        break;
    }
    case 6: {
        uint8_t slot = TakeByte(in) % 3;
        unsigned message = 0x400 + TakeByte(in);
        FUZZ_CHECK(TavrelCOMAttachMsg(p->handle, slot < 2 ? s->targets[slot] : nullptr, message,
                                      TakeByte(in)) == 1);
        break;
    }
    case 7:
        CheckError(TavrelCOMGetError(p->handle));
        break;
    case 8: {
        const uint8_t *bytes = nullptr;
        size_t n = TakeBytes(in, TakeByte(in), &bytes);
        FarEndSend(p, std::string(reinterpret_cast<const char *>(bytes), n));
        break;
    }
    case 9: {
        size_t n = TakeU16(in) % 8192;
        FarEndSend(p, Pattern(TakeByte(in), n));
        break;
    }
    case 10:
        FarEndRead(p);
        break;
    case 11:
        FarEndSend(p, std::string(1, char(TakeByte(in) & 1 ? XON : XOFF)));
        break;
    case 12:
        CheckStranger(s);
        break;
    case 14:
        s->port = &s->ports[(p - s->ports + 1) % PORT_COUNT];
        break;
    case 15:
        Reopen(s, p);
        break;
    case 16:
        CheckStale(s, TakeByte(in));
        break;
    case 17: {
        uint32_t mine = TakeCapacity(in), theirs = TakeCapacity(in);
        TwoReaders(p, mine, theirs, 1 + TakeByte(in) % 64);
        break;
    }
    default:
        std::this_thread::sleep_for(std::chrono::milliseconds(TakeByte(in) & 7));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Session *session = OpenSession();
    for (Port &p : session->ports) {
        ResetReceiveLedger(&p.received);
        ResetTransmitLedger(&p.transmitted);
    }
    session->port = &session->ports[0];
    FuzzInput in{data, size, 0};
    while (InputLeft(in))
        RunOperation(session, &in);
    Settle(session);
    return 0;
}
