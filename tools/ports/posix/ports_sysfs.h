// The Linux facts, read from a tree given as a parameter so that tests can
// build one: root is "/" on a running system.
#ifndef TAVREL_PORTS_SYSFS_H
#define TAVREL_PORTS_SYSFS_H

#include "../ports.h"

#include <string>
#include <vector>

// Every tty in <root>/sys/class/tty with a device behind it, with what sysfs
// and <root>/dev/serial/by-id say about it. A missing or unreadable
// attribute leaves its field empty.
std::vector<PortFacts> ReadSysfsPorts(const std::string &root);

// The TAVRELCOM_COM<n> variables in env, each followed through its links
// (looked up under root when root is not "/").
std::vector<ComMapping> ReadEnvMappings(char **env, const std::string &root);

// path with its links followed, as seen from inside root; path itself when
// it leads nowhere.
std::string ResolveDevicePath(const std::string &root, const std::string &path);

#endif
