/*
 * Hands address parsing and name resolution to the network settings unchanged, adding no checks.
 */
#include "net/name_lookup.h"

#include "net/z5enet.h"

int net_parse_address(const char* text, uint8_t* out) { return CZ5Enet::Address_to_long(text, out); }

UINT net_look_up_name(const char* name, ULONG* address, ULONG wait) { return g_Enet.LookUpName(name, address, wait); }
