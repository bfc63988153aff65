/*
 * Fills a configuration's three raw byte blocks with their starting values. The constructor runs
 * one routine per block; each clears its whole block before storing single fields at layout
 * offsets, with wider numbers put in big-endian order whatever the host uses.
 */
#include "xml/config.h"

#include <cstring>

#include "hw/byteorder.h"

using namespace layout;

CConfig::CConfig() {
    DefaultRegisterBlock(RegisterBlock());
    DefaultSignBlock(SignBlock());
    DefaultLinkBlock(LinkBlock());
}

void CConfig::DefaultRegisterBlock(unsigned char* b) {
    std::memset(b, 0, kRegisterBlockSize);
    bo::put_be16(b + kRegPktSize, 13);
    // "KVor" with the bytes of each 16-bit half swapped.
    bo::put_be32(b + kRegKvorId, 0x564B726Fu);
    bo::put_be16(b + kRegSignMask, 1);
    bo::put_be16(b + kRegWordsPerLine, 1650);
    bo::put_be16(b + kRegLinesPerFrame, 750);
    bo::put_be32(b + kRegWordFreq, 0xD550046Bu);
    bo::put_be16(b + kRegActiveHeight, 720);
    bo::put_be16(b + kRegActiveWidth, 1280);
    b[kRegRevision] = 2;
    b[kRegRevision + 1] = 0;
    bo::put_be16(b + kRegFal, 26);
    bo::put_be16(b + kRegFixed24, 60);
}

static void DefaultMatrix(unsigned char* m) {
    // Indexes 0, 4 and 8 are the diagonal of a 3x3 matrix. They get 32767, the largest signed
    // 16-bit value, and the rest get 0.
    for (int i = 0; i < 9; i++) bo::put_be16(m + 2 * i, i % 4 == 0 ? 32767 : 0);
}

void CConfig::DefaultSignBlock(unsigned char* b) {
    std::memset(b, 0, kSignBlockSize);
    bo::put_be16(b + kSignPktSize, 1023);
    bo::put_be16(b + kSignRows, 480);
    bo::put_be16(b + kSignCols, 640);
    b[kSignColourTech] = 11;
    bo::put_be16(b + kSignYStart, 26);
    bo::put_be16(b + kSignXStart, 1);
    bo::put_be16(b + kSignLineMult, 1);
    bo::put_be16(b + 14, 1);
    b[kSignFaceBitsLow] = 0x0F;
    b[17] = 2;
    b[kSignFaceBitsHigh] = 0;
    b[19] = 2;
    bo::put_be16(b + kSignColourDepth, 24);
    bo::put_be16(b + kSignFaceCount, 1);
    bo::put_be16(b + 24, 0x0303);
    bo::put_be16(b + 26, 0x0303);
    // The first four faces start at 28, the remaining ones at 10.
    for (int f = 0; f < kMaxFaces; f++) b[kSignFaceGamma + f] = f < 4 ? 28 : 10;
    bo::put_be16(b + 58, 480);
    bo::put_be16(b + 60, 640);
    DefaultMatrix(b + kSignColourMatrix);
    bo::put_be16(b + kSignDdCount, 1);
    unsigned char* e = b + kSignDdEntries;
    // The sizes must agree with the lists below: row heights 64+16+64+32 make 176, column widths
    // 320+304 make 624. Heights take one byte each, widths two.
    bo::put_be16(e + kDdHeight, 176);
    bo::put_be16(e + kDdWidth, 624);
    const uint8_t rowsDefault[] = {64, 16, 64, 32};
    std::memcpy(e + kDdRowHeights, rowsDefault, sizeof rowsDefault);
    bo::put_be16(e + kDdColWidths, 320);
    bo::put_be16(e + kDdColWidths + 2, 304);
}

void CConfig::DefaultLinkBlock(unsigned char* b) {
    std::memset(b, 0, kLinkBlockSize);
    DefaultMatrix(b + kLinkColourMatrix);
}
