/*
 * The start-up an MSVC C runtime gives a console program, for the MSVC-style
 * host the Wine stage links (Debian has no MSVC runtime): the arguments come
 * from msvcrt.dll's __getmainargs, and main's result ends the process.
 */
#include <stdlib.h>

typedef struct {
    int newMode;
} StartupInfo;

int __cdecl __getmainargs(int *argc, char ***argv, char ***env, int expandWildcards,
                          StartupInfo *info);
int main(int argc, char **argv);

void __cdecl mainCRTStartup(void) {
    int argc = 0;
    char **argv = NULL;
    char **env = NULL;
    StartupInfo info = {0};
    if (__getmainargs(&argc, &argv, &env, 0, &info) != 0)
        exit(255);
    exit(main(argc, argv));
}
