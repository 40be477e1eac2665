/*
 * Walks the import and export tables of a module already mapped into this process. Both listings
 * find their directory through the PE headers and turn relative addresses into pointers by adding
 * the module base. Entries go into the caller's array up to its limit, and their names point into
 * the image, so they are valid only while the module stays loaded.
 */
#include "host_image.h"

#include <string.h>

namespace {

// A module handle is the address where the image is mapped, so the headers are read straight from
// it.
const IMAGE_DATA_DIRECTORY *Directory(HMODULE module, unsigned index) {
    const BYTE *base = reinterpret_cast<const BYTE *>(module);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    return &nt->OptionalHeader.DataDirectory[index];
}

template <typename T> const T *At(HMODULE module, DWORD rva) {
    return reinterpret_cast<const T *>(reinterpret_cast<const BYTE *>(module) + rva);
}

} // namespace

unsigned ListImports(HMODULE image, const char *dll, ImportEntry *out, unsigned max) {
    const IMAGE_DATA_DIRECTORY *dir = Directory(image, IMAGE_DIRECTORY_ENTRY_IMPORT);
    unsigned count = 0;
    if (dir->VirtualAddress == 0)
        return 0;
    for (const IMAGE_IMPORT_DESCRIPTOR *d = At<IMAGE_IMPORT_DESCRIPTOR>(image, dir->VirtualAddress);
         d->Name != 0; ++d) {
        if (_stricmp(At<char>(image, d->Name), dll) != 0)
            continue;
        // The loader overwrites the FirstThunk array with addresses, so names and ordinals are
        // read from the untouched original array where there is one.
        DWORD lookupRva = d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk;
        const IMAGE_THUNK_DATA *lookup = At<IMAGE_THUNK_DATA>(image, lookupRva);
        const IMAGE_THUNK_DATA *bound = At<IMAGE_THUNK_DATA>(image, d->FirstThunk);
        // Both arrays run in step: entry k of one says what was asked for, entry k of the other
        // where it was bound. count carries on across descriptors, so max limits the total.
        for (; lookup->u1.AddressOfData != 0 && count < max; ++lookup, ++bound, ++count) {
            ImportEntry &e = out[count];
            if (IMAGE_SNAP_BY_ORDINAL(lookup->u1.Ordinal)) {
                e.name = nullptr;
                e.ordinal = unsigned(IMAGE_ORDINAL(lookup->u1.Ordinal));
            } else {
                e.name = reinterpret_cast<const char *>(
                    At<IMAGE_IMPORT_BY_NAME>(image, lookup->u1.AddressOfData)->Name);
                e.ordinal = 0;
            }
            e.address = reinterpret_cast<FARPROC>(bound->u1.Function);
        }
    }
    return count;
}

unsigned ListExports(HMODULE module, ExportTable *table, ExportEntry *out, unsigned max) {
    const IMAGE_DATA_DIRECTORY *dir = Directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
    // Cleared first, so a module without exports yields zeros.
    memset(table, 0, sizeof *table);
    if (dir->VirtualAddress == 0)
        return 0;
    const IMAGE_EXPORT_DIRECTORY *ex = At<IMAGE_EXPORT_DIRECTORY>(module, dir->VirtualAddress);
    table->base = unsigned(ex->Base);
    table->functionCount = unsigned(ex->NumberOfFunctions);
    table->nameCount = unsigned(ex->NumberOfNames);
    const DWORD *functions = At<DWORD>(module, ex->AddressOfFunctions);
    const DWORD *names = At<DWORD>(module, ex->AddressOfNames);
    const WORD *nameIndex = At<WORD>(module, ex->AddressOfNameOrdinals);
    unsigned count = 0;
    for (unsigned i = 0; i < table->functionCount && count < max; ++i, ++count) {
        // Indexes start at 0 and ordinals at the base: with base 1, index 4 is ordinal 5.
        out[count].ordinal = table->base + i;
        out[count].address =
            reinterpret_cast<FARPROC>(reinterpret_cast<const BYTE *>(module) + functions[i]);
        out[count].name = nullptr;
        // The name table holds indexes without the base, so it is compared with i, not with the
        // ordinal. If several names share a function, the last is kept.
        for (unsigned n = 0; n < table->nameCount; ++n)
            if (nameIndex[n] == i)
                out[count].name = At<char>(module, names[n]);
    }
    return count;
}
