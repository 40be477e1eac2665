// Network ports that cannot be opened, and the reason each leaves: names
// refused untouched, nobody listening, a host that does not resolve, and
// servers that misbehave in the negotiation, played by the test itself.
#include "TavrelCOM.h"
#include "case_name.h"
#include "loopback_listener.h"
#include "ser2net_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

struct NameCase {
    const char *name;
    std::string device;
};

// The two numeric cases sit just outside 1 to 65535: 0 below it, and 65536 above it, which would
// turn into 0 if cut to 16 bits. The others break the form of the name.
const NameCase BAD_NAMES[] = {
    {"NoHostNoPort", "rfc2217://"},
    {"NoPort", "rfc2217://localhost"},
    {"EmptyPort", "tcp://localhost:"},
    {"NoHost", "tcp://:4000"},
    {"PortZero", "tcp://localhost:0"},
    {"PortTooLarge", "rfc2217://localhost:65536"},
    {"PortNotANumber", "tcp://localhost:40a0"},
    {"TwoColons", "tcp://a:b:4000"},
    {"UnclosedBracket", "tcp://[::1:4000"},
    {"PathAfterPort", "rfc2217://localhost:4000/x"},
};

class BadNetworkName : public testing::TestWithParam<NameCase> {};

TEST_P(BadNetworkName, RefusedAsABadName) {
    EXPECT_EQ(TavrelCOMOpenDevice(GetParam().device.c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_BAD_NAME);
}

INSTANTIATE_TEST_SUITE_P(Net, BadNetworkName, testing::ValuesIn(BAD_NAMES), CaseName<NameCase>);

TEST(NetOpenFailure, NobodyListening) {
    for (const char *scheme : {"rfc2217://127.0.0.1:", "tcp://127.0.0.1:", "tcp://[::1]:"}) {
        std::string name = scheme + std::to_string(FreeLoopbackPort());
        EXPECT_EQ(TavrelCOMOpenDevice(name.c_str(), nullptr, nullptr), nullptr) << name;
        unsigned error = TavrelCOMOpenError();
        // ::1 may be missing altogether where IPv6 is off.
        bool refused =
            error == OPEN_ERROR_REFUSED || (name.find("::1") != std::string::npos &&
                                            (error == OPEN_ERROR_NET_UNREACHABLE || error == 99u));
        EXPECT_TRUE(refused) << name << " gave " << error;
    }
}

// .invalid never resolves; without a resolver the lookup may run out instead.
TEST(NetOpenFailure, HostThatDoesNotResolve) {
    EXPECT_EQ(TavrelCOMOpenDevice("rfc2217://no-such-host.invalid:4001", nullptr, nullptr),
              nullptr);
    unsigned error = TavrelCOMOpenError();
    EXPECT_TRUE(error == OPEN_ERROR_NO_HOST || error == OPEN_ERROR_LOOKUP_TIMEOUT) << error;
}

// A loopback listener that plays one connection's server side.
struct FakeServer {
    int listener = -1;
    unsigned port = 0;
    // Must be joined before the struct goes, as destroying a joinable std::thread ends the whole
    // program.
    std::thread thread;
};

enum class Behaviour { Silent, TextThenClose, CloseAtOnce, RefuseOption, GreetThenSilent };

// Leaves the connection open on return; the calling thread closes it. The two closing behaviours
// return at once, so the client sees the end right after the text or after nothing, while the
// other three stay in the loop below.
void Play(int connection, Behaviour behaviour) {
    const unsigned char refuse[] = {255, 254, 44};                          // DONT COM-PORT-OPTION
    // WILL and DO for option 3, then DO for 44, the option that refuse turns down with DONT.
    const unsigned char greet[] = {255, 251, 3, 255, 253, 3, 255, 253, 44}; // then no replies
    const char text[] = "Port already in use\r\n";
    switch (behaviour) {
    case Behaviour::TextThenClose:
        // The - 1 keeps the string's closing zero off the wire. MSG_NOSIGNAL turns a client
        // already gone into a failed check instead of a SIGPIPE that kills the test program.
        EXPECT_GT(send(connection, text, sizeof text - 1, MSG_NOSIGNAL), 0);
        return;
    case Behaviour::CloseAtOnce:
        return;
    case Behaviour::RefuseOption:
        EXPECT_GT(send(connection, refuse, sizeof refuse, MSG_NOSIGNAL), 0);
        break;
    case Behaviour::GreetThenSilent:
        EXPECT_GT(send(connection, greet, sizeof greet, MSG_NOSIGNAL), 0);
        break;
    case Behaviour::Silent:
        break;
    }
    // Holds the connection until the client lets go.
    char discard[256];
    pollfd entry{connection, POLLIN, 0};
    // Input is read and dropped, never answered. The loop ends when recv gives 0 or an error, or
    // after 20 s without input; that limit starts afresh with each read.
    while (poll(&entry, 1, 20000) > 0 && recv(connection, discard, sizeof discard, 0) > 0) {
    }
}

// The socket already listens when this returns, so a client may connect before the thread reaches
// accept: the connection waits in the backlog.
bool StartFakeServer(FakeServer *server, Behaviour behaviour) {
    server->listener = ListenOnLoopback(&server->port);
    if (server->listener < 0)
        return false;
    // The thread gets its own copies of the descriptor and the behaviour, so it never touches the
    // FakeServer that the test goes on using.
    int listener = server->listener;
    server->thread = std::thread([listener, behaviour] {
        int connection = accept(listener, nullptr, nullptr);
        if (connection < 0)
            return;
        Play(connection, behaviour);
        close(connection);
    });
    return true;
}

void StopFakeServer(FakeServer *server) {
    shutdown(server->listener, SHUT_RDWR); // ends an accept still waiting
    if (server->thread.joinable())
        server->thread.join();
    // Closed only after the join: earlier, the descriptor's number could be given to another
    // socket while the thread still used it.
    close(server->listener);
}

struct ServerCase {
    const char *name;
    Behaviour behaviour;
    const char *scheme;
    unsigned error; // OPEN_ERROR_NONE: the open succeeds
};

// SaysWhyAndCloses and ClosesWithoutAWord differ only in the text sent before the close, and that
// text makes the difference between BUSY and CLOSED.
const ServerCase SERVER_CASES[] = {
    {"NeverAnswers", Behaviour::Silent, "rfc2217://", OPEN_ERROR_NOT_RFC2217},
    {"AgreesButNeverReplies", Behaviour::GreetThenSilent, "rfc2217://", OPEN_ERROR_NOT_RFC2217},
    {"RefusesTheOption", Behaviour::RefuseOption, "rfc2217://", OPEN_ERROR_NOT_RFC2217},
    {"SaysWhyAndCloses", Behaviour::TextThenClose, "rfc2217://", OPEN_ERROR_BUSY},
    {"ClosesWithoutAWord", Behaviour::CloseAtOnce, "rfc2217://", OPEN_ERROR_CLOSED},
    // A raw port has no negotiation: a silent server is a quiet line.
    {"RawToASilentServer", Behaviour::Silent, "tcp://", OPEN_ERROR_NONE},
};

class MisbehavingServer : public testing::TestWithParam<ServerCase> {};

TEST_P(MisbehavingServer, OpenSaysWhy) {
    const ServerCase &c = GetParam();
    FakeServer server;
    ASSERT_TRUE(StartFakeServer(&server, c.behaviour));
    std::string name = c.scheme + std::string("127.0.0.1:") + std::to_string(server.port);
    void *handle = TavrelCOMOpenDevice(name.c_str(), nullptr, nullptr);
    // From here to StopFakeServer the checks are EXPECT, not ASSERT: an early return would skip
    // the join.
    EXPECT_EQ(TavrelCOMOpenError(), c.error);
    EXPECT_EQ(handle != nullptr, c.error == OPEN_ERROR_NONE);
    if (handle != nullptr) {
        // Only the tcp row expects an open, and a raw port reports its rate as 0.
        EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_BAUD), 0u);
        // Has to come before StopFakeServer: Play holds the connection until the client leaves, so
        // with the handle still open the join could wait out the 20 s.
        TavrelCOMClose(handle);
    }
    StopFakeServer(&server);
}

INSTANTIATE_TEST_SUITE_P(Net, MisbehavingServer, testing::ValuesIn(SERVER_CASES),
                         CaseName<ServerCase>);

} // namespace
