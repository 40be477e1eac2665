// A network port's rig: the simulated instrument, or a pty the test plays
// the instrument on, served by a real ser2net on a loopback port.
#ifndef TAVRELCOM_TEST_NET_RIG_H
#define TAVRELCOM_TEST_NET_RIG_H

#include "TavrelCOM.h"
#include "pty_pair.h"
#include "ser2net_process.h"
#include "sim_process.h"

#include <string>
#include <vector>

const unsigned NET_BOUND_MS = 10000;

// ser2net in front of tavrel-sim started with the options.
struct SimRig {
    SimProcess sim;
    Ser2netServer server;
};

bool StartSimRig(SimRig *rig, bool telnet, const std::vector<std::string> &simOptions);
void StopSimRig(SimRig *rig);

// ser2net in front of a pty whose master the test holds.
struct PtyRig {
    PtyPair pty;
    Ser2netServer server;
};

bool StartPtyRig(PtyRig *rig, bool telnet);
void StopPtyRig(PtyRig *rig);

// A case with a SimRig and the port it opened, both let go of at its end;
// Base is testing::Test or testing::TestWithParam<...>.
template <class Base> class WithSimRig : public Base {
  protected:
    void TearDown() override {
        if (handle != nullptr)
            TavrelCOMClose(handle);
        StopSimRig(&rig);
    }
    SimRig rig;
    void *handle = nullptr;
};

// Opens the served port without identification, retrying while ser2net
// still holds the tty for a client that has just left; NULL when it never
// opens within the bound.
void *OpenServed(const Ser2netServer &server);

#endif
