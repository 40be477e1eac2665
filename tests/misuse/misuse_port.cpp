/*
 * Ties a numbered port to a fresh pty: the number is mapped before the open looks it up, and the
 * handle goes before the pty under it.
 */
#include "misuse_port.h"

#include "TavrelCOM.h"

#include <gtest/gtest.h>

bool OpenLinePort(unsigned number, LinePort *port) {
    if (!OpenPtyPair(&port->pty))
        return false;
    MapPort(number, port->pty);
    port->handle = TavrelCOMOpen(number, nullptr, nullptr);
    if (port->handle == nullptr) {
        ClosePtyPair(&port->pty);
        return false;
    }
    return true;
}

void CloseLinePort(LinePort *port) {
    TavrelCOMClose(port->handle);
    port->handle = nullptr;
    ClosePtyPair(&port->pty);
}

void ExpectHeardExactly(LinePort *port, const std::string &text) {
    ASSERT_EQ(TavrelCOMWrite(port->handle, text.c_str()), 1);
    EXPECT_EQ(ReadFarEnd(port->pty, text.size(), 10000), text);
    // Text the far end got after the expected bytes fails here.
    EXPECT_EQ(DrainFarEnd(port->pty, 100), "");
}
