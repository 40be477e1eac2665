/*
 * Fills a table of typed function pointers from a loaded DLL, treating the struct as a plain array
 * of addresses. One list of names and ordinals drives both kinds of lookup, and LoadAndBind runs
 * both and compares them slot by slot. The caller receives the module handle and the table bound
 * by name.
 */
#include "host_api.h"

#include "host_check.h"

// Row i fills slot i, so the rows must follow the field order of ApiTable. The last number is 4
// bytes per argument on 32-bit x86: TavrelCOMAttachMsg takes four, hence 16.
const ExportInfo EXPORTS[EXPORT_COUNT] = {
    {"TavrelCOMAbort", 1, 4},         {"TavrelCOMAttachEvent", 2, 12},
    {"TavrelCOMAttachMsg", 3, 16},    {"TavrelCOMClose", 4, 4},
    {"TavrelCOMGetError", 5, 4},      {"TavrelCOMOpen", 6, 12},
    {"TavrelCOMRead", 7, 12},         {"TavrelCOMReadBinary", 8, 12},
    {"TavrelCOMSetParam", 9, 12},     {"TavrelCOMWrite", 10, 8},
    {"TavrelCOMWriteBinary", 11, 12}, {"TavrelCOMOpenDevice", 12, 12},
    {"TavrelCOMOpenError", 13, 0},    {"TavrelCOMGetInfo", 14, 8},
    {"TavrelCOMDiscardInput", 15, 4},
};

// Catches a field added without raising the count, but not two fields swapped.
static_assert(sizeof(ApiTable) == EXPORT_COUNT * sizeof(FARPROC), "one slot per export");

FARPROC *TableSlots(ApiTable *table) {
    return reinterpret_cast<FARPROC *>(table);
}

const FARPROC *TableSlots(const ApiTable *table) {
    return reinterpret_cast<const FARPROC *>(table);
}

int BindByName(HMODULE module, ApiTable *table) {
    FARPROC *slots = TableSlots(table);
    int complete = 1;
    for (unsigned i = 0; i < EXPORT_COUNT; ++i) {
        slots[i] = GetProcAddress(module, EXPORTS[i].name);
        // The loop goes on after a miss, so the other slots are still filled.
        complete &= slots[i] != nullptr;
    }
    return complete;
}

int BindByOrdinal(HMODULE module, ApiTable *table) {
    FARPROC *slots = TableSlots(table);
    int complete = 1;
    for (unsigned i = 0; i < EXPORT_COUNT; ++i) {
        // GetProcAddress takes an ordinal in place of the name pointer, which this macro builds.
        slots[i] = GetProcAddress(module, MAKEINTRESOURCEA(EXPORTS[i].ordinal));
        complete &= slots[i] != nullptr;
    }
    return complete;
}

int LoadAndBind(const char *dllName, HMODULE *module, ApiTable *table) {
    *module = LoadLibraryA(dllName);
    if (!Check(*module != nullptr, "LoadLibraryA(%s) failed, error %lu", dllName, GetLastError()))
        return 0;
    ApiTable byOrdinal{};
    int ok = Check(BindByName(*module, table), "a lookup by name failed");
    ok &= Check(BindByOrdinal(*module, &byOrdinal), "a lookup by ordinal failed");
    // Two missing entries compare equal here, but the lookups above have then already cleared ok.
    for (unsigned i = 0; i < EXPORT_COUNT; ++i)
        ok &= Check(TableSlots(table)[i] == TableSlots(&byOrdinal)[i],
                    "%s: by name %p, by ordinal %u %p", EXPORTS[i].name,
                    reinterpret_cast<void *>(TableSlots(table)[i]), EXPORTS[i].ordinal,
                    reinterpret_cast<void *>(TableSlots(&byOrdinal)[i]));
    return ok;
}
