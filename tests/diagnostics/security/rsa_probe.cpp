// The sign's key as an outside checker sees it. Run on a data folder (its
// device secret) and a folder holding KEY.XML from an earlier run, if any:
//   rsa_probe DATA KEYDIR VALUE [COLLECTOR_XML_FILE SIGNATURE...]
// leaves KEYDIR/KEY.XML, prints "signature TEXT", the opened private
// fields as "P/Q/D HEX" (what the sealed file holds, for the checker's
// arithmetic), and "confirm N" for each collector signature given.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "diagnostics/security/key_seal.h"
#include "diagnostics/security/rsa_security.h"
#include "platform/base64.h"
#include "platform/monitor.h"
#include "sim_host.h"
#include "sim_monitor.h"
#include "support/doc_store_memory.h"

namespace {

std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string Field(const std::string& xml, const std::string& name) {
    size_t a = xml.find("<" + name + ">");
    size_t b = xml.find("</" + name + ">");
    if (a == std::string::npos || b == std::string::npos) return "";
    a += name.size() + 2;
    return xml.substr(a, b - a);
}

void PrintOpened(const std::string& xml) {
    std::string modulus = Field(xml, "Modulus");
    for (const char* name : {"P", "Q", "D"}) {
        std::string sealed = Field(xml, name);
        unsigned char plain[512];
        int n = OpenKeyField(name, modulus.c_str(), sealed.c_str(), int(sealed.size()), plain, sizeof plain);
        std::printf("%s ", name);
        for (int i = 0; i < n; i++) std::printf("%02x", plain[i]);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: rsa_probe DATA KEYDIR VALUE [COLLECTOR_XML_FILE SIGNATURE...]\n");
        return 2;
    }
    std::string keyFile = std::string(argv[2]) + "/KEY.XML";
    sim::set_data_dir(argv[1]);
    sim::monitor::Settings settings;
    settings.console = "none";
    sim::monitor::power_on(settings);
    if (monConnect() != 0) return 1;
    std::string stored = Read(keyFile);
    if (!stored.empty()) docstore::mem::flash()["KEY.XML"].data = stored;

    CRSASecurity rsa;
    rsa.DefinePrivateKey();
    std::string written = docstore::mem::flash()["KEY.XML"].data;
    std::ofstream(keyFile, std::ios::binary | std::ios::trunc) << written;
    char sig[CRSASecurity::kSignatureTextSize] = {};
    int signedOk = rsa.ComputeSignature(argv[3], sig);
    std::printf("signature %s\n", signedOk ? sig : "-");
    PrintOpened(written);
    if (argc > 4) {
        std::string collector = Read(argv[4]);
        rsa.DefinePublicKey(collector.c_str());
        for (int i = 5; i < argc; i++) std::printf("confirm %d\n", rsa.ConfirmSignature(argv[3], argv[i]));
    }
    sim::monitor::power_off();
    return 0;
}
