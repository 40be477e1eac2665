// The receive worker with a driver whose reads stay pending until a byte
// comes, as Wine's do with the open's time-outs. The test gives the port
// such time-outs (first byte, or a minute); once a read has been seen still
// pending the worker waits on its event without a time-out, so the driver
// must complete the read and set the event by itself when a byte comes, or
// no line after the first read would ever arrive.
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
