// The fifteen exports as the host sees them: pointers typed with the Windows
// calling convention, filled from the loaded module by name or by ordinal.
#ifndef TAVRELCOM_WINE_HOST_API_H
#define TAVRELCOM_WINE_HOST_API_H

#include <windows.h>

typedef void(__stdcall *AbortFn)(void *);
typedef int(__stdcall *AttachEventFn)(void *, unsigned, void *);
typedef int(__stdcall *AttachMsgFn)(void *, void *, unsigned, unsigned);
typedef void(__stdcall *CloseFn)(void *);
typedef unsigned(__stdcall *GetErrorFn)(void *);
typedef void *(__stdcall *OpenFn)(unsigned, const char *, const char *);
typedef int(__stdcall *ReadFn)(void *, char *, unsigned);
typedef unsigned(__stdcall *ReadBinaryFn)(void *, void *, unsigned);
typedef int(__stdcall *SetParamFn)(void *, unsigned, unsigned);
typedef int(__stdcall *WriteFn)(void *, const char *);
typedef int(__stdcall *WriteBinaryFn)(void *, const void *, unsigned);
typedef void *(__stdcall *OpenDeviceFn)(const char *, const char *, const char *);
typedef unsigned(__stdcall *OpenErrorFn)();
typedef unsigned(__stdcall *GetInfoFn)(void *, unsigned);
typedef int(__stdcall *DiscardInputFn)(void *);

// Field order is ordinal order (1..15), so a table can also be walked as an
// array of EXPORT_COUNT addresses.
struct ApiTable {
    AbortFn abort;
    AttachEventFn attachEvent;
    AttachMsgFn attachMsg;
    CloseFn close;
    GetErrorFn getError;
    OpenFn open;
    ReadFn read;
    ReadBinaryFn readBinary;
    SetParamFn setParam;
    WriteFn write;
    WriteBinaryFn writeBinary;
    OpenDeviceFn openDevice;
    OpenErrorFn openError;
    GetInfoFn getInfo;
    DiscardInputFn discardInput;
};

const unsigned EXPORT_COUNT = 15;

struct ExportInfo {
    const char *name;
    unsigned ordinal;
    unsigned argumentBytes; // what a __stdcall callee removes from the stack
};

extern const ExportInfo EXPORTS[EXPORT_COUNT];

// The table as an array of addresses, in ordinal order.
FARPROC *TableSlots(ApiTable *table);
const FARPROC *TableSlots(const ApiTable *table);

// 1 when all fifteen were found. Missing ones are left NULL.
int BindByName(HMODULE module, ApiTable *table);
int BindByOrdinal(HMODULE module, ApiTable *table);

// Loads the DLL from the program's folder and binds it by name and by
// ordinal; 1 when both bindings are complete and identical.
int LoadAndBind(const char *dllName, HMODULE *module, ApiTable *table);

#endif
