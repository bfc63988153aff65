// The sign's RSA key: KEY.XML created on first use and sealed at rest, the
// signature block, signing and checking, the collector key's checks, and
// the bounds on what the file and the collector may hand in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "diagnostics/collector_key.h"
#include "diagnostics/security/key_seal.h"
#include "diagnostics/security/rsa_security.h"
#include "platform/base64.h"
#include "sim_host.h"
#include "support/doc_store_memory.h"
#include "support/monitor_environment.h"

namespace {

// The initialiser of this namespace-scope constant runs during static initialisation, so the
// environment is registered before the test runner starts; the constant itself is never read.
const bool kEnvironment = [] {
    ::testing::AddGlobalTestEnvironment(new montest::MonitorEnvironment({}));
    // The value only gives the constant something to hold. Google Test owns the environment object
    // once it is registered, so nothing here deletes it.
    return true;
}();

// Twenty bytes make six groups of three and a last one of two, hence 28 characters ending in a
// single padding sign.
constexpr const char* kValue = "AAECAwQFBgcICQoLDA0ODxAREhM=";  // bytes 0..19

// Returns a copy, so a test can keep the text from before a call and compare it with the store
// afterwards.
std::string KeyFile() { return docstore::mem::flash()["KEY.XML"].data; }
std::string LogText() { return docstore::mem::flash()["LOG.XML"].data; }

class Rsa : public ::testing::Test {
protected:
    // The store is shared by the whole program. The first-use test needs to start without a
    // KEY.XML, and the log checks need to start without messages from earlier tests.
    void SetUp() override { docstore::mem::reset(); }
};

TEST_F(Rsa, FirstUseCreatesASealedKeyFileThatLaterRunsReuse) {
    CRSASecurity rsa;
    rsa.DefinePrivateKey();
    std::string file = KeyFile();
    ASSERT_FALSE(file.empty());
    // Position 0 rather than merely found: the file has to begin with this text.
    EXPECT_EQ(0u, file.find("<RSAKeyValue>\r\n<Modulus>"));
    EXPECT_NE(std::string::npos, file.find("<Exponent>AQAB</Exponent>\r\n"));
    EXPECT_NE(std::string::npos, file.find("<P>sealed1:"));
    EXPECT_NE(std::string::npos, file.find("<Q>sealed1:"));
    EXPECT_NE(std::string::npos, file.find("<D>sealed1:"));
    // 384 bits are 12 words of 32 bits, which is also 48 bytes, the length of a signature block
    // below.
    EXPECT_EQ(384u, rsa.Modulus().bits());
    EXPECT_EQ(12u, rsa.Modulus().get_nunits());

    CRSASecurity again;
    again.DefinePrivateKey();
    EXPECT_TRUE(again.Modulus() == rsa.Modulus());
    EXPECT_EQ(file, KeyFile());  // read, not rewritten

    // Its own public key as the collector's: the signature checks.
    char xml[400];
    int length = 0;
    // In spite of the method's name, the text holds just the modulus and the exponent, as the
    // wrapped-file test spells out. That is why it can be handed straight to DefinePublicKey as if
    // a collector had sent it.
    again.GetPrivateKey(xml, length);
    EXPECT_EQ(int(std::strlen(xml)), length);
    ASSERT_TRUE(again.DefinePublicKey(xml));
    EXPECT_EQ(1, again.GetSecurityEnabled());
    char sig[CRSASecurity::kSignatureTextSize];
    ASSERT_EQ(1, again.ComputeSignature(kValue, sig));
    EXPECT_EQ(1, again.ConfirmSignature(kValue, sig));
}

TEST_F(Rsa, AClearTextFileIsUsedAndWrittenBackSealed) {
    Collector own;  // any key will do as the sign's own
    // The DP element does not hold this key's real value, yet the signature below must come out
    // right, so loading has to pass over it without depending on it.
    std::string text = "<RSAKeyValue>\r\n<Modulus>" + B64Of(own.key.m) + "</Modulus>\r\n<Exponent>" + B64Of(own.key.e) +
                       "</Exponent>\r\n<P>" + B64Of(own.key.p) + "</P>\r\n<Q>" + B64Of(own.key.q) +
                       "</Q>\r\n<DP>AAAA</DP><D>" + B64Of(own.d) + "</D>\r\n</RSAKeyValue>\r\n";
    docstore::mem::flash()["KEY.XML"].data = text;
    CRSASecurity rsa;
    rsa.DefinePrivateKey();
    std::string file = KeyFile();
    // The file must be rewritten during the load itself: neither D nor P may still be found in its
    // clear base64 form once DefinePrivateKey returns.
    EXPECT_EQ(std::string::npos, file.find(B64Of(own.d)));
    EXPECT_EQ(std::string::npos, file.find(B64Of(own.key.p)));
    EXPECT_NE(std::string::npos, file.find("<D>sealed1:"));

    // A second object starts from the sealed file alone, so the signature it makes shows that the
    // private values survive sealing and opening unchanged.
    CRSASecurity reread;
    reread.DefinePrivateKey();
    ASSERT_TRUE(reread.DefinePublicKey(own.PublicXml().c_str()));
    char sig[CRSASecurity::kSignatureTextSize];
    ASSERT_EQ(1, reread.ComputeSignature(kValue, sig));
    unsigned char value[20];
    for (int i = 0; i < 20; i++) value[i] = uint8_t(i);
    // The padding has no random part, so one key and one value give one signature, and the two
    // texts can be compared directly.
    EXPECT_EQ(own.Sign(value), std::string(sig));
}

TEST_F(Rsa, ASealedFileFromAnotherDeviceDoesNotSign) {
    CRSASecurity rsa;
    rsa.DefinePrivateKey();
    std::string secret = sim::data_dir() + "/device-secret.bin";
    std::string saved;
    {
        std::ifstream f(secret, std::ios::binary);
        saved.assign(std::istreambuf_iterator<char>(f), {});
    }
    // Checked before the secret is replaced: a failing ASSERT leaves the test at once, and here
    // the file is still untouched.
    ASSERT_EQ(32u, saved.size());
    {
        // The inner block closes the stream, so the new secret is on disk before the next object
        // reads it. It has the same 32 bytes of length, so only the content differs.
        std::ofstream f(secret, std::ios::binary | std::ios::trunc);
        f << std::string(32, 'x');
    }
    CRSASecurity other;
    other.DefinePrivateKey();
    char sig[CRSASecurity::kSignatureTextSize];
    EXPECT_EQ(0, other.ComputeSignature(kValue, sig));
    EXPECT_NE(std::string::npos, LogText().find("KEY.XML private key unreadable on this device"));
    // The data folder outlives this test, so the old secret goes back for the tests that follow.
    // The checks since the overwrite are EXPECTs, which carry on after a failure, so this line is
    // still reached.
    std::ofstream(secret, std::ios::binary | std::ios::trunc) << saved;
}

TEST_F(Rsa, SignatureBlockLayout) {
    CRSASecurity rsa;
    rsa.DefinePrivateKey();
    unsigned char block[256];
    int length = sizeof block;
    // The length goes in as the room in the block and comes back as the bytes used: 2 leading
    // bytes, 10 of padding, a zero, 15 of prefix and the 20-byte value make 48.
    ASSERT_EQ(1, rsa.UsePKCS1CodeSHA160Hash(kValue, block, length));
    ASSERT_EQ(48, length);
    EXPECT_EQ(0x00, block[0]);
    EXPECT_EQ(0x01, block[1]);
    for (int i = 2; i < 12; i++) EXPECT_EQ(0xFF, block[i]) << i;  // ten bytes for 12 words
    EXPECT_EQ(0x00, block[12]);
    EXPECT_EQ(0x30, block[13]);
    // The last byte of the prefix is the length of what follows, 0x14 being 20, so the value
    // starts at index 28 and ends at 47.
    EXPECT_EQ(0x14, block[27]);
    for (int i = 0; i < 20; i++) EXPECT_EQ(i, block[28 + i]);
}

TEST_F(Rsa, CollectorSignaturesAreCheckedExactly) {
    Collector col;
    CRSASecurity rsa;
    rsa.DefinePrivateKey();
    unsigned char value[20];
    for (int i = 0; i < 20; i++) value[i] = uint8_t(i);
    // With no collector key defined, even a properly made signature must give 0.
    EXPECT_EQ(0, rsa.ConfirmSignature(kValue, col.Sign(value).c_str()));  // no collector key yet
    ASSERT_TRUE(rsa.DefinePublicKey(col.PublicXml().c_str()));
    struct Case {
        const char* what;
        std::string signature;
        const char* value;
        int expect;
    } cases[] = {
        {"correct", col.Sign(value), kValue, 1},
        {"one padding byte short", col.Sign(value, -1), kValue, 0},
        {"one padding byte more", col.Sign(value, 1), kValue, 0},
        {"another value", col.Sign(value), "AQECAwQFBgcICQoLDA0ODxAREhM=", 0},
        // 45 characters of base64: not a 20-byte value.
        {"long authorisation", col.Sign(value), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g", 0},
        {"garbage", "!!!!", kValue, 0},
        {"empty", "", kValue, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expect, rsa.ConfirmSignature(c.value, c.signature.c_str())) << c.what;
    char sig[CRSASecurity::kSignatureTextSize];
    // The filling shows whether the buffer was written. The value passed next is eleven groups of
    // four characters, 33 bytes instead of 20, so signing must stop early; looking at index 1
    // leaves open whether index 0 is set to end the text.
    std::memset(sig, 'z', sizeof sig);
    EXPECT_EQ(0, rsa.ComputeSignature("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g", sig));
    EXPECT_EQ('z', sig[1]);  // the block was never built
}

TEST_F(Rsa, UnusableCollectorKeysLeaveSecurityOffAndAreLoggedOnce) {
    CRSASecurity rsa;
    rsa.DefinePrivateKey();
    Collector col;
    // The modulus is a product of odd primes, so adding one makes it even. The other two bad keys
    // have exponent 1, under which a signature would equal its own block, and a modulus of 321
    // bits instead of 384.
    vlong even = col.key.m + vlong(1);
    std::string bad[] = {
        "<RSAKeyValue><Modulus>" + B64Of(even) + "</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>",
        "<RSAKeyValue><Modulus>" + B64Of(col.key.m) + "</Modulus><Exponent>AQ==</Exponent></RSAKeyValue>",
        "<RSAKeyValue><Modulus>" + B64Of(pow2(320) + vlong(1)) + "</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>",
    };
    for (const std::string& x : bad) {
        rsa.DefinePublicKey(x.c_str());
        EXPECT_EQ(0, rsa.GetSecurityEnabled()) << x;
    }
    std::string log = LogText();
    size_t first = log.find("Collector key refused");
    ASSERT_NE(std::string::npos, first);
    // Three keys were refused, but searching on from just past the first message must find no
    // second one.
    EXPECT_EQ(std::string::npos, log.find("Collector key refused", first + 1));
    ASSERT_TRUE(rsa.DefinePublicKey(col.PublicXml().c_str()));
    EXPECT_EQ(1, rsa.GetSecurityEnabled());
    EXPECT_EQ(0, rsa.DefinePublicKey(""));
    EXPECT_EQ(1, rsa.GetSecurityEnabled());  // an empty text changes nothing
}

TEST_F(Rsa, ValuesAreRightAlignedAndGatheredAcrossPieces) {
    CRSASecurity rsa;
    vlong x;
    EXPECT_EQ(1, rsa.LoadKeyValue(x, "AQAB", 4));
    EXPECT_EQ(65537u, x.to_unsigned());
    unsigned char five[5] = {1, 2, 3, 4, 5};
    std::string t = B64(five, 5);
    // The result counts words, not bytes: five bytes need two words. The last four bytes fill word
    // 0 and the odd first byte lands at the low end of word 1.
    EXPECT_EQ(2, rsa.LoadKeyValue(x, t.c_str(), int(t.size())));
    EXPECT_EQ(0x02030405u, x.word(0));
    EXPECT_EQ(0x01u, x.word(1));
    // A character reference makes expat hand the text over in pieces.
    Collector col;
    std::string m = B64Of(col.key.m);
    // The eleventh character is written as a numeric reference, so an 'A' there becomes &#65; and
    // the parsed text is still the same modulus.
    std::string split = "<RSAKeyValue><Modulus>" + m.substr(0, 10) + "&#" + std::to_string(int(m[10])) + ";" +
                        m.substr(11) + "</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>";
    ASSERT_TRUE(rsa.DefinePublicKey(split.c_str()));
    EXPECT_TRUE(rsa.CollectorModulus() == col.key.m);
    // This overload takes a byte count and moves bytes that sit at the top of the words down to
    // the low end: 0xAB000000 with one byte becomes 0xAB.
    vlong one_byte = vlong(0xAB000000u);
    rsa.LoadKeyValue(one_byte, 1);
    EXPECT_EQ(0xABu, one_byte.to_unsigned());
    vlong w;
    uint32_t words[3] = {1, 2, 3};
    w.load(words, 3);
    // Format turns the word order round. load puts 1 in word 0 and 3 in word 2; afterwards 3 is in
    // word 0.
    rsa.Format(w);
    EXPECT_EQ(3u, w.word(0));
    EXPECT_EQ(1u, w.word(2));
}

TEST_F(Rsa, OversizedFilesAndValuesAreRefused) {
    std::string huge = "<RSAKeyValue><Modulus>" + std::string(10000, 'A') + "</Modulus></RSAKeyValue>";
    docstore::mem::flash()["KEY.XML"].data = huge;
    CRSASecurity rsa;
    rsa.DefinePrivateKey();
    // No fresh key is made in place of the refused one: the modulus stays zero, and the file is
    // not overwritten.
    EXPECT_TRUE(rsa.Modulus().is_zero());
    EXPECT_EQ(huge, KeyFile());  // left as it is
    vlong x = 7;
    std::string long_value(272, 'A');  // 204 bytes
    EXPECT_EQ(0, rsa.LoadKeyValue(x, long_value.c_str(), int(long_value.size())));
    // A refused value leaves the target number as it was.
    EXPECT_EQ(7u, x.to_unsigned());
}

// Every value of KEY.XML and every collector value goes through this one
// reader: white space skipped, anything else outside base64 refused.
TEST(KeyText, WhiteSpaceIsSkippedAndMalformedTextRefused) {
    // A null in bytes marks a text that must be refused; for those, expect holds the status
    // instead of a length.
    struct Case {
        const char* text;
        int expect;  // bytes, or a status
        const char* bytes;
    } cases[] = {
        {"AQAB", 3, "\x01\x00\x01"},
        {"AQ==", 1, "\x01"},
        {"AQI=", 2, "\x01\x02"},
        {"AQ\r\nAB", 3, "\x01\x00\x01"},  // a CR LF line wrap
        {" \tAQAB\r\n", 3, "\x01\x00\x01"},
        {"AQ =\n=", 1, "\x01"},
        {"", 0, ""},
        {" \r\n", 0, ""},
        {"A=======", CRSASecurity::kTextMalformed, nullptr},  // padding only: once a negative size
        {"====", CRSASecurity::kTextMalformed, nullptr},
        {"A===", CRSASecurity::kTextMalformed, nullptr},
        {"AQ=", CRSASecurity::kTextMalformed, nullptr},
        {"AQ=B", CRSASecurity::kTextMalformed, nullptr},
        {"AQ==AQAB", CRSASecurity::kTextMalformed, nullptr},
        {"AQAB=", CRSASecurity::kTextMalformed, nullptr},
        {"AQABA", CRSASecurity::kTextMalformed, nullptr},
        {"AQ!B", CRSASecurity::kTextMalformed, nullptr},
        {"AQ-B", CRSASecurity::kTextMalformed, nullptr},  // the URL alphabet is not this one
        {"AQ\xC3\xA9", CRSASecurity::kTextMalformed, nullptr},
        {"AQAB\v", CRSASecurity::kTextMalformed, nullptr},
    };
    for (const Case& c : cases) {
        unsigned char out[8];
        std::memset(out, 0xEE, sizeof out);
        // The room given is 4 although the buffer has 8, so the filling behind it shows a write
        // past the end. The check on out[n] is stricter: nothing may be written even one byte
        // beyond the result.
        int n = CRSASecurity::DecodeKeyText(c.text, int(std::strlen(c.text)), out, 4);
        EXPECT_EQ(c.expect, n) << c.text;
        if (c.bytes && n > 0) {
            EXPECT_EQ(0, std::memcmp(out, c.bytes, size_t(n))) << c.text;
        }
        if (n >= 0) {
            EXPECT_EQ(0xEE, out[n]) << c.text;
        }
    }
    unsigned char out[8];
    std::memset(out, 0xEE, sizeof out);
    // Four bytes into room for three, then six into room for five: one byte too many is enough for
    // a refusal.
    EXPECT_EQ(CRSASecurity::kTextTooLong, CRSASecurity::DecodeKeyText("AQABAQ==", 8, out, 3));
    EXPECT_EQ(CRSASecurity::kTextTooLong, CRSASecurity::DecodeKeyText("AQABAQAB", 8, out, 5));
    EXPECT_EQ(0xEE, out[6]);
}

// base64 as a wrapping writer (openssl, xmldsig tools) lays it out.
std::string Wrapped(const std::string& b64, size_t width) {
    std::string out;
    // substr stops at the end of the text, so the last piece may be short, and it gets a line end
    // too: 64 characters at width 20 give lines of 20, 20, 20 and 4.
    for (size_t i = 0; i < b64.size(); i += width) out += b64.substr(i, width) + "\r\n";
    return out;
}

// Line breaks stand before, inside and after the values, and D is indented as well, so each place
// where a writer may put white space is covered.
std::string ClearKeyFile(const Collector& own, size_t width) {
    return "<RSAKeyValue>\r\n<Modulus>\r\n" + Wrapped(B64Of(own.key.m), width) + "</Modulus>\r\n<Exponent>\r\n" +
           "AQAB\r\n</Exponent>\r\n<P>" + Wrapped(B64Of(own.key.p), width) + "</P>\r\n<Q>" +
           Wrapped(B64Of(own.key.q), width) + "</Q>\r\n<D>\r\n  " + Wrapped(B64Of(own.d), width) +
           "</D>\r\n</RSAKeyValue>\r\n";
}

TEST_F(Rsa, AWrappedFileIsReadAsItsNumbersAndKeptSealed) {
    Collector own;
    // ClearKeyFile writes the exponent as the fixed text AQAB, so the key must really have 65537
    // or the file would not describe it.
    ASSERT_EQ(65537u, own.key.e.to_unsigned());
    docstore::mem::flash()["KEY.XML"].data = ClearKeyFile(own, 16);
    CRSASecurity rsa;
    rsa.DefinePrivateKey();
    EXPECT_TRUE(rsa.Modulus() == own.key.m);
    EXPECT_TRUE(rsa.Exponent() == own.key.e);
    char xml[400];
    int length = 0;
    rsa.GetPrivateKey(xml, length);
    std::string published =
        "<RSAKeyValue><Modulus>" + B64Of(own.key.m) + "</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>";
    EXPECT_EQ(published, std::string(xml));
    ASSERT_TRUE(rsa.DefinePublicKey(own.PublicXml().c_str()));
    char sig[CRSASecurity::kSignatureTextSize];
    ASSERT_EQ(1, rsa.ComputeSignature(kValue, sig));
    unsigned char value[20];
    for (int i = 0; i < 20; i++) value[i] = uint8_t(i);
    EXPECT_EQ(own.Sign(value), std::string(sig));
    EXPECT_NE(std::string::npos, KeyFile().find("<D>sealed1:"));

    // The sealed file, wrapped again by hand, still opens.
    std::string file = KeyFile();
    size_t d = file.find("<D>") + 3;
    // The later position is changed first, so that d still points at the start of the value for
    // the second insert. Twenty characters in is past the eight of the sealed1: prefix.
    file.insert(d + 20, "\r\n ");
    file.insert(d, "\r\n");
    docstore::mem::flash()["KEY.XML"].data = file;
    CRSASecurity again;
    again.DefinePrivateKey();
    ASSERT_TRUE(again.DefinePublicKey(own.PublicXml().c_str()));
    ASSERT_EQ(1, again.ComputeSignature(kValue, sig));
    EXPECT_EQ(own.Sign(value), std::string(sig));
}

TEST_F(Rsa, AFileWithAnUnreadableOrMismatchedValueIsLeftAsItIs) {
    Collector own;
    std::string good = ClearKeyFile(own, 64);
    std::string d = B64Of(own.d);
    // Puts the given text between the D tags of an otherwise good file, so a refusal can only come
    // from D.
    auto with_d = [&](const std::string& text) {
        std::string f = good;
        size_t at = f.find("<D>");
        size_t end = f.find("</D>");
        return f.substr(0, at + 3) + text + f.substr(end);
    };
    struct Case {
        const char* what;
        std::string file;
        const char* log;
    } cases[] = {
        {"padding only", with_d("A======="), "KEY.XML refused: a value is not base64"},
        {"a stray character", with_d(d.substr(0, 8) + "!" + d.substr(8)), "KEY.XML refused: a value is not base64"},
        {"cut inside a group", with_d(d.substr(0, d.size() - 1)), "KEY.XML refused: a value is not base64"},
        {"too long", with_d(std::string(280, 'A')), "KEY.XML refused: a value is not base64"},
        {"another D", with_d(B64Of(own.d + vlong(2))), "KEY.XML refused: private key does not match its modulus"},
    };
    for (const Case& c : cases) {
        // SetUp runs once for the whole test, so each case clears the store itself; otherwise a
        // message logged by an earlier case could satisfy a later one.
        docstore::mem::reset();
        docstore::mem::flash()["KEY.XML"].data = c.file;
        CRSASecurity rsa;
        rsa.DefinePrivateKey();
        EXPECT_EQ(c.file, KeyFile()) << c.what;
        char sig[CRSASecurity::kSignatureTextSize] = {};
        EXPECT_EQ(0, rsa.ComputeSignature(kValue, sig)) << c.what;
        EXPECT_NE(std::string::npos, LogText().find(c.log)) << c.what;
    }
}

TEST_F(Rsa, MalformedCollectorTextIsRefused) {
    CRSASecurity rsa;
    rsa.DefinePrivateKey();
    Collector col;
    std::string xml = "<RSAKeyValue><Modulus>A=======</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>";
    rsa.DefinePublicKey(xml.c_str());
    EXPECT_EQ(0, rsa.GetSecurityEnabled());
    // The refusal above must not stick: a good key sent afterwards is taken.
    ASSERT_TRUE(rsa.DefinePublicKey(col.PublicXml().c_str()));
    unsigned char value[20];
    for (int i = 0; i < 20; i++) value[i] = uint8_t(i);
    std::string wrapped = Wrapped(col.Sign(value), 20);
    EXPECT_EQ(1, rsa.ConfirmSignature(kValue, wrapped.c_str()));
    for (const char* bad : {"A=======", "====", "AQ=B"}) EXPECT_EQ(0, rsa.ConfirmSignature(kValue, bad)) << bad;
    // Here the signature is good and the value is malformed, so both arguments are shown to go
    // through the strict reader.
    EXPECT_EQ(0, rsa.ConfirmSignature("A=======", col.Sign(value).c_str()));
}

TEST(KeySeal, FieldsOpenOnlyForTheirNameAndKey) {
    unsigned char plain[24];
    for (int i = 0; i < 24; i++) plain[i] = uint8_t(i * 7);
    char text[256];
    int n = SealKeyField("P", "modulus-text", plain, 24, text, sizeof text);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(IsSealedKeyField(text, n));
    unsigned char out[64];
    EXPECT_EQ(24, OpenKeyField("P", "modulus-text", text, n, out, sizeof out));
    EXPECT_EQ(0, std::memcmp(out, plain, 24));
    EXPECT_EQ(-1, OpenKeyField("Q", "modulus-text", text, n, out, sizeof out));
    EXPECT_EQ(-1, OpenKeyField("P", "other-modulus", text, n, out, sizeof out));
    // The character lies beyond the prefix and is swapped for another base64 letter, so the text
    // still looks well formed and the change has to be noticed when the field is opened.
    text[20] = text[20] == 'A' ? 'B' : 'A';
    EXPECT_EQ(-1, OpenKeyField("P", "modulus-text", text, n, out, sizeof out));
    EXPECT_EQ(-1, OpenKeyField("P", "modulus-text", "sealed1:AAA", 11, out, sizeof out));
    // The 24 bytes could not fit into 20 characters in any encoding, so sealing has to report
    // failure.
    EXPECT_EQ(-1, SealKeyField("P", "m", plain, 24, text, 20));  // no room
}

}  // namespace
