// The compression routines the boot monitor's flash file system uses
// (installed with mon_tfsctrl 23). One deflate and one inflate stream, each
// fed by repeated calls; a stream ends at its last call or on any error. A
// call with a negative input length only ends the open stream (and gives -1):
// the monitor's way to drop a stream it stops reading or writing early.
#pragma once

// Output bytes this call produced, or -1 when the stream failed (it is then
// ended). One call never writes more than
// kCompressRoom(in_len) / kDecompressRoom(in_len) bytes, which is what the
// monitor leaves room for.
int Compress(const unsigned char* in, int in_len, unsigned char* out, int last);
int Decompress(const unsigned char* in, int in_len, unsigned char* out);

constexpr long kCompressRoom(int in_len) { return long(in_len) + in_len / 8 + 1024; }
// zlib cannot expand one input byte into more than 1032 output bytes.
constexpr long kDecompressRoom(int in_len) { return long(in_len) * 1032 + 1024; }

// Drops any open stream (restarts and tests).
void ResetCompressionStreams();
