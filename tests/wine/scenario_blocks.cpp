// 64 KiB each way with every byte checked: the instrument's BLOCK pattern to
// the host, numbered binary lines from the host (the runner checks those).
#include "TavrelCOM.h"
#include "host_check.h"
#include "host_io.h"
#include "host_link.h"
#include "scenarios.h"
#include "test_data.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const unsigned BLOCK_SIZE = 65536;

void CheckDownload(const ApiTable &api, void *port) {
    unsigned char *block = static_cast<unsigned char *>(malloc(BLOCK_SIZE));
    Check(api.write(port, "BLOCK 65536\n") == 1, "BLOCK refused");
    unsigned got = ReadExactly(api, port, block, BLOCK_SIZE);
    Check(got == BLOCK_SIZE, "only %u of %u block bytes arrived", got, BLOCK_SIZE);
    unsigned wrong = 0, first = 0;
    for (unsigned i = 0; i < got; ++i)
        if (block[i] != BlockByte(i) && wrong++ == 0)
            first = i;
    Check(wrong == 0, "%u block bytes differ, the first at %u", wrong, first);
    free(block);
    // Nothing beyond the block: the next bytes are exactly the answer to PING.
    Check(api.write(port, "PING\n") == 1, "PING refused");
    unsigned char pong[6];
    Check(ReadExactly(api, port, pong, 6) == 6 && memcmp(pong, "PONG\r\n", 6) == 0,
          "bytes after the block are not PONG CR LF");
}

void CheckUpload(const ApiTable &api, void *port, unsigned alreadySent) {
    unsigned char line[UPLOAD_LINE];
    for (unsigned k = 0; k < UPLOAD_LINES; ++k) {
        UploadLine(k, line);
        if (!Check(WriteAll(api, port, line, UPLOAD_LINE, UPLOAD_LINE), "upload stuck at %u", k))
            return;
    }
    // The instrument answers each unknown line with "?".
    char reply[64];
    unsigned answers = 0;
    while (answers < UPLOAD_LINES && WaitLine(api, port, reply, sizeof reply))
        answers += Check(strcmp(reply, "?") == 0, "unexpected reply '%s'", reply);
    Check(answers == UPLOAD_LINES, "%u of %u upload lines answered", answers, UPLOAD_LINES);
    Check(api.write(port, "COUNT\n") == 1, "COUNT refused");
    char expected[32];
    snprintf(expected, sizeof expected, "COUNT %u", alreadySent + UPLOAD_LINES * UPLOAD_LINE + 6);
    ExpectLine(api, port, expected);
}

} // namespace

void RunBlocks(const HostContext &ctx) {
    const ApiTable &api = *ctx.api;
    void *port = api.open(ctx.ports[0], nullptr, nullptr);
    if (!Check(port != nullptr, "Open failed"))
        return;
    // Every byte value travels, DC1 and DC3 included: with XON/XOFF the line
    // would take those out of the data as flow control.
    Check(api.setParam(port, 9600, FLOW_NONE) == 1, "SetParam(9600, FLOW_NONE) refused");
    char answer[ANSWER_SIZE];
    const char *settings = "";
    if (Check(AskRunner(answer, &settings, "TERMIOS 0 flow-none"), "%s", answer))
        Check(AnswerField(settings, "ixon") == 0 && AnswerField(settings, "crtscts") == 0,
              "flow control still on: %s", settings);
    CheckDownload(api, port);
    CheckUpload(api, port, 12 + 5); // "BLOCK 65536\n" and "PING\n"
    Check(api.getError(port) == 0, "an error was latched");
    ClosePort(api, port);
}
