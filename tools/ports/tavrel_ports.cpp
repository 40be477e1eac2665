// tavrel-ports: which serial port is my instrument on?
#include "ports.h"

int main(int argc, char **argv) {
    return PortsMain(argc, argv, {argv[0]});
}
