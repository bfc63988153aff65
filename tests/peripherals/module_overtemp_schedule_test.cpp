// The display modules' over-temperature rule as the schedule's temperature
// check runs it: the node database filled directly, its module summary
// taken by the check, and the sign's brightness stepped down and back.
#include <gtest/gtest.h>

#include <vector>

#include "content/outlets.h"
#include "diagnostics/records/notifications.h"
#include "peripherals/peripheral.h"
#include "support/monitor_fixture.h"
#include "tests/diagnostics/node_header.h"

namespace {

constexpr uint16_t kModules = 10;

// Every module of the one MLC reports a temperature with a new time stamp.
void Report(uint16_t celsius, uint16_t stamp) {
    for (uint16_t m = 0; m < kModules; m++) {
        g_DiagDB.UpdateDatabase(nodetest::Reply(0, 5, m, 2, {14, 0, celsius}), DIAG_STATUS_CNTRS{});
        std::vector<uint16_t> created(14, 0);
        created[13] = stamp;
        g_DiagDB.UpdateDatabase(nodetest::Reply(0, 5, m, 4, created), DIAG_STATUS_CNTRS{});
    }
    g_DiagDB.Process_Arvane4_Temperatures();
}

// The boot monitor the clock reads.
class ModuleOverTempSchedule : public montest::Monitor {};

}  // namespace

TEST_F(ModuleOverTempSchedule, HotModulesDimTheSignAPercentPerCheckAndCoolingTakesItBack) {
    nodetest::Header h(1);
    h.Port(0, {{kModules}});
    ASSERT_EQ(g_DiagDB.CreateDatabase(&h.h), 1);
    CLight& light = g_Peripheral.Light();
    ASSERT_TRUE(light.SetMode(false, 50, false));
    const uint8_t normal = light.GetSignBrightness();
    ASSERT_EQ(normal, 51);
    CContentOutlets schedule;
    // Board and bus sensor cool throughout: only the modules' rule acts.
    auto Check = [&] {
        schedule.CheckThreshold(20, 20);
        return int(light.GetSignBrightness());
    };
    EXPECT_EQ(Check(), normal) << "no module data yet";
    Report(70, 1);  // every module hot
    std::vector<int> seen;
    for (int i = 0; i < 4; i++) seen.push_back(Check());
    // The first change is an offset of 2: two one-percent steps, then held.
    EXPECT_EQ(seen, (std::vector<int>{normal - 1, normal - 2, normal - 2, normal - 2}));
    EXPECT_TRUE(light.DimmingActive());
    EXPECT_EQ(g_DiagDB.TakeModuleTemperatures().newData, 0) << "the check took the summary";
    Report(40, 2);  // all cool again
    seen.clear();
    for (int i = 0; i < 3; i++) seen.push_back(Check());
    EXPECT_EQ(seen, (std::vector<int>{normal - 1, normal, normal}));
    EXPECT_FALSE(light.DimmingActive());
    EXPECT_EQ(light.GetOverTempOffset(), 0u);
}
