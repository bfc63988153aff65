#include "diagnostics/records/calibrate.h"

#include <cstdio>
#include <cstring>

#include "fx_api.h"
#include "hw/byteorder.h"
#include "hw/tfs_header.h"
#include "platform/buffers.h"
#include "platform/monitor.h"
#include "platform/sd/card_replace.h"
#include "tx_api.h"

namespace {

// Bitmap header fields, little-endian.
constexpr uint32_t kBmpDataOffset = 10;
constexpr uint32_t kBmpWidth = 18;
constexpr uint32_t kBmpHeight = 22;
constexpr uint32_t kBmpBitsPerPixel = 28;
constexpr uint32_t kBmpHeaderBytes = 30;  // as far as the fields read go
constexpr uint32_t kBitmapReadMax = 0x300000;

struct Name {
    char path[32];  // "FACE%d\<channel>"
    char dir[16];   // "FACE%d"
};

bool MakeName(Name& n, unsigned face, const char* channel) {
    int d = std::snprintf(n.dir, sizeof n.dir, "FACE%u", face);
    int p = std::snprintf(n.path, sizeof n.path, "FACE%u\\%s", face, channel);
    return d > 0 && size_t(d) < sizeof n.dir && p > 0 && size_t(p) < sizeof n.path;
}

uint32_t Le32(const uint8_t* p) { return bo::get_le32(p); }

// Reads up to `capacity` bytes of a card file; the bytes read, or -1 when
// it cannot be opened or holds more than capacity (`whole` false: more is
// fine, only capacity is read).
long ReadCard(FX_MEDIA* media, const char* name, uint8_t* out, uint32_t capacity, bool whole) {
    FX_FILE f{};
    if (fx_file_open(media, &f, name, FX_OPEN_FOR_READ) != FX_SUCCESS) return -1;
    ULONG got = 0;
    UINT st = fx_file_read(&f, out, capacity, &got);
    bool ok = st == FX_SUCCESS || (st == FX_END_OF_FILE && got == 0);
    if (ok && whole && got == capacity) {
        uint8_t more = 0;
        ULONG extra = 0;
        if (fx_file_read(&f, &more, 1, &extra) == FX_SUCCESS && extra) ok = false;
    }
    fx_file_close(&f);
    return ok ? long(got) : -1;
}

// Reads a whole flash file of at most capacity bytes; -1 when missing or
// longer.
long ReadFlash(const char* name, uint8_t* out, uint32_t capacity) {
    tfshdr* h = mon_tfsstat(name);
    if (!h || tfs::unpacked_size(h) > capacity) return -1;
    int n = mon_tfsopen(name, long(capacity), out);
    return n < 0 ? -1 : long(n);
}

// A bitmap file: its signature, and the length its header gives is the
// file's (raw pixel bytes that happen to begin "BM" do not match both).
bool IsBitmap(const uint8_t* p, uint32_t size) {
    return size >= kBmpHeaderBytes && p[0] == 'B' && p[1] == 'M' && Le32(p + 2) == size;
}

// Gives the shared work buffer back on every exit.
struct Buffer2 {
    uint8_t* p = GetBuffer2();
    ~Buffer2() { PutBuffer2(); }
    Buffer2() = default;
    Buffer2(const Buffer2&) = delete;
    Buffer2& operator=(const Buffer2&) = delete;
};

}  // namespace

const char* CCalibrate::ChannelFile(uint8_t selection) {
    switch (selection & 0x0F) {
        case kIntensity: return "INTENSITY.BIN";
        case kRed: return "RED.BIN";
        case kGreen: return "GREEN.BIN";
        case kBlue: return "BLUE.BIN";
        default: return nullptr;
    }
}

bool CCalibrate::LoadFile(int fileFace, const char* channelName, uint8_t* out, uint32_t capacity) {
    Name n{};
    if (!out || !channelName || fileFace < 0 || !MakeName(n, unsigned(fileFace), channelName)) return false;
    if (m_cardPending) {
        for (unsigned long waited = 0; m_cardPending() && waited < kCardWaitTicks; waited += kCardPollTicks)
            tx_thread_sleep(kCardPollTicks);
        m_cardPending = nullptr;  // decided: a card that never mounted leaves flash
    }
    FX_MEDIA* media = m_cardMedia ? m_cardMedia() : nullptr;
    long got = media ? ReadCard(media, n.path, out, capacity, false) : -1;
    if (!media) {
        tfshdr* h = mon_tfsstat(n.path);
        if (h) got = mon_tfsopen(n.path, long(capacity), out);
    }
    return got >= 0;
}

bool CCalibrate::ConvertBitmap(const uint8_t* bmp, uint32_t size, uint8_t* out, uint32_t outSize) {
    if (!bmp || !out || size < kBmpHeaderBytes) return false;
    if (bo::get_le16(bmp + kBmpBitsPerPixel) != 24) return false;
    const uint32_t offset = Le32(bmp + kBmpDataOffset);
    const int32_t w = int32_t(Le32(bmp + kBmpWidth)), h = int32_t(Le32(bmp + kBmpHeight));
    if (w < 1 || h < 1) return false;
    const uint64_t rowOut = uint64_t(w) * 3, rowIn = (rowOut + 3) / 4 * 4;
    // Every row lies within the bytes read, and the picture within the data.
    if (uint64_t(offset) + rowIn * uint64_t(h - 1) + rowOut > size) return false;
    if (rowOut * uint64_t(h) > outSize) return false;
    // Rows are stored bottom-up; the output is top-down.
    for (int32_t r = 0; r < h; r++) {
        rowPos = uint32_t(r);
        writePos = uint32_t(uint64_t(h - 1 - r) * rowOut);
        std::memcpy(out + writePos, bmp + offset + rowIn * uint64_t(r), size_t(rowOut));
    }
    return true;
}

void CCalibrate::SetImageData(unsigned long px, unsigned long py, unsigned long colour, uint8_t* out) {
    if (!out || width <= 0) return;
    uint64_t at = (uint64_t(py) * uint64_t(width) + px) * 3;
    if (at + 3 > m_dataSize) return;
    out[at] = uint8_t(colour >> 16);
    out[at + 1] = uint8_t(colour >> 8);
    out[at + 2] = uint8_t(colour);
}

uint32_t CCalibrate::GetCalValue() {
    channel = 0;
    return uint32_t(a) << 16 | uint32_t(b) << 8 | c;
}

int CCalibrate::LoadCalFile(const char* path, bool bitmap) {
    Buffer2 work;
    if (!m_data) return 1;
    if (!path || !mon_tfsstat(path)) return 0;
    FX_MEDIA* media = m_cardMedia ? m_cardMedia() : nullptr;
    if (bitmap) {
        if (!work.p) return 0;
        long got =
            media ? ReadCard(media, path, work.p, kBitmapReadMax, false) : ReadFlash(path, work.p, kBitmapReadMax);
        // Another depth, or a picture that does not fit: nothing to save.
        if (got < 0 || !ConvertBitmap(work.p, uint32_t(got), m_data, m_dataSize)) return 0;
    } else {
        // A raw image loads over the start of the data. A file longer than
        // the data, an empty one, or a bitmap (of any depth: its header and
        // palette would land on the pixels) is refused; it is read aside
        // first, so that a refused file leaves the calibration in use as it
        // was.
        if (!work.p || m_dataSize > kBuffer2Size) return 0;
        long got = media ? ReadCard(media, path, work.p, m_dataSize, true) : ReadFlash(path, work.p, m_dataSize);
        if (got <= 0 || IsBitmap(work.p, uint32_t(got))) return 0;
        std::memcpy(m_data, work.p, size_t(got));
    }
    return SaveCalData();
}

int CCalibrate::SaveCalData() {
    const char* file = ChannelFile(channel);
    Name n{};
    if (!file || !m_data || !MakeName(n, face, file)) return 0;
    FX_MEDIA* media = m_cardMedia ? m_cardMedia() : nullptr;
    if (!media) return mon_tfsadd(n.path, nullptr, nullptr, m_data, int(m_dataSize)) == 0 ? 1 : 0;

    UINT st = fx_directory_create(media, n.dir);
    if (st != FX_SUCCESS && st != FX_ALREADY_CREATED) return 0;
    // The card's replace: a cut save leaves the old or the new channel file,
    // which the mount's recovery puts under its name. A scratch the earlier
    // save left (it named no channel) goes.
    char stale[sizeof n.path + 4];
    std::snprintf(stale, sizeof stale, "%s\\CAL.NEW", n.dir);
    if (fx_file_delete(media, stale) == FX_SUCCESS) fx_media_flush(media);
    return card_replace::Replace(media, n.path, m_data, m_dataSize) == FX_SUCCESS ? 1 : 0;
}
