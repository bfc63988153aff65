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
        {"", 0, true},      {"\n", 1, true},   {"\r", 1, true},    {"\r\n", 2, true},
        {"   ", 3, true},   {" \n", 2, false}, {"\t", 1, false},   {"\n\r", 2, false},
        {"a", 1, false},    {"  a", 3, false},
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
    EXPECT_EQ(r.parse("<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE PL SYSTEM \"pl.dtd\"><PL/>"),
              XML_STATUS_OK);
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
