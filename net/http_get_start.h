// The web client's request of the dynamic-DNS update: a GET (or a POST when
// input is given) over the client's socket to `server` port 80, with fixed
// Host and User-Agent lines and Basic authorization when an account is
// given. `answer` (6 bytes) gets up to five characters of the answer's body.
// 0: a 2xx answer with a body, kept for nx_http_client_get_packet; 224: the
// account does not fit, or the bind, connection or packet failed; 226: send
// or receive failed, or any other answer; 234: the client is not ready.
#pragma once

#include "nx_api.h"

UINT _nx_http_client_get_start_DNS(NX_HTTP_CLIENT* client, ULONG server, const CHAR* resource, const CHAR* input,
                                   UINT inputSize, const CHAR* user, const CHAR* password, ULONG wait, CHAR* answer);
// The checking front: 7 for a missing client, resource or answer buffer or a
// block that is no web client; 17 outside a thread.
UINT _nxe_http_client_get_start_DNS(NX_HTTP_CLIENT* client, ULONG server, const CHAR* resource, const CHAR* input,
                                    UINT inputSize, const CHAR* user, const CHAR* password, ULONG wait, CHAR* answer);
// Ends the request under way: the kept body, the connection, the port; the
// client is ready again.
void http_client_finish(NX_HTTP_CLIENT* client, ULONG wait);
