// How a client below the network set-up (the SNTP client) turns a server's
// name into an address, without the network's whole header (net/z5enet.h).
// Both forward to the network settings (g_Enet): a host name resolves
// through the entry InitNX fills in (CZ5Enet::LookUpName), so before the
// set-up has run, or without it, no host name resolves.
#pragma once

#include <cstdint>

#include "nx_api.h"

// Dotted decimal to four bytes, as CZ5Enet::Address_to_long: 0 valid,
// 1 malformed (out untouched).
int net_parse_address(const char* text, uint8_t* out);
// Resolves a host name within wait ticks: the stack's status (NX_SUCCESS =
// resolved), NX_DNS_NO_SERVER with *address 0 while no set-up has filled
// the entry in.
UINT net_look_up_name(const char* name, ULONG* address, ULONG wait);
