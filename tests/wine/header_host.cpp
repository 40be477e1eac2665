// A host built from the public header and the import library alone, as a
// MinGW user of the DLL would build it. The runner compiles and runs it
// (header-link), so a link failure is reported as a failed check instead of
// breaking the build of the other host programs.
#include "TavrelCOM.h"

int main() {
    char text[4] = "x";
    unsigned char bytes[4] = {0};
    int failures = 0;
    failures += TavrelCOMOpen(10, nullptr, nullptr) != nullptr;
    TavrelCOMClose(nullptr);
    TavrelCOMAbort(nullptr);
    failures += TavrelCOMRead(nullptr, text, sizeof text) != 0 || text[0] != '\0';
    failures += TavrelCOMReadBinary(nullptr, bytes, sizeof bytes) != 0;
    failures += TavrelCOMWrite(nullptr, "x") != 0;
    failures += TavrelCOMWriteBinary(nullptr, bytes, 1) != 0;
    failures += TavrelCOMSetParam(nullptr, 9600, FLOW_NONE) != 0;
    failures += TavrelCOMAttachEvent(nullptr, NOTIFY_RECEIVED, nullptr) != 0;
    failures += TavrelCOMAttachMsg(nullptr, nullptr, 0x8000, NOTIFY_RECEIVED) != 0;
    failures += TavrelCOMGetError(nullptr) != 6;
    failures += TavrelCOMOpenDevice(nullptr, nullptr, nullptr) != nullptr;
    failures += TavrelCOMOpenError() != OPEN_ERROR_BAD_NAME;
    failures += TavrelCOMGetInfo(nullptr, INFO_BAUD) != 0;
    failures += TavrelCOMDiscardInput(nullptr) != 0;
    return failures;
}
