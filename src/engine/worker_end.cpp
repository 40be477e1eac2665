// How a worker ends.
//
// At FreeLibrary the unloading thread holds the loader lock while the detach
// closes the ports, and a thread that returns from its procedure cannot
// finish its exit without that lock: the loader first tells every library
// that the thread is leaving. The close's wait for such a worker could only
// run into its bound, and the worker would then be terminated wherever it
// stood. So at an unload the worker ends its own thread instead, at a point
// where it holds no lock and owns nothing any more. TerminateThread on the
// calling thread does not return, so no code of the library runs on the
// thread after it, and the thread is gone, its handle signalled, before the
// close goes on and the library is unmapped. What the skipped thread-detach
// would have done is the library's own, and it is going away.
#include "workers.h"

// The thread field is read only at an unload, long after the start stored it.
DWORD EndWorker(PortInstance *instance, HANDLE PortInstance::*self) {
    if (instance->endThreadsAtOnce.load() != 0)
        TerminateThread(instance->*self, 0); // returns only when it failed: then as usual
    return 0;
}
