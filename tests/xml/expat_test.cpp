#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xml/expat.h"

namespace {

// Records every element and text event.
class Recorder : public CExpat {
public:
    std::vector<std::string> ev;
    std::size_t textBytes = 0;
    void startElement(const char* name, const char** atts) override {
        std::string s = std::string("<") + name;
        for (int i = 0; atts[i]; i += 2) s += std::string(" ") + atts[i] + "=" + atts[i + 1];
        ev.push_back(s);
    }
    void endElement(const char* name) override { ev.push_back(std::string("/") + name); }
    void charData(const char* s, int len) override {
        textBytes += std::size_t(len);
        if (!emptyCharData(s, len)) ev.push_back("#" + std::string(s, std::size_t(len)));
    }
    int parse(const std::string& doc) {
        XML_Reset();
        return XML_Parse(mParser, doc.data(), int(doc.size()), 1);
    }
};

const char kGood[] = "<PL a=\"1\">\r\n<ENT name=\"A&amp;B\"/>\r\n<X>t</X>\r\n</PL>\r\n";

}  // namespace

TEST(Expat, EmptyCharDataAndSkipWhiteSpace) {
    struct {
        const char* s;
        int len;
        bool empty;
    } cases[] = {
        {"", 0, true},     {"\n", 1, true},  {"\r", 1, true},    {"\r\n", 2, true}, {"   ", 3, true},
        {" \n", 2, false}, {"\t", 1, false}, {"\n\r", 2, false}, {"a", 1, false},   {"  a", 3, false},
    };
    for (auto& c : cases) EXPECT_EQ(CExpat::emptyCharData(c.s, c.len), c.empty) << '"' << c.s << '"';

    EXPECT_EQ(CExpat::skipWhiteSpace(" \t\r\nA"), 4);
    EXPECT_EQ(CExpat::skipWhiteSpace(""), 0);
    EXPECT_EQ(CExpat::skipWhiteSpace("A "), 0);
    EXPECT_EQ(CExpat::skipWhiteSpace("\v"), 0);
}

TEST(Expat, ResetAfterFailedParseBehavesLikeNewParser) {
    Recorder fresh;
    ASSERT_EQ(fresh.parse(kGood), XML_STATUS_OK);

    Recorder reused;
    EXPECT_EQ(reused.parse("<PL><ENT><Y>unclosed"), XML_STATUS_ERROR);
    reused.ev.clear();
    ASSERT_EQ(reused.parse(kGood), XML_STATUS_OK);
    EXPECT_EQ(reused.ev, fresh.ev);
    EXPECT_EQ(fresh.ev, (std::vector<std::string>{"<PL a=1", "<ENT name=A&B", "/ENT", "<X", "#t", "/X", "/PL"}));

    // And again after a good one.
    reused.ev.clear();
    ASSERT_EQ(reused.parse(kGood), XML_STATUS_OK);
    EXPECT_EQ(reused.ev, fresh.ev);
}

TEST(Expat, NotStandaloneDocumentRefused) {
    Recorder r;
    EXPECT_EQ(r.parse("<!DOCTYPE PL SYSTEM \"pl.dtd\">\r\n<PL/>"), XML_STATUS_ERROR);
    EXPECT_EQ(XML_GetErrorCode(r.parser()), XML_ERROR_NOT_STANDALONE);
    EXPECT_EQ(r.parse("<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE PL SYSTEM \"pl.dtd\"><PL/>"), XML_STATUS_OK);
    EXPECT_EQ(r.parse("<PL/>"), XML_STATUS_OK);
}

TEST(Expat, EntityAmplificationBounded) {
    std::string dtd = "<!DOCTYPE L [<!ENTITY a0 \"laughlaughlaugh\">";
    for (int i = 1; i <= 9; i++) {
        dtd += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; j++) dtd += "&a" + std::to_string(i - 1) + ";";
        dtd += "\">";
    }
    dtd += "]>";
    Recorder inAttr;
    EXPECT_EQ(inAttr.parse(dtd + "<L v=\"&a9;\"/>"), XML_STATUS_ERROR);
    Recorder inText;
    int ok = inText.parse(dtd + "<L>&a9;</L>");
    // Either refused or never expanded: nowhere near the 15 GB of the expansion.
    EXPECT_TRUE(ok == XML_STATUS_ERROR || inText.textBytes < 1000000) << inText.textBytes;
}

namespace {

// Every event of a nesting reader, tagged with the reader's name and its
// depth after the event; SUB hands its content to a new sub-reader.
std::vector<std::string> g_events;
int g_live = 0;

class Nest : public CExpatNesting {
public:
    explicit Nest(std::string tag) : tag_(std::move(tag)) { g_live++; }
    Nest(Nest* parent, std::string tag) : CExpatNesting(parent), tag_(std::move(tag)) { g_live++; }
    ~Nest() override { g_live--; }
    void startElement(const char* name, const char** atts) override {
        std::string s = tag_ + " <" + name + " " + std::to_string(mDepth);
        for (int i = 0; atts[i]; i += 2) s += std::string(" ") + atts[i] + "=" + atts[i + 1];
        g_events.push_back(s);
        if (std::strcmp(name, "SUB") == 0) new Nest(this, tag_ + "." + std::to_string(++subs_));
    }
    void endElement(const char* name) override {
        g_events.push_back(tag_ + " /" + name + " " + std::to_string(mDepth));
    }
    void charData(const char* s, int len) override {
        if (!emptyCharData(s, len)) g_events.push_back(tag_ + " #" + std::string(s, std::size_t(len)));
    }
    int parse(const std::string& doc) {
        XML_Reset();
        return XML_Parse(mParser, doc.data(), int(doc.size()), 1);
    }
    bool holdsParser() const { return XML_GetUserData(mParser) == static_cast<const CExpat*>(this); }

private:
    std::string tag_;
    int subs_ = 0;
};

}  // namespace

TEST(ExpatNesting, SubReadersTakeTheirElementsContentAndHandBackAtItsEnd) {
    struct {
        const char* doc;
        std::vector<std::string> events;
    } cases[] = {
        // The content of SUB goes to the sub-reader, SUB's own end to the reader.
        {"<DOC><A/><SUB k=\"1\"><X><Y/></X>text</SUB><B/></DOC>",
         {"d <DOC 1", "d <A 2", "d /A 2", "d <SUB 2 k=1", "d.1 <X 1", "d.1 <Y 2", "d.1 /Y 2", "d.1 /X 1", "d.1 #text",
          "d /SUB 2", "d <B 2", "d /B 2", "d /DOC 1"}},
        // An empty SUB: the sub-reader hands back at once.
        {"<DOC><SUB/><SUB></SUB></DOC>", {"d <DOC 1", "d <SUB 2", "d /SUB 2", "d <SUB 2", "d /SUB 2", "d /DOC 1"}},
        // Two levels: each end reaches the reader that made the element.
        {"<DOC><SUB><SUB><Z/></SUB><W/></SUB></DOC>",
         {"d <DOC 1", "d <SUB 2", "d.1 <SUB 1", "d.1.1 <Z 1", "d.1.1 /Z 1", "d.1 /SUB 1", "d.1 <W 1", "d.1 /W 1",
          "d /SUB 2", "d /DOC 1"}},
        // The root itself handed over.
        {"<SUB><Q/></SUB>", {"d <SUB 1", "d.1 <Q 1", "d.1 /Q 1", "d /SUB 1"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.doc);
        g_events.clear();
        {
            Nest doc("d");
            ASSERT_EQ(doc.parse(c.doc), XML_STATUS_OK);
            EXPECT_EQ(g_events, c.events);
            EXPECT_EQ(doc.depth(), 0);
            EXPECT_TRUE(doc.holdsParser());
            EXPECT_EQ(g_live, 1);  // every sub-reader freed itself
        }
        EXPECT_EQ(g_live, 0);
    }
}

TEST(ExpatNesting, ReturnToParentHandsTheParserBack) {
    Nest doc("d");
    auto* sub = new Nest(&doc, "s");
    EXPECT_EQ(sub->parent(), &doc);
    EXPECT_EQ(sub->parser(), doc.parser());
    EXPECT_FALSE(doc.holdsParser());
    EXPECT_FALSE(sub->XML_Reset());  // not the sub-reader's parser to reset
    EXPECT_EQ(g_live, 2);
    EXPECT_EQ(sub->returnToParent(), &doc);
    EXPECT_EQ(g_live, 1);
    EXPECT_TRUE(doc.holdsParser());
}

// A document that breaks off inside a sub-reader leaves it holding the
// parser: the next reset, or the reader's end, frees it.
TEST(ExpatNesting, DocumentBrokenInsideASubReader) {
    const std::string broken = "<DOC><SUB><SUB><X>";
    const std::string good = "<DOC><SUB><X/></SUB></DOC>";
    g_events.clear();
    std::vector<std::string> fresh;
    {
        Nest once("d");
        ASSERT_EQ(once.parse(good), XML_STATUS_OK);
        fresh = g_events;
    }
    {
        Nest doc("d");
        EXPECT_EQ(doc.parse(broken), XML_STATUS_ERROR);
        EXPECT_EQ(g_live, 3);
        g_events.clear();
        ASSERT_EQ(doc.parse(good), XML_STATUS_OK);
        EXPECT_EQ(g_live, 1);
        // Sub-reader names count on in the reader; the events are as a fresh reader's otherwise.
        ASSERT_EQ(g_events.size(), fresh.size());
        EXPECT_EQ(g_events.front(), fresh.front());
        EXPECT_EQ(g_events.back(), fresh.back());
    }
    {
        Nest doc("d");
        EXPECT_EQ(doc.parse(broken), XML_STATUS_ERROR);
        EXPECT_EQ(g_live, 3);
    }
    EXPECT_EQ(g_live, 0);
}

TEST(ExpatNestingDeath, BrokenInvariantsStop) {
#ifdef SIGNFW_BOARD_BUILD
    // Under qemu-user the test binary cannot run itself again: fork only.
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    // A parent without a parser.
    struct Bare : CExpatNesting {
        Bare() {
            XML_ParserFree(mParser);
            mParser = nullptr;
        }
    };
    EXPECT_DEATH(
        {
            Bare bare;
            CExpatNesting sub(&bare);
        },
        "assertion \"mParser\" failed: file \"expatpp\", line 232");
    // A sub-reader destroyed while it still holds its parent's parser.
    EXPECT_DEATH(
        {
            CExpatNesting top;
            delete new CExpatNesting(&top);
        },
        "assertion \"!mParent\" failed: file \"expatpp\", line 239");
}
