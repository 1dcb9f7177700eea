// The built brix-video-mpv.dll, loaded as Emacs loads it and driven through
// the test host: what emacs_module_init binds, and the loader's search of the
// module's own directory, which only the real DLL can show (inside a test
// program the "module" would be the program itself).
#include <cstring>
#include <string>

#include "module_host.h"
#include "wintest.h"

namespace {

struct lisp_row {
    const char *suffix;
    ptrdiff_t min_arity;
    ptrdiff_t max_arity;
};

// In registration order.
const lisp_row lisp_rows[] = {
    {"available-p", 0, 1},        {"version", 0, 0},
    {"create", 0, 1},             {"gpu-available-p", 0, 0},
    {"create-gpu", 0, 1},         {"gpu-configure", 12, 13},
    {"gpu-redraw", 1, 1},         {"gpu-frame-count", 1, 1},
    {"gpu-snapshot-tiff-file", 4, 4}, {"destroy", 1, 1},
    {"command", 2, 2},            {"set-property", 3, 3},
    {"get-property", 2, 3},       {"poll-events", 1, 1},
    {"frame-ready-p", 1, 1},      {"render-ppm", 3, 3},
    {"render-tiff", 3, 3},        {"render-tiff-file", 4, 4},
    {"async-start", 4, 5},        {"async-resize", 3, 3},
    {"async-take", 1, 1},         {"render-canvas", 4, 4},
    {"render-raw", 4, 4},         {"observe-property", 2, 3},
    {"notify", 2, 2},             {"trim-memory", 0, 0},
};

using init_fn = int (*)(emacs_runtime *);

// One load of the module from a path, with a test host that has run its
// entry.  Unlike module_under_test, released at the end of the case: these
// cases make no overlay, so nothing of the library outlives them.
struct library {
    HMODULE h = nullptr;
    ~library() {
        if (h) FreeLibrary(h);
    }
};

struct loaded_module {
    library lib;           // released last,
    brix_host::host host;  // after the host has run any finalizer
    HMODULE h = nullptr;
    int init_result = -1;

    explicit loaded_module(const std::wstring &path) {
        h = lib.h = LoadLibraryW(path.c_str());
        if (!h) return;
        auto init = reinterpret_cast<init_fn>(GetProcAddress(h, "emacs_module_init"));
        if (!init) return;
        init_result = init(host.runtime());
    }
    emacs_value call(const char *suffix, std::vector<emacs_value> args) {
        return host.call(std::string(brix_lisp_prefix) + suffix, std::move(args));
    }
    bool is_symbol(emacs_value v, const char *name) {
        return v && brix_host::host::obj(v)->k == brix_host::kind::symbol &&
               brix_host::host::obj(v)->text == name;
    }
};

// The module never releases libmpv; after a case the test does, so that the
// next case starts with no libmpv in the process.
void release_all(const std::wstring &path) {
    for (int i = 0; i < 16; i++) {
        HMODULE h = GetModuleHandleW(path.c_str());
        if (!h) return;
        FreeLibrary(h);
    }
}

unsigned long standin_version() {
    std::wstring path = wintest_env_path("BRIX_TEST_STANDIN");
    HMODULE h = LoadLibraryW(path.c_str());
    if (!h) return 0;
    auto fn = reinterpret_cast<unsigned long (*)()>(GetProcAddress(h, "mpv_client_api_version"));
    unsigned long v = fn ? fn() : 0;
    FreeLibrary(h);
    return v;
}

}  // namespace

// The entry binds the module's 23 Lisp functions, in their order, each with
// its arities, through defalias; it loads no libmpv, even with one beside it.
WINTEST(entry_binds_lisp_functions_in_order_with_their_arities) {
    SetEnvironmentVariableW(L"BRIX_VIDEO_MPV_LIBRARY", nullptr);
    std::wstring dir = wintest_fresh_dir(L"entry");
    REQUIRE(!dir.empty());
    std::wstring dll = dir + L"\\brix-video-mpv.dll";
    REQUIRE(wintest_copy(wintest_env_path("BRIX_TEST_MODULE"), dll));
    REQUIRE(wintest_copy(wintest_env_path("BRIX_TEST_STANDIN"), dir + L"\\libmpv-2.dll"));
    {
        loaded_module m(dll);
        REQUIRE(m.h != nullptr);
        CHECK_EQ(m.init_result, 0);
        CHECK_EQ(m.host.pending(), std::string());
        const std::vector<std::string> &bound = m.host.defalias_order;
        CHECK_EQ(bound.size(), std::size(lisp_rows));
        for (size_t i = 0; i < std::size(lisp_rows) && i < bound.size(); i++) {
            std::string name = std::string(brix_lisp_prefix) + lisp_rows[i].suffix;
            CHECK_EQ(bound[i], name);
            auto [min, max] = m.host.arity(name);
            if (min != lisp_rows[i].min_arity || max != lisp_rows[i].max_arity)
                wintest_fail(__FILE__, __LINE__, "wrong arities for " + name);
        }
        CHECK_EQ(m.host.calls["make_function"], static_cast<int>(std::size(lisp_rows)));
        CHECK(GetModuleHandleW((dir + L"\\libmpv-2.dll").c_str()) == nullptr);
        // The host's arity check holds for the bound functions.
        m.call("version", {m.host.nil()});
        CHECK_EQ(m.host.pending(), std::string("wrong-number-of-arguments"));
        m.host.clear_pending();
        CHECK(GetModuleHandleW((dir + L"\\libmpv-2.dll").c_str()) == nullptr);
    }
    release_all(dir + L"\\libmpv-2.dll");
}

// The module's directory is searched in the order libmpv-2.dll, mpv-2.dll,
// libmpv.dll; an incomplete libmpv there is skipped and released.  Checked
// for an ASCII directory and one whose name needs UTF-8.
WINTEST(module_directory_is_searched) {
    SetEnvironmentVariableW(L"BRIX_VIDEO_MPV_LIBRARY", nullptr);
    unsigned long expected = standin_version();
    CHECK(expected != 0);
    for (const wchar_t *name : {L"moddir", L"Zo\u00EB \u00FCn\u00EF \u00E9t\u00E9"}) {
        std::wstring dir = wintest_fresh_dir(name);
        REQUIRE(!dir.empty());
        std::printf("  directory: %s\n", wintest_narrow(dir).c_str());
        std::wstring dll = dir + L"\\brix-video-mpv.dll";
        std::wstring incomplete = dir + L"\\libmpv-2.dll";
        std::wstring good = dir + L"\\mpv-2.dll";
        std::wstring later = dir + L"\\libmpv.dll";
        REQUIRE(wintest_copy(wintest_env_path("BRIX_TEST_MODULE"), dll));
        REQUIRE(wintest_copy(wintest_env_path("BRIX_TEST_STANDIN_NOSWAP"), incomplete));
        REQUIRE(wintest_copy(wintest_env_path("BRIX_TEST_STANDIN"), good));
        REQUIRE(wintest_copy(wintest_env_path("BRIX_TEST_STANDIN"), later));
        {
            loaded_module m(dll);
            REQUIRE(m.h != nullptr);
            emacs_value v = m.call("version", {});
            REQUIRE(v != nullptr);
            CHECK(brix_host::host::obj(v)->k == brix_host::kind::integer);
            CHECK_EQ(brix_host::host::obj(v)->i, static_cast<intmax_t>(expected));
            CHECK(GetModuleHandleW(good.c_str()) != nullptr);
            CHECK(GetModuleHandleW(incomplete.c_str()) == nullptr);
            CHECK(GetModuleHandleW(later.c_str()) == nullptr);
            // Once loaded, available-p answers t without looking further.
            CHECK(m.is_symbol(m.call("available-p", {}), "t"));
        }
        release_all(good);
    }
}

// A module file name of 260 UTF-16 units or more cannot be read whole, so the
// module's directory is not searched at all.
WINTEST(long_module_path_skips_the_module_directory) {
    SetEnvironmentVariableW(L"BRIX_VIDEO_MPV_LIBRARY", nullptr);
    std::wstring dir = wintest_fresh_dir(L"long");
    REQUIRE(!dir.empty());
    // Grow the directory until the module's full name passes 260 units.
    const std::wstring tail = L"\\brix-video-mpv.dll";
    while (dir.size() + tail.size() < 270) {
        dir += L"\\" + std::wstring(40, L'd');
        if (!CreateDirectoryW((L"\\\\?\\" + dir).c_str(), nullptr)) break;
    }
    std::wstring dll = dir + tail;
    std::wstring beside = dir + L"\\libmpv-2.dll";
    REQUIRE(dll.size() >= 260);
    REQUIRE(wintest_copy(wintest_env_path("BRIX_TEST_MODULE"), L"\\\\?\\" + dll));
    REQUIRE(wintest_copy(wintest_env_path("BRIX_TEST_STANDIN"), L"\\\\?\\" + beside));
    {
        loaded_module m(L"\\\\?\\" + dll);
        if (!m.h) WINTEST_SKIP("this system cannot load a library from a path of 260 units or more");
        REQUIRE(m.init_result == 0);
        CHECK(m.is_symbol(m.call("version", {}), "nil"));
        CHECK(GetModuleHandleW((L"\\\\?\\" + beside).c_str()) == nullptr);
        CHECK(GetModuleHandleW(beside.c_str()) == nullptr);
    }
    release_all(L"\\\\?\\" + beside);
}
