// The common shape of a catalogue operation's definition, for the catalogue's
// sources only: the window, step and count as signed 64-bit values, the clip
// of the window, and its centre.
#pragma once

#include <cstdint>

#include "display/effect.h"

namespace effect_op {
using I = int64_t;
}  // namespace effect_op

#define ARGS \
    unsigned x_, unsigned y_, unsigned h_, unsigned w_, unsigned s_, unsigned k_, CImage *old, CImage *work, CImage *in
#define SETUP                                                          \
    const effect_op::I x = x_, y = y_, h = h_, w = w_, s = s_, k = k_; \
    const Clip c{x, y, w, h};                                          \
    const effect_op::I cx = x + w / 2, cy = y + h / 2;                 \
    (void)s, (void)k, (void)cx, (void)cy, (void)old, (void)in
#define OP(name) void CEffect::name(ARGS)
