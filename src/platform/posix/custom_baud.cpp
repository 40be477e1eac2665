// Alone in its file: <asm/termbits.h> cannot be included beside <termios.h>.
#include "baud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace posix {

bool SetCustomBaud(int fd, DWORD baud) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    // The old output and input (shifted) rate codes must be cleared before BOTHER is ORed in.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &t) != 0)
        return false;
    // A driver may settle on a nearby rate, so 250000 succeeds only if exactly 250000 reads back.
    DWORD applied = 0;
    return GetCustomBaud(fd, &applied) && applied == baud;
}

// Reports the output rate only; on failure *baud stays untouched.
bool GetCustomBaud(int fd, DWORD *baud) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    *baud = t.c_ospeed;
    return true;
}

} // namespace posix
