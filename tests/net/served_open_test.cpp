// Opening an instrument behind ser2net: the identification with its 19200
// fallback (the instrument reports the rate its own tty was set to, so the
// setting crossed the network), the line settings both kinds of port take
// or refuse, and the COM<n> mapping to a network port.
#include "TavrelCOM.h"
#include "case_name.h"
#include "net_rig.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct IdentifyCase {
    const char *name;
    bool telnet;
    std::vector<std::string> simOptions;
    unsigned error;    // OPEN_ERROR_ of the open
    unsigned baud;     // INFO_BAUD once open
    const char *heard; // the instrument's report of its rate, or "" for none
};

const IdentifyCase IDENTIFY_CASES[] = {
    {"Rfc2217At9600", true, {"--name", "SIM"}, OPEN_ERROR_NONE, 9600, "BAUD 9600"},
    {"Rfc2217FallsBackTo19200",
     true,
     {"--name", "SIM", "--hear", "19200"},
     OPEN_ERROR_NONE,
     19200,
     "BAUD 19200"},
    {"RawAtTheServersRate", false, {"--name", "SIM"}, OPEN_ERROR_NONE, 0, ""},
    {"Rfc2217WrongInstrument", true, {"--name", "OTHER"}, OPEN_ERROR_NOT_ACCEPTED, 0, ""},
};

class ServedIdentify : public WithSimRig<testing::TestWithParam<IdentifyCase>> {};

TEST_P(ServedIdentify, OpensAndIdentifies) {
    const IdentifyCase &c = GetParam();
    ASSERT_TRUE(StartSimRig(&rig, c.telnet, c.simOptions));
    std::string name = Ser2netName(rig.server);
    handle = TavrelCOMOpenDevice(name.c_str(), "SIM", nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), c.error) << SimReports(&rig.sim);
    if (c.error != OPEN_ERROR_NONE) {
        EXPECT_EQ(handle, nullptr);
        return;
    }
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_BAUD), c.baud);
    if (*c.heard != '\0') {
        EXPECT_TRUE(SimReported(&rig.sim, c.heard, NET_BOUND_MS)) << SimReports(&rig.sim);
    }
    ASSERT_EQ(TavrelCOMWrite(handle, "PING\r"), 1);
    EXPECT_TRUE(SimReported(&rig.sim, "TX PONG", NET_BOUND_MS)) << SimReports(&rig.sim);
}

INSTANTIATE_TEST_SUITE_P(Net, ServedIdentify, testing::ValuesIn(IDENTIFY_CASES),
                         CaseName<IdentifyCase>);

class ServedPort : public WithSimRig<testing::Test> {};

// A raw port has no rate to fall back from: one pass, nothing changed.
TEST_F(ServedPort, RawPortSkipsTheFallback) {
    ASSERT_TRUE(StartSimRig(&rig, false, {"--name", "SIM", "--hear", "19200"}));
    std::string name = Ser2netName(rig.server);
    EXPECT_EQ(TavrelCOMOpenDevice(name.c_str(), "SIM", nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_NO_ANSWER);
    EXPECT_EQ(CountSimReports(&rig.sim, "IGNORED 5 9600"), 1) << SimReports(&rig.sim);
    EXPECT_EQ(CountSimReports(&rig.sim, "BAUD 19200"), 0) << SimReports(&rig.sim);
}

struct ParamCase {
    const char *name;
    unsigned baud;
    unsigned flow;
    int result;
    unsigned infoBaud; // after the call
    unsigned infoFlow;
};

const ParamCase PARAM_CASES[] = {
    {"Rate115200FlowNone", 115200, FLOW_NONE, 1, 115200, FLOW_NONE},
    {"Rate19200RtsCts", 19200, FLOW_RTSCTS, 1, 19200, FLOW_RTSCTS},
    {"Rate4800XonXoff", 4800, FLOW_XONXOFF, 1, 4800, FLOW_XONXOFF},
    {"UnknownFlowRefusedUntouched", 19200, 3, 0, 9600, FLOW_XONXOFF},
    {"RateZeroRefusedUntouched", 0, FLOW_NONE, 0, 9600, FLOW_XONXOFF},
};

class ServedSetParam : public WithSimRig<testing::TestWithParam<ParamCase>> {};

// Each setting reaches the instrument's own tty, and the line reads back
// as the server acknowledged it.
TEST_P(ServedSetParam, RoundTrip) {
    const ParamCase &c = GetParam();
    ASSERT_TRUE(StartSimRig(&rig, true, {}));
    handle = OpenServed(rig.server);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(SimReported(&rig.sim, "BAUD 9600", NET_BOUND_MS)) << SimReports(&rig.sim);
    EXPECT_EQ(TavrelCOMSetParam(handle, c.baud, c.flow), c.result);
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_BAUD), c.infoBaud);
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_FLOW), c.infoFlow);
    if (c.result == 1) {
        EXPECT_TRUE(SimReported(&rig.sim, "BAUD " + std::to_string(c.baud), NET_BOUND_MS))
            << SimReports(&rig.sim);
    }
    // The port still carries a query after the settings.
    ASSERT_EQ(TavrelCOMWrite(handle, "PING\r"), 1);
    EXPECT_TRUE(SimReported(&rig.sim, "TX PONG", NET_BOUND_MS)) << SimReports(&rig.sim);
}

INSTANTIATE_TEST_SUITE_P(Net, ServedSetParam, testing::ValuesIn(PARAM_CASES), CaseName<ParamCase>);

// A raw port's line is the server's: the settings are refused untouched.
TEST_F(ServedPort, RawPortRefusesSettings) {
    ASSERT_TRUE(StartSimRig(&rig, false, {}));
    handle = OpenServed(rig.server);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_BAUD), 0u);
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_FLOW), FLOW_NONE);
    EXPECT_EQ(TavrelCOMSetParam(handle, 19200, FLOW_NONE), 0);
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_BAUD), 0u);
    ASSERT_EQ(TavrelCOMWrite(handle, "PING\r"), 1);
    EXPECT_TRUE(SimReported(&rig.sim, "TX PONG", NET_BOUND_MS)) << SimReports(&rig.sim);
    EXPECT_EQ(CountSimReports(&rig.sim, "BAUD 19200"), 0) << SimReports(&rig.sim);
}

// A host that opens by number reaches the instrument behind the server.
TEST_F(ServedPort, ComNumberMappedToANetworkPort) {
    ASSERT_TRUE(StartSimRig(&rig, true, {"--name", "SIM"}));
    std::string name = Ser2netName(rig.server);
    ASSERT_EQ(setenv("TAVRELCOM_COM7", name.c_str(), 1), 0);
    handle = TavrelCOMOpen(7, "SIM", nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_NONE);
    unsetenv("TAVRELCOM_COM7");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_BAUD), 9600u);
    EXPECT_TRUE(SimReported(&rig.sim, "RX VER", NET_BOUND_MS)) << SimReports(&rig.sim);
}

} // namespace
