// The library's only view of the operating system. On Windows it is Win32
// itself; elsewhere it is our own implementation of exactly the Win32 calls
// the library uses, with their Windows semantics.
#ifndef TAVRELCOM_PLATFORM_H
#define TAVRELCOM_PLATFORM_H

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include "posix/win32.h"
#endif

#endif
