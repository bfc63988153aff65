// The factory CONFIG.XML: a fixed text, independent of the live settings.
#include <cstring>

#include "xml/doc_names.h"
#include "xml/doc_store.h"
#include "xml/z5xml_parser.h"

namespace {

// Writes a fixed configuration text to flash, then reads it back and runs it through this parser,
// so success means the stored file was also parsed to its end. A failure after the store leaves
// the new file in flash.
constexpr const char kDefaultConfig[] =
    "<CFG type=\"128x384RGB32K.YVK.Z5\" ds=\"\" to=\"0\" tph=\"65\" tpl=\"55\" logmax=\"100000\" gamma=\"2.2\" "
    "mid=\"QB20043.RBF-011\">\r\n"
    "<ADDR sw=\"\" ertd=\"1\" ip=\"172.16.192.25\" msk=\"255.255.0.0\"/>\r\n"
    "<PORT type=\"DIRECT\" num=\"1\" protocol=\"Plr\" baud=\"19200\"/>\r\n"
    "<PORT type=\"DIRECT\" num=\"2\" protocol=\"RTD\" baud=\"19200\"/>\r\n"
    "<PORT type=\"TCPIP\" num=\"3001\"  protocol=\"Plr\"/>\r\n"
    "<PORT type=\"UDPIP\" num=\"3002\"  protocol=\"RTD\"/>\r\n"
    "<TIME dst=\"0\" zn=\"0\"  clk=\"0\"/>\r\n"
    "<ENET spd=\"AUTO\" dplx=\"AUTO\"/>\r\n"
    "</CFG>";

}  // namespace

int CZ5XMLParser::WriteDefaultConfig(char* name) {
    const char* file = name && name[0] ? name : docname::kConfig;
    {
        docstore::WriteBufferHold hold;
        char* buf = hold.chars();
        if (!buf) return 0;
        // Leaves out the literal's terminating zero, which must not end up in the file.
        std::size_t len = sizeof kDefaultConfig - 1;
        std::memcpy(buf, kDefaultConfig, len);
        if (docstore::FlashAdd(file, "p", buf, len) != 0) return 0;
    }
    // Read back what flash holds, whatever the card: the file was written there.
    unsigned char* buf = docstore::GetParseBuffer();
    if (!buf) return 0;
    // Declared after the null check, so the parse buffer is returned on every later exit but never
    // when it was not obtained.
    struct Release {
        ~Release() { docstore::PutParseBuffer(); }
    } release;
    long len = docstore::FlashRead(file, buf, docstore::kParseBufferSize);
    if (len < 0 || !XML_Reset()) return 0;
    mParseState = kStateConfigRoot;
    if (XML_Parse(mParser, reinterpret_cast<const char*>(buf), int(len), 1) == XML_STATUS_ERROR) return 0;
    // Well-formed XML is not enough: the parser's handlers must also have moved the state from
    // kStateConfigRoot to kStateDone.
    return mParseState == kStateDone ? 1 : 0;
}
