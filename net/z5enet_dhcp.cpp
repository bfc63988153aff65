// DHCP: the first negotiation on "thread 0", the renewal the schedule runs
// (type 22), and the lease's options taken into the settings.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "content/schedule_manager.h"
#include "net/net_log.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "platform/calendar.h"
#include "platform/monitor.h"
#include "xml/doc_names.h"
#include "xml/system_file.h"

namespace {

constexpr ULONG kBound = 1;
constexpr unsigned char kLogDhcp = 13;
constexpr uint8_t kScheduleDhcpRefresh = 22;
constexpr uint8_t kScheduleOwner = 1;
constexpr int64_t kRetrySeconds = 300;
constexpr int64_t kZeroRenewalSeconds = 60;
// The refresh entry's window: it fires at the first schedule pass inside it.
constexpr int64_t kRenewWindowSeconds = 86400;
constexpr ULONG kClockCheckTicks = 6000;  // thread 0 looks at the clock each minute
constexpr int kOptionTries = 50;

// Only raises the flag; the loop in dhcp_init_thread does the slow work of writing the system
// file.
void on_dhcp_state(NX_DHCP*, UCHAR state) {
    if (state == NX_DHCP_STATE_BOUND) tx_event_flags_set(&g_Enet.dhcpEvents, kBound, TX_OR);
}

int64_t LocalNow() { return g_Peripheral.Clock().GetLocalTime(false); }

// A year before 2002 counts as a clock that was not set. tm_year starts at 1900, so 102 is the
// first value accepted.
bool ClockValid() {
    struct tm t = {};
    g_Peripheral.Clock().GetLocalTime(&t);
    return t.tm_year + 1900 >= 2002;
}

// Month and year keep the scale of struct tm: March 2024 is stored as month 2 and year 124.
void FillTime(int64_t at, uint8_t* hour, uint8_t* minute, uint8_t* day, uint8_t* month, uint8_t* year) {
    struct tm t = {};
    utc_breakdown(at, &t);  // local seconds broken down as they are: one scale
    *hour = uint8_t(t.tm_hour);
    *minute = uint8_t(t.tm_min);
    *day = uint8_t(t.tm_mday);
    *month = uint8_t(t.tm_mon);
    *year = uint8_t(t.tm_year);
}

}  // namespace

void CZ5Enet::WriteSystemFile() {
    CSystemFile file;
    file.WriteSystem(const_cast<char*>(docname::kSystem));
}

// Runs only when InitNX resumed it for an address of 0; self is the CZ5Enet object passed as a
// number. It never returns: after the first negotiation the loop at its end saves new leases and
// watches for a valid clock.
void CZ5Enet::dhcp_init_thread(ULONG self) {
    auto* net = reinterpret_cast<CZ5Enet*>(self);
    ULONG actual = 0;
    bool up = false;
    // Each try waits up to 10 ticks for the link. After a million tries it gives up with a
    // message, and the DHCP client is created all the same.
    for (unsigned i = 0; i <= 1000000 && !up; i++) {
        up = nx_ip_status_check(&net->ip, NX_IP_LINK_ENABLED, &actual, 10) == NX_SUCCESS;
        if (!up && i == 999999) {
            mon_printf("not enabled\n\r");
            break;
        }
    }
    UINT s = nx_dhcp_create(&net->dhcp, &net->ip, net->hostName);
    if (s != NX_SUCCESS) netlog::Log(kLogDhcp, "Create Error-%d", int(s));
    nx_dhcp_state_change_notify(&net->dhcp, on_dhcp_state);

    net->dhcpRetry = 0;
    // A host name other than the last lease's, or no stored renewal time, means the stored lease
    // cannot be relied on. Setting saveNeeded keeps RenewDHCP from its early return, so the
    // options are read again.
    if (std::strcmp(net->hostName, net->leaseHostName) != 0 || net->m_renewTimeStamp == 0)
        net->saveNeeded = 1;
    else if (!net->saveNeeded)
        netlog::Split(uint32_t(net->ip.nx_ip_address), net->lastLeasedAddress);

    // The order matters: RenewDHCP may supply the DNS server that Init_DNS_Client needs, and it
    // sets the renewal time that StartDHCPRenewEvent puts into the schedule.
    net->RenewDHCP(true);
    if (net->Init_DNS_Client() && net->DynDnsAccountComplete()) net->DYN_DNS_Server_Request();
    net->StartDHCPRenewEvent();
    if (net->saveNeeded || net->m_renewTimeStamp == 0) {
        net->saveNeeded = 0;
        net->WriteSystemFile();
    }
    for (;;) {
        ULONG got = 0;
        // TX_OR_CLEAR consumes the flag, so several bindings before this wait cause one write. The
        // wait is limited so that the clock check below also runs when no lease arrives.
        if (tx_event_flags_get(&net->dhcpEvents, kBound, TX_OR_CLEAR, &got, kClockCheckTicks) == TX_SUCCESS)
            net->WriteSystemFile();
        // A renewal that could not be scheduled for want of a valid clock
        // is scheduled as soon as the clock is set.
        if (!net->m_renewArmed && ClockValid()) net->StartDHCPRenewEvent();
    }
}

// Returns 0 or the last status after 50 tries 10 ticks apart, about 500 ticks in all. size holds
// the buffer's room on entry and the option's length on return, so the room is put back before
// each try.
int CZ5Enet::ReadOption(UINT option, uint8_t* buffer, UINT* size) {
    UINT room = *size;
    UINT s = NX_DHCP_NO_OPTION;
    for (int i = 0; i < kOptionTries; i++) {
        *size = room;
        s = nx_dhcp_user_option_retrieve(&dhcp, option, buffer, size);
        if (s == NX_SUCCESS) return 0;
        tx_thread_sleep(10);
    }
    return int(s);
}

// With start set it negotiates from the beginning, otherwise it renews the current lease. A result
// of 0 leaves dhcpRetry at 1, which makes the next DHCPRefresh stop the client and start it again.
int CZ5Enet::RenewDHCP(bool start, ULONG addressWait) {
    int errors = 0;
    UINT s = start ? nx_dhcp_start(&dhcp) : nx_dhcp_force_renew(&dhcp);
    // NX_IN_PROGRESS on a renewal is no error; the wait below decides whether it succeeds.
    if (s != NX_SUCCESS && !(s == NX_IN_PROGRESS && !start)) errors++;
    ULONG actual = 0;
    if (start) {
        s = nx_ip_status_check(&ip, NX_IP_ADDRESS_RESOLVED, &actual, addressWait);
    } else {
        // A renewal is done when the client is bound again.
        ULONG began = tx_time_get();
        s = NX_SUCCESS;
        while (dhcp.nx_dhcp_state != NX_DHCP_STATE_BOUND) {
            // The unsigned difference stays right when the tick counter wraps.
            if (tx_time_get() - began >= addressWait) {
                s = NX_NOT_ENABLED;
                break;
            }
            tx_thread_sleep(10);
        }
    }
    if (s != NX_SUCCESS) {
        mon_printf("address failed-%d\n", int(s));
        errors++;
    }
    if (errors) {
        dhcpRetry = 1;
        return 0;
    }
    // A start with the stored lease still current keeps its settings; a
    // stored renewal time already past means the options are read again.
    if (start && !dhcpRetry && !saveNeeded && int64_t(m_renewTimeStamp) > LocalNow()) return 1;

    // Servers already set are kept; a first octet of 0 means none. An option of 8 bytes fills both
    // servers, one of 4 bytes only the primary.
    if (!m_primaryDns[0]) {
        uint8_t dnsList[16];
        UINT size = sizeof dnsList;
        int r = ReadOption(NX_DHCP_OPTION_DNS_SVR, dnsList, &size);
        if (r == 0 && size >= 4) {
            std::memcpy(m_primaryDns, dnsList, 4);
            if (size >= 8) std::memcpy(m_secondaryDns, dnsList + 4, 4);
        } else {
            mon_printf("Failed to retrieve DNS address from dhcp response-%d\n", r);
            errors++;
        }
    }
    uint8_t renewal[4] = {};
    UINT size = sizeof renewal;
    int r = ReadOption(NX_DHCP_OPTION_RENEWAL, renewal, &size);
    if (r != 0 || size != 4) {
        mon_printf("failed to retrieve renewal time-%d\n", r);
        errors++;
    }
    if (errors) {
        // 300 seconds is 0x012C, so the bytes are 0, 0, 0x01, 0x2C, in the big-endian order
        // SetRenewTime reads.
        const uint8_t retry[4] = {0, 0, uint8_t(kRetrySeconds >> 8), uint8_t(kRetrySeconds)};
        SetRenewTime(retry);
        dhcpRetry = 1;
        return 0;
    }
    SetRenewTime(renewal);
    dhcpRetry = 0;
    return 1;
}

// The stamp is in local seconds, the scale of LocalNow, so the two can be compared directly. Bytes
// 0, 0, 0x0E, 0x10 are 3600 and give a stamp one hour ahead.
void CZ5Enet::SetRenewTime(const uint8_t* seconds) {
    uint32_t v = netlog::Join(seconds);
    int64_t now = LocalNow();
    if (v == 0) {
        dhcpRetry = 1;
        m_renewTimeStamp = int32_t(now + kZeroRenewalSeconds);
    } else {
        m_renewTimeStamp = int32_t(now + int64_t(v));
    }
}

void CZ5Enet::ReleaseDHCP() {
    UINT s = nx_dhcp_stop(&dhcp);
    if (s != NX_SUCCESS) {
        dhcpRetry = 1;
        netlog::Log(kLogDhcp, "DHCP Stop Error-%d", int(s));
    }
    // With the old address left in place, the wait for a resolved address in RenewDHCP would end
    // at once, before a new lease is there.
    nx_ip_address_set(&ip, 0, ip.nx_ip_network_mask);
}

// The result of RenewDHCP is not looked at here: a failure stays in dhcpRetry, and
// StartDHCPRenewEvent turns it into another try 300 seconds later.
void CZ5Enet::DHCPRefresh() {
    bool restart = dhcpRetry != 0;
    if (restart) ReleaseDHCP();
    RenewDHCP(restart, kRefreshAddressWait);
    StartDHCPRenewEvent();
    if (Init_DNS_Client() && DynDnsAccountComplete()) DYN_DNS_Server_Request();
}

// The schedule's mutex is held from the removal to the addition, so other holders never find the
// refresh entry missing halfway. Each return must give it back.
void CZ5Enet::StartDHCPRenewEvent() {
    CScheduleManager& sm = g_ScheduleManager;
    tx_mutex_get(&sm.Mutex(), TX_WAIT_FOREVER);
    // Exactly one refresh entry: the one added last.
    CSchedule& list = sm.Schedule();
    // Walks from the end so that a removal does not shift entries still to be visited.
    for (int i = int(list.GetSize()) - 1; i >= 0; i--) {
        CScheduleEntry* e = list.GetEntry(uint8_t(i));
        if (e && e->action == kScheduleDhcpRefresh) list.RemoveEntry(uint8_t(i));
    }
    m_renewArmed = 0;
    // Without a valid clock there is no time to schedule. m_renewArmed stays 0, so the loop of
    // thread 0 calls again once the clock is set; the stamp of 0 then schedules the refresh for
    // that moment.
    if (!ClockValid()) {
        tx_mutex_put(&sm.Mutex());
        mon_printf("need to set time\n");
        m_renewTimeStamp = 0;
        return;
    }
    int64_t now = LocalNow();
    if (dhcpRetry) m_renewTimeStamp = int32_t(now + kRetrySeconds);
    // A time already past fires at once rather than never.
    int64_t at = int64_t(m_renewTimeStamp) > now ? int64_t(m_renewTimeStamp) : now;
    CScheduleEntry entry;
    entry.action = kScheduleDhcpRefresh;
    entry.trigger = 1;
    entry.owner = kScheduleOwner;
    CScheduleEntry::Time& t = entry.time;
    FillTime(at, &t.startHour, &t.startMinute, &t.startDay, &t.startMonth, &t.startYear);
    // The window is counted from the adjusted start, so even a renewal time long past gets a full
    // day in which to fire.
    FillTime(at + kRenewWindowSeconds, &t.stopHour, &t.stopMinute, &t.stopDay, &t.stopMonth, &t.stopYear);
    t.weekdays = 0xFF;
    t.days = 0xFFFFFFFFu;
    t.months = 0xFFFF;
    // If the schedule refuses the entry, m_renewArmed stays 0 and thread 0 tries again on its next
    // pass.
    if (sm.AddEntry(reinterpret_cast<unsigned char*>(&entry))) m_renewArmed = 1;
    tx_mutex_put(&sm.Mutex());
}
