// TavrelCOMOpen: port numbers 0 to 9; the rest of the sequence is the setup's.
#include "TavrelCOM.h"
#include "setup/open_port.h"

void *TAVRELCOM_API TavrelCOMOpen(unsigned int portNumber, const char *name,
                                  const char *trailer) noexcept {
    if (portNumber > HIGHEST_PORT_NUMBER)
        return nullptr;
    return OpenPort(portNumber, name, trailer);
}
