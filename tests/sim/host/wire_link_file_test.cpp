// The link-down file: while it exists the wire is down and nothing passes
// either way; without a wire behind it the link is always down.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "sim_wire_link_file.h"
#include "support/test_wire.h"

namespace {

TEST(LinkDownFile, TakesTheWireDownBothWaysWhileTheFileExists) {
    // mkdtemp() writes the name it picked over the X's, so this has to be a writable array and not
    // a pointer to a literal.
    char dir[] = "/tmp/signfw-link-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string path = std::string(dir) + "/down";
    // The wrapper owns the inner wire; this pointer only looks into it and is valid as long as
    // wire lives.
    auto* inner = new wiretest::TestWire;
    std::unique_ptr<sim::Wire> wire = sim::with_link_down_file(std::unique_ptr<sim::Wire>(inner), path);
    std::vector<std::vector<uint8_t>> got;
    ASSERT_TRUE(wire->start([&](std::vector<uint8_t> f) { got.push_back(std::move(f)); }));

    struct Case {
        const char* what;
        bool file, inner_up;
        bool up;
    };
    // The order matters: the third row removes the file the second made, on the same started wire.
    // In the last row the link is down, yet frames are still handed on, since only the file holds
    // them back.
    const Case cases[] = {
        {"no file, the wire up", false, true, true},
        {"the file there", true, true, false},
        {"the file gone again", false, true, true},
        {"no file, the wire itself down", false, false, false},
    };
    const uint8_t frame[60] = {1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.file) {
            FILE* f = std::fopen(path.c_str(), "w");
            ASSERT_TRUE(f);
            std::fclose(f);
        } else {
            std::remove(path.c_str());
        }
        inner->up_ = c.inner_up;
        inner->sent_.clear();
        got.clear();
        EXPECT_EQ(wire->up(), c.up);
        wire->send(frame, sizeof frame);
        inner->arrive(std::vector<uint8_t>(60, 2));
        EXPECT_EQ(inner->sent_.size(), c.file ? 0u : 1u) << "to the host";
        EXPECT_EQ(got.size(), c.file ? 0u : 1u) << "to the board";
    }
    wire->stop();
    EXPECT_EQ(inner->stops_, 1);
    std::remove(path.c_str());
    rmdir(dir);

    std::unique_ptr<sim::Wire> none = sim::with_link_down_file(nullptr, path);
    // The file is gone by now, so the link is down for want of a wire; starting still succeeds.
    EXPECT_TRUE(none->start([](std::vector<uint8_t>) {}));
    EXPECT_FALSE(none->up()) << "no wire: no link";
    EXPECT_EQ(sim::with_link_down_file(nullptr, ""), nullptr) << "no file named: the wire as it is";
}

}  // namespace
