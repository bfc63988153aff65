// The DNS and DHCP add-ons' packet memory: registered before they are
// created, used for their pools, and required.
#include <gtest/gtest.h>

#include <cstring>

#include "netstack_fixture.h"

using namespace nettest;
using scenario::spawn;
using scenario::T;
using scenario::trace;

namespace {
NX_DNS g_dns;
NX_DHCP g_dhcp;
alignas(8) UCHAR g_area[2][800];
}  // namespace

TEST_F(NetKernel, TheClientsPoolsLiveInTheAreasRegisteredForThem) {
    boot([] {
        make_ip();
        spawn("setup", 5, 5, [] {
            std::memset(&g_dns, 0x5A, sizeof g_dns);                                    // whatever was there before
            EXPECT_EQ(nx_dns_create(&g_dns, &net().ip, "DNS Instance"), NX_DNS_ERROR);  // no area: refused
            EXPECT_EQ(nx_dhcp_create(&g_dhcp, &net().ip, "host"), NX_DHCP_ERROR);
            ASSERT_EQ(nx_dns_set_pool_area(&g_dns, g_area[0]), NX_SUCCESS);
            EXPECT_EQ(g_dns.nx_dns_server_ip_array[0], 0u);  // the block was cleared
            ASSERT_EQ(nx_dns_create(&g_dns, &net().ip, "DNS Instance"), NX_SUCCESS);
            EXPECT_EQ(g_dns.nx_dns_pool.nx_packet_pool_total, 1u);  // 556 bytes: one 512-byte packet
            NX_PACKET* p = nullptr;
            ASSERT_EQ(nx_packet_allocate(&g_dns.nx_dns_pool, &p, NX_UDP_PACKET, NX_NO_WAIT), NX_SUCCESS);
            EXPECT_EQ(p->nx_packet_data_start, g_area[0]);
            nx_packet_release(p);
            EXPECT_EQ(nx_dns_server_add(&g_dns, 0), NX_DNS_BAD_ADDRESS_ERROR);
            EXPECT_EQ(nx_dns_server_add(&g_dns, NX_IP_ADDRESS(127, 0, 0, 1)), NX_SUCCESS);

            ASSERT_EQ(nx_dhcp_set_pool_area(&g_dhcp, g_area[1]), NX_SUCCESS);
            ASSERT_EQ(nx_dhcp_create(&g_dhcp, &net().ip, "qnvt0a0b0c"), NX_SUCCESS);
            EXPECT_EQ(g_dhcp.nx_dhcp_pool.nx_packet_pool_total, 1u);
            // The instance has an address: the client asks for it again first.
            EXPECT_EQ(g_dhcp.nx_dhcp_state, NX_DHCP_STATE_BOOT);
            EXPECT_STREQ(g_dhcp.nx_dhcp_host_name, "qnvt0a0b0c");
            EXPECT_EQ(nx_dhcp_force_renew(&g_dhcp), NX_DHCP_NOT_STARTED);
            UCHAR buf[8];
            UINT size = sizeof buf;
            EXPECT_EQ(nx_dhcp_user_option_retrieve(&g_dhcp, NX_DHCP_OPTION_RENEWAL, buf, &size), NX_DHCP_NO_OPTION);
            EXPECT_EQ(nx_dhcp_delete(&g_dhcp), NX_SUCCESS);
            EXPECT_EQ(nx_dns_delete(&g_dns), NX_SUCCESS);
            T("done");
        });
    });
    sim::run_ticks(5);
    EXPECT_EQ(trace(), expect({"done"}));
}
