// The process-wide list of open ports, newest first. Every handle the host
// passes in is found here, by address alone, before it is used.
#ifndef TAVRELCOM_PORT_LIST_H
#define TAVRELCOM_PORT_LIST_H

#include "engine/port_instance.h"

PortInstance *LookupPort(const void *handle);
void RegisterPort(PortInstance *instance);
void UnlinkPort(PortInstance *instance);
// The newest open port, or NULL; used to close everything at unload.
PortInstance *NewestPort();
void ResetPortList();

#endif
