// One scenario per invocation: host.exe <scenario> <port>...
// The runner starts an instrument for the first ports a scenario takes and
// leaves the rest unmapped.
#ifndef TAVRELCOM_WINE_SCENARIOS_H
#define TAVRELCOM_WINE_SCENARIOS_H

#include "host_api.h"

const unsigned MAX_PORTS = 4;

struct HostContext {
    HMODULE module; // NULL for a scenario that loads the DLL itself
    const ApiTable *api;
    unsigned ports[MAX_PORTS];
    unsigned portCount;
};

typedef void (*ScenarioProc)(const HostContext &);

struct Scenario {
    const char *name;
    unsigned ports;
    bool loadsItself; // does its own LoadLibraryA/FreeLibrary
    ScenarioProc run;
};

extern const Scenario SCENARIOS[];
extern const unsigned SCENARIO_COUNT;

extern const char DLL_NAME[];

// Every call with a handle that is not open must answer its failure value;
// event and window are attached through it and must never fire.
void CheckFailureValues(const ApiTable &api, void *handle, const char *what, HANDLE event,
                        HWND window);

void RunExports(const HostContext &ctx);
void RunHandles(const HostContext &ctx);
void RunOpenPlain(const HostContext &ctx);
void RunIdentify(const HostContext &ctx);
void RunIdentifyRevoke(const HostContext &ctx);
void RunIdentifyContinuation(const HostContext &ctx);
void RunIdentifyFallback(const HostContext &ctx);
void RunIdentifySilent(const HostContext &ctx);
void RunLines(const HostContext &ctx);
void RunBlocks(const HostContext &ctx);
void RunXoffHold(const HostContext &ctx);
void RunAbortHeld(const HostContext &ctx);
void RunHeldClose(const HostContext &ctx);
void RunNotifyEvents(const HostContext &ctx);
void RunNotifyMessages(const HostContext &ctx);
void RunHangup(const HostContext &ctx);
void RunSetParam(const HostContext &ctx);
void RunQuietClose(const HostContext &ctx);
void RunUnload(const HostContext &ctx);
void RunStaleHandles(const HostContext &ctx);
void RunDoubleClose(const HostContext &ctx);
void RunExitDuringCalls(const HostContext &ctx);
void RunOpenDevice(const HostContext &ctx);

#endif
