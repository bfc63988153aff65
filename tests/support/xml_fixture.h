// Shared pieces of the XML tests: a clean in-memory store per test and the
// text of stored files.
#pragma once

#include <expat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/doc_store_memory.h"
#include "xml/doc_store.h"
#include "xml/log_manager.h"

// A flash file's text up to its first erased byte.
inline std::string flashText(const char* name) {
    auto it = docstore::mem::flash().find(name);
    if (it == docstore::mem::flash().end()) return {};
    const std::string& d = it->second.data;
    return d.substr(0, d.find('\xFF'));
}

class XmlStore : public ::testing::Test {
protected:
    void SetUp() override {
        docstore::mem::reset();
        g_Log.SetLogLevel(0xFF);
        g_Log.SetMaxLogSize(100000);
    }
    void TearDown() override {
        EXPECT_EQ(docstore::mem::parseBufferHeld(), 0);
        EXPECT_EQ(docstore::mem::writeBufferHeld(), 0);
    }
};

// xmllint's verdict on a text; -1 when xmllint is not installed.
inline int XmlLint(const std::string& text) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) return -1;
    char path[] = "/tmp/signfw_xmlXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    FILE* f = fdopen(fd, "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::string cmd = std::string("xmllint --noout ") + path + " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    std::remove(path);
    return rc == 0 ? 0 : 1;
}

#define EXPECT_WELL_FORMED(text)                                                 \
    do {                                                                         \
        int lint_ = XmlLint(text);                                               \
        if (lint_ < 0)                                                           \
            std::printf("xmllint not installed: well-formedness not checked\n"); \
        else                                                                     \
            EXPECT_EQ(lint_, 0) << (text);                                       \
    } while (0)

// The values of one attribute on every element of one name, in document
// order, as a reader sees them; false when expat refuses the document.
inline bool AttrValues(const std::string& doc, const char* element, const char* attr, std::vector<std::string>* out) {
    struct Want {
        const char* element;
        const char* attr;
        std::vector<std::string>* out;
    } want{element, attr, out};
    out->clear();
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &want);
    XML_SetStartElementHandler(p, [](void* ud, const XML_Char* name, const XML_Char** atts) {
        Want& w = *static_cast<Want*>(ud);
        if (std::strcmp(name, w.element) != 0) return;
        for (int i = 0; atts[i]; i += 2)
            if (std::strcmp(atts[i], w.attr) == 0) w.out->push_back(atts[i + 1]);
    });
    bool ok = XML_Parse(p, doc.data(), int(doc.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

// Texts longer than a field of max bytes, with a 2-, 3- or 4-byte UTF-8
// character at each place around the cut, and what the field keeps: the
// text up to the last character that fits whole.
inline std::vector<std::pair<std::string, std::string>> CutCases(std::size_t max) {
    std::vector<std::pair<std::string, std::string>> cases;
    for (const char* ch : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        std::size_t len = std::strlen(ch);
        for (std::size_t over = 1; over <= len; over++) {
            std::string head(max - over, 'a');
            cases.push_back({head + ch + "z", over < len ? head : head + ch});
        }
    }
    return cases;
}
