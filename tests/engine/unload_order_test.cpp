// Closing everything at unload takes the newest port first. The program is
// linked with --wrap on the list's unlink, which records the order.
#include "bare_port.h"
#include "engine/instance.h"
#include "engine/port_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
std::vector<PortInstance *> unlinked;
} // namespace

// The library's UnlinkPort is a C++ function: the wrapped names are mangled.
extern "C" void __real__Z10UnlinkPortP12PortInstance(PortInstance *instance);

extern "C" void __wrap__Z10UnlinkPortP12PortInstance(PortInstance *instance) {
    unlinked.push_back(instance);
    __real__Z10UnlinkPortP12PortInstance(instance);
}

namespace {

TEST(UnloadOrder, NewestPortIsClosedFirst) {
    PortInstance *first = MakeBarePort();
    PortInstance *second = MakeBarePort();
    PortInstance *third = MakeBarePort();
    unlinked.clear();
    CloseAllPorts();
    EXPECT_EQ(unlinked, (std::vector<PortInstance *>{third, second, first}));
    EXPECT_EQ(NewestPort(), nullptr);
}

} // namespace
