// The display's outlets to the image's objects: the boot screens' lines come
// from the clock, the ports, the network settings, the sign address and the
// configuration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comms/comm.h"
#include "display/system_outlets.h"
#include "mains_counter.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "sim_board.h"
#include "support/monitor_fixture.h"
#include "xml/config_file.h"

namespace {

class BootLines : public montest::Monitor {
protected:
    sim::MainsCounter mains_{50};  // the clock reads it in the mains modes
};

std::string ClockLine() {
    char text[40];
    SystemDisplayOutlets().ClockSourceText(text, sizeof text);
    return text;
}

TEST_F(BootLines, EachLineHasItsSource) {
    CDisplayOutlets& o = SystemDisplayOutlets();
    CClock& clock = g_Peripheral.Clock();
    const CClock saved = clock;
    struct Case {
        unsigned char source, timing;
        const char* line;
    };
    for (const Case& c : {Case{1, 1, "CLK:RTC"}, Case{4, 1, "CLK:GPS"}, Case{0, 1, "CLK:AUTO (RTC)"},
                          Case{0, 4, "CLK:AUTO (GPS)"}, Case{0, 2, "CLK:AUTO (0)"}, Case{2, 2, "CLK:50HZ (0)"},
                          Case{3, 3, "CLK:60HZ (0)"}, Case{5, 1, "CLK:NTP (0)"}}) {
        clock.SetClockSource(c.source);
        clock.SetTimingMode(c.timing);
        EXPECT_EQ(ClockLine(), c.line) << int(c.source) << "/" << int(c.timing);
    }
    clock = saved;

    CAddress& address = g_Peripheral.Address();
    address.SetConfiguredAddress(0);
    EXPECT_FALSE(o.SoftwareAddress());
    address.SetConfiguredAddress(7);
    EXPECT_TRUE(o.SoftwareAddress());
    EXPECT_EQ(o.SoftwareAddressValue(), 7);
    address.SetConfiguredAddress(0);

    CCommEntry e;
    e.type = 2;
    e.num = 3001;
    e.protocol = 1;
    ASSERT_TRUE(g_Comm.AddEntry(&e));
    int kind = 0, number = 0, protocol = 0, i = 0;
    bool failed = true;
    while (o.Port(i, &kind, &number, &protocol, &failed) && number != 3001) i++;
    EXPECT_EQ((std::vector<int>{kind, number, protocol}), (std::vector<int>{2, 3001, 1}));
    EXPECT_FALSE(failed);
    EXPECT_FALSE(o.Port(1000, &kind, &number, &protocol, &failed));

    EXPECT_EQ(o.DhcpOn(), g_Enet.ConfiguredAddress() == 0);
    EXPECT_EQ(o.HostName(), g_Enet.hostName);
    EXPECT_EQ(o.ColourMask(), g_ConfigFile.Config().colourClass);
}

// A message's port request reaches the I/O manager, whose checks the
// display runs once a pass and whose ports a new message clears.
TEST_F(BootLines, PortRequestsChecksAndClearsReachTheIoManager) {
    CDisplayOutlets& o = SystemDisplayOutlets();
    CIOManager& io = g_Peripheral.IOManager();
    io = CIOManager();
    CIOPort port;
    port.port = 3;
    port.nodeId = 0x12345;  // no output node: nothing goes on the bus
    port.outputs[0] = 1;
    io.AddEntry(&port);
    CIOPort request;
    request.port = 3;
    request.onTime = 5;
    request.offTime = 0;
    o.InitPort(&request);
    EXPECT_EQ(io.GetEntry(0)->onTime, 5u);
    EXPECT_EQ(io.GetEntry(0)->timer, 0);
    o.CheckIOPorts();
    EXPECT_EQ(io.GetEntry(0)->active, 1) << "switched on at the check";
    o.ClearPorts();
    o.CheckIOPorts();
    EXPECT_EQ(io.GetEntry(0)->active, 0) << "a new message switches it off at the next check";
    io = CIOManager();
}

}  // namespace
