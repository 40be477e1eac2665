// The port through the library, used as a host would: one automatic-reset
// event attached for arrivals and for the transmit queue running empty.
#include "ports.h"

#include "TavrelCOM.h"

#include <cstdio>
#include <cstdlib>

namespace {

void MapPort(const char *path, unsigned number) {
    char variable[32];
    snprintf(variable, sizeof variable, "TAVRELCOM_COM%u", number);
    setenv(variable, path, 1);
}

void Clear(BenchPort *port) {
    port->handle = nullptr;
    port->event = nullptr;
    port->fd = -1;
    port->pendingCount = 0;
}

void Close(BenchPort *port) {
    if (port->handle != nullptr)
        TavrelCOMClose(port->handle);
    if (port->event != nullptr)
        TavrelCOMEventClose(port->event);
    Clear(port);
}

bool Open(BenchPort *port, const char *path, unsigned number) {
    Clear(port);
    MapPort(path, number);
    port->handle = TavrelCOMOpen(number, nullptr, nullptr);
    port->event = TavrelCOMEventCreate(0);
    // A raw network port's line is its server's: there is nothing to set.
    if (port->handle == nullptr || port->event == nullptr ||
        (!TavrelCOMSetParam(port->handle, 9600, FLOW_NONE) &&
         TavrelCOMGetInfo(port->handle, INFO_BAUD) != 0) ||
        !TavrelCOMAttachEvent(port->handle, NOTIFY_RECEIVED | NOTIFY_TX_EMPTY, port->event)) {
        Close(port);
        return false;
    }
    return true;
}

bool OpenIdentify(BenchPort *port, const char *path, unsigned number, const char *name) {
    Clear(port);
    MapPort(path, number);
    port->handle = TavrelCOMOpen(number, name, nullptr);
    return port->handle != nullptr;
}

// The queue takes a block whole or not at all; a full queue's worth is the
// most one transmit pass can carry.
uint32_t Write(BenchPort *port, const unsigned char *bytes, uint32_t n) {
    uint32_t block = n < TAVRELCOM_QUEUE_CAPACITY ? n : TAVRELCOM_QUEUE_CAPACITY;
    return TavrelCOMWriteBinary(port->handle, bytes, block) ? block : 0;
}

bool WriteText(BenchPort *port, const char *text) {
    return TavrelCOMWrite(port->handle, text) == 1;
}

uint32_t Read(BenchPort *port, unsigned char *out, uint32_t capacity) {
    return TavrelCOMReadBinary(port->handle, out, capacity);
}

bool ReadLine(BenchPort *port, char *out, uint32_t capacity) {
    return TavrelCOMRead(port->handle, out, capacity) == 1;
}

void Wait(BenchPort *port, bool, bool, int timeoutMs) {
    TavrelCOMEventWait(port->event, unsigned(timeoutMs));
}

// The workers already listen; the host needs nothing more.
bool Listen(BenchPort *, unsigned) {
    return true;
}
void Unlisten() {}

} // namespace

const PortOps LIBRARY_OPS = {"library", Open,     OpenIdentify, Close,  Write,   WriteText,
                             Read,      ReadLine, Wait,         Listen, Unlisten};
