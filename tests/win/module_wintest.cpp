// The built brix-video-mpv.dll, loaded as Emacs loads it and driven through
// a fake host: what emacs_module_init binds, and the loader's search of the
// module's own directory, which only the real DLL can show (inside a test
// program the "module" would be the program itself).
#include <cstring>
#include <string>

#include "fake_emacs.h"
#include "wintest.h"

namespace {

constexpr const char *prefix = "brix-video-mpv--native-";

struct lisp_row {
    const char *suffix;
    ptrdiff_t min_arity;
    ptrdiff_t max_arity;
};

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
    {"render-raw", 4, 4},
};

using init_fn = int (*)(emacs_runtime *);

// One load of the module from `dir`, with a fake host that has run its entry.
struct loaded_module {
    HMODULE h = nullptr;
    fake_emacs *fe = nullptr;
    int init_result = -1;

    explicit loaded_module(const std::wstring &path) {
        h = LoadLibraryW(path.c_str());
        if (!h) return;
        auto init = reinterpret_cast<init_fn>(GetProcAddress(h, "emacs_module_init"));
        if (!init) return;
        fe = fake_emacs_new();
        init_result = init(fake_emacs_runtime(fe));
    }
    ~loaded_module() {
        fake_emacs_free(fe);
        if (h) FreeLibrary(h);
    }
    emacs_value call(const char *suffix, std::initializer_list<emacs_value> args, bool *called) {
        return fake_emacs_call(fe, (std::string(prefix) + suffix).c_str(), args, called);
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

// Every name the entry binds is one of the module's Lisp functions, bound
// with that function's arities; and the entry loads no libmpv.
WINTEST(entry_binds_lisp_functions_with_their_arities) {
    SetEnvironmentVariableW(L"BRIX_VIDEO_MPV_LIBRARY", nullptr);
    std::wstring dir = wintest_fresh_dir(L"entry");
    REQUIRE(!dir.empty());
    std::wstring dll = dir + L"\\brix-video-mpv.dll";
    REQUIRE(wintest_copy(wintest_env_path("BRIX_TEST_MODULE"), dll));
    REQUIRE(wintest_copy(wintest_env_path("BRIX_TEST_STANDIN"), dir + L"\\libmpv-2.dll"));
    {
        loaded_module m(dll);
        REQUIRE(m.fe != nullptr);
        CHECK_EQ(m.init_result, 0);
        std::vector<fake_binding> bound = fake_emacs_bindings(m.fe);
        CHECK(bound.size() >= 2);
        for (const fake_binding &b : bound) {
            const lisp_row *row = nullptr;
            for (const lisp_row &r : lisp_rows)
                if (b.name == std::string(prefix) + r.suffix) row = &r;
            if (!row) {
                wintest_fail(__FILE__, __LINE__, "unknown Lisp function " + b.name);
                continue;
            }
            if (b.min_arity != row->min_arity || b.max_arity != row->max_arity)
                wintest_fail(__FILE__, __LINE__, "wrong arities for " + b.name);
        }
        // Loading the module does not load libmpv, even with one beside it.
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
            REQUIRE(m.fe != nullptr);
            bool called = false;
            emacs_value v = m.call("version", {}, &called);
            REQUIRE(called);
            intmax_t version = -1;
            CHECK(fake_emacs_integer(v, &version));
            CHECK_EQ(version, static_cast<intmax_t>(expected));
            CHECK(GetModuleHandleW(good.c_str()) != nullptr);
            CHECK(GetModuleHandleW(incomplete.c_str()) == nullptr);
            CHECK(GetModuleHandleW(later.c_str()) == nullptr);
            // Once loaded, available-p answers t without looking further.
            emacs_value avail = m.call("available-p", {}, &called);
            CHECK(called && fake_emacs_is_symbol(m.fe, avail, "t"));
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
        REQUIRE(m.fe != nullptr);
        bool called = false;
        emacs_value v = m.call("version", {}, &called);
        REQUIRE(called);
        CHECK(fake_emacs_is_symbol(m.fe, v, "nil"));
        CHECK(GetModuleHandleW((L"\\\\?\\" + beside).c_str()) == nullptr);
        CHECK(GetModuleHandleW(beside.c_str()) == nullptr);
    }
    release_all(L"\\\\?\\" + beside);
}
