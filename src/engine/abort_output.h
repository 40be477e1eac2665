#ifndef TAVRELCOM_ABORT_OUTPUT_H
#define TAVRELCOM_ABORT_OUTPUT_H

#include "port_instance.h"

// Empties the transmit queue, cancels a write in flight, releases output held
// by XOFF and queues one ESC.
void AbortOutput(PortInstance *instance);

#endif
