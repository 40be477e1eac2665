/*
 * Ties one port's far end and host side to one fault list and passes both through start, stop and
 * finish. The order is SetUpTraffic, StartTraffic, StopTraffic, FinishTraffic,
 * ExpectTrafficIntact. Both sides keep pointers into the Traffic, so it must stay in place until
 * they have finished.
 */
#include "traffic.h"

#include <gtest/gtest.h>

bool SetUpTraffic(Traffic *t, unsigned port, unsigned writers, bool monitor) {
    t->port = port;
    t->far.tag = "F" + std::to_string(port);
    t->far.faults = &t->faults;
    t->host.farTag = t->far.tag;
    t->host.monitor = monitor;
    t->host.faults = &t->faults;
    for (unsigned w = 0; w < writers; ++w) {
        std::string tag = "W" + std::to_string(port) + "." + std::to_string(w);
        t->far.writers.push_back(tag);
        // Both lists get the tags in the same order, so index w means the same writer in the final
        // comparison.
        t->host.writerTags.push_back(tag);
    }
    return OpenPtyPair(&t->far.pty);
}

void StartTraffic(Traffic *t, void *handle, unsigned boundMs) {
    t->host.handle = handle;
    StartFarEnd(&t->far, boundMs);
    StartHostPort(&t->host, boundMs);
}

void StopTraffic(Traffic *t) {
    t->far.stopSending.store(true);
    t->host.stopWriting.store(true);
}

void FinishTraffic(Traffic *t) {
    FinishHostPort(&t->host);
    FinishFarEnd(&t->far);
}

void ExpectTrafficIntact(Traffic *t) {
    SCOPED_TRACE("COM" + std::to_string(t->port));
    EXPECT_EQ(t->faults.count, 0u) << FaultSummary(&t->faults);
    EXPECT_TRUE(t->host.farEnded);
    // Without this, a run that sent nothing would pass as 0 equal to 0.
    EXPECT_GT(t->far.sent, 0u);
    EXPECT_EQ(t->host.linesRead, t->far.sent);
    for (size_t w = 0; w < t->far.writers.size(); ++w) {
        EXPECT_TRUE(t->far.ended[w]) << t->far.writers[w];
        EXPECT_GT(t->host.written[w], 0u) << t->far.writers[w];
        EXPECT_EQ(t->far.heard[w], t->host.written[w]) << t->far.writers[w];
    }
}
