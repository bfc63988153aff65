// KEY.XML as the sign reads it from flash, and the same bytes as a
// collector's public key: any input is read without fault, a value or file
// too large is refused, and signing and checking with whatever was read stay
// inside their buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "diagnostics/security/rsa_security.h"
#include "support/board.h"
#include "support/check.h"
#include "xml/doc_store.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzboard::PowerOn();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 12000) return 0;
    fuzzboard::ResetDocuments();
    // Present, so no key is made: the input is the file.
    docstore::FlashAdd("KEY.XML", "", data, size);
    CRSASecurity rsa;
    rsa.DefinePrivateKey();
    FUZZ_CHECK(rsa.Modulus().bits() <= 8 * CRSASecurity::kMaxValueBytes, "modulus beyond the value bound");
    std::string text(reinterpret_cast<const char*>(data), size);
    rsa.DefinePublicKey(text.c_str());
    if (rsa.CollectorModulus().is_zero() == false) {
        unsigned words = rsa.CollectorModulus().get_nunits();
        FUZZ_CHECK(words >= CRSASecurity::kMinCollectorWords && words <= CRSASecurity::kMaxCollectorWords,
                   "collector key outside its bounds taken");
    }
    // The modular work is slow for large moduli: only small ones sign.
    if (rsa.Modulus().bits() <= 512) {
        char sig[CRSASecurity::kSignatureTextSize + 1];
        sig[CRSASecurity::kSignatureTextSize] = 0x5A;
        rsa.ComputeSignature("AAECAwQFBgcICQoLDA0ODxAREhM=", sig);
        FUZZ_CHECK(sig[CRSASecurity::kSignatureTextSize] == 0x5A, "signature text overran");
    }
    if (rsa.CollectorModulus().bits() <= 512) rsa.ConfirmSignature("AAECAwQFBgcICQoLDA0ODxAREhM=", text.c_str());
    char pub[400];
    int length = 0;
    rsa.GetPrivateKey(pub, length);
    FUZZ_CHECK(length < int(sizeof pub), "public key text overran");
    return 0;
}
