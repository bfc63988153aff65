// Keeps the sign face as a picture in a folder: after every frame that
// changed the face, "face.png" is replaced (atomically, at most every
// kMinIntervalNs of simulated time; a face held back is written when the
// interval ends), and, when asked, each changed frame is also kept as a
// numbered PNG in a folder of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_face.h"

namespace sim {

class DisplayLink;
class DisplayLogic;
class FrameMemory;

class FaceWriter {
public:
    static constexpr uint64_t kMinIntervalNs = 250'000'000;
    static constexpr const char* kFaceFile = "face.png";

    FaceWriter(DisplayLogic& logic, FrameMemory& frame) : logic_(logic), frame_(frame) {}
    ~FaceWriter() { stop(); }
    FaceWriter(const FaceWriter&) = delete;
    FaceWriter& operator=(const FaceWriter&) = delete;

    // Starts writing into `folder`; a non-empty `frames` folder (created
    // when missing) takes frame-000001.png, frame-000002.png, ...
    void start(const std::string& folder, const std::string& frames = "");
    void stop();
    // The frame memory took a whole frame.
    void frame_done();
    // Writes a face held back by the interval now.
    void flush();

    // The face shows the light a person sees: the frame scaled by the
    // dimming word of the frame header the display link carries (full light
    // until a header came). show_unscaled(true) keeps the frame as sent.
    void scale_by_dimming(const DisplayLink* link) { link_ = link; }
    void show_unscaled(bool unscaled) { unscaled_ = unscaled; }

    // The format the display logic's registers give the face.
    FaceFormat format() const;
    unsigned faces_written() const { return faces_; }
    unsigned frames_written() const { return frames_; }
    const std::string& last_error() const { return error_; }

private:
    void write_face();
    bool write(const std::string& path);
    uint16_t dimming() const;

    DisplayLogic& logic_;
    FrameMemory& frame_;
    std::string folder_, frames_folder_;
    bool running_ = false;
    const DisplayLink* link_ = nullptr;
    bool unscaled_ = false;
    uint16_t seen_dimming_ = 0xFFFF;
    std::vector<uint8_t> seen_;  // frame bytes of the last face seen
    FaceFormat seen_format_{};
    uint64_t seen_generation_ = ~uint64_t(0);  // the frame memory's, when seen_ matched it
    bool pending_ = false;
    bool ever_written_ = false;
    uint64_t last_write_ns_ = 0;
    // The last faces encoded: a sign often goes back and forth between two
    // (a heartbeat pixel, a blinking field), and such a face is not encoded
    // again.
    struct Encoded {
        std::vector<uint8_t> frame;
        FaceFormat format;
        uint16_t dimming = 0;
        std::vector<uint8_t> png;
    };
    Encoded encoded_[2];
    unsigned next_encoded_ = 0;
    uint64_t event_ = 0;
    unsigned faces_ = 0, frames_ = 0;
    std::string error_;
};

}  // namespace sim
