// LocalAlloc and LocalFree over the C heap.
#include "objects.h"

#include <cstdlib>

// LMEM_FIXED only: the result is the memory's address. LMEM_ZEROINIT is honoured.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    void *memory = (flags & LMEM_ZEROINIT) ? calloc(1, bytes) : malloc(bytes);
    if (memory == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return memory;
}

HLOCAL LocalFree(HLOCAL memory) {
    free(memory);
    return nullptr;
}
