// The compression routines the boot monitor's flash file system uses
// (installed with mon_tfsctrl 23). One deflate and one inflate stream, each
// fed by repeated calls; a stream ends at its last call or on any error. A
// call with a negative input length only ends the open stream (and gives -1):
// the monitor's way to drop a stream it stops reading or writing early.
#pragma once

// Output bytes this call produced, or -1 when the stream failed (it is then
// ended). One call never writes more than
// kCompressRoom(in_len) / kDecompressRoom(in_len) bytes, and a whole deflate
// stream no more than its input plus an eighth plus 1 KiB, which is what the
// monitor leaves room for.
int Compress(const unsigned char* in, int in_len, unsigned char* out, int last);
int Decompress(const unsigned char* in, int in_len, unsigned char* out);

// A call may also give out what the stream still holds from earlier calls
// (its 64 KiB pending buffer and the block being built): above all the last
// one, after large calls that produced little.
constexpr long kCompressHeld = 256L * 1024;
constexpr long kCompressRoom(int in_len) { return long(in_len) + in_len / 8 + 1024 + kCompressHeld; }
// zlib cannot expand one input byte into more than 1032 output bytes.
constexpr long kDecompressRoom(int in_len) { return long(in_len) * 1032 + 1024; }

// Drops any open stream (restarts and tests).
void ResetCompressionStreams();
