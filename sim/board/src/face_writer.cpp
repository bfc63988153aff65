/*
 * Saves the picture in frame memory as PNG files whenever a finished frame differs from the last
 * one seen. frame_done() copies a changed frame to seen_ and, if a frames folder is set, writes it
 * there at once as a numbered file. The face file is written at most once per kMinIntervalNs, with
 * a scheduled event catching up on later changes. Both go through write(), which works from seen_
 * and can reuse a recent encoding.
 */
#include "sim_face_writer.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "hw/display_logic.h"
#include "sim_display_link.h"
#include "sim_display_logic.h"
#include "sim_frame_memory.h"
#include "sim_kernel.h"

namespace sim {

namespace dl = hw::display_logic;

void FaceWriter::start(const std::string& folder, const std::string& frames) {
    stop();
    folder_ = folder;
    frames_folder_ = frames;
    if (!frames_folder_.empty()) ::mkdir(frames_folder_.c_str(), 0777);
    running_ = true;
}

void FaceWriter::stop() {
    if (event_) cancel_event(event_);
    event_ = 0;
    running_ = false;
    pending_ = false;
}

FaceFormat FaceWriter::format() const {
    FaceFormat f;
    f.rows = logic_.reg(dl::kRows);
    f.columns = logic_.reg(dl::kColumns);
    f.depth = logic_.colour_depth();
    // The code of a single output: the low byte of the codes register.
    f.code = logic_.memory_maps();
    return f;
}

// The frame header's dimming word (0-65535), of the bank written last.
uint16_t FaceWriter::dimming() const {
    constexpr size_t kDimmingWord = 8;
    // 0xFFFF stands for full brightness; write() then leaves the pixels unscaled.
    if (!link_ || unscaled_) return 0xFFFF;
    for (unsigned bank : {0u, 1u})
        if (link_->header(bank).size() > kDimmingWord) return link_->header(bank)[kDimmingWord];
    return 0xFFFF;
}

void FaceWriter::frame_done() {
    if (!running_) return;
    FaceFormat f = format();
    size_t n = face_bytes(f);
    if (n == 0 || n > frame_.size()) return;
    bool same_format = seen_format_.rows == f.rows && seen_format_.columns == f.columns &&
                       seen_format_.depth == f.depth && seen_format_.code == f.code;
    // An equal generation means memory was not changed, which spares the comparison. The size is
    // tested first, so memcmp() stays within seen_.
    bool same_bytes = seen_.size() == n &&
                      (frame_.generation() == seen_generation_ || std::memcmp(seen_.data(), frame_.data(), n) == 0);
    seen_generation_ = frame_.generation();
    uint16_t d = dimming();
    if (same_bytes && same_format && d == seen_dimming_) return;
    seen_dimming_ = d;
    seen_.assign(frame_.data(), frame_.data() + n);
    seen_format_ = f;
    if (!frames_folder_.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%06u.png", frames_ + 1);
        if (write(frames_folder_ + name)) frames_++;
    }
    pending_ = true;
    uint64_t now = now_ns();
    if (!ever_written_ || now - last_write_ns_ >= kMinIntervalNs) {
        write_face();
    } else if (!event_) {
        // With an interval of 100 ms and the last write at 1000 ms, a change at 1030 ms sets the
        // event 70 ms ahead. Further changes only update seen_, so the event writes the newest
        // frame.
        event_ = schedule_in(last_write_ns_ + kMinIntervalNs - now, [this] {
            event_ = 0;
            write_face();
        });
    }
}

// Writes a waiting face without regard to the interval. It has to come before stop(), which drops
// the waiting face.
void FaceWriter::flush() {
    if (event_) cancel_event(event_);
    event_ = 0;
    write_face();
}

void FaceWriter::write_face() {
    if (!pending_ || !running_) return;
    pending_ = false;
    ever_written_ = true;
    last_write_ns_ = now_ns();
    if (write(folder_ + "/" + kFaceFile)) faces_++;
}

bool FaceWriter::write(const std::string& path) {
    const FaceFormat& f = seen_format_;
    // The numbered file and the face file often hold the same picture, so the second write can
    // reuse the stored PNG.
    for (const Encoded& e : encoded_)
        if (!e.png.empty() && e.dimming == seen_dimming_ && e.format.rows == f.rows && e.format.columns == f.columns &&
            e.format.depth == f.depth && e.format.code == f.code && e.frame == seen_)
            return write_png_bytes(path, e.png, &error_);
    std::vector<uint8_t> pixels = unmap_face(seen_.data(), seen_.size(), f);
    if (pixels.empty()) return false;
    std::vector<uint8_t> rgb = face_rgb(pixels, f);
    // Scales with rounding: 200 at dimming 32768 gives (6553600 + 32767) / 65535 = 100.
    if (seen_dimming_ != 0xFFFF)
        for (uint8_t& v : rgb) v = uint8_t((uint32_t(v) * seen_dimming_ + 32767u) / 65535u);
    if (f.rows <= 0 || f.columns <= 0) return write_png(path, rgb.data(), f.rows, f.columns, &error_);
    Encoded& e = encoded_[next_encoded_];
    next_encoded_ = (next_encoded_ + 1) % 2;
    e.png = encode_png(rgb.data(), f.rows, f.columns);
    e.frame = seen_;
    e.format = f;
    e.dimming = seen_dimming_;
    return write_png_bytes(path, e.png, &error_);
}

}  // namespace sim
