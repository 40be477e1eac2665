// The DLL entry point. At process detach every port still open is closed,
// newest first. When the process is exiting the workers are already gone and
// the waits end at once; from FreeLibrary the loader lock keeps a worker from
// finishing its exit, so each wait runs into its bound and the worker is
// terminated.
#include "engine/instance.h"
#include "engine/port_list.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        ResetPortList();
    else if (reason == DLL_PROCESS_DETACH)
        CloseAllPorts();
    return TRUE;
}
