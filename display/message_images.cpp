// The images a message file carries after its markup: found by id on their
// first reference in a frame and unpacked into the frame's ten slots. Every
// size a header declares is checked against the slot and the scratch buffer
// before a byte is moved.
#include <zlib.h>

#include <cstring>

#include "display/markup_values.h"
#include "display/simple_parser.h"

namespace {
// The position of a name here is the number ImageAttribute switches on, so "h" arrives as 0 and
// "len" as 5. Reordering this list without reordering the cases would store values in the wrong
// fields.
constexpr const char* kImageNames[] = {"h", "w", "bc", "opt", "id", "len"};

bool KnownDepth(uint8_t bits) { return bits == 1 || bits == 2 || bits == 3 || bits == 6 || bits == 8 || bits == 15; }

// Depths 1, 2 and 3 are stored packed and give 8, 4 and 2 pixels to a byte. The 0 covers depths
// that are not unpacked.
uint32_t PixelsPerByte(uint8_t bits) { return bits == 1 ? 8 : bits == 2 ? 4 : bits == 3 ? 2 : 0; }
}  // namespace

// Copies the id up to a closing quote, so it may point straight into the markup, and cuts it at
// kIdMax just as ImageAttribute cuts a header's id, so that long ids still compare equal. Null
// comes back for a null id, when the frame's ten images are used up or when loading fails.
CImage* SimpleParser::FindImage(const char* id) {
    if (!id) return nullptr;
    char want[CImage::kIdMax + 1];
    int n = 0;
    while (n < CImage::kIdMax && id[n] && id[n] != '"') {
        want[n] = id[n];
        ++n;
    }
    want[n] = '\0';
    CImage* images = m_Message.frame.images;
    for (int i = 0; i < CFrame::kImages; ++i) {
        if (!images[i].empty && std::strcmp(images[i].id, want) == 0) {
            // An image still in its slot is reused without reading it again. It is counted only on
            // the first reference since its bit was clear, so repeated references do not use up
            // the limit of ten.
            if (!(m_UsedSlots & (1u << i))) {
                m_UsedSlots = uint16_t(m_UsedSlots | (1u << i));
                ++m_ImageCount;
            }
            return &images[i];
        }
    }
    if (m_ImageCount >= uint32_t(CFrame::kImages)) return nullptr;
    // A new image goes to a slot this frame has not used, an empty one
    // first: a slot the frame already refers to is never overwritten.
    int target = -1;
    for (int i = 0; i < CFrame::kImages && target < 0; ++i)
        if (!(m_UsedSlots & (1u << i)) && images[i].empty) target = i;
    // With no empty slot left, an image this frame has not referred to gives way. Its contents are
    // lost even if the new image then fails to load.
    for (int i = 0; i < CFrame::kImages && target < 0; ++i)
        if (!(m_UsedSlots & (1u << i))) target = i;
    if (target < 0) return nullptr;
    m_LoadSlot = target;
    if (!LoadImages(want)) return nullptr;
    m_UsedSlots = uint16_t(m_UsedSlots | (1u << target));
    ++m_ImageCount;
    return &images[target];
}

int SimpleParser::LoadImages(const char* id) {
    CImage* slot = &m_Message.frame.images[m_LoadSlot];
    slot->Reset();
    slot->id[0] = '\0';
    int ok = m_FromCard ? LoadFileXImage(id, slot) : LoadBinaryImage(id, slot);
    // LoadImage writes the attributes of every header it passes into the slot, so a failed search
    // or refused pixels would otherwise leave another image's id and size behind.
    if (!ok) {
        slot->Reset();
        slot->id[0] = '\0';
    }
    return ok;
}

int SimpleParser::LoadFileXImage(const char* id, CImage* slot) { return m_File ? LoadImage(id, slot) : 0; }

int SimpleParser::LoadBinaryImage(const char* id, CImage* slot) { return m_ImageData ? LoadImage(id, slot) : 0; }

// Reads up to n bytes at pos, counted from the start of the image part in both sources. Returns
// the bytes read, which may be fewer than n, 0 at or past the end and -1 on failure. Callers that
// need an exact length must compare the result with it.
long SimpleParser::ReadImagePart(uint64_t pos, uint8_t* dst, uint32_t n) {
    if (m_FromCard) {
        if (!m_File) return -1;
        uint64_t at = m_ImageStart + pos;
        if (at >= m_File->fx_file_size) return 0;
        if (fx_file_seek(m_File, ULONG(at)) != FX_SUCCESS) return -1;
        ULONG got = 0;
        UINT status = fx_file_read(m_File, dst, n, &got);
        if (status == FX_END_OF_FILE) return 0;
        if (status != FX_SUCCESS) return -1;
        return long(got);
    }
    if (pos >= m_ImageEnd) return 0;
    uint64_t left = m_ImageEnd - pos;
    uint32_t k = left < n ? uint32_t(left) : n;
    std::memcpy(dst, m_ImageData + pos, k);
    return long(k);
}

void SimpleParser::ImageAttribute(int which, const Value& v) {
    CImage* slot = m_HeaderSlot;
    int64_t n = markup::Integer(v.text, v.length);
    if (n < 0) n = 0;
    switch (which) {
        // Too large a size is held at 65535 instead of wrapping: 65537 would otherwise become 1
        // and slip through the size check in ReadPixels.
        case 0: slot->height = uint16_t(n > 0xFFFF ? 0xFFFF : n); break;
        case 1: slot->width = uint16_t(n > 0xFFFF ? 0xFFFF : n); break;
        case 2:
            // A depth above 255 becomes 0, which KnownDepth refuses; a plain cast would turn 257
            // into a valid 1. Bytes per pixel round up, so 15 bits take 2 bytes and 1 bit takes 1,
            // the size after unpacking.
            slot->bitsPerPixel = uint8_t(n > 0xFF ? 0 : n);
            slot->bytesPerPixel = uint8_t((slot->bitsPerPixel + 7) / 8);
            break;
        case 3: slot->option = uint8_t(n > 0xFF ? 0 : n); break;
        case 4: {
            uint32_t len = v.length < uint32_t(CImage::kIdMax) ? v.length : uint32_t(CImage::kIdMax);
            std::memcpy(slot->id, v.text, len);
            slot->id[len] = '\0';
            break;
        }
        case 5: *m_HeaderLength = uint32_t(n > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : n); break;
        default: break;
    }
}

void SimpleParser::ImageTagHandler(const char* header, uint32_t length, CImage* slot, uint32_t* pixelBytes) {
    // Fields start from zero because an attribute the header omits is never reported, and the slot
    // may still hold the previous header's values.
    slot->height = slot->width = 0;
    slot->bitsPerPixel = slot->bytesPerPixel = 0;
    slot->option = 0;
    slot->id[0] = '\0';
    *pixelBytes = 0;
    m_HeaderSlot = slot;
    m_HeaderLength = pixelBytes;
    const char* p = header;
    // The header's own tag name is skipped like any unknown characters.
    ReadAttributes(p, header + length, kImageNames, int(sizeof kImageNames / sizeof kImageNames[0]),
                   &SimpleParser::ImageAttribute, nullptr);
    // The length pointer refers to a local variable of LoadImage, so neither pointer may outlive
    // this call.
    m_HeaderSlot = nullptr;
    m_HeaderLength = nullptr;
}

// Walks header by header from where the last matched image ended, so images referred to in file
// order are found without rescanning. On reaching the end it starts over once from 0, which finds
// images lying earlier.
int SimpleParser::LoadImage(const char* id, CImage* slot) {
    uint8_t header[kImageHeaderMax];
    uint64_t pos = m_ImagePos;
    bool wrapped = false;
    for (;;) {
        long got = ReadImagePart(pos, header, kImageHeaderMax);
        if (got < 0) return 0;
        long end = -1;
        bool slash = false;
        // A header ends at the first '>' that has a '/' somewhere before it; the two need not be
        // adjacent.
        for (long i = 0; i < got && end < 0; ++i) {
            if (header[i] == '/')
                slash = true;
            else if (slash && header[i] == '>')
                end = i;
        }
        if (end < 0) {
            // The end of the image part, or a header too long to be one.
            if (wrapped || pos == 0) return 0;
            wrapped = true;
            pos = 0;
            continue;
        }
        uint32_t len = 0;
        ImageTagHandler(reinterpret_cast<const char*>(header), uint32_t(end + 1), slot, &len);
        // Pixels follow the '>' directly. With pos 0, end 59 and len 2048 they start at 60 and the
        // next header is sought at 2108, so a wrong len throws off the walk.
        uint64_t data = pos + uint64_t(end) + 1;
        if (std::strcmp(slot->id, id) != 0) {
            pos = data + len;
            continue;
        }
        m_ImagePos = data + len;
        const int ok = ReadPixels(slot, data, len);
        if (ok)
            OnImageTaken(id);
        else
            OnImageRefused(id);
        return ok;
    }
}

int SimpleParser::ReadPixels(CImage* slot, uint64_t pos, uint32_t len) {
    uint8_t bits = slot->bitsPerPixel;
    if (!KnownDepth(bits) || !slot->data) return 0;
    // The unpacked size, worked out in 64 bits so that the largest sides cannot overflow: 64 by 32
    // at 15 bits needs 4096 bytes.
    uint64_t need = uint64_t(slot->width) * slot->height * slot->bytesPerPixel;
    if (need == 0 || need > m_SlotBytes) return 0;
    uint64_t produced = 0;
    if (bits < 6) {
        uint32_t ppb = PixelsPerByte(bits);
        const uint8_t* packed = nullptr;
        uint32_t packedLen = 0;
        if (slot->option == 1) {
            // Compressed bytes into the slot, inflated into the scratch,
            // unpacked back into the slot: no step reads what it writes.
            if (len > m_SlotBytes || !m_Scratch) return 0;
            if (ReadImagePart(pos, slot->data, len) != long(len)) return 0;
            // The variable goes in as the room available and comes back as the inflated size;
            // uncompress fails rather than write past that room.
            uLongf out = m_ScratchSize;
            if (uncompress(m_Scratch, &out, slot->data, len) != Z_OK) return 0;
            packed = m_Scratch;
            packedLen = uint32_t(out);
        } else {
            if (len > m_ScratchSize || !m_Scratch) return 0;
            if (ReadImagePart(pos, m_Scratch, len) != long(len)) return 0;
            packed = m_Scratch;
            packedLen = len;
        }
        // Unpacking multiplies the size, so it is checked before UncompressNoShaded, which has no
        // bound of its own: 1000 bytes at 1 bit become 8000.
        if (uint64_t(packedLen) * ppb > m_SlotBytes) return 0;
        uint32_t out = 0;
        UncompressNoShaded(packed, packedLen, slot->data, &out, bits);
        produced = out;
    } else if (slot->option == 1) {
        if (len > m_ScratchSize || !m_Scratch) return 0;
        if (ReadImagePart(pos, m_Scratch, len) != long(len)) return 0;
        uLongf out = m_SlotBytes;
        if (uncompress(slot->data, &out, m_Scratch, len) != Z_OK) return 0;
        produced = out;
    } else {
        if (len > m_SlotBytes) return 0;
        long got = ReadImagePart(pos, slot->data, len);
        if (got < 0 && m_FromCard) m_ImageAbort = 1;
        if (got != long(len)) return 0;
        produced = len;
    }
    // Too few pixels are refused, while extra ones are kept and counted in length: 12 pixels at 1
    // bit arrive in 2 bytes and produce 16. The slot stops being empty only here, after every
    // check has passed.
    if (produced < need) return 0;
    slot->length = uint32_t(produced);
    slot->empty = 0;
    return 1;
}

// Writes one byte per pixel, leftmost pixel from the highest bits, with no regard to row ends. At
// 1 bit 0xA0 gives 1, 0, 1 and five zeros; at 2 bits 0x1B gives 0, 1, 2, 3.
void SimpleParser::UncompressNoShaded(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t* outLen, uint8_t bits) {
    uint32_t n = 0;
    switch (bits) {
        case 1:
            for (uint32_t i = 0; i < len; ++i)
                for (int b = 7; b >= 0; --b) dst[n++] = uint8_t((src[i] >> b) & 1);
            break;
        case 2:
            for (uint32_t i = 0; i < len; ++i)
                for (int b = 6; b >= 0; b -= 2) dst[n++] = uint8_t((src[i] >> b) & 3);
            break;
        case 3:
            for (uint32_t i = 0; i < len; ++i) {
                // Each nibble holds one 3-bit pixel and its top bit is dropped, so 0x52 gives 5
                // and 2.
                dst[n++] = uint8_t((src[i] >> 4) & 7);
                dst[n++] = uint8_t(src[i] & 7);
            }
            break;
        default: return;
    }
    *outLen = n;
}
