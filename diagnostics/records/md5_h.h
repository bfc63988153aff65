// The one-call MD5 digest (RFC 1321) of a buffer.
#pragma once

void MD5_H(unsigned char* digest, unsigned char* data, unsigned long length);
