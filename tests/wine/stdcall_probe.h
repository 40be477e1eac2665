// Calls a function with 32-bit arguments and measures what the call left on
// the stack. A __stdcall callee removes its own arguments (delta 0); a
// __cdecl one leaves them (delta -4 per argument), as does a __stdcall one
// declared with fewer argument bytes than the caller pushed. A compiler's
// own call through a typed pointer would paper over either mismatch.
#ifndef TAVRELCOM_WINE_STDCALL_PROBE_H
#define TAVRELCOM_WINE_STDCALL_PROBE_H

#include <stdint.h>

extern "C" uint32_t ProbeCall(const void *function, const uint32_t *arguments, uint32_t count,
                              int32_t *stackDelta);

#endif
