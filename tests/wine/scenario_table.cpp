#include "scenarios.h"

const char DLL_NAME[] = "TavrelCOM.dll";

// The program linked with the import library cannot really unload the DLL,
// so "unload" is the loader program's only scenario; the linked one has the
// rest, "exports" (which checks the import-library binding) among them.
const Scenario SCENARIOS[] = {
#ifdef TAVRELCOM_HOST_IMPORTS
    {"exports", 0, false, RunExports},
    {"handles", 2, false, RunHandles},
    {"open-plain", 1, false, RunOpenPlain},
    {"identify", 1, false, RunIdentify},
    {"identify-revoke", 1, false, RunIdentifyRevoke},
    {"identify-continuation", 1, false, RunIdentifyContinuation},
    {"identify-fallback", 1, false, RunIdentifyFallback},
    {"identify-silent", 1, false, RunIdentifySilent},
    {"lines", 1, false, RunLines},
    {"blocks", 1, false, RunBlocks},
    {"xoff-hold", 1, false, RunXoffHold},
    {"abort-held", 1, false, RunAbortHeld},
    {"held-close", 1, false, RunHeldClose},
    {"notify-events", 1, false, RunNotifyEvents},
    {"notify-messages", 1, false, RunNotifyMessages},
    {"hangup", 1, false, RunHangup},
    {"setparam", 1, false, RunSetParam},
    {"stale-handles", 2, false, RunStaleHandles},
    {"double-close", 1, false, RunDoubleClose},
    {"exit-during-calls", 2, false, RunExitDuringCalls},
    {"quiet-close", 1, false, RunQuietClose},
    {"open-device", 3, false, RunOpenDevice},
#else
    {"unload", 2, true, RunUnload},
#endif
};

const unsigned SCENARIO_COUNT = sizeof SCENARIOS / sizeof SCENARIOS[0];
