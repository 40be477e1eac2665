// One port under load: its far end and its host threads, started, stopped and
// checked together.
#ifndef TAVRELCOM_STRESS_TRAFFIC_H
#define TAVRELCOM_STRESS_TRAFFIC_H

#include "far_end.h"
#include "host_port.h"

struct Traffic {
    unsigned port = 0;
    FarEnd far;
    HostPort host;
    Faults faults;
};

// Opens the pty and names the lines: "F<port>" from the far end,
// "W<port>.<i>" from the host's writers.
bool SetUpTraffic(Traffic *t, unsigned port, unsigned writers, bool monitor);
void StartTraffic(Traffic *t, void *handle, unsigned boundMs);
// Both sides send their END lines and wind down.
void StopTraffic(Traffic *t);
void FinishTraffic(Traffic *t);
// Every line both ways arrived once, whole and in order; no fault was seen.
void ExpectTrafficIntact(Traffic *t);

#endif
