// The loaded images' own tables: what the program imports from a DLL and
// what a DLL exports, read from memory as the loader left them.
#ifndef TAVRELCOM_WINE_HOST_IMAGE_H
#define TAVRELCOM_WINE_HOST_IMAGE_H

#include <windows.h>

struct ImportEntry {
    const char *name; // NULL for an import by ordinal
    unsigned ordinal; // only for an import by ordinal
    FARPROC address;  // as bound by the loader
};

// Imports of image from dll (case-insensitive); the count, at most max.
unsigned ListImports(HMODULE image, const char *dll, ImportEntry *out, unsigned max);

struct ExportEntry {
    const char *name; // NULL for an ordinal without a name
    unsigned ordinal;
    FARPROC address;
};

struct ExportTable {
    unsigned base;
    unsigned functionCount;
    unsigned nameCount;
};

// The export directory and its entries in ordinal order; the count, at most max.
unsigned ListExports(HMODULE module, ExportTable *table, ExportEntry *out, unsigned max);

#endif
