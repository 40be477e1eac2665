// The DLL entry point. At process detach every port still open is closed,
// newest first.
//
// From FreeLibrary (reserved NULL) the ports are taken from the list under
// its lock as usual; the loader lock keeps a returning worker from finishing
// its exit, so the workers end their own threads once they have let go of
// everything, and the waits for them end at once. When the process is
// exiting (reserved not NULL) every other thread is already gone, perhaps
// while holding the list's lock or inside a call: the ports are then taken
// without the lock and without waiting for calls, and the waits for the dead
// workers end at once.
#include "engine/instance.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason != DLL_PROCESS_DETACH)
        return TRUE;
    if (reserved != nullptr)
        CloseAllPortsAtExit();
    else
        CloseAllPortsAtUnload();
    return TRUE;
}
