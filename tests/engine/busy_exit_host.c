/*
 * A host that ends with its ports busy: it opens COM<n> for each number on
 * its command line, fills each transmit queue, waits until each port has
 * received bytes, says "busy" and returns from main with every port open.
 * Exit status 0 once it got that far; 3 when an open failed, 4 when a port
 * heard nothing.
 */
#include "TavrelCOM.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_PORTS 10

int main(int argc, char **argv) {
    void *ports[MAX_PORTS];
    void *received[MAX_PORTS];
    char block[TAVRELCOM_QUEUE_CAPACITY];
    int count = argc - 1 < MAX_PORTS ? argc - 1 : MAX_PORTS;
    int i;

    memset(block, 'T', sizeof block);
    for (i = 0; i < count; ++i) {
        ports[i] = TavrelCOMOpen((unsigned)atoi(argv[i + 1]), NULL, NULL);
        if (ports[i] == NULL)
            return 3;
        received[i] = TavrelCOMEventCreate(1);
        TavrelCOMAttachEvent(ports[i], NOTIFY_RECEIVED, received[i]);
        TavrelCOMWriteBinary(ports[i], block, sizeof block);
    }
    for (i = 0; i < count; ++i)
        if (!TavrelCOMEventWait(received[i], 10000))
            return 4;
    printf("busy\n");
    fflush(stdout);
    return 0;
}
