/*
 * Compresses and expands data in pieces with zlib, holding one deflate and one inflate stream open
 * between calls. The first piece opens its stream, later ones continue it, and the return value is
 * what that piece yielded. Since both streams are file-wide state, two files cannot be interleaved
 * in the same direction.
 */
#include "platform/tfs_compression.h"

#include <zlib.h>

#include "platform/monitor.h"

namespace {

// The stream state with an explicit open flag: a call that produces nothing
// leaves the running count at 0 and must not restart the stream.
struct Stream {
    z_stream z{};
    bool open = false;
    uLong produced = 0;  // output bytes handed out so far
};
Stream g_deflate;
Stream g_inflate;

// zlib reports Z_DATA_ERROR when a deflate stream is freed before its end, so dropping a
// half-written one prints this message although its memory is released.
void end_deflate() {
    int st = deflateEnd(&g_deflate.z);
    if (st != Z_OK) mon_printf("CDE error = %d\n\r", st);
    g_deflate.open = false;
    g_deflate.produced = 0;
}

void end_inflate() {
    int st = inflateEnd(&g_inflate.z);
    if (st != Z_OK) mon_printf("CDE error = %d\n\r", st);
    g_inflate.open = false;
    g_inflate.produced = 0;
}

}  // namespace

int Compress(const unsigned char* in, int in_len, unsigned char* out, int last) {
    Stream& s = g_deflate;
    if (in_len < 0) {
        if (s.open) end_deflate();
        return -1;
    }
    if (!s.open) {
        s.z = z_stream{};
        int st = deflateInit(&s.z, 1);
        if (st != Z_OK) {
            mon_printf("C error = %d\n\r", st);
            return -1;
        }
        s.open = true;
        s.produced = 0;
    }
    // The caller's buffer must hold this much, as its size is not passed in: 800 input bytes need
    // 800 + 100 + 1024 + 262144 = 264068.
    const long room = kCompressRoom(in_len);
    s.z.next_in = const_cast<Bytef*>(in);
    s.z.avail_in = uInt(in_len);
    s.z.next_out = out;
    s.z.avail_out = uInt(room);
    int st = deflate(&s.z, last ? Z_FINISH : Z_NO_FLUSH);
    // total_out runs over the whole stream: totals of 500 and then 740 make the second call return
    // 240.
    int result = int(s.z.total_out - s.produced);
    s.produced = s.z.total_out;
    // Z_BUF_ERROR means no progress was possible, which is harmless for an empty call that is not
    // the last.
    bool failed = st != Z_OK && st != Z_STREAM_END && !(st == Z_BUF_ERROR && in_len == 0 && !last);
    // Room used up with input left (or the end not reached on the last call)
    // would drop data silently.
    if (!failed && st != Z_STREAM_END && (s.z.avail_in != 0 || last)) failed = true;
    if (failed) {
        mon_printf("CD error = %d\n\r", st);
        end_deflate();
        return -1;
    }
    if (st == Z_STREAM_END) end_deflate();
    return result;
}

int Decompress(const unsigned char* in, int in_len, unsigned char* out) {
    // inflate can answer an empty input with Z_BUF_ERROR, which would count as a failure below and
    // end the stream.
    if (in_len == 0) return 0;
    Stream& s = g_inflate;
    if (in_len < 0) {
        if (s.open) end_inflate();
        return -1;
    }
    if (!s.open) {
        s.z = z_stream{};
        int st = inflateInit(&s.z);
        if (st != Z_OK) {
            mon_printf("D error = %d\n\r", st);
            return -1;
        }
        s.open = true;
        s.produced = 0;
    }
    s.z.next_in = const_cast<Bytef*>(in);
    s.z.avail_in = uInt(in_len);
    s.z.next_out = out;
    s.z.avail_out = uInt(kDecompressRoom(in_len));
    int st = inflate(&s.z, Z_NO_FLUSH);
    int result = int(s.z.total_out - s.produced);
    s.produced = s.z.total_out;
    bool failed = st != Z_OK && st != Z_STREAM_END;
    if (!failed && st == Z_OK && s.z.avail_in != 0) failed = true;
    if (failed) {
        mon_printf("DI error = %d\n\r", st);
        end_inflate();
        return -1;
    }
    if (st == Z_STREAM_END) end_inflate();
    return result;
}

void ResetCompressionStreams() {
    if (g_deflate.open) deflateEnd(&g_deflate.z);
    if (g_inflate.open) inflateEnd(&g_inflate.z);
    g_deflate = Stream{};
    g_inflate = Stream{};
}
