// rfc2217:// against a server the test plays, to see on the wire what the
// library sends and to send what ser2net never does: FLOWCONTROL-SUSPEND,
// commands in the middle of data, a rate answered differently.
#include "TavrelCOM.h"
#include "clock.h"
#include "loopback_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const unsigned BOUND_MS = 10000;
const unsigned QUIET_MS = 300;
const unsigned char IAC = 255, SB = 250, SE = 240, DO = 253, WILL = 251, DONT = 254, COM = 44;

// A com port message as the client sent it.
struct Message {
    unsigned char command;
    std::vector<unsigned char> value;
};

// Accepts one client, agrees the com port option, answers every com port
// command with its value (a rate in refusedRates with the rate in force
// instead), and keeps the client's data, messages and negotiations apart.
struct MirrorServer {
    int listener = -1;
    std::atomic<int> connection{-1}; // set by the serving thread
    unsigned port = 0;
    std::vector<uint32_t> refusedRates;
    bool answerSettings = true; // false: only the read-back of the rate is answered
    uint32_t rate = 9600;
    std::thread thread;
    std::mutex lock;
    std::condition_variable grown;
    std::string data;              // guarded by lock
    std::vector<Message> messages; // guarded by lock
    std::string negotiations;      // guarded by lock: verb and option pairs
    bool stop = false;             // guarded by lock
};

void Send(MirrorServer *server, const std::string &bytes) {
    ASSERT_EQ(send(server->connection, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              ssize_t(bytes.size()));
}

std::string Sub(std::initializer_list<unsigned char> body) {
    std::string out{char(IAC), char(SB), char(COM)};
    for (unsigned char b : body) {
        out.push_back(char(b));
        if (b == IAC)
            out.push_back(char(IAC));
    }
    out.push_back(char(IAC));
    out.push_back(char(SE));
    return out;
}

uint32_t ValueOf(const std::vector<unsigned char> &value) {
    uint32_t v = 0;
    for (unsigned char b : value)
        v = (v << 8) | b;
    return v;
}

void Answer(MirrorServer *server, const Message &message) {
    std::vector<unsigned char> value = message.value;
    if (!server->answerSettings && !(message.command == 1 && ValueOf(value) == 0))
        return;
    if (message.command == 1 && value.size() == 4) {
        uint32_t asked = ValueOf(value);
        bool refused = false;
        for (uint32_t r : server->refusedRates)
            refused = refused || r == asked;
        if (asked != 0 && !refused)
            server->rate = asked;
        uint32_t r = server->rate;
        value = {(unsigned char)(r >> 24), (unsigned char)(r >> 16), (unsigned char)(r >> 8),
                 (unsigned char)r};
    }
    std::string reply{char(IAC), char(SB), char(COM), char(message.command + 100)};
    for (unsigned char b : value) {
        reply.push_back(char(b));
        if (b == IAC)
            reply.push_back(char(IAC));
    }
    reply += std::string{char(IAC), char(SE)};
    send(server->connection, reply.data(), reply.size(), MSG_NOSIGNAL);
}

// The client's stream, parsed as it comes (a message may span reads).
struct ClientParse {
    enum { Data, Command, Option, SubOption, SubData, SubIac } state = Data;
    unsigned char verb = 0;
    Message message;
    bool inMessage = false;
};

void Take(MirrorServer *server, ClientParse *p, unsigned char b) {
    std::lock_guard<std::mutex> guard(server->lock);
    switch (p->state) {
    case ClientParse::Data:
        if (b == IAC)
            p->state = ClientParse::Command;
        else
            server->data.push_back(char(b));
        break;
    case ClientParse::Command:
        if (b == IAC) {
            server->data.push_back(char(b));
            p->state = ClientParse::Data;
        } else if (b == SB) {
            p->state = ClientParse::SubOption;
        } else if (b >= WILL && b <= DONT) {
            p->verb = b;
            p->state = ClientParse::Option;
        } else {
            p->state = ClientParse::Data;
        }
        break;
    case ClientParse::Option:
        server->negotiations.push_back(char(p->verb));
        server->negotiations.push_back(char(b));
        p->state = ClientParse::Data;
        break;
    case ClientParse::SubOption:
        p->message = Message{};
        p->inMessage = false;
        p->state = ClientParse::SubData;
        break;
    case ClientParse::SubData:
        if (b == IAC) {
            p->state = ClientParse::SubIac;
        } else if (!p->inMessage) {
            p->message.command = b;
            p->inMessage = true;
        } else {
            p->message.value.push_back(b);
        }
        break;
    case ClientParse::SubIac:
        if (b == IAC) {
            p->message.value.push_back(b);
            p->state = ClientParse::SubData;
        } else {
            server->messages.push_back(p->message);
            Answer(server, p->message);
            p->state = ClientParse::Data;
        }
        break;
    }
    server->grown.notify_all();
}

void Serve(MirrorServer *server) {
    ClientParse parse;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(server->lock);
            if (server->stop)
                return;
        }
        pollfd entry{server->connection, POLLIN, 0};
        if (poll(&entry, 1, 50) <= 0)
            continue;
        unsigned char buffer[4096];
        ssize_t n = recv(server->connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            Take(server, &parse, buffer[i]);
    }
}

bool StartMirror(MirrorServer *server) {
    server->listener = ListenOnLoopback(&server->port);
    if (server->listener < 0)
        return false;
    server->thread = std::thread([server] {
        server->connection = accept(server->listener, nullptr, nullptr);
        if (server->connection < 0)
            return;
        const unsigned char agree[] = {IAC, DO, COM};
        send(server->connection, agree, sizeof agree, MSG_NOSIGNAL);
        Serve(server);
    });
    return true;
}

void StopMirror(MirrorServer *server) {
    {
        std::lock_guard<std::mutex> guard(server->lock);
        server->stop = true;
    }
    shutdown(server->listener, SHUT_RDWR);
    if (server->thread.joinable())
        server->thread.join();
    if (server->connection >= 0)
        close(server->connection);
    close(server->listener);
}

// Waits until the client's data holds wanted.
bool DataArrived(MirrorServer *server, const std::string &wanted, unsigned timeoutMs) {
    std::unique_lock<std::mutex> guard(server->lock);
    return server->grown.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [&] { return server->data.find(wanted) != std::string::npos; });
}

bool ReadLine(void *handle, std::string *line) {
    char buffer[256];
    bool got =
        WaitUntil([&] { return TavrelCOMRead(handle, buffer, sizeof buffer) == 1; }, BOUND_MS);
    *line = got ? buffer : "";
    return got;
}

class TelnetServer : public testing::Test {
  protected:
    void Open() {
        ASSERT_TRUE(StartMirror(&server));
        std::string name = "rfc2217://127.0.0.1:" + std::to_string(server.port);
        handle = TavrelCOMOpenDevice(name.c_str(), nullptr, nullptr);
        ASSERT_NE(handle, nullptr) << TavrelCOMOpenError();
    }
    void TearDown() override {
        if (handle != nullptr)
            TavrelCOMClose(handle);
        StopMirror(&server);
    }
    MirrorServer server;
    void *handle = nullptr;
};

// The open reads the rate back, then sends the whole line; never DTR or RTS.
TEST_F(TelnetServer, OpenSendsTheLineSettings) {
    Open();
    std::lock_guard<std::mutex> guard(server.lock);
    std::vector<std::pair<unsigned, uint32_t>> seen;
    for (const Message &m : server.messages)
        seen.push_back({m.command, ValueOf(m.value)});
    std::vector<std::pair<unsigned, uint32_t>> expected = {{1, 0}, {1, 9600}, {2, 8},
                                                           {3, 1}, {4, 1},    {5, 2}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(server.negotiations.substr(0, 2), (std::string{char(WILL), char(COM)}));
}

// A server that negotiates but never answers the settings: the open fails
// within its bound instead of waiting for it.
TEST_F(TelnetServer, SettingsNeverAnsweredFailTheOpen) {
    server.answerSettings = false;
    ASSERT_TRUE(StartMirror(&server));
    std::string name = "rfc2217://127.0.0.1:" + std::to_string(server.port);
    EXPECT_EQ(TavrelCOMOpenDevice(name.c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), 21u); // ERROR_NOT_READY: the line was not set
}

TEST_F(TelnetServer, RateAnsweredDifferentlyIsRefused) {
    server.refusedRates = {115200};
    Open();
    EXPECT_EQ(TavrelCOMSetParam(handle, 115200, FLOW_NONE), 0);
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_BAUD), 9600u);
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_FLOW), FLOW_XONXOFF); // put back as it was
    EXPECT_EQ(TavrelCOMSetParam(handle, 19200, FLOW_RTSCTS), 1);
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_BAUD), 19200u);
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_FLOW), FLOW_RTSCTS);
}

// Commands between data bytes are taken out; a doubled 0xFF is one data byte;
// an unknown option offered mid-stream is refused.
TEST_F(TelnetServer, CommandsMidStreamNeverReachTheQueue) {
    Open();
    std::string stream = "AB" + Sub({106, 0x60}) + "C" + std::string{char(IAC), char(241)} + "D" +
                         std::string{char(IAC), char(WILL), char(31)} +
                         std::string{char(IAC), char(IAC)} + Sub({107, 0xB0}) + "\r";
    Send(&server, stream);
    std::string got;
    char buffer[64];
    EXPECT_TRUE(WaitUntil(
        [&] {
            unsigned n = TavrelCOMReadBinary(handle, buffer, sizeof buffer);
            got.append(buffer, n);
            return got.size() >= 6;
        },
        BOUND_MS));
    EXPECT_EQ(got, std::string("ABCD\xFF\r"));
    std::unique_lock<std::mutex> guard(server.lock);
    std::string refusal{char(DONT), char(31)};
    EXPECT_TRUE(server.grown.wait_for(guard, std::chrono::milliseconds(BOUND_MS), [&] {
        return server.negotiations.find(refusal) != std::string::npos;
    }));
}

// FLOWCONTROL-SUSPEND holds the output until RESUME, and nothing is lost.
TEST_F(TelnetServer, SuspendHoldsOutputUntilResume) {
    Open();
    Send(&server, Sub({108}) + "S\r"); // the line after it shows it has been read
    std::string line;
    ASSERT_TRUE(ReadLine(handle, &line));
    EXPECT_EQ(line, "S");
    ASSERT_EQ(TavrelCOMWrite(handle, "HELD\r"), 1);
    EXPECT_FALSE(DataArrived(&server, "HELD", QUIET_MS)) << "sent while suspended";
    Send(&server, Sub({109}));
    EXPECT_TRUE(DataArrived(&server, "HELD\r", BOUND_MS));
}

// The abort's purge reaches the server before its ESC, which goes as data.
TEST_F(TelnetServer, AbortSendsPurgeThenEscape) {
    Open();
    TavrelCOMAbort(handle);
    ASSERT_TRUE(DataArrived(&server, "\x1b", BOUND_MS));
    std::lock_guard<std::mutex> guard(server.lock);
    ASSERT_FALSE(server.messages.empty());
    EXPECT_EQ(server.messages.back().command, 12);
    EXPECT_EQ(ValueOf(server.messages.back().value), 2u);
}

// Every byte value as data both ways, 0xFF doubled on the wire.
TEST_F(TelnetServer, EveryByteValueDoubledOnTheWire) {
    Open();
    ASSERT_EQ(TavrelCOMSetParam(handle, 9600, FLOW_NONE), 1);
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(char(i));
    ASSERT_EQ(TavrelCOMWriteBinary(handle, all.data(), unsigned(all.size())), 1);
    EXPECT_TRUE(DataArrived(&server, all, BOUND_MS));
    std::string wire;
    for (char c : all) {
        wire.push_back(c);
        if (c == char(IAC))
            wire.push_back(c);
    }
    Send(&server, wire);
    std::string got;
    char buffer[512];
    EXPECT_TRUE(WaitUntil(
        [&] {
            got.append(buffer, TavrelCOMReadBinary(handle, buffer, sizeof buffer));
            return got.size() >= all.size();
        },
        BOUND_MS));
    EXPECT_EQ(got, all);
}

} // namespace
