// The module entry, the function table, the Lisp conversions and the libmpv
// loader, through the test host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "module/lisp_convert.h"
#include "player/mpv_loader.h"
#include "test_host.h"

extern "C" int emacs_module_init(struct emacs_runtime *runtime);

namespace {

using brix_host::host;

// g_mpv is process-wide; tests that need it unloaded put it back after.
struct saved_api {
    brix_mpv_api saved = g_mpv;
    saved_api() { g_mpv = brix_mpv_api{}; }
    ~saved_api() { g_mpv = saved; }
};

TEST(ModuleEntry, RegistersAllFunctionsInTableOrderWithTheirArities) {
    host h;
    ASSERT_EQ(emacs_module_init(h.runtime()), 0);
    EXPECT_EQ(h.pending(), "");
    struct row {
        const char *name;
        ptrdiff_t min, max;
    };
    const row rows[] = {
        {"available-p", 0, 1},  {"version", 0, 0},          {"create", 0, 1},
        {"gpu-available-p", 0, 0}, {"create-gpu", 0, 1},     {"gpu-configure", 12, 13},
        {"gpu-redraw", 1, 1},   {"gpu-frame-count", 1, 1},  {"gpu-snapshot-tiff-file", 4, 4},
        {"destroy", 1, 1},      {"command", 2, 2},          {"set-property", 3, 3},
        {"get-property", 2, 3}, {"poll-events", 1, 1},      {"frame-ready-p", 1, 1},
        {"render-ppm", 3, 3},   {"render-tiff", 3, 3},      {"render-tiff-file", 4, 4},
        {"async-start", 4, 5},  {"async-resize", 3, 3},     {"async-take", 1, 1},
        {"render-canvas", 4, 4}, {"render-raw", 4, 4},   {"observe-property", 2, 3},
        {"notify", 2, 2},                                {"trim-memory", 0, 0},
    };
    ASSERT_EQ(h.defalias_order.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); i++) {
        std::string name = std::string("brix-video-mpv--native-") + rows[i].name;
        SCOPED_TRACE(name);
        EXPECT_EQ(h.defalias_order[i], name);
        EXPECT_EQ(h.arity(name), std::make_pair(rows[i].min, rows[i].max));
    }
    // The host enforces arities: the module is not entered.
    h.call("brix-video-mpv--native-version", {h.nil()});
    EXPECT_EQ(h.pending(), "wrong-number-of-arguments");
}

TEST(ModuleEntry, LoadingAgainRedefinesTheSameNames) {
    host h;
    ASSERT_EQ(emacs_module_init(h.runtime()), 0);
    ASSERT_EQ(emacs_module_init(h.runtime()), 0);
    EXPECT_EQ(h.defalias_order.size(), 52u);
    EXPECT_EQ(h.functions_.size(), 26u);
}

TEST(ModuleEntry, RefusesHostsOlderThanEmacs28) {
    host h;
    h.runtime()->size = sizeof(struct emacs_runtime) - 1;
    EXPECT_NE(emacs_module_init(h.runtime()), 0);
    h.runtime()->size = sizeof(struct emacs_runtime);
    h.env()->size = sizeof(struct emacs_env_27);
    EXPECT_NE(emacs_module_init(h.runtime()), 0);
    EXPECT_EQ(h.calls["make_function"], 0);
    h.env()->size = sizeof(struct emacs_env_28);
    EXPECT_EQ(emacs_module_init(h.runtime()), 0);
}

TEST(ModuleEntry, ErrorDuringRegistrationStaysPendingAndKeepsEarlierRows) {
    host h;
    h.fail("make_function", 1);
    EXPECT_EQ(emacs_module_init(h.runtime()), 0);
    EXPECT_EQ(h.pending(), "memory-full");
    EXPECT_FALSE(h.defined("brix-video-mpv--native-available-p"));
}

TEST(Conversions, ExtractNumReadsIntegersAndFloatsElseZero) {
    host h;
    emacs_env *env = h.env();
    EXPECT_EQ(brix_extract_num(env, h.integer(3)), 3.0);
    EXPECT_EQ(brix_extract_num(env, h.flt(2.5)), 2.5);
    EXPECT_EQ(brix_extract_num(env, h.integer(-7)), -7.0);
    EXPECT_EQ(brix_extract_num(env, h.integer(INT64_MAX)), static_cast<double>(INT64_MAX));
    for (emacs_value v : {h.nil(), h.str("12"), h.sym("foo"), h.cons(h.integer(1), h.nil())}) {
        SCOPED_TRACE(h.print(v));
        EXPECT_EQ(brix_extract_num(env, v), 0.0);
        EXPECT_EQ(h.pending(), "");
    }
    // A float does not need the symbol `integer`.
    h.calls.clear();
    brix_extract_num(env, h.flt(1.0));
    EXPECT_EQ(h.calls["intern"], 1);
}

TEST(Conversions, ExtractNumLeavesOverflowPending) {
    host h;
    EXPECT_EQ(brix_extract_num(h.env(), h.bignum()), 0.0);
    EXPECT_EQ(h.pending(), "overflow-error");
}

TEST(Conversions, CopyLispString) {
    host h;
    struct {
        std::string lisp;
        size_t bytes;  // NUL included
    } cases[] = {{"", 1}, {"abc", 4}, {"caf\xc3\xa9s", 7}, {std::string("a\0b", 3), 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lisp);
        char *s = brix_copy_lisp_string(h.env(), h.str(c.lisp));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::memcmp(s, c.lisp.data(), c.lisp.size()), 0);
        EXPECT_EQ(s[c.bytes - 1], '\0');
        std::free(s);
    }
}

TEST(Conversions, CopyOfNonStringFailsWithErrorPending) {
    host h;
    EXPECT_EQ(brix_copy_lisp_string(h.env(), h.integer(5)), nullptr);
    EXPECT_EQ(h.pending(), "wrong-type-argument");
    // Later host calls of the same call do nothing.
    EXPECT_EQ(brix_copy_lisp_string(h.env(), h.str("x")), nullptr);
}

TEST(Conversions, CopyLispPathRefusesEmbeddedNul) {
    host h;
    char *ok = brix_copy_lisp_path(h.env(), h.str("/tmp/caf\xc3\xa9.tif"));
    ASSERT_NE(ok, nullptr);
    EXPECT_STREQ(ok, "/tmp/caf\xc3\xa9.tif");
    std::free(ok);
    char *empty = brix_copy_lisp_path(h.env(), h.str(""));
    ASSERT_NE(empty, nullptr);
    std::free(empty);
    EXPECT_EQ(brix_copy_lisp_path(h.env(), h.str(std::string("/tmp/a\0b", 8))), nullptr);
    EXPECT_EQ(h.pending(), "");
    EXPECT_EQ(brix_copy_lisp_path(h.env(), h.integer(3)), nullptr);
    EXPECT_EQ(h.pending(), "wrong-type-argument");
}

TEST(Conversions, MakeStr) {
    host h;
    EXPECT_TRUE(h.is_nil(brix_make_str(h.env(), nullptr)));
    EXPECT_EQ(h.print(brix_make_str(h.env(), "abc")), "\"abc\"");
    EXPECT_EQ(h.print(brix_make_str(h.env(), "")), "\"\"");
}

TEST(Conversions, Utf8ValidityIsStrict) {
    // What the host's make_string takes and gives back byte for byte; the
    // rest goes through decode-coding-string.  Emacs 28's make_string also
    // takes surrogates and 3- and 4-byte overlong forms, but changes the
    // bytes of overlong ones, so those count as invalid here.
    struct row {
        const char *bytes;
        bool valid;
    };
    const row rows[] = {
        {"", true},
        {"plain ascii\r\n", true},
        {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8e\xa5", true},
        {"\xc2\x80", true},                 // U+0080, smallest 2-byte
        {"\xdf\xbf", true},                 // U+07FF
        {"\xe0\xa0\x80", true},             // U+0800, smallest 3-byte
        {"\xed\x9f\xbf", true},             // U+D7FF, just below the surrogates
        {"\xee\x80\x80", true},             // U+E000, just above them
        {"\xef\xbf\xbf", true},             // U+FFFF
        {"\xf0\x90\x80\x80", true},         // U+10000, smallest 4-byte
        {"\xf4\x8f\xbf\xbf", true},         // U+10FFFF, the largest
        {"\xc0\x80", false},                // overlong NUL
        {"\xc1\xbf", false},                // overlong 2-byte
        {"\xe0\x80\x80", false},            // overlong 3-byte (make_string: U+0000)
        {"\xe0\x9f\xbf", false},            // overlong 3-byte
        {"\xf0\x8f\xbf\xbf", false},        // overlong 4-byte (make_string: U+FFFF)
        {"\xed\xa0\x80", false},            // surrogate U+D800
        {"\xed\xbf\xbf", false},            // surrogate U+DFFF
        {"\xf4\x90\x80\x80", false},        // U+110000
        {"\xf5\x80\x80\x80", false},        // beyond any code point
        {"\xf8\x88\x80\x80\x80", false},    // 5-byte form
        {"\xfe", false},
        {"\xff", false},
        {"\x80", false},                     // stray continuation byte
        {"a\xe9" "b", false},               // Latin-1
        {"\xc3", false},                     // cut short at the end
        {"\xe2\x9c", false},
        {"\xf0\x9f\x8e", false},
        {"\xe2\x28\xa1", false},            // second byte no continuation
        {"\xe2\x9c\x28", false},            // third byte no continuation
        {"\xf0\x9f\x8e\x28", false},        // fourth byte no continuation
    };
    for (const row &r : rows)
        EXPECT_EQ(brix_utf8_valid(r.bytes, std::strlen(r.bytes)), r.valid) << ::testing::PrintToString(r.bytes);
    // Lengths count, not NULs: a NUL inside is an ordinary byte.
    EXPECT_TRUE(brix_utf8_valid("a\0b", 3));
    EXPECT_FALSE(brix_utf8_valid("\xc3\xa9", 1));
}

TEST(Loader, LoadsTheStandInAndFillsEveryEntryPoint) {
    saved_api keep;
    ASSERT_TRUE(brix_mpv_try_load_one(BRIX_TEST_STANDIN));
    EXPECT_EQ(g_mpv.loaded, 1);
    EXPECT_NE(g_mpv.lib, nullptr);
    // The 20 entry points follow `loaded` as consecutive function pointers.
    auto *slots = reinterpret_cast<void *const *>(&g_mpv.mpv_client_api_version);
    for (int i = 0; i < 20; i++) EXPECT_NE(slots[i], nullptr) << "slot " << i;
    EXPECT_EQ(g_mpv.mpv_client_api_version(), 0x20005u);
}

TEST(Loader, CandidateLackingAnEntryPointLeavesTableUntouched) {
    saved_api keep;
    EXPECT_FALSE(brix_mpv_try_load_one(BRIX_TEST_STANDIN_NOSWAP));
    EXPECT_FALSE(brix_mpv_try_load_one("/no/such/dir/libmpv.so.2"));
    EXPECT_FALSE(brix_mpv_try_load_one(""));
    EXPECT_FALSE(brix_mpv_try_load_one(nullptr));
    const brix_mpv_api zero{};
    EXPECT_EQ(std::memcmp(&g_mpv, &zero, sizeof zero), 0);
}

TEST(Loader, EnsureLoadedTriesTheCallersNameFirstAndThenNothingElse) {
    saved_api keep;
    ASSERT_TRUE(brix_mpv_ensure_loaded(BRIX_TEST_STANDIN));
    void *lib = g_mpv.lib;
    // Once loaded, no name is consulted.
    EXPECT_TRUE(brix_mpv_ensure_loaded("/no/such/libmpv.so"));
    EXPECT_EQ(g_mpv.lib, lib);
}

TEST(Loader, VariableIsReadOnEverySearch) {
    saved_api keep;
    setenv("BRIX_VIDEO_MPV_LIBRARY", BRIX_TEST_STANDIN, 1);
    // The stand-in is not the system's libmpv: its version tells them apart.
    ASSERT_TRUE(brix_mpv_ensure_loaded(nullptr));
    EXPECT_EQ(g_mpv.mpv_client_api_version(), 0x20005u);
    unsetenv("BRIX_VIDEO_MPV_LIBRARY");
}

}  // namespace
