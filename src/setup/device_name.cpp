#include "device_name.h"

#include "platform/device_names.h"

#include <cstring>

namespace {

const unsigned HIGHEST_COM = 255;

// The length of name, or longest + 1 when it is longer; never reads past that.
size_t BoundedLength(const char *name, size_t longest) {
    size_t n = 0;
    while (n <= longest && name[n] != '\0')
        ++n;
    return n;
}

bool HasControlCharacter(const char *name) {
    for (; *name != '\0'; ++name) {
        unsigned char c = static_cast<unsigned char>(*name);
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "COM" in any letter case at the start of name.
bool StartsWithCom(const char *name) {
    const char upper[] = "COM";
    for (int i = 0; i < 3; ++i) {
        char c = name[i];
        if (c != upper[i] && c != upper[i] + ('a' - 'A'))
            return false;
    }
    return true;
}

// The number of "COMn" (decimal, no leading zero, nothing after), or -1.
long ComNumber(const char *name) {
    const char *digits = name + 3;
    size_t count = 0;
    while (count < 4 && IsDigit(digits[count]))
        ++count;
    if (count == 0 || count > 3 || digits[count] != '\0' || (digits[0] == '0' && count > 1))
        return -1;
    long number = 0;
    for (size_t i = 0; i < count; ++i)
        number = number * 10 + (digits[i] - '0');
    return number <= long(HIGHEST_COM) ? number : -1;
}

void FormatComPath(long number, char *out) {
    char digits[4] = {};
    int n = 0;
    do {
        digits[n++] = char('0' + number % 10);
        number /= 10;
    } while (number != 0);
    memcpy(out, "\\\\.\\COM", 7);
    for (int i = 0; i < n; ++i)
        out[7 + i] = digits[n - 1 - i];
    out[7 + n] = '\0';
}

} // namespace

// Names that look like a COM port but are not one (COM256, COM1x) are
// refused rather than tried as paths.
bool ResolveDeviceName(const char *device, DevicePath *out) {
    if (device == nullptr)
        return false;
    size_t length = BoundedLength(device, LongestDeviceName());
    if (length == 0 || length > LongestDeviceName() || HasControlCharacter(device))
        return false;
    if (StartsWithCom(device)) {
        long number = ComNumber(device);
        if (number < 0)
            return false;
        FormatComPath(number, out->com);
        out->path = out->com;
        return true;
    }
    if (!IsSystemDevicePath(device))
        return false;
    out->path = device;
    return true;
}
