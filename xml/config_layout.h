// Offsets of the display layout blocks of the configuration record. The
// blocks are byte images read by offset, multi-byte fields big-endian.
#pragma once

#include <cstddef>

namespace layout {

constexpr std::size_t kRegisterBlockSize = 2048;
constexpr std::size_t kSignBlockSize = 2048;  // _KVOR4_SIGN_CONFIG
constexpr std::size_t kLinkBlockSize = 247;   // _ARVN4_SIGN_CONFIG

// Register block.
constexpr std::size_t kRegPktSize = 0, kRegKvorId = 2, kRegSignMask = 6, kRegWordsPerLine = 8, kRegLinesPerFrame = 10,
                      kRegWordFreq = 12, kRegActiveHeight = 16, kRegActiveWidth = 18, kRegRevision = 20, kRegFal = 22,
                      kRegFixed24 = 24;

// _KVOR4_SIGN_CONFIG.
constexpr std::size_t kSignPktSize = 0, kSignRows = 2, kSignCols = 4, kSignColourTech = 6, kSignYStart = 8,
                      kSignXStart = 10, kSignLineMult = 12, kSignFaceBitsLow = 16, kSignFaceBitsHigh = 18,
                      kSignColourDepth = 20, kSignFaceCount = 22, kSignFaceGamma = 42, kSignColourMatrix = 62,
                      kSignDdCount = 112, kSignDdEntries = 114, kSignDdEntrySize = 104;
constexpr int kMaxFaces = 16;
constexpr int kMaxDds = 18;
constexpr int kMaxMlcRows = 16;
constexpr int kMaxMlcCols = 32;
// Inside one DD entry.
constexpr std::size_t kDdHeight = 0, kDdWidth = 2, kDdY = 4, kDdX = 6, kDdRowHeights = 24, kDdColWidths = 40;

// _ARVN4_SIGN_CONFIG.
constexpr std::size_t kLinkColourMatrix = 0, kLinkGammaTable = 18, kLinkTransTable = 128, kLinkNameSize = 110,
                      kLinkIlCtrl = 238, kLinkIlMask1 = 239, kLinkIlMask2 = 243;

}  // namespace layout
