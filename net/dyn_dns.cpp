// The dynamic-DNS update's start. The update itself (the public-address
// check, the update request and its log file) is its own work; until it is
// here, the start does nothing and says so.
#include "net/z5enet.h"

int CZ5Enet::DYN_DNS_Server_Request() { return 0; }
