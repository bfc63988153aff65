/*
 * Encrypts key fields so that they can be stored as text, and opens them again. SealKeyField
 * derives a key from the device secret, encrypts under a fresh nonce with XChaCha20-Poly1305, and
 * writes a prefix followed by the base64 of nonce, ciphertext and tag. OpenKeyField checks the
 * prefix and lengths, then reverses this with the same derived key. Field name and binding are
 * authenticated but not stored, so both calls must be given the same two strings.
 */
#include "diagnostics/security/key_seal.h"

#include <sodium.h>

#include <cstring>

#include "platform/base64.h"
#include "platform/monitor.h"

namespace {

constexpr char kPrefix[] = "sealed1:";
constexpr int kPrefixLength = sizeof kPrefix - 1;
constexpr size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr size_t kKey = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
// Far above the largest field a key of the supported sizes has.
constexpr int kMaxPlain = 512;
constexpr char kContext[] = "KEY.XML private field";

// Wipes its bytes however the scope is left.
template <size_t N>
struct Secret {
    unsigned char b[N];
    // sodium_memzero is not optimised away, as a plain memset before the end of life could be.
    ~Secret() { sodium_memzero(b, N); }
};

// Hashes the fixed context with the device secret as the hash key, so the result is the same on
// every call with one secret. Changing kContext would make all fields sealed before unreadable.
// sodium_init may be called repeatedly.
bool derive_key(unsigned char* key) {
    if (sodium_init() < 0) return false;
    Secret<mon::kDeviceSecretBytes> secret;
    if (mon_devicesecret(secret.b, mon::kDeviceSecretBytes) != 0) return false;
    return crypto_generichash(key, kKey, reinterpret_cast<const unsigned char*>(kContext), sizeof kContext - 1,
                              secret.b, sizeof secret.b) == 0;
}

// Associated data: the field's name and the key it belongs to.
int associated(const char* field, const char* binding, unsigned char* out, size_t capacity) {
    size_t f = std::strlen(field), b = std::strlen(binding);
    if (f + 1 + b > capacity) return -1;
    std::memcpy(out, field, f);
    // The separator keeps ("ab", "c") and ("a", "bc") from giving the same bytes.
    out[f] = '\n';
    std::memcpy(out + f + 1, binding, b);
    return int(f + 1 + b);
}

}  // namespace

void WipeKeyBytes(void* bytes, size_t length) { sodium_memzero(bytes, length); }

bool IsSealedKeyField(const char* text, int length) {
    // The length test comes first so that memcmp doesn't read past a short text.
    return length >= kPrefixLength && std::memcmp(text, kPrefix, kPrefixLength) == 0;
}

int SealKeyField(const char* field, const char* binding, const unsigned char* plain, int length, char* out,
                 size_t capacity) {
    if (length < 0 || length > kMaxPlain) return -1;
    Secret<kKey> key;
    if (!derive_key(key.b)) return -1;
    unsigned char ad[256];
    int adLength = associated(field, binding, ad, sizeof ad);
    if (adLength < 0) return -1;
    // The nonce comes first, then ciphertext and tag: 100 plain bytes fill 24 + 100 + 16 = 140,
    // which is 188 base64 characters.
    unsigned char box[kNonce + kMaxPlain + kTag];
    // The nonce must be new for each sealing, as repeating one under the same key would expose the
    // plaintexts.
    if (mon_getrandom(box, int(kNonce)) != 0) return -1;
    unsigned long long sealed = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(box + kNonce, &sealed, plain, (unsigned long long)length, ad,
                                               (unsigned long long)adLength, nullptr, box, key.b);
    if (capacity < size_t(kPrefixLength) + 1) return -1;
    std::memcpy(out, kPrefix, kPrefixLength);
    int n = encode_base64(box, out + kPrefixLength, int(kNonce + sealed), capacity - kPrefixLength);
    sodium_memzero(box, sizeof box);
    if (n < 0) {
        out[0] = 0;
        return -1;
    }
    return kPrefixLength + n;
}

int OpenKeyField(const char* field, const char* binding, const char* text, int length, unsigned char* out,
                 size_t capacity) {
    if (!IsSealedKeyField(text, length)) return -1;
    const char* b64 = text + kPrefixLength;
    int b64Length = length - kPrefixLength;
    // Whole groups only, and no more than the largest box.
    constexpr int kMaxText = int((kNonce + kMaxPlain + kTag + 2) / 3 * 4);
    // The largest box has 552 bytes, which makes the limit 736 characters.
    if (b64Length % 4 || b64Length > kMaxText) return -1;
    unsigned char box[kNonce + kMaxPlain + kTag + 3];
    int n = decode_base64(b64, box, b64Length, sizeof box);
    if (n < 0) return -1;
    // Each '=' stands for one byte that is not data: 188 characters decode to 141, and one '='
    // brings that to 140.
    for (int i = b64Length; i > 0 && b64[i - 1] == '='; i--) n--;
    // Also keeps the unsigned subtraction below from wrapping; exactly 40 bytes is an empty field.
    if (n < int(kNonce + kTag)) return -1;
    size_t plainLength = size_t(n) - kNonce - kTag;
    if (plainLength > capacity) return -1;
    Secret<kKey> key;
    if (!derive_key(key.b)) return -1;
    unsigned char ad[256];
    int adLength = associated(field, binding, ad, sizeof ad);
    if (adLength < 0) return -1;
    unsigned long long opened = 0;
    // Fails when the text was altered or when field, binding or device secret differ from those
    // used in sealing.
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(out, &opened, nullptr, box + kNonce,
                                                        (unsigned long long)(size_t(n) - kNonce), ad,
                                                        (unsigned long long)adLength, box, key.b);
    sodium_memzero(box, sizeof box);
    return rc == 0 ? int(opened) : -1;
}
