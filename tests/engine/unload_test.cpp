// Unloading the shared library closes every port it still has open.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "engine/port_list.h"
#include "engine/instance.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

typedef void *(*OpenCall)(unsigned, const char *, const char *);

// The library under test is a second copy, loaded at run time; the copy linked
// into this program tells whether its ports are still held (opens are
// exclusive across copies).
TEST(Unload, UnloadClosesEveryOpenPort) {
    PtyPair ptys[3];
    for (unsigned i = 0; i < 3; ++i) {
        ASSERT_TRUE(OpenPtyPair(&ptys[i]));
        MapPort(6 + i, ptys[i]);
    }
    void *library = dlopen(TAVRELCOM_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    OpenCall open = reinterpret_cast<OpenCall>(dlsym(library, "TavrelCOMOpen"));
    ASSERT_NE(open, nullptr);
    for (unsigned i = 0; i < 3; ++i)
        ASSERT_NE(open(6 + i, nullptr, nullptr), nullptr);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(TavrelCOMOpen(6 + i, nullptr, nullptr), nullptr) << "port " << 6 + i;

    ASSERT_EQ(dlclose(library), 0);

    for (unsigned i = 0; i < 3; ++i) {
        void *handle = TavrelCOMOpen(6 + i, nullptr, nullptr);
        EXPECT_NE(handle, nullptr) << "port " << 6 + i << " still held";
        TavrelCOMClose(handle);
        ClosePtyPair(&ptys[i]);
    }
}

// The same close of everything, newest first, in this copy.
TEST(Unload, CloseAllPortsEmptiesTheList) {
    PtyPair ptys[3];
    void *handles[3];
    for (unsigned i = 0; i < 3; ++i) {
        ASSERT_TRUE(OpenPtyPair(&ptys[i]));
        MapPort(6 + i, ptys[i]);
        handles[i] = TavrelCOMOpen(6 + i, nullptr, nullptr);
        ASSERT_NE(handles[i], nullptr);
    }
    EXPECT_EQ(NewestPort(), RecordOf(handles[2]));
    CloseAllPorts();
    EXPECT_EQ(NewestPort(), nullptr);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(TavrelCOMGetError(handles[i]), 6u);
        ClosePtyPair(&ptys[i]);
    }
}

} // namespace
