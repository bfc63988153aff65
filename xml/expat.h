// One expat parser per object, its plain callbacks turned into virtual
// member functions: a reader derives and overrides only the events it needs.
#pragma once

#include <expat.h>

class CExpat {
public:
    // createParser true: the object owns a parser for its whole life.
    explicit CExpat(bool createParser = true);
    virtual ~CExpat();
    CExpat(const CExpat&) = delete;
    CExpat& operator=(const CExpat&) = delete;

    virtual void startElement(const char* name, const char** atts);
    virtual void endElement(const char* name);
    virtual void charData(const char* s, int len);
    virtual void processingInstruction(const char* target, const char* data);
    virtual void defaultHandler(const char* s, int len);
    // 0 makes expat refuse a document that is not standalone.
    virtual int notStandaloneHandler();
    virtual void unparsedEntityDecl(const char* entityName, const char* base, const char* systemId,
                                    const char* publicId, const char* notationName);
    virtual void notationDecl(const char* notationName, const char* base, const char* systemId, const char* publicId);
    virtual void startNamespace(const char* prefix, const char* uri);
    virtual void endNamespace(const char* prefix);

    // Ready for a new document: the library's reset, then user data and
    // handlers again. False when there is no parser to reset.
    bool XML_Reset();

    XML_Parser parser() const { return mParser; }

    static int skipWhiteSpace(const char* s);
    static bool emptyCharData(const char* s, int len);

protected:
    XML_Parser mParser = nullptr;

    // The object expat's user data names, as the trampolines see it.
    static CExpat* self(void* ud) { return static_cast<CExpat*>(ud); }

private:
    void installHandlers();

    static void startElementCallback(void* ud, const XML_Char* name, const XML_Char** atts);
    static void endElementCallback(void* ud, const XML_Char* name);
    static void charDataCallback(void* ud, const XML_Char* s, int len);
    static void processingInstructionCallback(void* ud, const XML_Char* target, const XML_Char* data);
    static void defaultHandlerCallback(void* ud, const XML_Char* s, int len);
    static int notStandaloneHandlerCallback(void* ud);
    static void unParsedEntityDeclCallback(void* ud, const XML_Char* entityName, const XML_Char* base,
                                           const XML_Char* systemId, const XML_Char* publicId,
                                           const XML_Char* notationName);
    static void notationDeclCallback(void* ud, const XML_Char* notationName, const XML_Char* base,
                                     const XML_Char* systemId, const XML_Char* publicId);
    static void startNamespaceCallback(void* ud, const XML_Char* prefix, const XML_Char* uri);
    static void endNamespaceCallback(void* ud, const XML_Char* prefix);
};

// A reader that hands a sub-tree to a sub-reader sharing its parser: a
// reader's startElement makes `new Sub(this)`, which takes the parser over;
// the events of that element's content then reach the sub-reader, and at the
// element's end the parser goes back to the reader, which sees the end. A
// sub-reader is made with new and frees itself when it hands back.
class CExpatNesting : public CExpat {
public:
    // A top-level reader with its own parser.
    CExpatNesting();
    // A sub-reader taking over the parent's parser from here on.
    explicit CExpatNesting(CExpatNesting* parent);
    ~CExpatNesting() override;

    // Ready for a new document, as CExpat's, with the nesting handlers; a
    // sub-reader still holding the parser (its document broke off inside
    // it) is handed back and freed first.
    bool XML_Reset();

    // Gives the parser back to the parent, frees this object and returns
    // the parent.
    CExpatNesting* returnToParent();

    int depth() const { return mDepth; }
    CExpatNesting* parent() const { return mParent; }

protected:
    // Element depth inside this reader's own element, 0 at its root.
    int mDepth = 0;
    // The reader that held the parser before this one; null at the top.
    CExpatNesting* mParent = nullptr;

private:
    void installNestedHandlers();
    // Hands back every sub-reader between the parser's user data and this one.
    void releaseSubReaders();
    static CExpatNesting* nesting(void* ud) { return static_cast<CExpatNesting*>(self(ud)); }

    static void nestedStartElementCallback(void* ud, const XML_Char* name, const XML_Char** atts);
    static void nestedEndElementCallback(void* ud, const XML_Char* name);
};
