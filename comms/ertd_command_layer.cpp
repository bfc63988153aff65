/*
 * Runs one command from each payload the framing layer hands up. ProcessData finds the SOH and the
 * code, Dispatch picks the handler, and the handler's result goes back down through SendResponse.
 * Handlers check the length before they read a field, then act through the outlets or the
 * real-time data area. The remembered name links two commands: a mode 2 start stores it, and the
 * next frame selection uses it up.
 */
#include "comms/ertd_command_layer.h"

#include <cstring>

#include "peripherals/peripheral.h"
#include "peripherals/rtd.h"

namespace {

constexpr uint32_t kCodeDigits = 3;
constexpr uint8_t kStx = 0x02;
constexpr uint32_t kShortName = 8;
constexpr uint32_t kLongName = 32;
constexpr uint32_t kPairs = 10;

// A decimal field as the protocol's hosts write it: leading spaces, then
// digits up to the first other character.
uint32_t Decimal(const uint8_t* p, uint32_t n) {
    // A field of "  12 " gives 12 and one of spaces alone gives 0. Callers pass at most five
    // characters, so the value stays within 99999 and cannot overflow.
    uint32_t i = 0, v = 0;
    while (i < n && p[i] == ' ') i++;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) v = v * 10 + uint32_t(p[i] - '0');
    return v;
}

// A name field up to its first zero byte, without trailing spaces.
void Field(const uint8_t* p, uint32_t n, char* out) {
    // The output needs n + 1 bytes, since a completely filled field brings no zero byte of its
    // own.
    uint32_t len = 0;
    while (len < n && p[len]) len++;
    while (len && p[len - 1] == ' ') len--;
    std::memcpy(out, p, len);
    out[len] = '\0';
}

// A part of a path that could reach outside the message folders.
bool Unsafe(const char* part) {
    // Refuses a leading separator, and ".." or a colon anywhere, so a plain name such as "A..B" is
    // turned down too. Separators further in are let through.
    return part[0] == '\\' || part[0] == '/' || std::strstr(part, "..") || std::strchr(part, ':');
}

bool ModeDigit01(uint8_t c) { return c == '0' || c == '1'; }

}  // namespace

bool CERTDCommandLayer::NCSensitiveCmp(const char* a, const char* b) {
    // Equal lengths let the loop below test only one string for its end.
    if (std::strlen(a) != std::strlen(b)) return false;
    for (; *a; a++, b++) {
        char x = *a >= 'a' && *a <= 'z' ? char(*a - 'a' + 'A') : *a;
        char y = *b >= 'a' && *b <= 'z' ? char(*b - 'a' + 'A') : *b;
        if (x != y) return false;
    }
    return true;
}

void CERTDCommandLayer::SendResponse(uint8_t code) {
    // Only the last two decimal digits are sent: code 15 becomes "90015".
    uint8_t r[5] = {'9', '0', '0', uint8_t('0' + code / 10 % 10), uint8_t('0' + code % 10)};
    if (m_pLower) m_pLower->SendData(r, sizeof r);
}

int CERTDCommandLayer::ProcessData(uint8_t* payload, uint32_t length) {
    // Parsing starts afresh with each call, so a command must lie whole within one payload.
    m_parse = 0;
    for (uint32_t i = 0; i < length;) {
        if (m_parse == 0) {
            if (payload[i++] == 0x01) {
                std::memset(m_scratch, 0, sizeof m_scratch);
                m_parse = 1;
            }
            continue;
        }
        if (m_parse == 1) {
            // A code cut short is dropped without an answer.
            if (length - i < kCodeDigits) break;
            std::memcpy(m_scratch, payload + i, kCodeDigits);
            i += kCodeDigits;
            // Dispatch takes another pass of the loop, which runs only if at least one byte
            // follows the code.
            m_parse = 2;
            continue;
        }
        // The code as three digits; anything else (and codes past 255) is
        // no command of this protocol.
        uint32_t code = 0;
        // A character that is no digit makes the unsigned sum meaningless, but then the flag is
        // false and the sum is not used.
        bool digits = true;
        for (uint32_t k = 0; k < kCodeDigits; k++) {
            digits = digits && m_scratch[k] >= '0' && m_scratch[k] <= '9';
            code = code * 10 + uint32_t(m_scratch[k] - '0');
        }
        m_parse = 0;
        SendResponse(digits ? Dispatch(code, payload + i, length - i) : kUnsupported);
        return -1;
    }
    m_parse = 0;
    return -1;
}

uint8_t CERTDCommandLayer::Dispatch(uint32_t code, const uint8_t* args, uint32_t length) {
    switch (code) {
        case 0: return CmndBlankSign(args, length);
        // Codes 2 and 9 share a handler and differ only in the width of the name fields, 8 or 32
        // bytes.
        case 2: return CmndStartSequence(args, length, kShortName);
        case 3: return CmndSelectFrame(args, length);
        case 4: return CmndSendERTD(args, length);
        case 8: return CmndBlankRTD(args, length);
        case 9: return CmndStartSequence(args, length, kLongName);
        default: return kUnsupported;
    }
}

// The field is compared as a number, so " 1" and "01" both match address 1.
bool CERTDCommandLayer::AddressMatches(const uint8_t* field) const { return Decimal(field, 2) == m_address; }

uint8_t CERTDCommandLayer::CmndBlankSign(const uint8_t* args, uint32_t length) {
    if (length < 2) return kUnsupported;
    if (!AddressMatches(args)) return kWrongAddress;
    m_outlets->RemoveAllEntries();
    return kDone;
}

uint8_t CERTDCommandLayer::CmndStartSequence(const uint8_t* args, uint32_t length, uint32_t field) {
    // address, mode digit, number, one ignored byte, folder, file
    const uint32_t folderAt = 9, fileAt = folderAt + field;
    // Short names need 9 + 8 + 8 = 25 bytes, long ones 9 + 32 + 32 = 73.
    if (length < fileAt + field) return kUnsupported;
    if (!AddressMatches(args)) return kWrongAddress;
    if (args[2] < '0' || args[2] > '9') return kUnsupported;
    uint8_t mode = uint8_t(args[2] - '0');
    // A new start forgets the earlier name at once, so if this one fails further down, the next
    // selection does not fall back on the old message.
    m_name[0] = '\0';
    // The number counts in mode 0 alone; other modes keep 0, which the playlist takes as no limit.
    uint32_t number = mode == 0 ? Decimal(args + 3, 5) : 0;

    char folder[kLongName + 1], file[kLongName + 1];
    Field(args + folderAt, field, folder);
    Field(args + fileAt, field, file);
    if (Unsafe(folder) || Unsafe(file)) return kNotFound;
    // The longest name just fits: 32 for the folder, 1 separator, 32 for the file, 4 for ".Z5M"
    // and the NUL make 70. Widening a field or the extension means raising kNameMax.
    char name[kNameMax] = {};
    std::strcpy(name, folder);
    if (name[0]) std::strcat(name, "\\");
    // The file field keeps its inner spaces; the whole loses trailing ones.
    uint32_t fileLength = 0;
    while (fileLength < field && args[fileAt + fileLength]) fileLength++;
    std::strncat(name, reinterpret_cast<const char*>(args + fileAt), fileLength);
    for (size_t n = std::strlen(name); n && name[n - 1] == ' ';) name[--n] = '\0';
    if (!name[0]) return kNotFound;
    std::strcat(name, ".Z5M");

    // The card takes precedence over flash. The flash search ignores case, so its stored spelling
    // replaces the requested one.
    if (!(m_outlets->CardReady() && m_outlets->CardOpens(name))) {
        char found[kNameMax] = {};
        if (!m_outlets->FlashFind(name, found, sizeof found)) return kNotFound;
        std::strcpy(name, found);
    }
    return RunMessage(name, mode, number);
}

uint8_t CERTDCommandLayer::RunMessage(const char* name, uint8_t mode, uint32_t number) {
    // The playlist is cleared in mode 2 as well, although nothing is inserted then. Callers get
    // here only once the file has been found, so an unknown name leaves the playlist alone.
    m_outlets->RemoveAllEntries();
    if (mode == 2) {
        std::strncpy(m_name, name, sizeof m_name - 1);
        m_name[sizeof m_name - 1] = '\0';
        return kDone;
    }
    // An entry holds its play count in one byte, so a number of 300 arrives as 44.
    return m_outlets->InsertEntry(name, uint8_t(number & 0xFF)) ? kDone : kNotFound;
}

uint8_t CERTDCommandLayer::CmndSelectFrame(const uint8_t* args, uint32_t length) {
    if (length < 6) return kUnsupported;
    if (!AddressMatches(args)) return kWrongAddress;
    // Four digits reach 9999 at most, so the 16-bit cast loses nothing. An empty name selects from
    // the message on display.
    int r = m_outlets->SelectFrame(uint16_t(Decimal(args + 2, 4)), 1, m_name);
    // The name serves one selection, even one that fails.
    m_name[0] = '\0';
    return r == 0 ? kDone : r == 2 ? kNoSuchFrame : kNoMessage;
}

uint8_t CERTDCommandLayer::CmndSendERTD(const uint8_t* args, uint32_t length) {
    // one ignored byte, mode digit, position, STX, text
    if (length < 8 || !ModeDigit01(args[1]) || args[7] != kStx) return kUnsupported;
    const bool now = args[1] == '1';
    uint32_t position = Decimal(args + 2, 5);
    // The area's offsets are 16 bits: a larger position must not wrap.
    if (position > 0xFFFF) return kRefused;
    const char* text = reinterpret_cast<const char*>(args + 8);
    if (!g_Peripheral.RTD().Write(uint16_t(position), text, uint16_t(length - 8), now)) return kRefused;
    // Only a live write calls for a redraw.
    if (now) m_outlets->RealTimeDataChanged();
    return kDone;
}

uint8_t CERTDCommandLayer::CmndBlankRTD(const uint8_t* args, uint32_t length) {
    // one ignored byte, mode digit, then up to ten pairs of start and count
    if (length < 2 || !ModeDigit01(args[1])) return kUnsupported;
    const bool now = args[1] == '1';
    // A pair takes ten bytes, five for the start and five for the count, so the first needs a
    // length of 12. An incomplete pair at the end is ignored.
    for (uint32_t k = 0; k < kPairs && 2 + 10 * (k + 1) <= length; k++) {
        uint32_t start = Decimal(args + 2 + 10 * k, 5), count = Decimal(args + 7 + 10 * k, 5);
        if (start > 0xFFFF || count > 0xFFFF) return kRefused;
        // Pairs take effect one by one: a refusal here leaves the earlier ranges blanked.
        if (!g_Peripheral.RTD().WriteAll(uint16_t(start), ' ', uint16_t(count), now)) return kRefused;
        if (now) m_outlets->RealTimeDataChanged();
    }
    return kDone;
}
