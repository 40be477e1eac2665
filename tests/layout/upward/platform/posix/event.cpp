// A shim that knows the engine: the check must refuse it.
#include "engine/queue.h"
