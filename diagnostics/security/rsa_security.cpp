/*
 * Signs and checks 20-byte values with RSA, and loads, creates and stores the key that signs. One
 * expat parser reads both key documents: m_mode is 2 for the own file and 1 for the collector's,
 * and the handlers gather an element's text until endElement has TakeValue decode it. Sealed
 * private fields wait in m_sealed until the parse ends, because opening them needs the modulus
 * text. DefinePrivateKey has to run before ComputeSignature or ConfirmSignature, since both refuse
 * while m_keyLoaded is 0. A refused key is held as zero numbers, which the signing and checking
 * calls test for.
 */
#include "diagnostics/security/rsa_security.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/security/key_seal.h"
#include "platform/base64.h"
#include "platform/monitor.h"
#include "xml/doc_store.h"
#include "xml/log_manager.h"

namespace {

// These bytes stand directly before the 20 value bytes, so together they fill the last 35 bytes of
// a signature block.
constexpr unsigned char kDigestInfo[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                           0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr int kValueBytes = 20;
// Kernel, memory or start-up failures.
constexpr unsigned char kLogFailure = 11;
// Words of the largest number these operations handle.
constexpr unsigned kMaxWords = 64;

// Big-endian bytes into a number, least significant word first.
vlong from_bytes(const unsigned char* b, int n) {
    uint32_t words[kMaxWords] = {};
    // Rounded up to whole words: 5 bytes need 2. The limit is tested before the loop writes, so an
    // oversized input gives zero and does not overrun the array.
    unsigned count = unsigned(n + 3) / 4;
    if (count > kMaxWords) return vlong(0);
    for (int i = 0; i < n; i++) {
        int fromEnd = n - 1 - i;
        // Counting from the last byte puts any length right-aligned: 01 00 01 gives 1 << 16 from
        // the first byte and 1 from the last, 65537 in one word.
        words[fromEnd / 4] |= uint32_t(b[i]) << (8 * (fromEnd % 4));
    }
    vlong x;
    x.load(words, count);
    return x;
}

// A number as 4 * words big-endian bytes.
void to_bytes(const vlong& x, unsigned words, unsigned char* out) {
    // Leading zero bytes are kept, so the output length depends on words alone; the block layout
    // counts on that.
    for (unsigned w = 0; w < words; w++) {
        uint32_t v = x.word(words - 1 - w);
        out[4 * w] = uint8_t(v >> 24);
        out[4 * w + 1] = uint8_t(v >> 16);
        out[4 * w + 2] = uint8_t(v >> 8);
        out[4 * w + 3] = uint8_t(v);
    }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Copies text cut to the field.
void copy_text(char* field, size_t capacity, const char* text, size_t length) {
    // One byte is kept for the zero, so an 8-byte field takes 7 characters. The capacity must be
    // at least 1, as capacity - 1 would wrap for 0.
    size_t n = length < capacity - 1 ? length : capacity - 1;
    std::memcpy(field, text, n);
    field[n] = 0;
}

// A prefix test: longer names that begin with the listed text match too, so the order in which
// startElement tries them matters.
bool starts(const char* name, const char* listed) { return std::strncmp(name, listed, std::strlen(listed)) == 0; }

}  // namespace

// Six bits per character collect in bits, and each fourth character releases three bytes. On an
// error, out may already hold the bytes of earlier groups, so a caller must go by the result.
int CRSASecurity::DecodeKeyText(const char* text, int length, unsigned char* out, int max) {
    // White space (a wrapped line) is skipped as base64 readers do; '=' only
    // ends the last group, after two or three characters of it.
    uint32_t bits = 0;
    int group = 0, padding = 0, n = 0;
    for (int i = 0; i < length; i++) {
        char c = text[i];
        if (is_space(c)) continue;
        if (c == '=') {
            // The first '=' needs two or three characters before it, and a third '=' is refused.
            // "AQI==" passes here but fails the total of four below.
            if (group + padding < 2 || ++padding > 2) return kTextMalformed;
            continue;
        }
        int v = sextet(c);
        if (v < 0 || padding) return kTextMalformed;
        bits = bits << 6 | uint32_t(v);
        if (++group == 4) {
            // Room is tested for the whole group before its first byte is written, so nothing is
            // stored beyond max.
            if (n + 3 > max) return kTextTooLong;
            out[n++] = uint8_t(bits >> 16);
            out[n++] = uint8_t(bits >> 8);
            out[n++] = uint8_t(bits);
            bits = 0;
            group = 0;
        }
    }
    // A text without '=' has to end on a full group: "AQ" is malformed where "AQ==" is one byte.
    if (!padding) return group == 0 ? n : kTextMalformed;
    if (group + padding != 4) return kTextMalformed;
    int tail = group - 1;
    if (n + tail > max) return kTextTooLong;
    // Moves the short group to where a full one would stand. "AQI=" leaves 0x408, shifted by 6 to
    // 0x10200, whose upper two bytes are 01 02.
    bits <<= 6 * padding;
    for (int k = 0; k < tail; k++) out[n++] = uint8_t(bits >> (16 - 8 * k));
    return n;
}

CRSASecurity::CRSASecurity() : CExpat(true) {}

CRSASecurity::~CRSASecurity() {
    // The gathered text may have been a private field in the clear.
    WipeKeyBytes(m_gather, sizeof m_gather);
    WipeKeyBytes(m_sealed, sizeof m_sealed);
}

// Each flag covers one kind of failure and is not reset, so a second KEY.XML refusal of another
// cause stays silent. The text is cut to kLogTextMax characters.
void CRSASecurity::LogOnce(unsigned char& flag, const char* text) {
    if (flag) return;
    flag = 1;
    char line[kLogTextMax + 1];
    std::snprintf(line, sizeof line, "%s", text);
    g_Log.AddEntry(kLogFailure, line);
}

vlong* CRSASecurity::Target(unsigned char state) {
    // While the collector's document is parsed, no state leads to a number of the own key.
    if (m_mode == 1) {
        if (state == kModulus) return &m_colModulus;
        if (state == kExponent) return &m_colExponent;
        return nullptr;
    }
    switch (state) {
        case kModulus: return &m_modulus;
        case kExponent: return &m_exponent;
        case kP: return &m_p;
        case kQ: return &m_q;
        case kD: return &m_d;
        default: return nullptr;
    }
}

void CRSASecurity::startElement(const char* name, const char**) {
    // Gathering starts afresh at each element, so white space or text before it does not become
    // part of its value.
    m_gatherLength = 0;
    m_gatherOverflow = false;
    if (m_mode == 1) {
        if (starts(name, "Modulus"))
            m_state = kModulus;
        else if (starts(name, "Exponent"))
            m_state = kExponent;
        else
            m_state = kNone;
        return;
    }
    // Leading characters, tried in this order: "DP" before "D".
    if (starts(name, "Modulus"))
        m_state = kModulus;
    else if (starts(name, "Exponent"))
        m_state = kExponent;
    else if (starts(name, "P"))
        m_state = kP;
    else if (starts(name, "Q"))
        m_state = kQ;
    else if (starts(name, "DP") || starts(name, "DQ") || starts(name, "InverseQ"))
        m_state = kNone;
    else if (starts(name, "D"))
        m_state = kD;
}

void CRSASecurity::charData(const char* s, int len) {
    if (m_state == kNone) return;
    // expat may hand one text over in several pieces: gathered, then read.
    if (m_gatherLength + len >= kGatherSize) {
        // Of kGatherSize characters one is reserved for the zero, so 767 fit, white space
        // included. The flag stays up until the next element starts, and TakeValue then refuses
        // the value even if later pieces were short enough to append.
        m_gatherOverflow = true;
        return;
    }
    std::memcpy(m_gather + m_gatherLength, s, size_t(len));
    m_gatherLength += len;
    m_gather[m_gatherLength] = 0;
}

void CRSASecurity::endElement(const char*) {
    if (m_state != kNone) TakeValue();
    // Without this the line breaks between elements would be gathered as if they were a value.
    m_state = kNone;
    m_gatherLength = 0;
}

void CRSASecurity::TakeValue() {
    vlong* target = Target(m_state);
    if (!target) return;
    if (m_gatherOverflow) {
        m_valueRefused = true;
        return;
    }
    // A wrapped value is one text: its white space goes before anything
    // looks at it, so the texts kept and bound into the seals are the bare
    // base64.
    int length = 0;
    // Compacting in place works because length never runs ahead of i.
    for (int i = 0; i < m_gatherLength; i++)
        if (!is_space(m_gather[i])) m_gather[length++] = m_gather[i];
    m_gather[length] = 0;
    m_gatherLength = length;
    // Only the own file's P, Q and D may be sealed; kP to kD are 3 to 5, so they map to rows 0 to
    // 2. A row is as large as m_gather, so the text and its zero fit.
    if (m_mode == 2 && m_state >= kP && IsSealedKeyField(m_gather, m_gatherLength)) {
        std::memcpy(m_sealed[m_state - kP], m_gather, size_t(m_gatherLength) + 1);
        return;
    }
    if (ReadValue(*target, m_gather, m_gatherLength) < 0) {
        *target = vlong(0);
        // The number is left at zero. DefinePrivateKey refuses the whole file on this flag, while
        // a collector key with a zero number fails CollectorKeyUsable.
        m_valueRefused = true;
        return;
    }
    if (m_mode != 2) return;
    if (m_state == kModulus) {
        // Kept exactly as read, not encoded again: OpenSealedFields passes this text as the
        // binding, and a different spelling of the same number would not match.
        copy_text(m_modulusText, sizeof m_modulusText, m_gather, size_t(m_gatherLength));
    } else if (m_state == kExponent) {
        copy_text(m_exponentText, sizeof m_exponentText, m_gather, size_t(m_gatherLength));
    } else {
        m_clearFieldRead = true;
    }
}

void CRSASecurity::OpenSealedFields() {
    static const char* const kNames[3] = {"P", "Q", "D"};
    vlong* targets[3] = {&m_p, &m_q, &m_d};
    for (int i = 0; i < 3; i++) {
        // A field that was absent or in the clear has no sealed text, and its number stays as the
        // parse left it.
        if (!m_sealed[i][0]) continue;
        unsigned char plain[kMaxValueBytes];
        int n = OpenKeyField(kNames[i], m_modulusText, m_sealed[i], int(std::strlen(m_sealed[i])), plain, sizeof plain);
        if (n < 0) {
            // Another device's file, or a changed one: the key cannot sign.
            *targets[i] = vlong(0);
            LogOnce(m_loggedSealed, "KEY.XML private key unreadable on this device");
        } else {
            *targets[i] = from_bytes(plain, n);
        }
        WipeKeyBytes(plain, sizeof plain);
        WipeKeyBytes(m_sealed[i], sizeof m_sealed[i]);
    }
}

void CRSASecurity::ClearOwnKey() {
    // ComputeSignature refuses from here on, but m_keyLoaded is untouched, so checking with the
    // collector's key still works.
    m_modulus = m_exponent = m_p = m_q = m_d = vlong(0);
    m_modulusText[0] = m_exponentText[0] = 0;
}

void CRSASecurity::DefinePrivateKey() {
    if (m_keyLoaded) return;
    // Set before any work, so a load that fails is not tried again by later calls.
    m_keyLoaded = 1;
    docstore::FlashInfo info;
    // A newly made key takes the same way as an old one: it is written, then read back, parsed and
    // opened below.
    if (!docstore::FlashStat(kKeyFile, &info)) KeyCreate(kDefaultKeyBits);
    static unsigned char buffer[kReadBufferBytes];
    long n = docstore::FlashRead(kKeyFile, buffer, sizeof buffer);
    if (n == -1) return;
    if (n < 0) {
        // Larger than the read buffer, or damaged: refused whole.
        LogOnce(m_loggedFile, "KEY.XML refused");
        return;
    }
    // Drops the numbers KeyCreate may have left in memory, so that the key used is the one the
    // file holds.
    ClearOwnKey();
    m_mode = 2;
    m_state = kNone;
    m_clearFieldRead = false;
    m_valueRefused = false;
    // An expat parser that has taken its final piece accepts no more until it is reset.
    XML_Reset();
    int ok = XML_Parse(mParser, reinterpret_cast<const char*>(buffer), int(n), 1);
    // The buffer is static and would otherwise keep the file's text, private fields in the clear
    // included, after the return.
    WipeKeyBytes(buffer, sizeof buffer);
    m_mode = 0;
    if (ok != XML_STATUS_OK) {
        ClearOwnKey();
        LogOnce(m_loggedFile, "KEY.XML refused");
        return;
    }
    if (m_valueRefused) {
        // Kept as it is for whoever mends it: a key made of what could be
        // read would sign with numbers that are not the file's.
        ClearOwnKey();
        WipeKeyBytes(m_sealed, sizeof m_sealed);
        LogOnce(m_loggedFile, "KEY.XML refused: a value is not base64");
        return;
    }
    // Has to follow the parse, whatever the order of elements in the file, because m_modulusText
    // must be complete.
    OpenSealedFields();
    // A file with its private fields in the clear is written back sealed,
    // once its key is seen to sign for the modulus it publishes.
    if (m_clearFieldRead && !m_d.is_zero()) {
        if (!OwnKeyConsistent()) {
            ClearOwnKey();
            LogOnce(m_loggedFile, "KEY.XML refused: private key does not match its modulus");
            return;
        }
        WriteKeyFile();
    }
}

bool CRSASecurity::OwnKeyConsistent() {
    // modexp needs an odd modulus, and the probe 2 must lie below it to come back unchanged.
    if (m_modulus.is_zero() || !m_modulus.bit(0) || m_exponent.is_zero() || m_modulus < vlong(3)) return false;
    vlong probe = vlong(2);
    // With modulus 33, exponent 3 and d 7, the probe gives 2^7 mod 33 = 29, and 29^3 mod 33 = 2
    // again.
    return modexp(modexp(probe, m_d, m_modulus), m_exponent, m_modulus) == probe;
}

bool CRSASecurity::CollectorKeyUsable() {
    unsigned words = m_colModulus.get_nunits();
    // The word limits admit moduli of up to 384 bits at the low end and 1600 at the high end; 50
    // words are the 200 bytes DecodeKeyText may return here.
    bool ok = m_colModulus.bit(0) && words >= kMinCollectorWords && words <= kMaxCollectorWords &&
              m_colExponent.bit(0) && m_colExponent > vlong(1);
    if (!ok) {
        m_colModulus = m_colExponent = vlong(0);
        LogOnce(m_loggedCollectorKey, "Collector key refused: modulus or exponent unusable");
    }
    return ok;
}

int CRSASecurity::DefinePublicKey(const char* xml) {
    if (!xml || !*xml) return 0;
    // An earlier collector key is dropped first, so it does not outlive a document that fails to
    // parse.
    m_colModulus = m_colExponent = vlong(0);
    m_mode = 1;
    m_state = kNone;
    XML_Reset();
    int ok = XML_Parse(mParser, xml, int(std::strlen(xml)), 1);
    m_mode = 0;
    CollectorKeyUsable();
    // This is the parser's status: it can report success although the key was refused.
    // GetSecurityEnabled tells whether the key is usable.
    return ok;
}

int CRSASecurity::GetSecurityEnabled() {
    return !m_modulus.is_zero() && !m_exponent.is_zero() && !m_d.is_zero() && !m_colModulus.is_zero() &&
           !m_colExponent.is_zero();
}

int CRSASecurity::GetPrivateKey(char* out, int& length) {
    // The tags take 67 characters and the texts at most 199 and 7, so with its zero the result
    // needs 274 of the 300 promised by the caller.
    length = std::sprintf(out, "<RSAKeyValue><Modulus>%s</Modulus><Exponent>%s</Exponent></RSAKeyValue>", m_modulusText,
                          m_exponentText);
    return length;
}

int CRSASecurity::DecodeValue(const char* value, unsigned char* out) {
    if (!value) return -1;
    // out must hold kMaxValueBytes even though only 20 bytes are accepted, since the length is
    // known after decoding.
    int n = DecodeKeyText(value, int(std::strlen(value)), out, kMaxValueBytes);
    return n == kValueBytes ? n : -1;
}

int CRSASecurity::UsePKCS1CodeSHA160Hash(const char* value, unsigned char* block, int& length) {
    unsigned char v[kMaxValueBytes];
    int words = int(m_modulus.get_nunits());
    int size = 4 * words;
    // Below 39 bytes no 0xFF byte would fit between the fixed parts. On refusal length keeps the
    // caller's capacity.
    if (DecodeValue(value, v) < 0 || size < 39 || size > length) return 0;
    block[0] = 0x00;
    block[1] = 0x01;
    // For a 48-byte modulus: 00 01, ten 0xFF bytes at 2 to 11, 00 at 12, the DigestInfo at 13 and
    // the value at 28.
    std::memset(block + 2, 0xFF, size_t(size - 38));
    block[size - 36] = 0x00;
    std::memcpy(block + size - 35, kDigestInfo, sizeof kDigestInfo);
    std::memcpy(block + size - 20, v, kValueBytes);
    length = size;
    return 1;
}

int CRSASecurity::UsePKCS1CodeSHA160Hash(const unsigned char* block, const char* value) {
    unsigned char v[kMaxValueBytes];
    int size = 4 * int(m_colModulus.get_nunits());
    if (DecodeValue(value, v) < 0 || size < 39) return 0;
    if (block[0] != 0x00 || block[1] != 0x01) return 0;
    // The filling must run right up to the zero at size - 36, so the digest is accepted at the
    // very end of the block and nowhere else.
    for (int i = 2; i < size - 36; i++)
        if (block[i] != 0xFF) return 0;
    if (block[size - 36] != 0x00) return 0;
    if (std::memcmp(block + size - 35, kDigestInfo, sizeof kDigestInfo) != 0) return 0;
    return std::memcmp(block + size - 20, v, kValueBytes) == 0;
}

int CRSASecurity::ComputeSignature(const char* value, char* out) {
    // An even modulus is no RSA key (a damaged or hand-made file).
    if (!m_keyLoaded || m_d.is_zero() || m_modulus.is_zero() || !m_modulus.bit(0)) return 0;
    unsigned char block[4 * kMaxWords];
    int length = sizeof block;
    if (!UsePKCS1CodeSHA160Hash(value, block, length)) return 0;
    vlong s = modexp(from_bytes(block, length), m_d, m_modulus);
    unsigned words = s.get_nunits();
    out[0] = 0;
    if (words == 0) return 0;
    unsigned char bytes[4 * kMaxWords];
    // Leading zero words are left out, so the text can be shorter than the modulus.
    // ConfirmSignature still reads the same number, as from_bytes aligns to the right.
    to_bytes(s, words, bytes);
    return encode_base64(bytes, out, int(4 * words), kSignatureTextSize) > 0;
}

int CRSASecurity::ConfirmSignature(const char* value, const char* signature) {
    if (!m_keyLoaded || m_colModulus.is_zero() || m_colExponent.is_zero() || !signature) return 0;
    unsigned char sig[kMaxValueBytes];
    int n = DecodeKeyText(signature, int(std::strlen(signature)), sig, kMaxValueBytes);
    if (n <= 0) return 0;
    vlong r = modexp(from_bytes(sig, n), m_colExponent, m_colModulus);
    unsigned words = m_colModulus.get_nunits();
    if (r.get_nunits() > words) return 0;
    unsigned char block[4 * kMaxWords];
    // Written at the modulus size, which restores the leading 00 01 that the number itself does
    // not show.
    to_bytes(r, words, block);
    return UsePKCS1CodeSHA160Hash(block, value);
}

void CRSASecurity::KeyCreate(int bits) {
    if (bits < 64) bits = 64;
    if (bits > kMaxKeyBits) bits = kMaxKeyBits;
    // For 384 bits: 12 values fill 24 bytes per seed and all 24 count, giving two primes of 192
    // bits.
    int values = bits / 32 < 32 ? bits / 32 : 32;  // 16-bit values per buffer
    int used = bits / 16 < 64 ? bits / 16 : 64;    // bytes of each that count
    unsigned char r1[65] = {}, r2[65] = {};
    // Drawn from the board's entropy source, one value for each in turn.
    unsigned char draw[2];
    for (int i = 0; i < values; i++) {
        // Without entropy it returns before any number of the key has changed.
        if (mon_getrandom(draw, 2) != 0) return;
        r1[2 * i] = draw[0];
        r1[2 * i + 1] = draw[1];
        if (mon_getrandom(draw, 2) != 0) return;
        r2[2 * i] = draw[0];
        r2[2 * i + 1] = draw[1];
    }
    unsigned char* seeds[2] = {r1, r2};
    for (unsigned char* r : seeds) {
        for (int i = 0; i < used; i++)
            if (r[i] == 0) r[i] = 1;
        // With its two top bits set a seed is at least 3/4 of its range, so the product of the two
        // is at least 9/16 of its own and the modulus gets its full length.
        r[0] |= 0xC0;
        r[used - 1] |= 0x01;
        r[used] = 0;
    }
    private_key key;
    key.create(r1, unsigned(used), r2, unsigned(used));
    WipeKeyBytes(r1, sizeof r1);
    WipeKeyBytes(r2, sizeof r2);
    m_modulus = key.m;
    m_exponent = key.e;
    m_p = key.p;
    m_q = key.q;
    // private_key keeps no d, so it is derived here; modinv finds it because create picked e
    // without a common factor with p - 1 or q - 1.
    m_d = modinv(key.e, (key.p - vlong(1)) * (key.q - vlong(1)));
    EncodeVlong(m_modulusText, m_modulus);
    char e[16];
    EncodeVlong(e, m_exponent);
    copy_text(m_exponentText, sizeof m_exponentText, e, std::strlen(e));
    // A key that could not be stored is not used, as its signatures would belong to a key gone
    // after a restart.
    if (WriteKeyFile() != 0) ClearOwnKey();
}

int CRSASecurity::EncodeVlong(char* out, vlong& x) {
    unsigned words = x.get_nunits();
    unsigned char bytes[4 * kMaxWords];
    if (words > kMaxWords) return 0;
    to_bytes(x, words, bytes);
    // For 65537 the single word is 00 01 00 01; one zero byte is skipped and 01 00 01 becomes
    // "AQAB". At most three are skipped, so one byte remains.
    int n = int(4 * words), skip = 0;
    // A number of a single word loses its leading zero bytes.
    if (words == 1)
        while (skip < 3 && bytes[skip] == 0) skip++;
    int length = encode_base64(bytes + skip, out, n - skip, size_t(4 * kMaxWords * 4 / 3 + 8));
    if (length < 0) length = 0;
    out[length] = 0;
    return length;
}

int CRSASecurity::ReadValue(vlong& x, const char* text, int length) {
    unsigned char bytes[kMaxValueBytes];
    int n = DecodeKeyText(text, length, bytes, kMaxValueBytes);
    // Right-aligned: the bytes are the number, whatever their count.
    if (n >= 0) x = from_bytes(bytes, n);
    // The bytes may be a private number. An empty text is no error: it reads as zero bytes and
    // sets x to zero.
    WipeKeyBytes(bytes, sizeof bytes);
    return n;
}

int CRSASecurity::LoadKeyValue(vlong& x, const char* text, int length) {
    if (ReadValue(x, text, length) < 0) return 0;
    // A result of 0 stands for a malformed text and for the number zero alike.
    return int(x.get_nunits());
}

void CRSASecurity::LoadKeyValue(vlong& x, unsigned short bytes) {
    if (bytes == 0 || bytes >= 4 || x.get_nunits() > 1) return;
    // With bytes 3, 0x01000100 is shifted by 8 to 0x00010001, which is 65537.
    x = vlong(x.word(0) >> (8 * (4 - bytes)));
}

void CRSASecurity::Format(vlong& x) {
    unsigned n = x.get_nunits();
    if (n <= 1) return;
    uint32_t words[kMaxWords * 2] = {};
    if (n > kMaxWords * 2) return;
    x.store(words, n);
    for (unsigned i = 0; i < n / 2; i++) {
        uint32_t t = words[i];
        words[i] = words[n - 1 - i];
        words[n - 1 - i] = t;
    }
    // load drops leading zero words, so a number whose lowest word was zero comes out shorter, and
    // a second call does not restore it.
    x.load(words, n);
}

int CRSASecurity::WriteKeyFile() {
    static char text[kReadBufferBytes];
    char value[4 * kMaxWords * 4 / 3 + 8];
    char sealed[kGatherSize];
    // The texts published and bound into the seals are the ones written.
    EncodeVlong(value, m_modulus);
    copy_text(m_modulusText, sizeof m_modulusText, value, std::strlen(value));
    EncodeVlong(value, m_exponent);
    copy_text(m_exponentText, sizeof m_exponentText, value, std::strlen(value));
    int pos = std::snprintf(text, sizeof text, "<RSAKeyValue>\r\n");
    pos += std::snprintf(text + pos, sizeof text - size_t(pos), "<Modulus>%s</Modulus>\r\n", m_modulusText);
    pos += std::snprintf(text + pos, sizeof text - size_t(pos), "<Exponent>%s</Exponent>\r\n", m_exponentText);
    static const char* const kNames[3] = {"P", "Q", "D"};
    vlong* fields[3] = {&m_p, &m_q, &m_d};
    for (int i = 0; i < 3; i++) {
        unsigned words = fields[i]->get_nunits();
        unsigned char bytes[4 * kMaxWords];
        to_bytes(*fields[i], words, bytes);
        int n = SealKeyField(kNames[i], m_modulusText, bytes, int(4 * words), sealed, sizeof sealed);
        WipeKeyBytes(bytes, sizeof bytes);
        if (n < 0) {
            // Never written in the clear: without the seal there is no file.
            LogOnce(m_loggedSealed, "KEY.XML not written: private key cannot be sealed");
            // Leaves before FlashAdd, so a file already stored stays as it was.
            return -1;
        }
        pos += std::snprintf(text + pos, sizeof text - size_t(pos), "<%s>%s</%s>\r\n", kNames[i], sealed, kNames[i]);
    }
    pos += std::snprintf(text + pos, sizeof text - size_t(pos), "</RSAKeyValue>\r\n");
    int st = docstore::FlashAdd(kKeyFile, "", text, size_t(pos));
    // text is static, so its contents would stay in memory after the write.
    WipeKeyBytes(text, sizeof text);
    WipeKeyBytes(sealed, sizeof sealed);
    return st;
}
