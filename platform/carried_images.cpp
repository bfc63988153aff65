/*
 * Brings the display logic and the monitor up to the images this program carries as zlib streams.
 * program_bootloader stores the carried monitor when the running one has an earlier build day.
 * get_logic programs the logic from its flash file, reads the revision back, and stores and
 * programs the carried image when that revision is too low. Both inflate into RAM first, so flash
 * only receives a complete image.
 */
#include "platform/carried_images.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "diagnostics/drivers/video_input.h"
#include "hw/display_logic.h"
#include "hw/regs.h"
#include "platform/buffers.h"
#include "platform/monitor.h"
#include "platform/tfs_compression.h"

extern const unsigned char kCarriedQB20110[], kCarriedQB20145[], kCarriedQB20126[], kCarriedQB20094[];
extern const unsigned long kCarriedQB20110Size, kCarriedQB20145Size, kCarriedQB20126Size, kCarriedQB20094Size;

namespace {

constexpr unsigned long kLogicSize = 444027;
constexpr unsigned long kMonitorSize = 262144;
constexpr unsigned long kLogicRoom = 1048576;
constexpr const char* kMonitorFile = "QB20094.BIN";

struct Carried {
    const char* name;
    const unsigned char* stream;
    const unsigned long* length;
    unsigned limit;  // replaced below this revision
};
const Carried kLogic[] = {
    {"QB20110.RBF", kCarriedQB20110, &kCarriedQB20110Size, 10},
    {"QB20145.RBF", kCarriedQB20145, &kCarriedQB20145Size, 4},
    {"QB20126.RBF", kCarriedQB20126, &kCarriedQB20126Size, 5},
};

// Inflates a whole carried stream; true only when it ends with the stream's
// end and gives exactly `expected` bytes (a partial image is never stored).
bool inflate_image(const unsigned char* stream, unsigned long length, unsigned char* out, unsigned long room,
                   unsigned long expected) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(stream);
    z.avail_in = uInt(length);
    z.next_out = out;
    z.avail_out = uInt(room);
    // Z_FINISH expects the whole stream in one call, so a stream cut short or larger than the room
    // does not reach Z_STREAM_END.
    int st = inflate(&z, Z_FINISH);
    bool ok = st == Z_STREAM_END && z.total_out == expected;
    inflateEnd(&z);
    return ok;
}

// Flash already holds exactly this content.
bool flash_holds(const char* name, const unsigned char* data, unsigned long size) {
    // A missing file, no memory and a short read all answer false, so the caller goes on to store
    // the image.
    if (!mon_tfsstat(name)) return false;
    auto* copy = static_cast<unsigned char*>(std::malloc(size + 1));
    if (!copy) return false;
    int n = mon_tfsopen(name, long(size), copy);
    bool same = n == int(size) && std::memcmp(copy, data, size) == 0;
    std::free(copy);
    return same;
}

unsigned char g_monitorImage[kMonitorSize];

// Shared work buffer 1, without its mutex: get_logic runs before any other
// user of it exists.
unsigned char* logic_buffer() { return gpbuffer1; }

}  // namespace

// Expects text laid out like the compiler's __DATE__ and gives -1 for null, a short text or an
// unknown month. The result is no calendar day number, as each month counts 31 days and leap days
// are left out: "Mar  5 2009" gives 733285 + 93 + 5 - 730031 = 3352. Compare it only with values
// made by the same formula.
long monitor_build_day(const char* v) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (!v || std::strlen(v) < 11) return -1;
    int month = 0;
    for (int i = 0; i < 12; i++)
        if (std::strncmp(v, kMonths[i], 3) == 0) month = i + 1;
    if (month == 0) return -1;
    auto digit = [](char c) { return (c >= '0' && c <= '9') ? c - '0' : 0; };
    long year = 0;
    for (int i = 7; i <= 10; i++) year = year * 10 + digit(v[i]);
    // A one-digit day is padded with a space in front.
    long day = v[4] == ' ' ? digit(v[5]) : digit(v[4]) * 10 + digit(v[5]);
    return 365 * year + 31 * month + day - 730031;
}

int program_bootloader() {
    mon_tfsctrl(23, reinterpret_cast<long>(&Decompress), reinterpret_cast<long>(&Compress));
    long day = monitor_build_day(mon_version());
    // An unreadable version text is no reason to replace the monitor.
    if (day < 0 || day >= kCarriedMonitorDay) return 0;
    if (!inflate_image(kCarriedQB20094, kCarriedQB20094Size, g_monitorImage, kMonitorSize, kMonitorSize)) return 0;
    // Already stored and the monitor did not take it: restarting again
    // would only loop.
    if (flash_holds(kMonitorFile, g_monitorImage, kMonitorSize)) return 0;
    int st = mon_tfsadd(kMonitorFile, nullptr, nullptr, g_monitorImage, int(kMonitorSize));
    // 1 means that a new monitor image was stored just now; the other paths return 0.
    return st == 0 ? 1 : 0;
}

int get_logic(const char* name) {
    gbyZ5Revision = 2;
    int result = 1;
    bool programmed = false;
    // Stays 0 when the file is missing or cannot be programmed. That is below each limit in
    // kLogic, so a carried image is then stored.
    unsigned revision = 0;
    if (mon_tfsstat(name)) {
        if (mon_progepld(name)) {
            programmed = true;
            revision = reg_read16(hw::display_logic::kRevision) & hw::display_logic::kRevisionLogicMask;
        } else {
            result = 0;
        }
    }
    const Carried* carried = nullptr;
    for (const Carried& c : kLogic)
        if (std::strcmp(name, c.name) == 0) carried = &c;
    if (std::strcmp(name, "QB20126.RBF") == 0) Set_ICS_VGA(0);
    // The limit itself is recent enough: QB20110.RBF is replaced at revision 9 and kept at 10.
    if (carried && revision < carried->limit) {
        unsigned char* buffer = logic_buffer();
        // The order matters: the flash file is written only after a complete inflation, and
        // programmed only after it was stored.
        if (buffer && inflate_image(carried->stream, *carried->length, buffer, kLogicRoom, kLogicSize) &&
            mon_tfsadd(name, nullptr, nullptr, buffer, int(kLogicSize)) == 0)
            return mon_progepld(name) ? result : 0;
        // Nothing new stored: only an earlier programming counts.
        return programmed ? result : 0;
    }
    // Reached when the revision is high enough or no image is carried under this name. For the
    // latter, a revision of 0 counts as failure.
    return revision != 0 ? result : 0;
}
