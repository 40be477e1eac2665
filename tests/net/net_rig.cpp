/*
 * Starts the instrument's end first, since the server needs its path, and stops the server before
 * the tty it serves.
 */
#include "net_rig.h"

#include "TavrelCOM.h"
#include "clock.h"

bool StartSimRig(SimRig *rig, bool telnet, const std::vector<std::string> &simOptions) {
    return StartSim(&rig->sim, TAVREL_SIM_PATH, simOptions) &&
           StartSer2net(&rig->server, rig->sim.path, telnet);
}

void StopSimRig(SimRig *rig) {
    StopSer2net(&rig->server);
    StopSim(&rig->sim);
}

bool StartPtyRig(PtyRig *rig, bool telnet) {
    return OpenPtyPair(&rig->pty) && StartSer2net(&rig->server, rig->pty.path, telnet);
}

void StopPtyRig(PtyRig *rig) {
    StopSer2net(&rig->server);
    ClosePtyPair(&rig->pty);
}

void *OpenServed(const Ser2netServer &server) {
    std::string name = Ser2netName(server);
    void *handle = nullptr;
    // The wait's result can go unused: each failed try leaves handle null, so running out of time
    // returns null too.
    WaitUntil(
        [&] {
            handle = TavrelCOMOpenDevice(name.c_str(), nullptr, nullptr);
            return handle != nullptr;
        },
        NET_BOUND_MS);
    return handle;
}
