// Sends images through the display driver and the board's display models
// and leaves, in the folder given, what memory_map_check.py compares with
// its own reference:
//   map<code>.txt    rows columns bytes-per-pixel code
//   map<code>.image  the image as sent
//   map<code>.frame  the frame memory the transfer filled
//   face<depth>/face.png with face<depth>.image: the face the board wrote
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "display/display_driver.h"
#include "display/image.h"
#include "hw/byteorder.h"
#include "platform/monitor.h"
#include "sim_board.h"
#include "sim_host.h"
#include "sim_kernel.h"
#include "sim_monitor.h"
#include "xml/config_layout.h"

namespace {

int LoadLogic(const char*) { return 1; }

void Save(const std::string& path, const uint8_t* p, size_t n) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(p), std::streamsize(n));
}

struct Rig {
    sim::Board board;
    CDisplayDriver driver;
    std::vector<uint8_t> record = std::vector<uint8_t>(layout::kRegisterBlockSize + layout::kSignBlockSize, 0);
    std::vector<uint8_t> output;

    bool Configure(int rows, int columns, unsigned depth, uint8_t code) {
        board.display_logic().set_memory_maps(code);
        uint8_t* sign = record.data() + layout::kRegisterBlockSize;
        bo::put_be16(sign + layout::kSignColourDepth, uint16_t(depth));
        bo::put_be16(sign + layout::kSignFaceCount, 1);
        driver.SetHooks({&LoadLogic, nullptr});
        output.assign(CDisplayDriver::OutputBufferSize(rows, columns, uint8_t(depth)), 0);
        bool ok = driver.Configure(output.data(), rows, columns, uint8_t(depth), 220, 0, 0, sign, 0, 0, output.size());
        sim::charge(100'000'000);
        return ok;
    }
    void Send(uint8_t* image, int rows, int columns) {
        driver.CopyToDualPort(image, rows, columns, 0);
        sim::charge(100'000'000);
    }
};

// A known picture: colour ramps across and down, a bright frame and a
// diagonal, stored as the image type keeps it.
void Picture(CImage& img, std::vector<uint8_t>& pixels, int rows, int columns, unsigned depth) {
    img.bitsPerPixel = uint8_t(depth);
    img.bytesPerPixel = uint8_t((depth + 7) / 8);
    img.width = uint16_t(columns);
    img.height = uint16_t(rows);
    pixels.assign(size_t(rows) * size_t(columns) * img.bytesPerPixel, 0);
    img.data = pixels.data();
    img.length = uint32_t(pixels.size());
    img.empty = 0;
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < columns; x++) {
            uint8_t* p = img.data + (size_t(x) + size_t(y) * img.width) * img.bytesPerPixel;
            bool edge = x == 0 || y == 0 || x == columns - 1 || y == rows - 1 || x == y;
            if (depth == 24) {
                uint32_t v = edge ? 0xFFFFFF : uint32_t(x * 255 / columns) << 16 | uint32_t(y * 255 / rows) << 8 | 0x40;
                p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);  // low byte first
            } else {
                p[0] = edge ? 0xFF : uint8_t((x * 16 / columns) << 4 | (y * 16 / rows));
            }
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT-DIR SEED\n", argv[0]);
        return 2;
    }
    std::string out = argv[1];
    uint32_t x = uint32_t(std::strtoul(argv[2], nullptr, 10)) | 1;
    auto rnd = [&x] { return (x = x * 1103515245u + 12345u) >> 16; };

    sim::set_data_dir(out + "/board");
    sim::monitor::Settings settings;
    settings.console = "none";
    settings.flash_bytes = 1u << 20;
    sim::monitor::power_on(settings);
    if (monConnect() != 0) return 1;

    // Every memory-map code on a random image (one byte a pixel for the
    // re-ordering codes, three for code 0).
    for (uint8_t code : {0, 1, 2, 3, 4, 5, 9}) {
        Rig rig;
        // Up to 500 rows: many more row groups than a face has.
        int rows = 24 + int(rnd() % 480), columns = 8 + int(rnd() % 40);
        unsigned depth = code == 0 || code == 9 ? 24 : 8;
        if (!rig.Configure(rows, columns, depth, code)) return 1;
        std::vector<uint8_t> image(size_t(rows) * size_t(columns) * (depth / 8));
        for (uint8_t& v : image) v = uint8_t(rnd());
        rig.Send(image.data(), rows, columns);
        size_t bytes = 0;
        for (uint32_t w : rig.board.display_dma().last_blocks()) bytes += size_t(w) * 4;
        std::string base = out + "/map" + std::to_string(code);
        std::ofstream(base + ".txt") << rows << " " << columns << " " << depth / 8 << " " << int(code) << "\n";
        Save(base + ".image", image.data(), image.size());
        Save(base + ".frame", rig.board.frame_memory().data(), bytes);
    }

    // The face the board writes, from a known picture, for a full-colour
    // sign with no re-ordering and a tri-colour sign with code 1.
    for (auto [depth, code] : {std::pair<unsigned, uint8_t>{24, 0}, {8, 1}}) {
        Rig rig;
        int rows = 48, columns = 80;
        std::string dir = out + "/face" + std::to_string(depth);
        ::mkdir(dir.c_str(), 0777);
        rig.board.show_face(dir);
        if (!rig.Configure(rows, columns, depth, code)) return 1;
        CImage img;
        std::vector<uint8_t> pixels;
        Picture(img, pixels, rows, columns, depth);
        rig.Send(img.data, img.height, img.width);
        rig.board.face().flush();
        if (rig.board.face().faces_written() != 1) {
            std::fprintf(stderr, "no face written: %s\n", rig.board.face().last_error().c_str());
            return 1;
        }
        std::ofstream(dir + ".txt") << rows << " " << columns << " " << depth << "\n";
        Save(dir + ".image", img.data, img.length);
    }
    sim::monitor::power_off();
    return 0;
}
