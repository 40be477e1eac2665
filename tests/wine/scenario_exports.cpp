// The DLL loaded three ways: the import library (the program's own import
// table and direct calls), LoadLibraryA + GetProcAddress by name, and by
// ordinal; nothing but the fifteen calls is exported, and (on x86, where
// there are two conventions) each one removes exactly its own arguments from
// the stack.
#include "TavrelCOM.h"
#include "host_check.h"
#include "host_image.h"
#include "implib_names.h"
#include "scenarios.h"
#ifndef _WIN64
#include "stdcall_probe.h"
#endif

#include <string.h>

// The header declares the calls as __stdcall, whose symbols are _name@bytes,
// but the import library may define them undecorated (the runner's
// header-link check reports that). The calls through it are declared by the
// symbols it has, with the header's convention. x64 has one convention and
// no decoration at all.
#if defined(_WIN64)
#define IMPLIB_SYMBOL(name, bytes) name
#elif TAVRELCOM_IMPLIB_DECORATED
// Adjacent literals join: "TavrelCOMOpen" with "12" gives "_TavrelCOMOpen@12".
#define IMPLIB_SYMBOL(name, bytes) "_" name "@" bytes
#else
// The byte count is dropped here: "TavrelCOMOpen" gives "_TavrelCOMOpen".
#define IMPLIB_SYMBOL(name, bytes) "_" name
#endif

extern "C" {
// The asm label sets the symbol the linker looks for, so each function can have a name of its own
// here and still bind to the import library's entry. The byte count is 4 for each argument, as on
// x86: one argument gives "4", three give "12". It has to agree with the parameter list beside it,
// or the decorated symbol is not found.
void __stdcall ImportedAbort(void *) __asm__(IMPLIB_SYMBOL("TavrelCOMAbort", "4"));
int __stdcall ImportedAttachEvent(void *, unsigned,
                                  void *) __asm__(IMPLIB_SYMBOL("TavrelCOMAttachEvent", "12"));
int __stdcall ImportedAttachMsg(void *, void *, unsigned,
                                unsigned) __asm__(IMPLIB_SYMBOL("TavrelCOMAttachMsg", "16"));
void __stdcall ImportedClose(void *) __asm__(IMPLIB_SYMBOL("TavrelCOMClose", "4"));
unsigned __stdcall ImportedGetError(void *) __asm__(IMPLIB_SYMBOL("TavrelCOMGetError", "4"));
void *__stdcall ImportedOpen(unsigned, const char *,
                             const char *) __asm__(IMPLIB_SYMBOL("TavrelCOMOpen", "12"));
int __stdcall ImportedRead(void *, char *, unsigned) __asm__(IMPLIB_SYMBOL("TavrelCOMRead", "12"));
unsigned __stdcall ImportedReadBinary(void *, void *,
                                      unsigned) __asm__(IMPLIB_SYMBOL("TavrelCOMReadBinary", "12"));
int __stdcall ImportedSetParam(void *, unsigned,
                               unsigned) __asm__(IMPLIB_SYMBOL("TavrelCOMSetParam", "12"));
int __stdcall ImportedWrite(void *, const char *) __asm__(IMPLIB_SYMBOL("TavrelCOMWrite", "8"));
int __stdcall ImportedWriteBinary(void *, const void *,
                                  unsigned) __asm__(IMPLIB_SYMBOL("TavrelCOMWriteBinary", "12"));
void *__stdcall ImportedOpenDevice(const char *, const char *,
                                   const char *) __asm__(IMPLIB_SYMBOL("TavrelCOMOpenDevice",
                                                                       "12"));
// No arguments, yet the decorated form still carries a count: "_TavrelCOMOpenError@0".
unsigned __stdcall ImportedOpenError() __asm__(IMPLIB_SYMBOL("TavrelCOMOpenError", "0"));
unsigned __stdcall ImportedGetInfo(void *,
                                   unsigned) __asm__(IMPLIB_SYMBOL("TavrelCOMGetInfo", "8"));
int __stdcall ImportedDiscardInput(void *) __asm__(IMPLIB_SYMBOL("TavrelCOMDiscardInput", "4"));
}

namespace {

// Reads the running program's own import table and compares each address the loader put there with
// the one bound at run time for the same call. The program has these entries because
// CheckDirectCalls calls the functions through the import library.
void CheckImportBinding(const HostContext &ctx) {
    // Room for more than the fifteen expected, so that surplus entries show up in the count
    // instead of being cut off.
    ImportEntry imports[32];
    unsigned count = ListImports(GetModuleHandleA(nullptr), DLL_NAME, imports, 32);
    Check(count == EXPORT_COUNT, "the program imports %u entries from %s, expected %u", count,
          DLL_NAME, EXPORT_COUNT);
    for (unsigned i = 0; i < count; ++i) {
        const ImportEntry &e = imports[i];
        unsigned k = 0;
        // An entry imported by ordinal has no name. It matches nothing, k runs up to EXPORT_COUNT,
        // and the check below reports it by its ordinal.
        while (k < EXPORT_COUNT && (e.name == nullptr || strcmp(e.name, EXPORTS[k].name) != 0))
            ++k;
        if (!Check(k < EXPORT_COUNT, "unexpected import '%s' (ordinal %u)",
                   e.name != nullptr ? e.name : "", e.ordinal))
            continue;
        // EXPORTS and TableSlots share one order, so the k found by name also picks the slot to
        // compare with.
        Check(e.address == TableSlots(ctx.api)[k], "%s: import table %p, GetProcAddress %p", e.name,
              reinterpret_cast<void *>(e.address),
              reinterpret_cast<void *>(TableSlots(ctx.api)[k]));
    }
    // The import table had the DLL loaded before main ran, so the later load by name has to give
    // the same module and not a second copy.
    HMODULE loaded = GetModuleHandleA(DLL_NAME);
    Check(loaded == ctx.module, "GetModuleHandleA %p, LoadLibraryA %p", static_cast<void *>(loaded),
          static_cast<void *>(ctx.module));
}

// The failure values through the import library's own entry points.
void CheckDirectCalls() {
    // Both buffers start with known contents, because the two reads differ on failure: Read
    // empties the string by clearing its first byte, while ReadBinary leaves the buffer as it was.
    char text[8] = "xxxxxxx";
    unsigned char bytes[4] = {7, 7, 7, 7};
    Check(ImportedOpen(10, nullptr, nullptr) == nullptr, "direct Open(10) gave a handle");
    ImportedClose(nullptr);
    ImportedAbort(nullptr);
    Check(ImportedRead(nullptr, text, sizeof text) == 0 && text[0] == '\0',
          "direct Read(NULL) result or buffer wrong");
    Check(ImportedReadBinary(nullptr, bytes, sizeof bytes) == 0 && bytes[0] == 7,
          "direct ReadBinary(NULL) result or buffer wrong");
    Check(ImportedWrite(nullptr, "PING\n") == 0, "direct Write(NULL) accepted");
    Check(ImportedWriteBinary(nullptr, bytes, 1) == 0, "direct WriteBinary(NULL) accepted");
    Check(ImportedSetParam(nullptr, 9600, FLOW_NONE) == 0, "direct SetParam(NULL) accepted");
    Check(ImportedAttachEvent(nullptr, NOTIFY_RECEIVED, nullptr) == 0,
          "direct AttachEvent(NULL) accepted");
    Check(ImportedAttachMsg(nullptr, nullptr, WM_APP, NOTIFY_RECEIVED) == 0,
          "direct AttachMsg(NULL) accepted");
    Check(ImportedGetError(nullptr) == ERROR_INVALID_HANDLE, "direct GetError(NULL) not 6");
    // Has to stay directly ahead of the OpenError check, which expects the code of this failure
    // and not that of Open(10) above.
    Check(ImportedOpenDevice(nullptr, nullptr, nullptr) == nullptr,
          "direct OpenDevice(NULL) gave a handle");
    Check(ImportedOpenError() == OPEN_ERROR_BAD_NAME, "direct OpenError after a NULL name not 123");
    Check(ImportedGetInfo(nullptr, INFO_RECEIVE_QUEUED) == 0, "direct GetInfo(NULL) not 0");
    Check(ImportedDiscardInput(nullptr) == 0, "direct DiscardInput(NULL) accepted");
}

// Looks at the DLL's export directory itself, which also shows entries that no lookup by name
// would reveal. As many names as functions means that no function is exported by ordinal alone.
void CheckExportDirectory(const HostContext &ctx) {
    ExportTable table;
    ExportEntry entries[32];
    unsigned count = ListExports(ctx.module, &table, entries, 32);
    Check(table.base == 1 && table.functionCount == EXPORT_COUNT && table.nameCount == EXPORT_COUNT,
          "export directory: base %u, %u functions, %u names", table.base, table.functionCount,
          table.nameCount);
    // Bounded by both counts: a short directory leaves the rest of entries unfilled, and a long
    // one would run past the end of EXPORTS. The wrong total has already been reported above.
    for (unsigned i = 0; i < count && i < EXPORT_COUNT; ++i)
        Check(entries[i].ordinal == EXPORTS[i].ordinal && entries[i].name != nullptr &&
                  strcmp(entries[i].name, EXPORTS[i].name) == 0 &&
                  entries[i].address == TableSlots(ctx.api)[i],
              "export %u is '%s', expected %s", entries[i].ordinal,
              entries[i].name != nullptr ? entries[i].name : "(no name)", EXPORTS[i].name);
}

// GetProcAddress compares names exactly, case included, so the decorated and the recased spellings
// of real calls must fail just as the other names do.
const char *const NOT_EXPORTED[] = {
    "TavrelCOMOpen@12",      "_TavrelCOMOpen@12", "_TavrelCOMOpen",    "tavrelcomopen",
    "TAVRELCOMOPEN",         "TavrelCOMWrite@8",  "DllMain",           "DllMain@12",
    "DllEntryPoint",         "AcquirePort",       "ClosePortInstance", "TavrelCOMEventCreate",
    "TavrelCOMTargetCreate",
};

// 16 and 17 lie just past the last of the fifteen ordinals, and 0xFFFF is the highest one that
// fits the 16 bits an ordinal has.
const unsigned NOT_EXPORTED_ORDINALS[] = {16, 17, 64, 0xFFFF};

void CheckNothingElse(const HostContext &ctx) {
    for (const char *name : NOT_EXPORTED) {
        // Cleared first, so that the code read after the lookup cannot be left over from an
        // earlier call.
        SetLastError(0);
        FARPROC found = GetProcAddress(ctx.module, name);
        DWORD error = GetLastError();
        Check(found == nullptr && error == ERROR_PROC_NOT_FOUND, "'%s' resolved to %p (error %lu)",
              name, reinterpret_cast<void *>(found), error);
    }
    for (unsigned ordinal : NOT_EXPORTED_ORDINALS) {
        SetLastError(0);
        // The macro passes the ordinal as a pointer whose high bits are zero, which is how
        // GetProcAddress tells an ordinal from a name.
        FARPROC found = GetProcAddress(ctx.module, MAKEINTRESOURCEA(ordinal));
        DWORD error = GetLastError();
        Check(found == nullptr && error == ERROR_PROC_NOT_FOUND,
              "ordinal %u resolved to %p (error %lu)", ordinal, reinterpret_cast<void *>(found),
              error);
    }
}

#ifndef _WIN64
// One call to probe: slot indexes both EXPORTS and TableSlots, and args has room for the longest
// list, the four words of AttachMsg. hasResult is false for calls that return void, where the
// value the probe hands back means nothing.
struct ProbeCase {
    unsigned slot;
    uint32_t args[4];
    bool hasResult;
    uint32_t result;
};

// Loses nothing, since pointers have 32 bits in the x86 build, the only one that compiles this.
uint32_t Word(const void *p) {
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}

// Serves only as the counterexample for the probe's self-test: under __cdecl the caller removes
// the arguments.
int __cdecl CdeclPair(int a, int b) {
    return a + b;
}

// Calls each function through ProbeCall, which reports in delta how far the stack is off
// afterwards; 0 means the callee removed exactly the words it was given. The order of the cases
// matters: slot 12 expects the error left by the null names passed to slot 11, not the one from
// slot 5.
void CheckConvention(const HostContext &ctx) {
    char text[8] = "xxxxxxx";
    unsigned char bytes[4] = {7, 7, 7, 7};
    // Failure values: nothing here touches a device.
    const ProbeCase cases[] = {
        {0, {0}, false, 0},
        {1, {0, NOTIFY_RECEIVED, 0}, true, 0},
        {2, {0, 0, WM_APP, NOTIFY_RECEIVED}, true, 0},
        {3, {0}, false, 0},
        {4, {0}, true, ERROR_INVALID_HANDLE},
        {5, {10, 0, 0}, true, 0},
        {6, {0, Word(text), sizeof text}, true, 0},
        {7, {0, Word(bytes), sizeof bytes}, true, 0},
        {8, {0, 9600, FLOW_NONE}, true, 0},
        {9, {0, Word("PING\n")}, true, 0},
        {10, {0, Word(bytes), 1}, true, 0},
        {11, {0, 0, 0}, true, 0},
        {12, {0}, true, OPEN_ERROR_BAD_NAME},
        {13, {0, INFO_RECEIVE_QUEUED}, true, 0},
        {14, {0}, true, 0},
    };
    for (const ProbeCase &c : cases) {
        const ExportInfo &info = EXPORTS[c.slot];
        // Starts at a wrong value, so a probe that never wrote delta would fail the check instead
        // of passing it.
        int32_t delta = 1;
        // The table counts bytes and the probe counts words: 12 argument bytes make 3 words.
        uint32_t result = ProbeCall(reinterpret_cast<const void *>(TableSlots(ctx.api)[c.slot]),
                                    c.args, info.argumentBytes / 4, &delta);
        // delta is negative when arguments stay behind, so the sign is turned for the message: -8
        // prints as 8 bytes.
        Check(delta == 0, "%s left %d bytes on the stack: not __stdcall with %u argument bytes",
              info.name, int(-delta), info.argumentBytes);
        Check(!c.hasResult || result == c.result, "%s returned %u, expected %u", info.name,
              unsigned(result), unsigned(c.result));
    }
    // Looks at the buffers that slots 6 and 7 were given: the failed Read cleared its first byte
    // and the failed ReadBinary wrote nothing.
    Check(text[0] == '\0' && bytes[0] == 7, "the failing reads changed the wrong bytes");
    // The probe itself must see a mismatch: a __cdecl callee leaves its arguments.
    const uint32_t pair[2] = {2, 3};
    int32_t delta = 0;
    uint32_t sum = ProbeCall(reinterpret_cast<const void *>(&CdeclPair), pair, 2, &delta);
    // 2 + 3 shows that the arguments arrived, and -8 is the two 4-byte words the callee left.
    // Without this, a probe that reported 0 for everything would pass all the cases above.
    Check(sum == 5 && delta == -8, "probe self-test: sum %u, delta %d", unsigned(sum), int(delta));
}
#endif

} // namespace

void RunExports(const HostContext &ctx) {
    CheckImportBinding(ctx);
    CheckDirectCalls();
    CheckExportDirectory(ctx);
    CheckNothingElse(ctx);
#ifndef _WIN64
    CheckConvention(ctx);
#endif
}
