// The window id argument of gpu-configure.
#include <gtest/gtest.h>

#include <cstdint>

#include "module/gpu_args.h"
#include "test_host.h"

namespace {

TEST(GpuWindowHint, Conversions) {
    brix_host::host h;
    struct {
        const char *what;
        emacs_value v;
        uintptr_t handle;
    } cases[] = {
        {"an integer", h.integer(0x1A2B), 0x1A2B},
        {"a negative integer", h.integer(-5), 0},
        {"zero", h.integer(0), 0},
        {"nil", h.nil(), 0},
        {"hex, lower prefix", h.str("0x1A2B"), 0x1A2B},
        {"hex, upper prefix", h.str("0X1a2b"), 0x1A2B},
        {"leading space", h.str(" 42"), 42},
        {"octal", h.str("017"), 15},
        {"letters only", h.str("abc"), 0},
        {"digits then junk", h.str("12ab"), 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Integers convert directly, while negatives and nil give 0. The string cases match C's
        // base-0 number parsing: a 0x prefix means hex, a leading 0 means octal, leading space is
        // skipped, and parsing stops at the first non-digit.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(brix_gpu_window_hint(h.env(), c.v)), c.handle);
        EXPECT_EQ(h.pending(), "");
    }
}

TEST(GpuWindowHint, NonStringThatDoesNotCopyGivesNoneWithErrorPending) {
    brix_host::host h;
    // A float is neither an integer nor nil, so it is copied as a string. That copy fails, and the
    // error stays pending.
    EXPECT_EQ(brix_gpu_window_hint(h.env(), h.flt(1.5)), nullptr);
    EXPECT_EQ(h.pending(), "wrong-type-argument");
}

}  // namespace
