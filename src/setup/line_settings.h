#ifndef TAVRELCOM_LINE_SETTINGS_H
#define TAVRELCOM_LINE_SETTINGS_H

#include "platform/platform.h"

// Applies the 8-N-1 template with the given baud rate and FLOW_ selector to an
// open device. 1 when the device accepted it; 0 for a failed read of the
// settings, an unknown selector (nothing written) or refused settings.
int ConfigureLine(HANDLE port, DWORD baud, DWORD flow);

#endif
