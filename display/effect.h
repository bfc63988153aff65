// The transition catalogue's base: every effect draws only through these
// three block operations, which the renderer supplies.
#pragma once

#include <cstdint>

#include "display/image.h"

class CDisplay;

class CEffect {
public:
    explicit CEffect(CDisplay* display) : m_display(display) {}
    virtual ~CEffect() = default;

    // Copies a rectangle with depth conversion; transparent (pixels equal to
    // the key skipped) when the colour is the default value.
    virtual bool BitBltIt(CImage* target, int x, int y, unsigned width, unsigned height, CImage* source,
                          int sourceX, int sourceY, uint32_t colour, uint16_t key) = 0;
    // Fills a rectangle with a colour value, or inverts it.
    virtual bool PatBltIt(CImage* target, int x, int y, unsigned width, unsigned height, uint32_t colour) = 0;
    // Copies the pixels a pattern mask selects.
    virtual bool MaskBltIt(CImage* target, int x, int y, unsigned width, unsigned height, CImage* source,
                           int sourceX, int sourceY, CImage* mask, unsigned, unsigned, uint32_t colour) = 0;

protected:
    CDisplay* m_display;
};
