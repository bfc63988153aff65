// Review aid: draws every step of one effect on a small window and writes
// each as a PNG (effect_animate.py assembles them into an animated picture).
//   effect_frames CODE WIDTH HEIGHT DEPTH FOLDER [STEPS_PER_UPDATE]
// The old picture is a set of horizontal bands, the incoming a checkerboard
// with a diagonal, so that every part of a transition can be told apart.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/effect_id.h"
#include "display/render.h"
#include "support/image_kit.h"

using image_kit::OwnedImage;

namespace {

// Packs 8-bit channels the way each depth stores them: 24 has red in the low byte, 15 gives five
// bits to each with red on top, 8 keeps four bits of red above four of green and drops blue, and
// the default, depth 6, is a brightness of at most 765 / 12 = 63. So (240, 60, 60) becomes 0xF3 at
// depth 8 and 30 at depth 6.
uint32_t Colour(uint8_t depth, int r, int g, int b) {
    switch (depth) {
        case 24: return static_cast<uint32_t>(r | (g << 8) | (b << 16));
        case 15: return static_cast<uint32_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        case 8: return static_cast<uint32_t>(((r >> 4) << 4) | (g >> 4));
        default: return static_cast<uint32_t>((r + g + b) / 12);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s CODE WIDTH HEIGHT DEPTH FOLDER [STEPS_PER_UPDATE]\n", argv[0]);
        return 2;
    }
    const std::string code = argv[1];
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    const auto depth = static_cast<uint8_t>(std::atoi(argv[4]));
    const std::string folder = argv[5];
    const unsigned k = argc > 6 ? static_cast<unsigned>(std::atoi(argv[6])) : 1;
    // kCount is one past the last identifier searched, so it doubles as the not-found mark tested
    // below.
    unsigned effect = effect_id::kCount;
    for (unsigned id = 0; id < effect_id::kCount; ++id)
        if (code == EffectCode(id)) effect = id;
    if (effect == effect_id::kCount || w < 1 || h < 1 || w > 1024 || h > 1024 || k < 1 ||
        !(depth == 6 || depth == 8 || depth == 15 || depth == 24)) {
        std::fprintf(stderr, "unknown effect, size or depth\n");
        return 2;
    }
    if (!image_kit::HavePng()) {
        std::fprintf(stderr, "built without libpng\n");
        return 3;
    }
    mkdir(folder.c_str(), 0755);
    const auto W = static_cast<uint16_t>(w), H = static_cast<uint16_t>(h);
    OwnedImage shown(depth, W, H), work(depth, W, H), incoming(depth, W, H), spare(depth, W, H);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            shown.SetPixel(x, y, (y / 4) % 2 ? Colour(depth, 40, 40, 200) : Colour(depth, 200, 200, 40));
            const bool light = ((x / 4) + (y / 4)) % 2 == 0 || x == y;
            incoming.SetPixel(x, y, light ? Colour(depth, 240, 60, 60) : Colour(depth, 30, 120, 30));
        }
    // Work and spare start as the old picture, so frame 0 shows it untouched and the first step
    // has it to draw over.
    work.Assign(shown.bytes());
    spare.Assign(shown.bytes());
    CRender render(nullptr);
    // A hold may run on past its step count, so it gets a fixed twelve and its step number is not
    // capped.
    const bool hold = effect >= 71;
    const unsigned steps = hold ? 12 : CEffect::GetEffectSteps(effect, H, W);
    int frame = 0;
    char name[64];
    std::snprintf(name, sizeof name, "/frame%04d.png", frame++);
    image_kit::WritePng(work.image(), folder + name);
    // Running to steps + k lets the last update reach the final step when k does not divide it: 16
    // steps by 5 gives 5, 10, 15 and then 20, cut to 16.
    for (unsigned s = k; s < steps + k; s += k) {
        const unsigned step = hold ? s : std::min(s, steps);
        render.DoEffect(effect, 0, 0, H, W, step, k, shown.get(), work.get(), incoming.get(), spare.get());
        // Shown takes over the step just drawn, so the next one builds on it and not on the
        // opening picture.
        render.BitBltIt(shown.get(), 0, 0, W, H, work.get(), 0, 0, 0, 0x2104);
        std::snprintf(name, sizeof name, "/frame%04d.png", frame++);
        if (!image_kit::WritePng(work.image(), folder + name)) {
            std::fprintf(stderr, "cannot write %s%s\n", folder.c_str(), name);
            return 1;
        }
    }
    // The count includes the opening picture: 16 steps by 5 report five frames.
    std::printf("%d frames in %s\n", frame, folder.c_str());
    return 0;
}
