// Reaches up into the setup: the check must refuse it.
#include "setup/line_settings.h"
