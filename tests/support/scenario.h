// A small harness for kernel scenarios: threads whose bodies are lambdas, a
// shared trace, and a kernel booted in virtual time for each test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim_kernel.h"
#include "tx_api.h"

namespace scenario {

inline std::vector<std::string>& trace() {
    static std::vector<std::string> t;
    return t;
}
inline void T(const std::string& s) { trace().push_back(s); }

struct Slot {
    TX_THREAD thread{};
    std::function<void()> body;
    alignas(8) unsigned char stack[1024];
};
inline Slot* slots() {
    static Slot s[16];
    return s;
}
inline int& slot_count() {
    static int n = 0;
    return n;
}
inline std::function<void()>& define_fn() {
    static std::function<void()> f;
    return f;
}

// Creates a thread running `body`; returns its control block.
inline TX_THREAD* spawn(const char* name, UINT priority, UINT threshold, std::function<void()> body,
                        UINT start = TX_AUTO_START, UINT* status = nullptr) {
    Slot& s = slots()[slot_count()++];
    s.thread = TX_THREAD{};
    s.body = std::move(body);
    UINT st = tx_thread_create(
        &s.thread, name, [](ULONG i) { slots()[i].body(); }, ULONG(&s - slots()), s.stack, sizeof s.stack, priority,
        threshold, TX_NO_TIME_SLICE, start);
    if (status) *status = st;
    return &s.thread;
}

class Kernel : public ::testing::Test {
protected:
    void boot(std::function<void()> define, void (*low_level_init)() = nullptr) {
        trace().clear();
        slot_count() = 0;
        define_fn() = std::move(define);
        sim::KernelOptions o;
        o.application_define = [](void*) { define_fn()(); };
        o.low_level_init = low_level_init;
        sim::kernel_boot(o);
    }
    void TearDown() override { sim::kernel_shutdown(); }
    static std::vector<std::string> expect(std::initializer_list<const char*> l) {
        return std::vector<std::string>(l.begin(), l.end());
    }
};

}  // namespace scenario
