// The line and block reads over arbitrary receive-queue contents and
// capacities, on a port record without workers; the target plays the
// receive worker.
//
// Input: a list of operations, each an opcode byte and its arguments:
//   0 n16 bytes...    bytes arrive (at most the free space)
//   1 c16 arm         TavrelCOMRead with capacity c
//   2 c16 arm         TavrelCOMReadBinary with capacity c
//   3 n16 bytes... k  bytes are being read in by the worker while the host
//                     reads (1 or 2 by k, with its own c16 arm), then land
// "arm" sets the receive latch before the read. Every read gets a heap buffer
// exactly capacity bytes long.
//
// Each read is checked against what the queue held before it (only a prefix
// went, and it was line ends around the delivered text), against a model of
// the documented line rules, and against the running balance: bytes received
// minus line ends swallowed equals bytes taken plus bytes queued.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "engine/transfer_queue.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "line_model.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

struct Balance {
    uint64_t received;
    uint64_t swallowed;
    uint64_t takenByLines;
    uint64_t takenByBlocks;
};

struct LineOutcome {
    int result;
    std::string text;
    size_t consumed;
};

// The documented line rules over the model queue: leading line ends go; a
// line whose text fits capacity - 1 goes with its line ends; otherwise a
// piece of capacity - 1 bytes once that many are queued, or the whole queue
// once it is full.
LineOutcome ModelLineRead(const std::string &queue, uint32_t capacity) {
    size_t lead = LineEndRun(queue, 0);
    std::string rest = queue.substr(lead);
    size_t end = rest.find_first_of("\r\n");
    if (end != std::string::npos && end <= capacity - 1)
        return {1, rest.substr(0, end), lead + end + LineEndRun(rest, end)};
    if (rest.size() >= capacity)
        return {1, rest.substr(0, capacity - 1), lead + capacity - 1};
    if (rest.size() == QUEUE_CAPACITY)
        return {1, rest, QUEUE_CAPACITY};
    return {0, "", lead};
}

// A buffer of exactly capacity bytes; for capacity 0 a real, empty allocation.
std::unique_ptr<char[]> ExactBuffer(uint32_t capacity) {
    return std::unique_ptr<char[]>(new char[capacity]);
}

void CheckUntouchedCalls(PortInstance *port, const std::string &before, uint32_t notified) {
    std::unique_ptr<char[]> empty = ExactBuffer(0);
    FUZZ_CHECK(TavrelCOMRead(port->handle, empty.get(), 0) == 0);
    FUZZ_CHECK(TavrelCOMRead(port->handle, nullptr, 10) == 0);
    FUZZ_CHECK(TavrelCOMReadBinary(port->handle, empty.get(), 0) == 0);
    FUZZ_CHECK(TavrelCOMReadBinary(port->handle, nullptr, 10) == 0);
    FUZZ_CHECK(ReceiveQueueText(port) == before);
    FUZZ_CHECK(port->receiveNotified.load() == notified);
}

void LineRead(PortInstance *port, std::string *model, Balance *balance, uint32_t capacity,
              bool arm) {
    port->receiveNotified.store(arm ? 1 : 0);
    std::string before = ReceiveQueueText(port);
    FUZZ_CHECK(before == *model);
    if (capacity == 0) {
        CheckUntouchedCalls(port, before, arm ? 1 : 0);
        return;
    }
    std::unique_ptr<char[]> out = ExactBuffer(capacity);
    int result = TavrelCOMRead(port->handle, out.get(), capacity);
    std::string after = ReceiveQueueText(port);
    FUZZ_CHECK(result == 0 || result == 1);
    FUZZ_CHECK(after.size() <= before.size());
    FUZZ_CHECK(memchr(out.get(), '\0', capacity) != nullptr);

    // What went is a prefix: line ends, the text, line ends.
    size_t removed = before.size() - after.size();
    FUZZ_CHECK(before.compare(removed, std::string::npos, after) == 0);
    std::string gone = before.substr(0, removed);
    size_t lead = LineEndRun(gone, 0);
    size_t trail = 0;
    while (trail < gone.size() - lead && ModelLineEnd(gone[gone.size() - 1 - trail]))
        ++trail;
    std::string text = gone.substr(lead, gone.size() - lead - trail);
    FUZZ_CHECK(text.find_first_of("\r\n") == std::string::npos);
    if (result == 1) {
        FUZZ_CHECK(text.size() < capacity);
        FUZZ_CHECK(memcmp(out.get(), text.data(), text.size()) == 0);
        FUZZ_CHECK(out[text.size()] == '\0');
        FUZZ_CHECK(port->receiveNotified.load() == (arm ? 1u : 0u));
    } else {
        FUZZ_CHECK(out[0] == '\0');
        FUZZ_CHECK(text.empty() && trail == 0);
        FUZZ_CHECK(port->receiveNotified.load() == 0);
    }
    balance->swallowed += lead + trail;
    balance->takenByLines += text.size();

    LineOutcome expected = ModelLineRead(*model, capacity);
    FUZZ_CHECK(result == expected.result);
    FUZZ_CHECK(text == expected.text);
    model->erase(0, expected.consumed);
    FUZZ_CHECK(after == *model);
}

void BlockRead(PortInstance *port, std::string *model, Balance *balance, uint32_t capacity,
               bool arm) {
    port->receiveNotified.store(arm ? 1 : 0);
    std::string before = ReceiveQueueText(port);
    FUZZ_CHECK(before == *model);
    if (capacity == 0) {
        CheckUntouchedCalls(port, before, arm ? 1 : 0);
        return;
    }
    std::unique_ptr<char[]> out = ExactBuffer(capacity);
    unsigned int got = TavrelCOMReadBinary(port->handle, out.get(), capacity);
    size_t wanted = before.size() < capacity ? before.size() : capacity;
    FUZZ_CHECK(got == wanted);
    FUZZ_CHECK(memcmp(out.get(), before.data(), got) == 0);
    model->erase(0, got);
    FUZZ_CHECK(ReceiveQueueText(port) == *model);
    if (got > 0)
        FUZZ_CHECK(port->receiveNotified.load() == (model->empty() ? 0u : arm ? 1u : 0u));
    balance->takenByBlocks += got;
}

// The receive worker's half: bytes put into the free area at old.
std::string ReadIn(PortInstance *port, FuzzInput *in, uint32_t *old) {
    TransferQueue *queue = port->receiveQueue;
    *old = queue->count.load();
    uint32_t free = QUEUE_CAPACITY - *old;
    const uint8_t *bytes = nullptr;
    size_t n = TakeBytes(in, TakeU16(in) % (free + 1), &bytes);
    memcpy(queue->data + *old, bytes, n);
    return std::string(reinterpret_cast<const char *>(bytes), n);
}

void HostRead(PortInstance *port, FuzzInput *in, std::string *model, Balance *balance,
              uint8_t which) {
    uint32_t capacity = TakeCapacity(in);
    bool arm = TakeByte(in) & 1;
    if (which == 1)
        LineRead(port, model, balance, capacity, arm);
    else
        BlockRead(port, model, balance, capacity, arm);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size, 0};
    PortInstance *port = MakeBarePort();
    std::string model;
    Balance balance{0, 0, 0, 0};
    while (InputLeft(in)) {
        uint8_t op = TakeByte(&in) % 4;
        if (op == 0 || op == 3) {
            uint32_t old = 0;
            std::string arrived = ReadIn(port, &in, &old);
            if (op == 3)
                HostRead(port, &in, &model, &balance, uint8_t(1 + (TakeByte(&in) & 1)));
            AppendReceived(port, old, uint32_t(arrived.size()));
            model += arrived;
            balance.received += arrived.size();
            FUZZ_CHECK(ReceiveQueueText(port) == model);
        } else {
            HostRead(port, &in, &model, &balance, op);
        }
        uint32_t count = port->receiveQueue->count.load();
        FUZZ_CHECK(count <= QUEUE_CAPACITY);
        FUZZ_CHECK(balance.received - balance.swallowed ==
                   balance.takenByLines + balance.takenByBlocks + count);
    }
    FreeBarePort(port);
    return 0;
}
