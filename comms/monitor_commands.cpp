/*
 * Gives the boot monitor its extra console commands as one table that ties a typed name to a
 * handler and its help lines. Most of the work happens behind the handlers: the two tunnel
 * commands only set or clear a flag in g_DiagDB, which the console reads back through
 * monitor_console::TunnelOpen().
 */
#include "comms/monitor_commands.h"

#include "comms/z6cmd.h"
#include "diagnostics/records/notifications.h"

namespace {
// The help lists carry no length, so the closing nullptr is what marks the end of each and has to
// stay last.
const char* g_playlistHelp[] = {"View / Modify Playlist",
                                "-[b:c:f:i:rs:] [filename]",
                                " -b {adr}  specify buffer base address",
                                " -c {cmd}  in-line command",
                                " -f {flgs} file flags (see tfs)",
                                " -i {info} file info (see tfs)",
                                " -m {size} specify allocation size for buffer",
                                " -r        do not automatically remove carriage returns from file",
                                " -s {size} size of buffer",
                                " -t        convert tabs to spaces",
                                nullptr};
const char* g_ddHelp[] = {"DD Command allows the user to tunnel their commands to the DD via TCP<->serial.",
                          "\n\rCommand              Action",
                          "-------------------------------------------------------",
                          "DD                   Enters DD tunneling mode.",
                          "quit\t\t     Returns controller to normal mode.",
                          nullptr};
const char* g_arpHelp[] = {"Prints the arp cache", " ", nullptr};
const char* g_z6Help[] = {"Firmware Specific Debug Cmds", " -[d] arguments",
                          " -d {arguments} issue a debug command to the firmware", nullptr};

// The row with the null name ends the table, so a new command goes above it. DD and quit share one
// help text because it describes both.
monCommand g_table[] = {{"playlist", Playlist, g_playlistHelp, 0},
                        {"DD", DD_TCP_Tunnel_Open, g_ddHelp, 0},
                        {"quit", DD_TCP_Tunnel_Close, g_ddHelp, 0},
                        {"nx_arp", Arp, g_arpHelp, 0},
                        {"z6", Z6Cmd, g_z6Help, 0},
                        {nullptr, nullptr, nullptr, 0}};
}  // namespace

monCommand* MonitorCommandTable() { return g_table; }

// The flag is program-wide, not tied to the connection that typed the command. Arguments are
// ignored.
int DD_TCP_Tunnel_Open(int, char*[]) {
    g_DiagDB.SetDDTcpTunnel(true);
    return 0;
}
// Clearing the flag when no tunnel is open changes nothing, so quit may be typed at any time.
int DD_TCP_Tunnel_Close(int, char*[]) {
    g_DiagDB.SetDDTcpTunnel(false);
    return 0;
}

// The network stand-in keeps no dynamic ARP list the firmware can walk:
// the heading only.
int Arp(int, char*[]) {
    mon_printf("Internet Address\t\tPhysical Address\r\n");
    return 0;
}
