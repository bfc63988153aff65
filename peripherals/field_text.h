// The small writer behind the sensors' text fields: bounded, always
// terminated, counting what it kept.
#pragma once

#include <cstdio>

class FieldText {
public:
    FieldText(char* out, int size) : out_(out), size_(out && size > 0 ? size : 0) {
        if (size_) out_[0] = 0;
    }
    void Put(char c) {
        if (len_ + 1 < size_) out_[len_++] = c, out_[len_] = 0;
    }
    void Put(const char* s) {
        while (*s) Put(*s++);
    }
    void Int(int v) {
        char b[16];
        std::snprintf(b, sizeof b, "%i", v);
        Put(b);
    }
    int Length() const { return len_; }

private:
    char* out_;
    int size_;
    int len_ = 0;
};
