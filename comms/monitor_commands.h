// The firmware's own boot-monitor commands: the playlist view, the DD tunnel
// switch, the ARP cache and the debug command interpreter.
#pragma once

#include "platform/monitor.h"

int Playlist(int argc, char* argv[]);
int Arp(int argc, char* argv[]);
int DD_TCP_Tunnel_Open(int argc, char* argv[]);
int DD_TCP_Tunnel_Close(int argc, char* argv[]);

// The table the monitor is given, ending with an all-zero entry.
monCommand* MonitorCommandTable();
