// Alone in its file: <asm/termbits.h> cannot be included beside <termios.h>.
#include "line_speeds.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool LineSpeeds(int fd, unsigned *input, unsigned *output) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    *input = t.c_ispeed;
    *output = t.c_ospeed;
    return true;
}
