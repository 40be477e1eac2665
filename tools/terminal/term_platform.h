// What differs between the native and the Windows terminal; the build picks
// posix/ or win/.
#ifndef TAVREL_TERM_PLATFORM_H
#define TAVREL_TERM_PLATFORM_H

#include "ports.h"
#include "term_session.h"

#include <string>

// Opens and releases the port's device on its own, through the port
// listing's check, to learn more of why the library refused it with error;
// detail names the device and the system's reason.
PortState ProbePort(const TermOptions &options, unsigned error, std::string *detail);

// The system's text for a Win32 error code the library latched.
std::string SystemErrorText(unsigned code);

// Automatic-reset events to attach to the port: TavrelCOMEventCreate
// natively, CreateEventA on Windows.
void *NotifyEventCreate();
void NotifyEventReset(void *event);
bool NotifyEventWait(void *event, unsigned timeoutMs);
void NotifyEventClose(void *event);
void SleepMs(unsigned ms);

// Catches Ctrl-C and termination requests from here on, so that one that comes
// while the port is being opened still ends the session through its close.
bool CatchInterrupts();

// Attaches events, waits on them together with typed input and Ctrl-C, and
// returns when the session ends; the result is an exit status.
TermExit RunEventLoop(TermSession *session);

#endif
