// The fixed line format: the device's DCB is read, the fields below are set
// and it is written back, so every other field (fBinary, fErrorChar,
// ErrorChar, EofChar, EvtChar, ...) keeps the device's value.
#include "line_settings.h"

#include "TavrelCOM.h"

namespace {

struct FlowTemplate {
    DWORD outxCtsFlow;
    DWORD outX;
    DWORD inX;
    DWORD rtsControl;
};

// Indexed by FLOW_NONE, FLOW_XONXOFF, FLOW_RTSCTS.
const FlowTemplate FLOW_TEMPLATES[] = {
    {0, 0, 0, RTS_CONTROL_ENABLE},
    {0, 1, 1, RTS_CONTROL_ENABLE},
    {1, 0, 0, RTS_CONTROL_HANDSHAKE},
};

const DWORD FLOW_TEMPLATE_COUNT = sizeof FLOW_TEMPLATES / sizeof FLOW_TEMPLATES[0];

void ApplyFlow(DCB &dcb, const FlowTemplate &flow) {
    dcb.fOutxCtsFlow = flow.outxCtsFlow;
    dcb.fOutX = flow.outX;
    dcb.fInX = flow.inX;
    dcb.fRtsControl = flow.rtsControl;
}

// XonLim and XoffLim are set even when software flow control is off.
void ApplyCommonFields(DCB &dcb) {
    dcb.fParity = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 1;
    dcb.fNull = 0;
    dcb.fAbortOnError = 0;
    dcb.XonLim = 100;
    dcb.XoffLim = 100;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x11;  // DC1
    dcb.XoffChar = 0x13; // DC3
}

// Some drivers take a rate they cannot set and quietly keep another one: what
// the device reads back is what counts.
bool RateTook(HANDLE port, DWORD baud) {
    DWORD now = 0;
    DWORD flow = 0;
    return ReadLineSettings(port, &now, &flow) && now == baud;
}

} // namespace

// Rate 0 is the hang-up rate on a real line (DTR drops), never a setting: it
// is refused before anything reaches the device. A rate that did not take is
// a refusal, and the line goes back to what it was.
int ConfigureLine(HANDLE port, DWORD baud, DWORD flow) {
    if (baud == 0 || flow >= FLOW_TEMPLATE_COUNT)
        return 0;
    DCB previous{};
    previous.DCBlength = sizeof previous;
    if (!GetCommState(port, &previous))
        return 0;
    DCB dcb = previous;
    dcb.BaudRate = baud; // the device decides which rates it takes
    ApplyFlow(dcb, FLOW_TEMPLATES[flow]);
    ApplyCommonFields(dcb);
    if (!SetCommState(port, &dcb))
        return 0;
    if (RateTook(port, baud))
        return 1;
    SetCommState(port, &previous);
    return 0;
}

int ReadLineSettings(HANDLE port, DWORD *baud, DWORD *flow) {
    DCB now{};
    now.DCBlength = sizeof now;
    if (!GetCommState(port, &now))
        return 0;
    *baud = now.BaudRate;
    if (now.fOutxCtsFlow)
        *flow = FLOW_RTSCTS;
    else if (now.fOutX || now.fInX)
        *flow = FLOW_XONXOFF;
    else
        *flow = FLOW_NONE;
    return 1;
}

bool LineSetElsewhere(HANDLE port) {
    DWORD error = GetLastError(); // before GetCommState can change it
    DCB now{};
    now.DCBlength = sizeof now;
    return error == ERROR_NOT_SUPPORTED && GetCommState(port, &now) && now.BaudRate == 0;
}
