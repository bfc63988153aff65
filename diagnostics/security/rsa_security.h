// The sign's own RSA key pair (KEY.XML, created on first use) and the data
// collector's public key: signs a 20-byte value given as base64 text and
// checks the collector's signature of one, in the PKCS #1 v1.5 signature
// format with a SHA-1 DigestInfo.
#pragma once

#include "diagnostics/security/vlong.h"
#include "xml/expat.h"

class CRSASecurity : public CExpat {
public:
    static constexpr const char* kKeyFile = "KEY.XML";
    // The size of the key made on first use: what the collector expects.
    static constexpr int kDefaultKeyBits = 384;
    static constexpr int kMaxKeyBits = 1024;
    static constexpr int kReadBufferBytes = 10000;
    static constexpr int kMaxValueBytes = 200;
    static constexpr int kModulusTextSize = 200;
    static constexpr int kExponentTextSize = 8;
    // A signature of the largest modulus accepted, as text with its zero.
    static constexpr int kSignatureTextSize = (kMaxValueBytes + 2) / 3 * 4 + 1;
    // A collector key is taken only with a modulus of this many words.
    static constexpr unsigned kMinCollectorWords = 12, kMaxCollectorWords = 50;

    // A key or signature value as base64 into out (max bytes): the byte
    // count, or one of these. White space is skipped; any other character
    // outside the alphabet, or '=' anywhere but at the end, is malformed.
    static constexpr int kTextMalformed = -1, kTextTooLong = -2;
    static int DecodeKeyText(const char* text, int length, unsigned char* out, int max);

    CRSASecurity();
    ~CRSASecurity() override;

    void startElement(const char* name, const char** atts) override;
    void endElement(const char* name) override;
    void charData(const char* s, int len) override;

    // First call only: loads KEY.XML, creating it when missing.
    void DefinePrivateKey();
    // Reads the collector's public key; an empty text does nothing.
    int DefinePublicKey(const char* xml);
    int GetSecurityEnabled();
    // The own public key as XML (not the private one, whatever the name
    // says); out holds at least 300 characters.
    int GetPrivateKey(char* out, int& length);
    // out holds kSignatureTextSize characters. 1 when signed.
    int ComputeSignature(const char* value, char* out);
    int ConfirmSignature(const char* value, const char* signature);
    void KeyCreate(int bits);
    // 0 when written.
    int WriteKeyFile();
    int EncodeVlong(char* out, vlong& x);
    int LoadKeyValue(vlong& x, const char* text, int length);
    // A value of fewer than 4 bytes held at the top of one word (zero bytes
    // at its end) shifted down to its own size. The text form above loads
    // right-aligned already.
    void LoadKeyValue(vlong& x, unsigned short bytes);
    // Reverses the order of a number's words.
    void Format(vlong& x);
    // The block to sign for the own modulus; length in, capacity; out, bytes.
    int UsePKCS1CodeSHA160Hash(const char* value, unsigned char* block, int& length);
    // Checks a decrypted block (the collector modulus' size) against value.
    int UsePKCS1CodeSHA160Hash(const unsigned char* block, const char* value);

    // For tests and the client: the numbers as the arithmetic holds them.
    const vlong& Modulus() const { return m_modulus; }
    const vlong& Exponent() const { return m_exponent; }
    const vlong& CollectorModulus() const { return m_colModulus; }

private:
    enum : unsigned char { kNone = 0, kModulus = 1, kExponent = 2, kP = 3, kQ = 4, kD = 5 };
    static constexpr int kGatherSize = 768;

    void ClearOwnKey();
    // Decodes the gathered text of the present element.
    void TakeValue();
    // The bytes read into x, or a DecodeKeyText status (x then unchanged).
    int ReadValue(vlong& x, const char* text, int length);
    // Signing and checking a probe with the key read give it back.
    bool OwnKeyConsistent();
    vlong* Target(unsigned char state);
    // 20 bytes decoded from value, or -1.
    static int DecodeValue(const char* value, unsigned char* out);
    bool CollectorKeyUsable();
    void LogOnce(unsigned char& flag, const char* text);

    // Own key: numbers with the least significant word first.
    vlong m_modulus, m_exponent, m_p, m_q, m_d;
    vlong m_colModulus, m_colExponent;
    unsigned char m_mode = 0;
    unsigned char m_state = kNone;
    unsigned char m_keyLoaded = 0;
    char m_modulusText[kModulusTextSize] = {};
    char m_exponentText[kExponentTextSize] = {};

    char m_gather[kGatherSize] = {};
    int m_gatherLength = 0;
    bool m_gatherOverflow = false;
    // A private field in the clear was read: the file is written back sealed.
    bool m_clearFieldRead = false;
    // A value of KEY.XML could not be read: the file is refused as it is.
    bool m_valueRefused = false;
    // Sealed P, Q and D as read; opened once the whole file is read, since
    // they are bound to the modulus.
    char m_sealed[3][kGatherSize] = {};
    void OpenSealedFields();
    unsigned char m_loggedCollectorKey = 0, m_loggedSealed = 0, m_loggedFile = 0;
};
