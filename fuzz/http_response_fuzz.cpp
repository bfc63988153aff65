// A collector's answer as the HTTP diagnostics client receives it: the first
// byte cuts the rest into packets, which go through the receive callback; an
// accepted header is read for its lines, and the body as the command list a
// Poll answer carries and as an RSA key element. Nothing may overrun the
// header, body, schedule or key texts, nor the key element written back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "diagnostics/http/http_diag_app_layer.h"
#include "support/board.h"
#include "support/check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzboard::PowerOn();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 30000) return 0;
    static CHttpDiagAppLayer app;
    const size_t piece = size_t(data[0]) * 16 + 1;
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    app.ResetReceive();
    unsigned done = 0;
    for (size_t at = 0; at < rest.size() && !done; at += piece) {
        std::string p = rest.substr(at, piece);
        done = 1;
        app.Process(reinterpret_cast<unsigned char*>(p.data()), unsigned(p.size()), &done);
    }
    FUZZ_CHECK(app.ContentLength() <= CHttpDiagAppLayer::kBodySize, "body beyond its buffer");
    FUZZ_CHECK(std::strlen(app.ResponseHeader()) <= CHttpDiagAppLayer::kHeaderSize, "header beyond its buffer");
    if (!app.ResponseComplete()) return 0;
    char header[CHttpDiagAppLayer::kHeaderSize + 1];
    std::memcpy(header, app.ResponseHeader(), sizeof header);
    app.ParseHeader(header, uint16_t(std::strlen(header)));
    FUZZ_CHECK(std::strlen(app.CallAuthorization()) < CHttpDiagAppLayer::kTextSize, "call authorization unbounded");
    app.Schedule().ClearAllEntries();
    app.XML_Reset();
    XML_Parse(app.parser(), app.ResponseBody(), int(app.ContentLength()), 1);
    FUZZ_CHECK(app.Schedule().Count() <= CDiagScheduleMngr::kEntries, "schedule beyond its table");
    for (unsigned short i = 0; i < app.Schedule().Count(); i++) {
        const CDiagScheduleEntry* e = app.Schedule().GetEntry(i);
        FUZZ_CHECK(strnlen(e->parameter, sizeof e->parameter) < sizeof e->parameter, "parameter unterminated");
    }
    std::string body(app.ResponseBody(), app.ContentLength());
    app.ReadRSAKey(body.c_str());
    FUZZ_CHECK(strnlen(app.ModulusText(), CHttpDiagAppLayer::kKeyTextSize) < CHttpDiagAppLayer::kKeyTextSize,
               "modulus text unbounded");
    FUZZ_CHECK(strnlen(app.ExponentText(), CHttpDiagAppLayer::kKeyTextSize) < CHttpDiagAppLayer::kKeyTextSize,
               "exponent text unbounded");
    // A room the element may or may not fit, marked past its end.
    static unsigned char out[600];
    const unsigned long room = 1 + data[0] * 2u;
    std::memset(out, 0x5A, sizeof out);
    unsigned long length = room;
    int ok = app.GetRSAData(out, &length);
    FUZZ_CHECK(out[room] == 0x5A, "key element past its room");
    FUZZ_CHECK(ok ? length < room && std::strlen(reinterpret_cast<char*>(out)) == length : length == 0 && !out[0],
               "key element length");
    return 0;
}
