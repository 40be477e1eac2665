// The names an open takes, and the path each gives CreateFileA.
#ifndef TAVRELCOM_DEVICE_NAME_H
#define TAVRELCOM_DEVICE_NAME_H

// "\\.\COM255" and its NUL.
const unsigned COM_PATH_SIZE = 11;

struct DevicePath {
    const char *path;        // what CreateFileA opens
    char com[COM_PATH_SIZE]; // the "\\.\COMn" a COM<n> name becomes
};

// COM0 to COM255 in any letter case become "\\.\COMn"; a name the system
// opens as a path of its own stays as it is. false, with nothing looked up,
// for anything else: NULL, empty, too long, a control character, a COM name
// out of range or malformed, a name of no device namespace.
bool ResolveDeviceName(const char *device, DevicePath *out);

#endif
