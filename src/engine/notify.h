// The notification rules the workers apply after each transfer, always
// outside the port's lock.
#ifndef TAVRELCOM_NOTIFY_H
#define TAVRELCOM_NOTIFY_H

#include "port_instance.h"

void ApplyReceivedRule(PortInstance *instance);
void ApplyTxEmptyRule(PortInstance *instance);
void ApplyErrorRule(PortInstance *instance, DWORD error);

// The host's side: attach targets, fetch and clear the latched error.
void AttachEvents(PortInstance *instance, unsigned int selector, HANDLE event);
void AttachMessage(PortInstance *instance, HWND window, uint32_t message, uint32_t flags);
uint32_t TakeLastError(PortInstance *instance);
// The message target now attached, as one consistent copy.
MessageTarget AttachedMessage(PortInstance *instance);

#endif
