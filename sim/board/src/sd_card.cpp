// SD card model: the identification and transfer states a standard-capacity
// card goes through, answering in the response layout of the FPGA host.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/byteorder.h"
#include "hw/fat_layout.h"
#include "sim_sd.h"

namespace sim {

namespace {

// Bits hi..lo of a 128-bit register held as four words, most significant first.
void put_bits(uint32_t r[4], unsigned hi, unsigned lo, uint64_t value) {
    for (unsigned b = lo; b <= hi; ++b, value >>= 1) {
        unsigned word = 3 - b / 32, bit = b % 32;
        if (value & 1)
            r[word] |= 1u << bit;
        else
            r[word] &= ~(1u << bit);
    }
}

// A 48-bit response: index (6 bits) and a 32-bit payload, right-aligned.
void short_response(uint32_t resp[4], unsigned index, uint32_t payload) {
    resp[0] = (payload << 8) | 0x01;
    resp[1] = ((index & 0x3F) << 8) | (payload >> 24);
    resp[2] = resp[3] = 0;
}

constexpr uint32_t kAppCmd = 1u << 5;
constexpr uint32_t kReadyForData = 1u << 8;
constexpr uint32_t kIllegalCommand = 1u << 22;
constexpr uint32_t kWriteProtectViolation = 1u << 26;
constexpr unsigned kCsdTempWriteProtect = 12;

}  // namespace

SdCard::SdCard(std::string image_path) : path_(std::move(image_path)) {
    cid_[0] = 0x1B534D30;  // maker 0x1B, "SM", product "0..."
    cid_[1] = 0x30303030;
    cid_[2] = 0x10C0FFEE;  // revision 1.0, serial number
    cid_[3] = 0x0100B501;  // date, CRC and end bit
    reset();
}

SdCard::~SdCard() = default;

void SdCard::reset() {
    ahead_.clear();
    state_ = kIdle;
    app_ = false;
    busy_left_ = acmd41_busy_;
}

bool SdCard::inserted() const {
    if (image_.is_open()) return true;
    return image_file_size(path_).value_or(0) > 0;
}

bool SdCard::open_image() {
    if (image_.is_open()) return true;
    // An image the host will not let us write is a card with its write
    // protection on: it reads, and refuses every write.
    if (!image_.open_existing(path_)) {
        if (!image_.open_existing(path_, false)) return false;
        write_protected_ = true;
    }
    bytes_ = image_.size() / 512 * 512;
    if (!csd_set_) csd_v1(bytes_ / 512, csd_);
    if (!csd_set_ && write_protected_) put_bits(csd_, kCsdTempWriteProtect, kCsdTempWriteProtect, 1);
    return true;
}

void SdCard::set_csd(const uint32_t csd[4]) {
    std::memcpy(csd_, csd, sizeof csd_);
    csd_set_ = true;
}

void SdCard::csd_v1(uint64_t sectors, uint32_t r[4]) {
    std::memset(r, 0, 16);
    // Block length 2^bl and multiplier 2^(mult+2) so that the block count fits 12 bits.
    unsigned bl = 9, mult = 0;
    uint64_t blocks = sectors;
    while (blocks > 4096 && mult < 7) blocks = (blocks + 1) / 2, ++mult;
    while (blocks > 4096 * 4 && bl < 11) blocks = (blocks + 1) / 2, ++bl;
    uint64_t c_size = (sectors * 512 >> bl) >> (mult + 2);
    if (c_size == 0) c_size = 1;
    if (c_size > 4096) c_size = 4096;
    put_bits(r, 119, 112, 0x26);  // TAAC
    put_bits(r, 103, 96, 0x32);   // 25 MHz
    put_bits(r, 95, 84, 0x5F5);   // command classes
    put_bits(r, 83, 80, bl);
    put_bits(r, 73, 62, c_size - 1);
    put_bits(r, 49, 47, mult);
    put_bits(r, 0, 0, 1);
}

void SdCard::csd_v2(uint64_t sectors, uint32_t r[4]) {
    std::memset(r, 0, 16);
    put_bits(r, 127, 126, 1);
    put_bits(r, 103, 96, 0x32);
    put_bits(r, 95, 84, 0x5B5);
    put_bits(r, 83, 80, 9);
    put_bits(r, 69, 48, sectors / 1024 - 1);
    put_bits(r, 0, 0, 1);
}

uint32_t SdCard::status_word() const {
    static const uint32_t kStateCode[] = {0, 1, 2, 3, 4, 5, 6};
    return (kStateCode[state_] << 9) | (state_ == kTran || state_ == kStby ? kReadyForData : 0) | (app_ ? kAppCmd : 0);
}

bool SdCard::command(unsigned index, uint32_t arg, uint32_t resp[4]) {
    bool app = app_;
    app_ = false;
    ahead_.clear();
    record(log, SdCommand{index, arg, app});
    if (faults.command_timeouts != 0) {
        if (faults.command_timeouts > 0) --faults.command_timeouts;
        return false;
    }
    if (!open_image()) return false;
    uint16_t addressed = uint16_t(arg >> 16);
    if (app) {
        switch (index) {
            case 41:
                if (state_ != kIdle) return false;
                if (faults.never_ready || busy_left_ > 0) {
                    if (busy_left_ > 0) --busy_left_;
                    short_response(resp, 0x3F, 0x00FF8000);
                } else {
                    state_ = kReady;
                    short_response(resp, 0x3F, 0x80FF8000);
                }
                return true;
            case 6:
                if (state_ != kTran || (arg & 3) == 1 || (arg & 3) == 3) return false;
                short_response(resp, index, status_word());
                return true;
            default: break;
        }
    }
    switch (index) {
        case 0: reset(); return false;  // no response
        case 55:
            if (state_ >= kStby && addressed != rca_) return false;
            app_ = true;
            short_response(resp, index, status_word());
            return true;
        case 2:
            if (state_ != kReady) return false;
            state_ = kIdent;
            std::memcpy(resp, cid_, 16);
            std::swap(resp[0], resp[3]);
            std::swap(resp[1], resp[2]);
            return true;
        case 3:
            if (state_ != kIdent && state_ != kStby) return false;
            state_ = kStby;
            short_response(resp, index, uint32_t(rca_) << 16 | (status_word() & 0xFFFF));
            return true;
        case 9:
            if (state_ != kStby || addressed != rca_) return false;
            for (int i = 0; i < 4; ++i) resp[i] = csd_[3 - i];
            return true;
        case 7:
            if (addressed != rca_) {
                if (state_ == kTran) state_ = kStby;
                return false;
            }
            if (state_ != kStby && state_ != kTran) return false;
            short_response(resp, index, status_word());
            state_ = kTran;
            return true;
        case 13:
            if (state_ < kStby || addressed != rca_) return false;
            short_response(resp, index, status_word());
            return true;
        case 16:
            if (state_ != kTran) return false;
            short_response(resp, index, arg == 512 ? status_word() : status_word() | kIllegalCommand);
            return true;
        case 12:
            if (state_ == kData || state_ == kRcv) state_ = kTran;
            short_response(resp, index, status_word());
            return true;
        case 25:
            // A protected card reports the violation and takes no data.
            if (write_protected_ && state_ == kTran) {
                short_response(resp, index, status_word() | kWriteProtectViolation);
                return true;
            }
            [[fallthrough]];
        case 18:
            if (state_ != kTran || arg % 512 != 0 || uint64_t(arg) >= bytes_) return false;
            short_response(resp, index, status_word());
            state_ = index == 18 ? kData : kRcv;
            return true;
        default: return false;
    }
}

bool SdCard::read_block(uint32_t at, uint8_t* out) {
    if (!transferring() || !image_.is_open() || uint64_t(at) + 512 > bytes_) return false;
    ++block_reads;
    if (at < ahead_at_ || at + 512 > ahead_at_ + ahead_.size()) {
        ahead_.resize(size_t(std::min<uint64_t>(kReadAheadBytes, bytes_ - at)));
        ahead_at_ = at;
        if (!image_.read_at(at, ahead_.data(), ahead_.size())) {
            ahead_.clear();
            return image_.read_at(at, out, 512);
        }
    }
    std::memcpy(out, ahead_.data() + (at - ahead_at_), 512);
    return true;
}

bool SdCard::write_block(uint32_t at, const uint8_t* in) { return write_blocks(at, in, 1) == 1; }

namespace {

// A power cut at a chosen card write, for bench/sd_kill_loop.py: with
// SIGNFW_CARD_WRITES_BEFORE_KILL=N in the environment the process is killed
// without warning once N blocks are on the card (in the middle of a
// multi-block write too). Counted over every card of the process.
// For a cut at a point a test chooses, SIGNFW_CARD_KILL_FILE=PATH: once
// PATH holds a number N (looked at on every write until then), the process
// is killed once N more blocks are on the card; meanwhile PATH.written holds
// the blocks written since, so a test can learn how many a step takes.
void maybe_kill(ImageFile& image, uint32_t at, const uint8_t* in, uint32_t fit) {
    static const long limit = [] {
        const char* e = std::getenv("SIGNFW_CARD_WRITES_BEFORE_KILL");
        return e && *e ? std::atol(e) : -1;
    }();
    static const char* armFile = std::getenv("SIGNFW_CARD_KILL_FILE");
    static long written = 0, armedAt = -1, armedLimit = -1;
    if (armFile && *armFile && armedAt < 0) {
        if (FILE* f = std::fopen(armFile, "r")) {
            long n = -1;
            if (std::fscanf(f, "%ld", &n) == 1 && n >= 0) {
                armedAt = written;
                armedLimit = written + n;
            }
            std::fclose(f);
        }
    }
    long cut = limit;
    if (armedLimit >= 0 && (cut < 0 || armedLimit < cut)) cut = armedLimit;
    if (cut >= 0 && written + long(fit) > cut) {
        const uint32_t part = uint32_t(cut - written);
        if (part) image.write_at(at, in, size_t(part) * 512);
        raise(SIGKILL);
    }
    written += fit;
    if (armedAt >= 0) {
        const std::string count = std::string(armFile) + ".written";
        if (FILE* f = std::fopen(count.c_str(), "w")) {
            std::fprintf(f, "%ld\n", written - armedAt);
            std::fclose(f);
        }
    }
}

}  // namespace

uint32_t SdCard::write_blocks(uint32_t at, const uint8_t* in, uint32_t count) {
    if (write_protected_ || !transferring() || !image_.is_open() || uint64_t(at) + 512 > bytes_) return 0;
    // Blocks past the end of the card are not written.
    uint32_t fit = uint32_t(std::min<uint64_t>(count, (bytes_ - at) / 512));
    block_writes += fit;
    ahead_.clear();
    for (uint32_t i = 0; i < fit; ++i) record(written_sectors, at / 512 + i);
    if (faults.blocks_before_cut >= 0) {
        const uint32_t kept = uint32_t(std::min<long>(faults.blocks_before_cut, long(fit)));
        faults.blocks_before_cut -= kept;
        if (kept && !image_.write_at(at, in, size_t(kept) * 512)) return 0;
        return fit;
    }
    maybe_kill(image_, at, in, fit);
    return image_.write_at(at, in, size_t(fit) * 512) ? fit : 0;
}

std::string card_image_notice(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    ImageFile f;
    bool writable = f.open_existing(path);
    if (!writable && !f.open_existing(path, false)) return "";
    uint64_t bytes = f.size(), sectors = bytes / 512;
    std::string out;
    auto say = [&](const std::string& line) { out += (out.empty() ? "" : "\n") + name + " " + line; };
    uint8_t mbr[512];
    if (sectors > 0 && f.read_at(0, mbr, sizeof mbr) && mbr[hw::fat::kSignatureOffset] == hw::fat::kSignature0 &&
        mbr[hw::fat::kSignatureOffset + 1] == hw::fat::kSignature1) {
        const uint8_t* e = mbr + hw::fat::kPartitionTable;
        uint64_t end = uint64_t(bo::get_le32(e, hw::fat::kPartFirstSector)) + bo::get_le32(e, hw::fat::kPartSectors);
        if (e[hw::fat::kPartType] != 0 && end > sectors)
            say("is truncated: it holds " + std::to_string(sectors) + " sectors of the " + std::to_string(end) +
                " its partition table names; the card is " + std::to_string(sectors) + " sectors");
    }
    if (bytes % 512 != 0)
        say("ends in a part sector (" + std::to_string(bytes % 512) + " bytes), which the card leaves out");
    if (!writable) say("cannot be written: the card is write-protected");
    return out;
}

}  // namespace sim
