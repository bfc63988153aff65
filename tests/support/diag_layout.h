// A display layout block (_KVOR4_SIGN_CONFIG) for the diagnostics tests.
#pragma once

#include <cstring>
#include <initializer_list>

#include "hw/byteorder.h"
#include "xml/config_layout.h"

struct DiagLayout {
    unsigned char b[layout::kSignBlockSize] = {};

    DiagLayout& Faces(uint16_t n) {
        bo::put_be16(b, layout::kSignFaceCount, n);
        return *this;
    }
    DiagLayout& DDs(uint16_t n) {
        bo::put_be16(b, layout::kSignDdCount, n);
        return *this;
    }
    // The entry of DD position p: height and width in pixels, MLC row
    // heights and column widths.
    DiagLayout& Entry(unsigned p, uint16_t h, uint16_t w, std::initializer_list<uint8_t> rows,
                      std::initializer_list<uint16_t> cols) {
        unsigned char* e = b + layout::kSignDdEntries + p * layout::kSignDdEntrySize;
        bo::put_be16(e, layout::kDdHeight, h);
        bo::put_be16(e, layout::kDdWidth, w);
        unsigned i = 0;
        for (uint8_t r : rows) e[layout::kDdRowHeights + i++] = r;
        i = 0;
        for (uint16_t c : cols) bo::put_be16(e, unsigned(layout::kDdColWidths + 2 * i++), c);
        return *this;
    }
    // The factory layout: one face of one DD 176 x 624 in four MLC rows and
    // two MLC columns.
    static DiagLayout Factory() {
        DiagLayout l;
        l.Faces(1).DDs(1).Entry(0, 176, 624, {64, 16, 64, 32}, {320, 304});
        return l;
    }
    // One DD of one MLC and two modules of 16 x 16.
    static DiagLayout OneMlcTwoModules() {
        DiagLayout l;
        l.Faces(1).DDs(1).Entry(0, 16, 32, {16}, {32});
        return l;
    }
};
