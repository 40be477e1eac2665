// Closing everything at unload takes the newest port first. The program is
// linked with --wrap on the release of a record, which records the order.
#include "bare_port.h"
#include "engine/instance.h"
#include "engine/port_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
std::vector<PortInstance *> released;
} // namespace

// The library's ReleasePortRecord is a C++ function: the wrapped names are
// mangled.
extern "C" void __real__Z17ReleasePortRecordP12PortInstance(PortInstance *instance);

extern "C" void __wrap__Z17ReleasePortRecordP12PortInstance(PortInstance *instance) {
    released.push_back(instance);
    __real__Z17ReleasePortRecordP12PortInstance(instance);
}

namespace {

TEST(UnloadOrder, NewestPortIsClosedFirst) {
    PortInstance *first = MakeBarePort();
    PortInstance *second = MakeBarePort();
    PortInstance *third = MakeBarePort();
    released.clear();
    CloseAllPorts();
    EXPECT_EQ(released, (std::vector<PortInstance *>{third, second, first}));
    EXPECT_EQ(NewestPort(), nullptr);
}

// At process exit the ports are taken without the list's lock and without
// waiting for calls a dead thread left inside: a call still counted inside
// the newest port holds nothing up, and the order stays newest first.
TEST(UnloadOrder, AtProcessExitNoCallInsideHoldsTheCloseUp) {
    PortInstance *first = MakeBarePort();
    PortInstance *second = MakeBarePort();
    PortInstance *held = AcquirePort(second->handle); // its caller never comes back
    ASSERT_EQ(held, second);
    released.clear();
    CloseAllPortsAtExit();
    EXPECT_EQ(released, (std::vector<PortInstance *>{second, first}));
    EXPECT_EQ(NewestPort(), nullptr);
}

} // namespace
