// The open sequence: device, time-outs, line settings, instance, identification.
#ifndef TAVRELCOM_OPEN_PORT_H
#define TAVRELCOM_OPEN_PORT_H

#include "engine/port_instance.h"

// The device path has one digit: COM0 to COM9.
const unsigned HIGHEST_PORT_NUMBER = 9;

// The handle of the started, identified port, or NULL with nothing left open.
void *OpenPort(unsigned int portNumber, const char *name, const char *trailer);

#endif
