// The notification rules the workers apply after each transfer, always
// outside the port's lock.
#ifndef TAVRELCOM_NOTIFY_H
#define TAVRELCOM_NOTIFY_H

#include "port_instance.h"

void ApplyReceivedRule(PortInstance *instance);
void ApplyTxEmptyRule(PortInstance *instance);
void ApplyErrorRule(PortInstance *instance, DWORD error);

#endif
