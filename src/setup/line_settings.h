#ifndef TAVRELCOM_LINE_SETTINGS_H
#define TAVRELCOM_LINE_SETTINGS_H

#include "platform/platform.h"

// Applies the 8-N-1 template with the given baud rate and FLOW_ selector to an
// open device. 1 when the device accepted it and reads the rate back; 0 for
// rate 0 or an unknown selector (nothing touched), a failed read of the
// settings, or refused settings (the previous ones restored when the rate
// did not take).
int ConfigureLine(HANDLE port, DWORD baud, DWORD flow);

// Right after ConfigureLine gave 0 (it reads that call's last error): whether
// the device's line is set by someone else, so that the refusal is no
// failure. Such a device refuses settings as not supported and reads its rate
// as 0 (unknown), as a raw network port does, whose server holds them; a tty
// left at rate 0 takes settings and is not one.
bool LineSetElsewhere(HANDLE port);

// The rate and the FLOW_ selector the device holds now: the template's flow
// fields read back (CTS handshake, else XON/XOFF either way, else none).
// 0 when the settings cannot be read.
int ReadLineSettings(HANDLE port, DWORD *baud, DWORD *flow);

#endif
