// A port opened through the library on a fresh pty, the test playing the
// instrument on the master side.
#ifndef TAVRELCOM_TEST_MISUSE_PORT_H
#define TAVRELCOM_TEST_MISUSE_PORT_H

#include "failure_values.h"
#include "pty_pair.h"

#include <string>

struct LinePort {
    PtyPair pty;
    void *handle = nullptr;
};

// Opens COM<number> on a new pty; false (with nothing left open) on failure.
bool OpenLinePort(unsigned number, LinePort *port);
// Closes the handle (if any) and the pty.
void CloseLinePort(LinePort *port);

// Writes text through the port and waits until the far end has heard
// exactly that, nothing before it; reads and discards what is heard.
void ExpectHeardExactly(LinePort *port, const std::string &text);

#endif
