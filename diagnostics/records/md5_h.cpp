/*
 * Hashes one buffer through init, update and final, writing 16 bytes.
 */
#include "diagnostics/records/md5_h.h"

#include <md5.h>

void MD5_H(unsigned char* digest, unsigned char* data, unsigned long length) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, data, length);
    MD5Final(digest, &ctx);
}
