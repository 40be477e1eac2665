// The open sequence: device, time-outs, line settings, instance, identification.
#ifndef TAVRELCOM_OPEN_PORT_H
#define TAVRELCOM_OPEN_PORT_H

#include "engine/port_instance.h"

// TavrelCOMOpen's numbers run from COM0 to COM9.
const unsigned HIGHEST_PORT_NUMBER = 9;

// The handle of the started, identified port on the named device, or NULL
// with nothing left open. *error is 0 on success, else the Win32 code of
// what failed: ERROR_INVALID_NAME for a name the open does not take, the
// failing call's code for the device, ERROR_TIMEOUT or ERROR_NOT_FOUND for
// an identification that heard nothing or not what was asked.
void *OpenPort(const char *device, const char *name, const char *trailer, DWORD *error);

#endif
