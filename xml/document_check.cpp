/*
 * Judges whether bytes form a configuration or system document by running them through a throwaway
 * parser. The caller picks the file kind and the matching start state, and Check reports how the
 * parse ended.
 */
#include "xml/document_check.h"

#include <climits>

#include "xml/z5xml_parser.h"

namespace {

// The base's element readers do nothing: only the parse state moves.
class CDocumentCheck : public CZ5XMLParser {
public:
    explicit CDocumentCheck(unsigned char kind) : m_kind(kind) {}
    unsigned char GetFileType() override { return m_kind; }

    bool Check(const void* data, std::size_t len, std::uint32_t start) {
        if (len > std::size_t(INT_MAX) || !XML_Reset()) return false;
        // Set after the reset and before parsing, so the expected root is in place for the first
        // element.
        mParseState = start;
        const char* text = data ? static_cast<const char*>(data) : "";
        if (XML_Parse(mParser, text, int(len), 1) == XML_STATUS_ERROR) return false;
        // Being well-formed is not enough; the expected root must also have been closed.
        return mParseState == kStateDone;
    }

private:
    unsigned char m_kind;
};

}  // namespace

bool IsConfigDocument(const void* data, std::size_t len) {
    return CDocumentCheck(kFileConfig).Check(data, len, kStateConfigRoot);
}

bool IsSystemDocument(const void* data, std::size_t len) {
    return CDocumentCheck(kFileSystem).Check(data, len, kStateSystemRoot);
}
