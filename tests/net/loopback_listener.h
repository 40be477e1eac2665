// A listening TCP socket on a loopback port the system picks, for the
// servers the tests play themselves.
#ifndef TAVRELCOM_TEST_LOOPBACK_LISTENER_H
#define TAVRELCOM_TEST_LOOPBACK_LISTENER_H

// The socket, or -1; *port is the port it listens on.
int ListenOnLoopback(unsigned *port);

#endif
