// Linked into the test image only: starts the HTTP diagnostics client once
// the network is up, so that its whole path runs from outside.
#include "diagnostics/http/http_diag_app_layer.h"

void http_diag_network_up(CHttpDiagAppLayer& client, NX_PACKET_POOL* pool, NX_IP* ip) {
    alignas(8) static unsigned char stack[CHttpDiagAppLayer::kStackSize];
    client.SetMemArea(stack);
    client.Initialize(pool, ip);
}
