// A sysfs and /dev/serial tree built in a temporary directory, shaped like
// the kernel's, for the listing to read instead of the machine's own.
#ifndef TAVREL_TEST_FAKE_SYSFS_H
#define TAVREL_TEST_FAKE_SYSFS_H

#include <string>

struct FakeSysfs {
    std::string root;
};

// An empty root; RemoveFakeSysfs deletes it with everything in it.
bool MakeFakeSysfs(FakeSysfs *tree);
void RemoveFakeSysfs(FakeSysfs *tree);

// Paths are inside the root ("/sys/devices/...").
void FakeDir(const FakeSysfs &tree, const std::string &path);
void FakeFile(const FakeSysfs &tree, const std::string &path, const std::string &text);
void FakeLink(const FakeSysfs &tree, const std::string &path, const std::string &target);

// A tty as the kernel shows it: /sys/class/tty/<name> linking to
// <deviceDir>/tty/<name>, whose device link leads to deviceDir. An empty
// deviceDir makes a virtual tty without a device.
void FakeTty(const FakeSysfs &tree, const std::string &name, const std::string &deviceDir);

// The machine this suite's listing tests read: a USB serial adapter with a
// by-id link, an on-board UART behind the serial core's port device, a
// phantom ttyS1 with no UART, a Bluetooth rfcomm, a USB modem whose device
// has lost its attributes, a tty whose device link leads nowhere, and a
// virtual console.
void FakeMachine(const FakeSysfs &tree);

extern const char FAKE_ADAPTER_BY_ID[];

#endif
