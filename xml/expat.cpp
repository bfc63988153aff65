/*
 * Wraps an Expat parser in a class whose virtual methods receive the parse events, and lets
 * readers hand parts of a document to sub-readers. The parser's user data points to the reader now
 * in charge, and the static callbacks forward each event to it. A sub-reader borrows its parent's
 * parser, takes over the user data on construction, and is deleted when the element it was made
 * for ends. Depth counting finds that moment.
 */
#include "xml/expat.h"

#include <cstdio>
#include <cstdlib>

namespace {
// A broken invariant of the nesting readers: say which and stop.
void Check(bool ok, const char* what, int line) {
    if (ok) return;
    std::fprintf(stderr, "assertion \"%s\" failed: file \"expatpp\", line %d\n", what, line);
    std::abort();
}
}  // namespace

// With false, no parser is made and the derived class supplies one, as the sub-reader constructor
// does.
CExpat::CExpat(bool createParser) {
    if (!createParser) return;
    mParser = XML_ParserCreate(nullptr);
    if (mParser) installHandlers();
}

CExpat::~CExpat() {
    // Frees whatever parser is still held, so a borrowed one must be cleared first; returnToParent
    // does that.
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
    // XML_ParserReset drops the handlers and the user data, so without this the next parse would
    // reach no method.
    installHandlers();
    return true;
}

int CExpat::skipWhiteSpace(const char* s) {
    int n = 0;
    while (s[n] == '\t' || s[n] == '\n' || s[n] == '\r' || s[n] == ' ') n++;
    return n;
}

// Accepts nothing, a single line break, or spaces only. Tabs and mixtures such as a line break
// followed by spaces count as real text.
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
// Returning 0 makes Expat stop with a not-standalone error; an override returns nonzero to let
// such a document through.
int CExpat::notStandaloneHandler() { return 0; }
void CExpat::unparsedEntityDecl(const char*, const char*, const char*, const char*, const char*) {}
void CExpat::notationDecl(const char*, const char*, const char*, const char*) {}
void CExpat::startNamespace(const char*, const char*) {}
void CExpat::endNamespace(const char*) {}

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

// ---- CExpatNesting ----

CExpatNesting::CExpatNesting() : CExpat(true) {
    // Replaces only the start and end handlers with the depth-counting ones; the rest stay as
    // CExpat installed them.
    if (mParser) installNestedHandlers();
}

CExpatNesting::CExpatNesting(CExpatNesting* parent) : CExpat(false), mParent(parent) {
    Check(parent && parent->mParser, "mParser", 232);
    mParser = parent->mParser;
    // From here on events go to this sub-reader. The pointer is stored as CExpat*, the same type
    // installHandlers passes, so the callbacks can convert either kind alike.
    XML_SetUserData(mParser, static_cast<CExpat*>(this));
}

CExpatNesting::~CExpatNesting() {
    // A sub-reader may only be destroyed through returnToParent, which clears mParent first;
    // deleting one directly aborts the program.
    Check(!mParent, "!mParent", 239);
    // A top-level reader whose document broke off inside a sub-reader.
    if (mParser) releaseSubReaders();
}

void CExpatNesting::installNestedHandlers() {
    XML_SetElementHandler(mParser, nestedStartElementCallback, nestedEndElementCallback);
}

void CExpatNesting::releaseSubReaders() {
    // Starts at the innermost reader and deletes outwards until this one is in charge again.
    CExpatNesting* cur = nesting(XML_GetUserData(mParser));
    while (cur && cur != this && cur->mParent) cur = cur->returnToParent();
}

bool CExpatNesting::XML_Reset() {
    // A sub-reader does not reset the parser its parent is reading with.
    if (!mParser || mParent) return false;
    // Done before the parser is reset, because the user data is the only way to the sub-readers
    // left by a broken-off document.
    releaseSubReaders();
    if (!CExpat::XML_Reset()) return false;
    installNestedHandlers();
    // A document that broke off leaves the depth above 0, which would upset the count for the next
    // one.
    mDepth = 0;
    return true;
}

// Hands the parser back and deletes this object, so a sub-reader must come from new and must not
// be touched afterwards. The user data moves first, so the parser does not keep a pointer to a
// deleted reader. Clearing mParser stops the base destructor from freeing the parent's parser, and
// clearing mParent satisfies the destructor's check.
CExpatNesting* CExpatNesting::returnToParent() {
    CExpatNesting* parent = mParent;
    XML_SetUserData(mParser, static_cast<CExpat*>(parent));
    mParser = nullptr;
    mParent = nullptr;
    delete this;
    return parent;
}

void CExpatNesting::nestedStartElementCallback(void* ud, const XML_Char* name, const XML_Char** atts) {
    CExpatNesting* cur = nesting(ud);
    // Counted before the call, so an element that creates a sub-reader belongs to the parent's
    // depth and the sub-reader starts without it.
    cur->mDepth++;
    cur->startElement(name, atts);
}

void CExpatNesting::nestedEndElementCallback(void* ud, const XML_Char* name) {
    CExpatNesting* cur = nesting(ud);
    // The end of the element a sub-reader was made for belongs to its parent.
    while (cur->mDepth == 0 && cur->mParent) cur = cur->returnToParent();
    cur->endElement(name);
    // cur is still used after endElement, so an override must not delete its own reader.
    cur->mDepth--;
}
