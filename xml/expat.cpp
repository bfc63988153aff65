#include "xml/expat.h"

CExpat::CExpat(bool createParser) {
    if (!createParser) return;
    mParser = XML_ParserCreate(nullptr);
    if (mParser) installHandlers();
}

CExpat::~CExpat() {
    if (mParser) XML_ParserFree(mParser);
}

void CExpat::installHandlers() {
    XML_SetUserData(mParser, this);
    XML_SetElementHandler(mParser, startElementCallback, endElementCallback);
    XML_SetCharacterDataHandler(mParser, charDataCallback);
    XML_SetProcessingInstructionHandler(mParser, processingInstructionCallback);
    XML_SetDefaultHandler(mParser, defaultHandlerCallback);
    XML_SetUnparsedEntityDeclHandler(mParser, unParsedEntityDeclCallback);
    XML_SetNotationDeclHandler(mParser, notationDeclCallback);
    XML_SetNotStandaloneHandler(mParser, notStandaloneHandlerCallback);
    XML_SetNamespaceDeclHandler(mParser, startNamespaceCallback, endNamespaceCallback);
}

bool CExpat::XML_Reset() {
    if (!mParser) return false;
    if (XML_ParserReset(mParser, nullptr) != XML_TRUE) return false;
    installHandlers();
    return true;
}

int CExpat::skipWhiteSpace(const char* s) {
    int n = 0;
    while (s[n] == '\t' || s[n] == '\n' || s[n] == '\r' || s[n] == ' ') n++;
    return n;
}

bool CExpat::emptyCharData(const char* s, int len) {
    if (len == 0) return true;
    if (len == 1 && (s[0] == '\n' || s[0] == '\r')) return true;
    if (len == 2 && s[0] == '\r' && s[1] == '\n') return true;
    for (int i = 0; i < len; i++)
        if (s[i] != ' ') return false;
    return true;
}

void CExpat::startElement(const char*, const char**) {}
void CExpat::endElement(const char*) {}
void CExpat::charData(const char*, int) {}
void CExpat::processingInstruction(const char*, const char*) {}
void CExpat::defaultHandler(const char*, int) {}
int CExpat::notStandaloneHandler() { return 0; }
void CExpat::unparsedEntityDecl(const char*, const char*, const char*, const char*, const char*) {}
void CExpat::notationDecl(const char*, const char*, const char*, const char*) {}
void CExpat::startNamespace(const char*, const char*) {}
void CExpat::endNamespace(const char*) {}

static CExpat* self(void* ud) { return static_cast<CExpat*>(ud); }

void CExpat::startElementCallback(void* ud, const XML_Char* name, const XML_Char** atts) {
    self(ud)->startElement(name, atts);
}
void CExpat::endElementCallback(void* ud, const XML_Char* name) { self(ud)->endElement(name); }
void CExpat::charDataCallback(void* ud, const XML_Char* s, int len) { self(ud)->charData(s, len); }
void CExpat::processingInstructionCallback(void* ud, const XML_Char* target, const XML_Char* data) {
    self(ud)->processingInstruction(target, data);
}
void CExpat::defaultHandlerCallback(void* ud, const XML_Char* s, int len) { self(ud)->defaultHandler(s, len); }
int CExpat::notStandaloneHandlerCallback(void* ud) { return self(ud)->notStandaloneHandler(); }
void CExpat::unParsedEntityDeclCallback(void* ud, const XML_Char* entityName, const XML_Char* base,
                                        const XML_Char* systemId, const XML_Char* publicId,
                                        const XML_Char* notationName) {
    self(ud)->unparsedEntityDecl(entityName, base, systemId, publicId, notationName);
}
void CExpat::notationDeclCallback(void* ud, const XML_Char* notationName, const XML_Char* base,
                                  const XML_Char* systemId, const XML_Char* publicId) {
    self(ud)->notationDecl(notationName, base, systemId, publicId);
}
void CExpat::startNamespaceCallback(void* ud, const XML_Char* prefix, const XML_Char* uri) {
    self(ud)->startNamespace(prefix, uri);
}
void CExpat::endNamespaceCallback(void* ud, const XML_Char* prefix) { self(ud)->endNamespace(prefix); }
