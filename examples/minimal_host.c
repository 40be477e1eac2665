/*
 * A minimal TavrelCOM host: open a port (checking the instrument's name),
 * send one command, wait for the reply line, close.
 *
 *   minimal_host PORT [NAME [COMMAND]]      e.g.  minimal_host 3 SIM PING
 */
#include "TavrelCOM.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The one platform difference: how a host makes the event it attaches. */
#ifdef _WIN32
#include <windows.h>
static void *event_create(void) {
    return CreateEventA(NULL, FALSE, FALSE, NULL);
}
static int event_wait(void *event, unsigned ms) {
    return WaitForSingleObject(event, ms) == WAIT_OBJECT_0;
}
static void event_close(void *event) {
    CloseHandle(event);
}
#else
static void *event_create(void) {
    return TavrelCOMEventCreate(0);
}
static int event_wait(void *event, unsigned ms) {
    return TavrelCOMEventWait(event, ms);
}
static void event_close(void *event) {
    TavrelCOMEventClose(event);
}
#endif

int main(int argc, char **argv) {
    unsigned port = argc > 1 ? (unsigned)atoi(argv[1]) : 1;
    const char *name = argc > 2 ? argv[2] : NULL; /* NULL: no identification */
    const char *command = argc > 3 ? argv[3] : "PING";
    char text[256];
    char line[256];
    void *com;
    void *received;
    int got;

    com = TavrelCOMOpen(port, name, NULL);
    if (com == NULL) {
        fprintf(stderr, "COM%u: no such port, port busy, or not the expected instrument\n", port);
        return 1;
    }
    received = event_create();
    TavrelCOMAttachEvent(com, NOTIFY_RECEIVED, received);

    snprintf(text, sizeof text, "%s\n", command); /* no line end is added for us */
    if (!TavrelCOMWrite(com, text))
        fprintf(stderr, "transmit queue full\n");

    /* Every arrival signals the event; a line may take several arrivals. */
    got = TavrelCOMRead(com, line, sizeof line);
    while (!got && event_wait(received, 2000))
        got = TavrelCOMRead(com, line, sizeof line);
    if (got)
        printf("%s -> %s\n", command, line);
    else
        fprintf(stderr, "%s: no reply (latched error %u)\n", command, TavrelCOMGetError(com));

    TavrelCOMClose(com); /* before the event it notifies goes away */
    event_close(received);
    return got ? 0 : 2;
}
