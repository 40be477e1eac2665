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

} // namespace

int ConfigureLine(HANDLE port, DWORD baud, DWORD flow) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb))
        return 0;
    dcb.BaudRate = baud; // the device decides which rates it takes
    if (flow >= FLOW_TEMPLATE_COUNT)
        return 0;
    ApplyFlow(dcb, FLOW_TEMPLATES[flow]);
    ApplyCommonFields(dcb);
    return SetCommState(port, &dcb) ? 1 : 0;
}
