// A registered port record without a device or workers, for driving the
// queue routines, the host calls and the notification rules directly.
#ifndef TAVRELCOM_TEST_BARE_PORT_H
#define TAVRELCOM_TEST_BARE_PORT_H

#include "engine/port_instance.h"

#include <string>

PortInstance *MakeBarePort();
void FreeBarePort(PortInstance *instance);

// The record behind the handle of an open port (NULL when it is not open),
// for tests that look inside; the test must keep the port open meanwhile.
PortInstance *RecordOf(void *handle);

// Adds bytes to the receive queue the way the receive worker does.
void FeedReceived(PortInstance *instance, const std::string &bytes);
void EmptyReceived(PortInstance *instance);
std::string ReceiveQueueText(PortInstance *instance);
std::string TransmitQueueText(PortInstance *instance);

#endif
