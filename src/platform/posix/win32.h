// The Win32 subset the library uses, for POSIX systems. Types and constants
// carry their Win32 names and values; the calls are implemented over pthreads,
// eventfd and termios in the files beside this one, each saying which Windows
// semantics it keeps.
#ifndef TAVRELCOM_POSIX_WIN32_H
#define TAVRELCOM_POSIX_WIN32_H

#include <cstdint>
#include <pthread.h>

#define WINAPI

// Exactly 32 bits and unsigned, so tick arithmetic survives the wrap: a start of 0xFFFFFF00 and a
// later count of 0x100 subtract to 512 ms. A 64-bit type would turn that difference into a huge
// number.
typedef uint32_t DWORD;
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef unsigned int UINT;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
// Every kind of handle has this one type, so the compiler cannot catch a mix-up; the wait looks
// the handle up by kind at run time and fails with ERROR_INVALID_HANDLE unless it is an event or a
// thread.
typedef void *HANDLE;
typedef void *HWND;
typedef void *HLOCAL;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef const char *LPCSTR;
typedef DWORD *LPDWORD;
typedef size_t SIZE_T;

#define TRUE 1
#define FALSE 0
// Tested for by value: the wait turns it into a deadline of UINT64_MAX, which PollTimeout maps to
// -1. 0xFFFFFFFE is still a finite wait, of about 49.7 days.
#define INFINITE 0xFFFFFFFFu
#define MAXDWORD 0xFFFFFFFFu
// Not null, so a null test does not catch it; CreateThread, by contrast, reports failure as a null
// handle.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

// A wait for any object adds the index to this, giving 0 to 63, which stays clear of WAIT_TIMEOUT.
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define STILL_ACTIVE 259u
#define WAIT_FAILED 0xFFFFFFFFu
// Sizes the arrays a wait keeps on its stack, so raising it enlarges that frame; a larger count is
// refused with ERROR_INVALID_PARAMETER.
#define MAXIMUM_WAIT_OBJECTS 64u

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define OPEN_EXISTING 3u
// The same bit as GENERIC_WRITE. The two belong to different CreateFileA parameters, and swapping
// them compiles silently.
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define LMEM_FIXED 0u
#define LMEM_ZEROINIT 0x40u

#define PURGE_TXABORT 0x0001u
#define PURGE_RXABORT 0x0002u
#define PURGE_TXCLEAR 0x0004u
#define PURGE_RXCLEAR 0x0008u

#define EV_RXCHAR 0x0001u
#define EV_RXFLAG 0x0002u
#define EV_TXEMPTY 0x0004u
#define EV_CTS 0x0008u
#define EV_DSR 0x0010u
#define EV_RLSD 0x0020u
#define EV_BREAK 0x0040u
#define EV_ERR 0x0080u
#define EV_RING 0x0100u
#define EV_PERR 0x0200u
#define EV_RX80FULL 0x0400u
#define EV_EVENT1 0x0800u
#define EV_EVENT2 0x1000u

// Codes, not bits: SETXOFF | SETXON equals SETRTS, so each call passes just one.
#define SETXOFF 1u
#define SETXON 2u
#define SETRTS 3u
#define CLRRTS 4u
#define SETDTR 5u
#define CLRDTR 6u

// The DTR and RTS values go into two-bit DCB fields, which hold nothing above 3.
#define DTR_CONTROL_DISABLE 0u
#define DTR_CONTROL_ENABLE 1u
#define DTR_CONTROL_HANDSHAKE 2u
#define RTS_CONTROL_DISABLE 0u
#define RTS_CONTROL_ENABLE 1u
#define RTS_CONTROL_HANDSHAKE 2u
#define RTS_CONTROL_TOGGLE 3u
#define NOPARITY 0u
#define ODDPARITY 1u
#define EVENPARITY 2u
#define MARKPARITY 3u
#define SPACEPARITY 4u
// Codes rather than counts: a StopBits of 1 means one and a half stop bits.
#define ONESTOPBIT 0u
#define ONE5STOPBITS 1u
#define TWOSTOPBITS 2u

#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_NOT_READY 21u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
// LineSetElsewhere depends on this exact code, together with a rate that reads as 0, to tell a
// line configured elsewhere from a real refusal.
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INVALID_NAME 123u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_IO_INCOMPLETE 996u
#define ERROR_IO_PENDING 997u
#define ERROR_DEVICE_NOT_CONNECTED 1167u
#define ERROR_NOT_FOUND 1168u
#define ERROR_CONNECTION_REFUSED 1225u
#define ERROR_NETWORK_UNREACHABLE 1231u
#define ERROR_HOST_UNREACHABLE 1232u
#define ERROR_CONNECTION_ABORTED 1236u
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_TIMEOUT 1460u
#define ERROR_NOT_ENOUGH_QUOTA 1816u
#define WSAETIMEDOUT 10060u
#define WSAHOST_NOT_FOUND 11001u
#define WSATRY_AGAIN 11002u

// Internal holds the completion status (STATUS_PENDING while running) and
// InternalHigh the byte count, as on Windows.
#define STATUS_PENDING 0x103u

// An overlapped operation writes its result here after the starting call has returned, so the
// structure must stay in place until the operation ends.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
typedef OVERLAPPED *LPOVERLAPPED;

// The bit-fields add up to 32 and fill one DWORD; a new flag has to take its bits from fDummy2.
// ConfigureLine changes a copy of what the device reports, so fields it does not set survive.
struct DCB {
    DWORD DCBlength;
    // The rate as a plain number, such as 19200, which lets RateTook compare it directly with the
    // one requested.
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    // ReadLineSettings checks this before fOutX and fInX, so a device with both kinds of flow
    // control on is reported as FLOW_RTSCTS.
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
typedef DCB *LPDCB;

// Milliseconds. A total limit is multiplier times bytes requested plus constant: 2 and 500 give a
// 100-byte transfer 700 ms.
struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
typedef COMMTIMEOUTS *LPCOMMTIMEOUTS;

struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
};
typedef COMSTAT *LPCOMSTAT;

// Recursive, as a Win32 critical section is.
struct CRITICAL_SECTION {
    // Recursion comes from an attribute given when the mutex is initialised, so
    // InitializeCriticalSection must run before the first enter. A copy of an initialised mutex
    // cannot be used as a lock.
    pthread_mutex_t mutex;
};
typedef CRITICAL_SECTION *LPCRITICAL_SECTION;

// Returns a DWORD where a pthread start routine returns a pointer, so it cannot be handed to
// pthread_create as it is.
typedef DWORD(WINAPI *LPTHREAD_START_ROUTINE)(LPVOID);
// Declared but not defined here; CreateThread ignores the argument.
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;

// errors.cpp
DWORD GetLastError();
// Later calls may replace the code, so read it first, as LineSetElsewhere does before
// GetCommState.
void SetLastError(DWORD code);

// event.cpp
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// wait.cpp: events and threads
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *objects, BOOL waitAll, DWORD milliseconds);
// A wait already running on the handle holds its own reference to the object, so the descriptor
// stays open until that wait returns.
BOOL CloseHandle(HANDLE object);

// critical_section.cpp, memory.cpp, time.cpp
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);
// Split into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns.
void Sleep(DWORD milliseconds);
DWORD GetTickCount();

// thread_create.cpp, thread.cpp
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags, LPDWORD threadId);
BOOL TerminateThread(HANDLE thread, DWORD exitCode);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

// message.cpp
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// comm_open.cpp
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags, HANDLE templateFile);

// comm_io.cpp
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD done, BOOL wait);

// comm_cancel.cpp
BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);

// comm_event.cpp
BOOL SetCommMask(HANDLE file, DWORD mask);
BOOL GetCommMask(HANDLE file, LPDWORD mask);
BOOL WaitCommEvent(HANDLE file, LPDWORD mask, LPOVERLAPPED overlapped);

// comm_control.cpp
BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
BOOL PurgeComm(HANDLE file, DWORD flags);
BOOL EscapeCommFunction(HANDLE file, DWORD function);
BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status);

// comm_state.cpp
BOOL GetCommState(HANDLE file, LPDCB dcb);
BOOL SetCommState(HANDLE file, LPDCB dcb);

#endif
