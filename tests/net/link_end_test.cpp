// The network link between the device and the server at its edges: writes
// after the server has gone, a close right after a completed write, and the
// server's answers to new settings queued behind input the host has not read.
#include "loopback_listener.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const unsigned BOUND_MS = 10000;

HANDLE OpenNetDevice(const std::string &name) {
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

// One write, waited for to its end; *error is 0 when it succeeded.
DWORD WriteAll(HANDLE handle, const std::string &bytes, DWORD *done) {
    OVERLAPPED o{};
    if (WriteFile(handle, bytes.data(), DWORD(bytes.size()), done, &o))
        return 0;
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING)
        return error;
    return GetOverlappedResult(handle, &o, done, TRUE) ? 0 : GetLastError();
}

// A raw TCP server the test holds, with the port connected to it.
struct RawServed {
    int listener = -1;
    int connection = -1;
    HANDLE handle = INVALID_HANDLE_VALUE;

    bool Open() {
        unsigned port = 0;
        listener = ListenOnLoopback(&port);
        if (listener < 0)
            return false;
        handle = OpenNetDevice("tcp://127.0.0.1:" + std::to_string(port));
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        connection = accept(listener, nullptr, nullptr);
        return connection >= 0;
    }

    ~RawServed() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        if (connection >= 0)
            close(connection);
        if (listener >= 0)
            close(listener);
    }
};

// The server closes; a write larger than anything between the device and the
// server fails instead of waiting for ever on a link nobody reads.
TEST(LinkEnd, WriteAfterTheServerClosedFails) {
    RawServed s;
    ASSERT_TRUE(s.Open());
    close(s.connection);
    s.connection = -1;
    DWORD done = 0;
    std::future<DWORD> write = std::async(
        std::launch::async, [&] { return WriteAll(s.handle, std::string(1 << 20, 'x'), &done); });
    bool ended = write.wait_for(std::chrono::milliseconds(BOUND_MS)) == std::future_status::ready;
    if (!ended)
        PurgeComm(s.handle, PURGE_TXABORT); // so the test ends
    EXPECT_TRUE(ended) << "the write was still waiting after the server had gone";
    EXPECT_NE(write.get(), 0u);
}

// Every byte of a completed write reaches the server, also when the port is
// closed at once after it, as a tty's close lets its output go.
TEST(LinkEnd, ACompletedWriteReachesTheServerAcrossTheClose) {
    RawServed s;
    ASSERT_TRUE(s.Open());
    std::atomic<size_t> received{0};
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            // A server slower than the host: the link is full when the write ends.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ssize_t got = recv(s.connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            received += size_t(got);
        }
    });
    const size_t size = 16u << 20;
    DWORD done = 0;
    EXPECT_EQ(WriteAll(s.handle, std::string(size, 'y'), &done), 0u);
    EXPECT_EQ(done, DWORD(size));
    CloseHandle(s.handle);
    s.handle = INVALID_HANDLE_VALUE;
    reader.join();
    EXPECT_EQ(received.load(), size);
}

// A telnet server that agrees the com port option and answers every com port
// command with its own values; the test sends data on the connection itself.
void AnswerEveryCommand(int connection) {
    const unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, DO = 253, COM = 44;
    std::string message;
    enum { DATA, COMMAND, OPTION, SUB, SUB_IAC } state = DATA;
    unsigned char buffer[4096];
    for (;;) {
        ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got; ++i) {
            unsigned char b = buffer[i];
            if (state == DATA) {
                state = b == IAC ? COMMAND : DATA;
            } else if (state == COMMAND) {
                state = b == SB ? SUB : b == WILL ? OPTION : DATA;
                message.clear();
            } else if (state == OPTION) {
                if (b == COM) {
                    const char agree[] = {char(IAC), char(DO), char(COM)};
                    send(connection, agree, sizeof agree, MSG_NOSIGNAL);
                }
                state = DATA;
            } else if (state == SUB) {
                if (b == IAC)
                    state = SUB_IAC;
                else
                    message.push_back(char(b));
            } else {
                if (b == SE && message.size() >= 2 && (unsigned char)message[0] == COM) {
                    std::string reply{char(IAC), char(SB), char(COM), char(message[1] + 100)};
                    reply += message.substr(2) + std::string{char(IAC), char(SE)};
                    send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
                state = b == SE ? DATA : SUB;
            }
        }
    }
}

// Input the host has not read fills the link; the answers to new settings
// behind it still reach the port, so the change is not refused for them.
TEST(LinkBacklog, SettingsAreAnsweredPastUnreadInput) {
    unsigned port = 0;
    int listener = ListenOnLoopback(&port);
    ASSERT_GE(listener, 0);
    std::atomic<int> connection{-1};
    std::thread server([&] {
        connection = accept(listener, nullptr, nullptr);
        if (connection >= 0)
            AnswerEveryCommand(connection);
    });
    HANDLE handle = OpenNetDevice("rfc2217://127.0.0.1:" + std::to_string(port));
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(handle, &dcb));
    dcb.BaudRate = 9600;
    ASSERT_TRUE(SetCommState(handle, &dcb)) << GetLastError();
    // As much unread input as the kernel takes, well past the link's backlog.
    std::string data(256 * 1024, 'd');
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t put =
            send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put <= 0)
            break;
        sent += size_t(put);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the link fills meanwhile
    dcb.BaudRate = 19200;
    EXPECT_TRUE(SetCommState(handle, &dcb)) << "error " << GetLastError();
    CloseHandle(handle);
    shutdown(connection, SHUT_RDWR);
    server.join();
    close(connection);
    close(listener);
}

} // namespace
