// The stream a network port's server sends, through the telnet decoder.
//
// Input: a flag byte (bit 0: the rest is the stream itself, as a server
// that sends anything would; otherwise the rest describes a well-formed
// stream, item by item), then the bytes. Either way the stream is decoded in
// one read and again in reads whose sizes the flag byte picks; both must
// give the same data, answers and port state, never more data than bytes,
// and answers that are whole negotiations. A well-formed stream must give
// back exactly the data it was built from.
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "platform/posix/telnet.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

struct Built {
    Bytes stream;
    Bytes data;
};

void PutDoubled(Bytes *out, uint8_t byte) {
    out->push_back(byte);
    if (byte == posix::TELNET_IAC)
        out->push_back(byte);
}

// Items: a data run, a negotiation, a subnegotiation, or a two-byte command.
Built Build(FuzzInput *in) {
    Built built;
    while (InputLeft(*in)) {
        uint8_t tag = TakeByte(in);
        uint8_t length = TakeByte(in);
        const uint8_t *bytes = nullptr;
        switch (tag % 4) {
        case 0: {
            size_t n = TakeBytes(in, length, &bytes);
            for (size_t i = 0; i < n; ++i) {
                PutDoubled(&built.stream, bytes[i]);
                built.data.push_back(bytes[i]);
            }
            break;
        }
        case 1:
            built.stream.push_back(posix::TELNET_IAC);
            built.stream.push_back(uint8_t(posix::TELNET_WILL + length % 4));
            built.stream.push_back(TakeByte(in));
            break;
        case 2: {
            built.stream.push_back(posix::TELNET_IAC);
            built.stream.push_back(posix::TELNET_SB);
            built.stream.push_back(length % 2 ? posix::OPTION_COM_PORT : TakeByte(in));
            size_t n = TakeBytes(in, length / 2, &bytes);
            for (size_t i = 0; i < n; ++i)
                PutDoubled(&built.stream, bytes[i]);
            built.stream.push_back(posix::TELNET_IAC);
            built.stream.push_back(posix::TELNET_SE);
            break;
        }
        default:
            // NOP to GA: commands without an option.
            built.stream.push_back(posix::TELNET_IAC);
            built.stream.push_back(uint8_t(241 + length % 9));
            break;
        }
    }
    return built;
}

struct Result {
    Bytes data;
    std::string answers;
};

Result Decode(posix::TelnetDecoder *decoder, const Bytes &stream, size_t readSize) {
    Result result;
    for (size_t at = 0; at < stream.size(); at += readSize) {
        size_t n = stream.size() - at < readSize ? stream.size() - at : readSize;
        // Exactly as large as the read, so a write past it is caught.
        std::vector<uint8_t> chunk(stream.begin() + long(at), stream.begin() + long(at + n));
        std::vector<uint8_t> data(n);
        size_t got =
            posix::DecodeFromServer(decoder, chunk.data(), n, data.data(), &result.answers);
        FUZZ_CHECK(got <= n);
        result.data.insert(result.data.end(), data.begin(), data.begin() + long(got));
    }
    return result;
}

bool SamePort(const posix::ComPortState &a, const posix::ComPortState &b) {
    return a.agreed == b.agreed && a.refused == b.refused && a.suspended == b.suspended &&
           a.answered == b.answered && a.lineState == b.lineState && a.modemState == b.modemState &&
           memcmp(a.replies, b.replies, sizeof a.replies) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size, 0};
    uint8_t flags = TakeByte(&in);
    size_t readSize = 1 + (flags >> 1) % 64;
    Built built;
    bool raw = (flags & 1) != 0;
    if (raw)
        built.stream.assign(data + in.at, data + size);
    else
        built = Build(&in);

    posix::TelnetDecoder whole;
    Result once = Decode(&whole, built.stream, built.stream.size() + 1);
    posix::TelnetDecoder split;
    Result pieces = Decode(&split, built.stream, readSize);
    FUZZ_CHECK(once.data == pieces.data);
    FUZZ_CHECK(once.answers == pieces.answers);
    FUZZ_CHECK(SamePort(whole.port, split.port));
    FUZZ_CHECK(once.answers.size() % 3 == 0);
    for (size_t i = 0; i < once.answers.size(); i += 3) {
        FUZZ_CHECK(uint8_t(once.answers[i]) == posix::TELNET_IAC);
        uint8_t verb = uint8_t(once.answers[i + 1]);
        FUZZ_CHECK(verb >= posix::TELNET_WILL && verb <= posix::TELNET_DONT);
    }
    if (!raw)
        FUZZ_CHECK(once.data == built.data);
    return 0;
}
