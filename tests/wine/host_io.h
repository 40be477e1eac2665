// Host-side traffic helpers over a bound table. Every wait is for a condition;
// the bound only keeps a broken library from hanging the scenario.
#ifndef TAVRELCOM_WINE_HOST_IO_H
#define TAVRELCOM_WINE_HOST_IO_H

#include "host_api.h"

const DWORD WAIT_BOUND_MS = 15000;

double NowMs();

// Polls TavrelCOMRead until it delivers; 1 with the line in out.
int WaitLine(const ApiTable &api, void *port, char *out, unsigned capacity,
             DWORD boundMs = WAIT_BOUND_MS);
// Reads one line and checks that it equals expected (a failed check otherwise).
int ExpectLine(const ApiTable &api, void *port, const char *expected);
// Collects exactly n bytes with TavrelCOMReadBinary; the count collected.
unsigned ReadExactly(const ApiTable &api, void *port, unsigned char *out, unsigned n,
                     DWORD boundMs = WAIT_BOUND_MS);
// Queues bytes in pieces of at most chunk, retrying a refused piece until it
// fits; 1 when everything was queued.
int WriteAll(const ApiTable &api, void *port, const unsigned char *bytes, unsigned n,
             unsigned chunk, DWORD boundMs = WAIT_BOUND_MS);
// TavrelCOMClose, with its duration in a NOTE line for the transcript.
void ClosePort(const ApiTable &api, void *port);
// "PING" out, "PONG" back: the port's workers carry traffic both ways.
int PingPong(const ApiTable &api, void *port);

#endif
