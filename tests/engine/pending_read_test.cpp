// The receive worker with a driver whose reads stay pending until a byte
// comes, as Wine's do with the open's time-outs. The test gives the port
// such time-outs (first byte, or a minute); our layer carries a pending read
// on only inside GetOverlappedResult, so the worker must give it that chance
// while it waits, or no line after the first read would ever arrive.
#include "clock.h"
#include "open_port.h"

namespace {

using PendingReadTest = OpenPortTest;

TEST_F(PendingReadTest, LinesArriveWhileEveryReadStaysPendingUntilAByteComes) {
    COMMTIMEOUTS firstByte = {MAXDWORD, MAXDWORD, 60000, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(Record()->port, &firstByte));
    for (const char *text : {"ONE", "TWO", "THREE"}) {
        ASSERT_TRUE(WriteFarEnd(pty, std::string(text) + "\r"));
        char line[16] = "";
        EXPECT_TRUE(WaitUntil([&] { return TavrelCOMRead(handle, line, sizeof line) == 1; }, 10000))
            << "\"" << text << "\" never arrived";
        EXPECT_STREQ(line, text);
    }
}

} // namespace
