// The telnet stream of a network port on its own, from tables of byte
// streams: 0xFF doubled and undoubled wherever it falls, commands and
// subnegotiations split across reads, option negotiation with unknown options
// refused, and streams that break the rules.
#include "case_name.h"
#include "platform/posix/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using posix::ComPortState;
using posix::TelnetDecoder;

typedef std::vector<uint8_t> Bytes;

const uint8_t IAC = posix::TELNET_IAC;
const uint8_t SB = posix::TELNET_SB;
const uint8_t SE = posix::TELNET_SE;
const uint8_t WILL = posix::TELNET_WILL;
const uint8_t WONT = posix::TELNET_WONT;
const uint8_t DO = posix::TELNET_DO;
const uint8_t DONT = posix::TELNET_DONT;
const uint8_t COM = posix::OPTION_COM_PORT;

// What one or more reads produced, added up in read order, so that a split stream can be compared
// with a whole one.
struct Decoded {
    Bytes data;
    Bytes answers;
};

// Decodes the stream in reads that end at the given offsets (and at its end).
Decoded DecodeInReads(TelnetDecoder *decoder, const Bytes &stream,
                      const std::vector<size_t> &cuts) {
    Decoded out;
    size_t at = 0;
    // The stream's end is added as the last cut: cuts {3} on 10 bytes give reads of 3 and 7 bytes.
    // Cuts must rise and stay within the stream, because end - at is unsigned and would wrap. A
    // cut at 0 or at the end gives an empty read.
    std::vector<size_t> ends = cuts;
    ends.push_back(stream.size());
    for (size_t end : ends) {
        // The extra byte keeps the vector non-empty for an empty read, so data() points at real
        // storage. The size relies on decoding never giving more bytes than it was handed.
        Bytes data(end - at + 1);
        std::string answers;
        size_t n =
            posix::DecodeFromServer(decoder, stream.data() + at, end - at, data.data(), &answers);
        out.data.insert(out.data.end(), data.begin(), data.begin() + long(n));
        out.answers.insert(out.answers.end(), answers.begin(), answers.end());
        at = end;
    }
    return out;
}

// The caller owns the decoder, so it can look at the port state left after the stream.
Decoded DecodeWhole(TelnetDecoder *decoder, const Bytes &stream) {
    return DecodeInReads(decoder, stream, {});
}

Bytes Encode(const Bytes &data) {
    // The worst case is all 0xFF, where each byte becomes two. The returned length then trims the
    // buffer.
    Bytes out(data.size() * 2);
    out.resize(posix::EncodeToServer(data.data(), data.size(), out.data()));
    return out;
}

// A literal passed here ends at its first zero byte, so streams containing zeros are written as
// byte lists instead.
Bytes Text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes AllByteValues() {
    Bytes all;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int i = 0; i < 256; ++i)
        all.push_back(uint8_t(i));
    return all;
}

// The wire bytes serve twice: as what encoding must give, and as the input that must decode back
// to the data.
struct EncodeCase {
    const char *name;
    Bytes data;
    Bytes wire;
};

// Only 0xFF needs doubling. The bytes of the last case mean a command only after a 0xFF, so alone
// they pass unchanged in both directions.
const EncodeCase ENCODE_CASES[] = {
    {"Empty", {}, {}},
    {"PlainText", Text("MEAS?\r"), Text("MEAS?\r")},
    {"LoneIac", {0xFF}, {0xFF, 0xFF}},
    {"IacFirst", {0xFF, 'a'}, {0xFF, 0xFF, 'a'}},
    {"IacLast", {'a', 0xFF}, {'a', 0xFF, 0xFF}},
    {"IacRun", {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"CommandLikeBytes", {0xFA, 0xF0, 0xFB, 0x2C}, {0xFA, 0xF0, 0xFB, 0x2C}},
};

class EncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, DoublesEachIacAndNothingElse) {
    const EncodeCase &c = GetParam();
    EXPECT_EQ(Encode(c.data), c.wire);
    TelnetDecoder decoder;
    Decoded back = DecodeWhole(&decoder, c.wire);
    EXPECT_EQ(back.data, c.data);
    EXPECT_TRUE(back.answers.empty());
}

INSTANTIATE_TEST_SUITE_P(Telnet, EncodeTest, testing::ValuesIn(ENCODE_CASES), CaseName<EncodeCase>);

// Every byte value, encoded, read back in two reads cut at every offset: a
// cut between the two bytes of a doubled 0xFF included.
TEST(TelnetStream, EveryByteValueSurvivesACutAnywhere) {
    Bytes data = AllByteValues();
    Bytes wire = Encode(data);
    // 256 values and one more byte for the doubled 0xFF. That pair sits at offsets 255 and 256, so
    // the cut at 256 falls inside it.
    ASSERT_EQ(wire.size(), 257u);
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        // A fresh decoder for each cut, since it keeps state between reads and an earlier round
        // could hide a failure.
        TelnetDecoder decoder;
        Decoded back = DecodeInReads(&decoder, wire, {cut});
        EXPECT_EQ(back.data, data) << "cut at " << cut;
    }
}

// A run of 0xFF bytes in one-byte reads: every read ends inside a pair.
TEST(TelnetStream, IacPairsReadOneByteAtATime) {
    Bytes data(100, 0xFF);
    Bytes wire = Encode(data);
    std::vector<size_t> cuts;
    // The 200 wire bytes get cuts 1 to 199, and the stream's end makes the 200th read.
    for (size_t i = 1; i < wire.size(); ++i)
        cuts.push_back(i);
    TelnetDecoder decoder;
    EXPECT_EQ(DecodeInReads(&decoder, wire, cuts).data, data);
}

// Frames a COM-PORT subnegotiation whose first body byte is the command. The body is not doubled
// here, so a 0xFF in it has to be written as IAC, IAC by the caller.
Bytes Sub(std::initializer_list<uint8_t> body) {
    Bytes out{IAC, SB, COM};
    out.insert(out.end(), body);
    out.push_back(IAC);
    out.push_back(SE);
    return out;
}

// A reply from the server in the middle of data, cut at every offset.
TEST(TelnetStream, SubnegotiationSplitAcrossReads) {
    // The value is four bytes, high byte first: 0x25 * 256 + 0x80 = 9472 + 128 = 9600. The
    // server's 101 is the client's command 1 plus 100, and the decoder files the reply under the
    // client's number.
    Bytes reply = Sub({101, 0x00, 0x00, 0x25, 0x80}); // SET-BAUDRATE answered: 9600
    Bytes stream = Join({Text("AB"), reply, Text("CD")});
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        TelnetDecoder decoder;
        Decoded back = DecodeInReads(&decoder, stream, {cut});
        EXPECT_EQ(back.data, Text("ABCD")) << "cut at " << cut;
        EXPECT_EQ(decoder.port.replies[posix::COM_SET_BAUDRATE], 9600u) << "cut at " << cut;
        EXPECT_TRUE(decoder.port.answered & (1u << posix::COM_SET_BAUDRATE));
    }
}

struct StreamCase {
    const char *name;
    Bytes stream;
    Bytes data;    // what reaches the receive side
    Bytes answers; // what goes back to the server
};

// Answers go out only when an option changes or is refused. In the greeting, WILL 3 and DO 3 are
// agreed, WILL 1 is refused, and DONT 1 gets nothing because that option is already off. DO 0 and
// WILL 0 are agreed, and DO COM gets no answer as our own offer is sent separately. Repeating DO 0
// is silent too, which keeps two ends from answering each other forever. A negotiation inside an
// unfinished subnegotiation drops that subnegotiation but is still answered.
const StreamCase STREAM_CASES[] = {
    // ser2net's greeting: SGA both ways, WILL ECHO, DONT ECHO, BINARY both
    // ways, DO COM-PORT-OPTION.
    {"Ser2netGreeting",
     {IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 1, IAC, DONT, 1, IAC, DO, 0, IAC, WILL, 0, IAC, DO, COM},
     {},
     {IAC, DO, 3, IAC, WILL, 3, IAC, DONT, 1, IAC, WILL, 0, IAC, DO, 0}},
    {"UnknownDoRefused", {IAC, DO, 24}, {}, {IAC, WONT, 24}},
    {"UnknownWillRefused", {IAC, WILL, 31}, {}, {IAC, DONT, 31}},
    {"AgreedOptionAnsweredOnce", {IAC, DO, 0, IAC, DO, 0}, {}, {IAC, WILL, 0}},
    {"DontForWhatIsOffIsNotAnswered", {IAC, DONT, 24, IAC, WONT, 24}, {}, {}},
    {"AgreedOptionTurnedOff", {IAC, WILL, 0, IAC, WONT, 0}, {}, {IAC, DO, 0, IAC, DONT, 0}},
    {"ComPortOfferAnsweredWithoutReply", {IAC, DO, COM}, {}, {}},
    {"ServerOfferingComPortRefused", {IAC, WILL, COM}, {}, {IAC, DONT, COM}},
    {"NopAndGoAheadDropped", Join({Text("a"), {IAC, 241}, Text("b"), {IAC, 249}}), Text("ab"), {}},
    {"IacBeforeANonCommandDropsBoth", Join({Text("x"), {IAC, 'A'}, Text("y")}), Text("xy"), {}},
    {"ModemStateConsumed", Join({Text("1"), Sub({107, 0x30}), Text("2")}), Text("12"), {}},
    {"LineStateConsumed", Join({Sub({106, 0x60}), Text("z")}), Text("z"), {}},
    {"DoubledIacInsideSubnegotiation",
     Join({Sub({101, 0, 0, IAC, IAC, IAC, IAC}), Text("q")}),
     Text("q"),
     {}},
    {"SubnegotiationTooLongDropped",
     Join({{IAC, SB, COM, 101}, Bytes(200, 'k'), {IAC, SE}, Text("after")}),
     Text("after"),
     {}},
    {"SubnegotiationBrokenByANegotiation",
     Join({{IAC, SB, COM, 101, 0, 0}, {IAC, WILL, 31}, Text("r")}),
     Text("r"),
     {IAC, DONT, 31}},
    {"OtherOptionsSubnegotiationIgnored",
     Join({{IAC, SB, 24, 1, IAC, SE}, Text("t")}),
     Text("t"),
     {}},
    {"StrayEndOfSubnegotiationDropped", Join({{IAC, SE}, Text("s")}), Text("s"), {}},
};

class StreamTest : public testing::TestWithParam<StreamCase> {};

// Whole, then in one-byte reads: the same data and the same answers.
TEST_P(StreamTest, DataAndAnswers) {
    const StreamCase &c = GetParam();
    TelnetDecoder whole;
    Decoded once = DecodeWhole(&whole, c.stream);
    EXPECT_EQ(once.data, c.data);
    EXPECT_EQ(once.answers, c.answers);
    std::vector<size_t> cuts;
    for (size_t i = 1; i < c.stream.size(); ++i)
        cuts.push_back(i);
    // A second decoder is needed: the first already has its options agreed and would leave a
    // repeated request unanswered.
    TelnetDecoder split;
    Decoded bytewise = DecodeInReads(&split, c.stream, cuts);
    EXPECT_EQ(bytewise.data, c.data);
    EXPECT_EQ(bytewise.answers, c.answers);
}

INSTANTIATE_TEST_SUITE_P(Telnet, StreamTest, testing::ValuesIn(STREAM_CASES), CaseName<StreamCase>);

// The state expected after the whole stream. A baud of 0 means no rate was noted.
struct PortCase {
    const char *name;
    Bytes stream;
    bool agreed;
    bool refused;
    bool suspended;
    uint32_t answered; // bits of the replies noted
    uint32_t baud;
};

// Each bit is numbered by the client's command, the same number that indexes the replies.
const uint32_t BAUD_BIT = 1u << posix::COM_SET_BAUDRATE;
const uint32_t CONTROL_BIT = 1u << posix::COM_SET_CONTROL;
const uint32_t MODEM_BIT = 1u << posix::COM_NOTIFY_MODEMSTATE;

// 0x0001C200 is 65536 + 49664 = 115200. Four IAC bytes on the wire undouble to two, giving 0xFFFF.
// A reply of the wrong size changes nothing, and neither does a suspend that carries a value. A
// later refusal also clears the earlier agreement. Suspend and resume move only their own flag and
// set no answered bit.
const PortCase PORT_CASES[] = {
    {"Agreed", {IAC, DO, COM}, true, false, false, 0, 0},
    {"Refused", {IAC, DONT, COM}, false, true, false, 0, 0},
    {"AgreedThenRefused", {IAC, DO, COM, IAC, DONT, COM}, false, true, false, 0, 0},
    {"RateReadBack", Sub({101, 0x00, 0x01, 0xC2, 0x00}), false, false, false, BAUD_BIT, 115200},
    {"RateWithDoubledIac", Sub({101, 0x00, 0x00, IAC, IAC, IAC, IAC}), false, false, false,
     BAUD_BIT, 0xFFFF},
    {"RateOfWrongSizeIgnored", Sub({101, 0x25, 0x80}), false, false, false, 0, 0},
    {"FlowAnswered", Sub({105, 2}), false, false, false, CONTROL_BIT, 0},
    {"ModemStateNoted", Sub({107, 0xB0}), false, false, false, MODEM_BIT, 0},
    {"Suspended", Sub({108}), false, false, true, 0, 0},
    {"SuspendedThenResumed", Join({Sub({108}), Sub({109})}), false, false, false, 0, 0},
    {"SuspendWithAValueIgnored", Sub({108, 1}), false, false, false, 0, 0},
    {"ClientCommandFromServerIgnored", Sub({1, 0, 0, 0x25, 0x80}), false, false, false, 0, 0},
    {"UnknownServerCommandIgnored", Sub({150, 1}), false, false, false, 0, 0},
    {"EmptySubnegotiationIgnored", Sub({}), false, false, false, 0, 0},
};

class PortStateTest : public testing::TestWithParam<PortCase> {};

TEST_P(PortStateTest, WhatTheServerSaidIsNoted) {
    const PortCase &c = GetParam();
    TelnetDecoder decoder;
    Decoded out = DecodeWhole(&decoder, c.stream);
    // These streams hold no plain data, so any byte here would be a piece of a command that leaked
    // out.
    EXPECT_TRUE(out.data.empty());
    const ComPortState &port = decoder.port;
    EXPECT_EQ(port.agreed, c.agreed);
    EXPECT_EQ(port.refused, c.refused);
    EXPECT_EQ(port.suspended, c.suspended);
    EXPECT_EQ(port.answered, c.answered);
    EXPECT_EQ(port.replies[posix::COM_SET_BAUDRATE], c.baud);
}

INSTANTIATE_TEST_SUITE_P(Telnet, PortStateTest, testing::ValuesIn(PORT_CASES), CaseName<PortCase>);

struct MessageCase {
    const char *name;
    std::string message;
    Bytes wire;
};

// The builders return complete frames with the value already doubled. For the rate 0xFF the last
// value byte becomes IAC, IAC, and the closing IAC, SE follows, hence three IACs in a row.
const MessageCase MESSAGE_CASES[] = {
    {"Offer", posix::ComPortOffer(), {IAC, WILL, COM}},
    {"Rate9600", posix::ComPortBaud(9600), {IAC, SB, COM, 1, 0x00, 0x00, 0x25, 0x80, IAC, SE}},
    {"RateReadBack", posix::ComPortBaud(0), {IAC, SB, COM, 1, 0, 0, 0, 0, IAC, SE}},
    {"RateWithIacDoubled", posix::ComPortBaud(0xFF), {IAC, SB, COM, 1, 0, 0, 0, IAC, IAC, IAC, SE}},
    {"Flow",
     posix::ComPortByte(posix::COM_SET_CONTROL, posix::CONTROL_FLOW_XONXOFF),
     {IAC, SB, COM, 5, 2, IAC, SE}},
    {"Purge",
     posix::ComPortByte(posix::COM_PURGE_DATA, posix::PURGE_TRANSMIT),
     {IAC, SB, COM, 12, 2, IAC, SE}},
};

class MessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(MessageTest, BytesOnTheWire) {
    const MessageCase &c = GetParam();
    // Copying into unsigned bytes first keeps values above 127 from comparing as negative chars.
    EXPECT_EQ(Bytes(c.message.begin(), c.message.end()), c.wire);
}

INSTANTIATE_TEST_SUITE_P(Telnet, MessageTest, testing::ValuesIn(MESSAGE_CASES),
                         CaseName<MessageCase>);

// A server that sends garbage: no more data comes out than went in, reads
// cut anywhere give what one read gives, and every answer is a well-formed
// refusal or agreement, never an echo of the garbage.
TEST(TelnetStream, GarbageFromTheServer) {
    Bytes garbage;
    // The fixed seed makes the same garbage on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int i = 0; i < 4096; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after a short
        // period.
        uint8_t b = uint8_t(seed >> 16);
        // Every fifth byte is forced to IAC, 820 of the 4096, so commands turn up far more often
        // than chance alone would give.
        garbage.push_back(i % 5 == 0 ? IAC : b);
    }
    TelnetDecoder whole;
    Decoded once = DecodeWhole(&whole, garbage);
    EXPECT_LE(once.data.size(), garbage.size());
    std::vector<size_t> cuts;
    // Seven shares no factor with the five between forced IACs, so the cuts fall at every distance
    // from one, including right after it.
    for (size_t i = 7; i < garbage.size(); i += 7)
        cuts.push_back(i);
    TelnetDecoder split;
    Decoded pieces = DecodeInReads(&split, garbage, cuts);
    EXPECT_EQ(pieces.data, once.data);
    EXPECT_EQ(pieces.answers, once.answers);
    EXPECT_EQ(split.port.answered, whole.port.answered);
    // An answer is three bytes: IAC, verb and option. The loop steps by three and reads ahead, so
    // an uneven length has to stop the test here.
    ASSERT_EQ(once.answers.size() % 3, 0u);
    for (size_t i = 0; i < once.answers.size(); i += 3) {
        EXPECT_EQ(once.answers[i], IAC);
        // WILL, WONT, DO and DONT are consecutive telnet codes, 251 to 254, so the two bounds
        // admit just these four.
        EXPECT_GE(once.answers[i + 1], WILL);
        EXPECT_LE(once.answers[i + 1], DONT);
    }
}

} // namespace
