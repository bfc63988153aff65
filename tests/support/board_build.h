// Whether the tests run in the PowerPC board build (under qemu-user) or in
// the host build. Tests that run host tools skip in the board build with
// SIGNFW_SKIP_IN_BOARD_BUILD.
#pragma once

namespace signfw_test {
#ifdef SIGNFW_BOARD_BUILD
inline constexpr bool board_build = true;
#else
inline constexpr bool board_build = false;
#endif
}  // namespace signfw_test

#define SIGNFW_SKIP_IN_BOARD_BUILD(tool)                                                             \
    do {                                                                                             \
        if (signfw_test::board_build)                                                                \
            GTEST_SKIP() << "runs the host tool " << (tool) << ": host build only (preset default)"; \
    } while (0)
