#include "simcontroller.h"

#include "securitymessages.h"
#include "vesk.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The switch is read once per process, at the first negotiation: this binary
// sets it before any channel exists.
TEST(ForceEcdhe, AnEmptyValueStillForcesEcdhe)
{
    ASSERT_EQ(setenv("FORCE_ECDHE", "", 1), 0);
    SimController sim;
    ASSERT_TRUE(sim.isRunning());
    ASSERT_EQ(VeskInitialize(nullptr), 0);
    HCHANNEL channel = nullptr;
    ASSERT_EQ(VeskCreate(&channel), 0);
    EXPECT_EQ(VeskPing(channel), 0);
    uint8_t request[8];
    talrix::security::SetHeader(request, 8, 1, 0x0124, 0);
    uint8_t response[24];
    EXPECT_EQ(VeskPacketExchange(channel, request, response, sizeof response), 0);
    VeskClose(channel);
    VeskTerminate();

    bool agreed = false;
    for (const QJsonObject &p : sim.requests()) {
        if (p.value("dir").toString() == "in" && p.value("seq").toInt() == 0xFF04) {
            EXPECT_EQ(p.value("wire").toString().mid(1800, 2), "01"); // mode byte 900
            agreed = true;
        }
        if (p.value("seq").toInt() == 1) {
            EXPECT_EQ(p.value("secure").toString(), "ecdhe");
        }
    }
    EXPECT_TRUE(agreed);
}

} // namespace
