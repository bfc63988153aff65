// placeholder replaced below
#include "net/z5enet.h"
int CZ5Enet::DYN_DNS_Server_Request() { return 0; }
int CZ5Enet::PingRouter() { return 1; }
int CZ5Enet::GetRouterAddress() { return 0; }
int CZ5Enet::IsDynDnsUpdateNeeded() { return 0; }
int CZ5Enet::DYN_DNS_Update() { return 0; }
void CZ5Enet::RouterJob() {}
