// Shared pieces of the XML tests: a clean in-memory store per test and the
// text of stored files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "xml/doc_store.h"
#include "support/doc_store_memory.h"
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

#define EXPECT_WELL_FORMED(text)                                              \
    do {                                                                      \
        int lint_ = XmlLint(text);                                            \
        if (lint_ < 0)                                                        \
            std::printf("xmllint not installed: well-formedness not checked\n"); \
        else                                                                  \
            EXPECT_EQ(lint_, 0) << (text);                                    \
    } while (0)
