// The libmpv loader's Windows side, run in this process: the loader's code
// is linked into the program, so each case can reset g_mpv and release the
// library it loaded before the next one.  The program's own directory (the
// "module directory" of code inside the .exe) holds no libmpv, so the bare
// names reach the standard search, which the cases steer through PATH.
#include <cstddef>
#include <cstring>
#include <map>
#include <string>

#include "player/mpv_entry_points.h"
#include "player/mpv_loader.h"
#include "wintest.h"

namespace {

void *slot(const brix_mpv_api &api, int i) {
    void *p;
    std::memcpy(&p, reinterpret_cast<const char *>(&api) + brix_mpv_entry_offsets[i], sizeof p);
    return p;
}

bool same_table(const brix_mpv_api &a, const brix_mpv_api &b) {
    if (a.lib != b.lib || a.loaded != b.loaded) return false;
    for (int i = 0; i < brix_mpv_entry_count; i++)
        if (slot(a, i) != slot(b, i)) return false;
    return true;
}

// A loaded table holds exactly the library's own entry points, in slot order.
void check_table_of(const std::wstring &path) {
    HMODULE h = GetModuleHandleW(path.c_str());
    CHECK(h != nullptr);
    CHECK_EQ(g_mpv.loaded, 1);
    CHECK(g_mpv.lib == reinterpret_cast<void *>(h));
    if (!h) return;
    for (int i = 0; i < brix_mpv_entry_count; i++)
        if (slot(g_mpv, i) != reinterpret_cast<void *>(GetProcAddress(h, brix_mpv_entry_names[i])))
            wintest_fail(__FILE__, __LINE__, std::string("slot holds the wrong ") + brix_mpv_entry_names[i]);
}

bool is_loaded(const std::wstring &path) { return GetModuleHandleW(path.c_str()) != nullptr; }

std::wstring original_path() {
    static std::wstring saved = [] {
        wchar_t buf[32768];
        DWORD n = GetEnvironmentVariableW(L"PATH", buf, 32768);
        return std::wstring(buf, n < 32768 ? n : 0);
    }();
    return saved;
}

// Back to "nothing loaded", as a fresh process would be.
void reset_loader() {
    if (g_mpv.lib) FreeLibrary(static_cast<HMODULE>(g_mpv.lib));
    g_mpv = brix_mpv_api{};
    SetEnvironmentVariableW(L"BRIX_VIDEO_MPV_LIBRARY", nullptr);
    SetEnvironmentVariableW(L"PATH", original_path().c_str());
}

void set_library_variable(const std::wstring &value) {
    SetEnvironmentVariableW(L"BRIX_VIDEO_MPV_LIBRARY", value.c_str());
}

void put_dir_on_path(const std::wstring &dir) {
    SetEnvironmentVariableW(L"PATH", (dir + L";" + original_path()).c_str());
}

}  // namespace

// A name holding a separator, backslashes or forward slashes alike, is loaded
// as a path whose own directory supplies the libraries it depends on.
WINTEST(path_names_load_with_dependencies_beside_them) {
    reset_loader();
    std::wstring dir = wintest_fresh_dir(L"paths");
    REQUIRE(!dir.empty());
    std::wstring lib = dir + L"\\mpv-depends.dll";
    REQUIRE(wintest_copy(wintest_env_path("BRIX_TEST_DEPENDS"), lib));
    REQUIRE(wintest_copy(wintest_env_path("BRIX_TEST_DEP"), dir + L"\\brix-fixture-dep.dll"));

    // Control: through the standard search alone the dependency is not found,
    // so a successful load below shows the directory was searched.
    HMODULE plain = LoadLibraryW(lib.c_str());
    CHECK(plain == nullptr);
    if (plain) FreeLibrary(plain);

    std::string backslashed = wintest_narrow(lib);
    std::string forward = backslashed;
    for (char &c : forward)
        if (c == '\\') c = '/';
    for (const std::string &name : {backslashed, forward}) {
        std::printf("  name: %s\n", name.c_str());
        reset_loader();
        CHECK(brix_mpv_try_load_one(name.c_str()));
        check_table_of(lib);
        if (g_mpv.loaded) CHECK_EQ(g_mpv.mpv_client_api_version(), 0x00DE0007ul);
    }
    reset_loader();
    CHECK(!is_loaded(lib));
}

// A failed candidate leaves the table exactly as it was, whether empty or
// already holding a library, and releases whatever it loaded.
WINTEST(rejected_candidates_leave_the_table_alone) {
    reset_loader();
    std::wstring dir = wintest_fresh_dir(L"rejects");
    REQUIRE(!dir.empty());
    std::wstring text = dir + L"\\not-a-library.dll";
    std::wstring noswap = dir + L"\\libmpv-2.dll";
    REQUIRE(wintest_write_text(text, "plain text, not a library\n"));
    REQUIRE(wintest_copy(wintest_env_path("BRIX_TEST_STANDIN_NOSWAP"), noswap));
    std::string standin = wintest_narrow(wintest_env_path("BRIX_TEST_STANDIN"));

    const std::string rejected[] = {"", wintest_narrow(dir + L"\\missing.dll"), wintest_narrow(text),
                                    wintest_narrow(noswap), "brix-no-such-library.dll"};
    for (bool preloaded : {false, true}) {
        reset_loader();
        if (preloaded) REQUIRE(brix_mpv_try_load_one(standin.c_str()));
        brix_mpv_api before = g_mpv;
        CHECK(!brix_mpv_try_load_one(nullptr));
        for (const std::string &name : rejected) {
            CHECK(!brix_mpv_try_load_one(name.c_str()));
            if (!same_table(g_mpv, before)) wintest_fail(__FILE__, __LINE__, "table changed by " + name);
        }
        // The library without report_swap was loaded, found lacking and let go.
        CHECK(!is_loaded(noswap));
    }
    reset_loader();
}

// The search order: the caller's name, $BRIX_VIDEO_MPV_LIBRARY, the module's
// directory (here: the program's, which has none), then the bare names
// through the standard search and the fixed paths.
WINTEST(search_order) {
    reset_loader();
    std::wstring root = wintest_fresh_dir(L"order");
    REQUIRE(!root.empty());
    std::wstring standin = wintest_env_path("BRIX_TEST_STANDIN");
    std::wstring noswap_src = wintest_env_path("BRIX_TEST_STANDIN_NOSWAP");

    // Every place a case can point at, each in a directory of its own.
    std::map<std::string, std::wstring> files = {
        {"byname", root + L"\\byname\\mpv-standin.dll"},
        {"byenv", root + L"\\byenv\\mpv-standin.dll"},
        {"nonascii", root + L"\\Zo\u00EB \u00FCn\u00EF\\mpv-standin.dll"},
        {"noswap", root + L"\\noswap\\mpv-standin-noswap.dll"},
        {"text", root + L"\\text\\not-a-library.dll"},
        {"first", root + L"\\first\\libmpv-2.dll"},
        {"second", root + L"\\second\\mpv-2.dll"},
        {"third", root + L"\\third\\libmpv.dll"},
    };
    for (auto &[key, file] : files) {
        std::wstring dir = file.substr(0, file.rfind(L'\\'));
        REQUIRE(CreateDirectoryW(dir.c_str(), nullptr));
        if (key == "text")
            REQUIRE(wintest_write_text(file, "not a library"));
        else
            REQUIRE(wintest_copy(key == "noswap" ? noswap_src : standin, file));
    }
    auto dir_of = [&](const char *key) { return files[key].substr(0, files[key].rfind(L'\\')); };

    struct search_case {
        const char *label;
        const char *caller;   // key of the caller's name, or null
        const char *env;      // key for $BRIX_VIDEO_MPV_LIBRARY, "" for empty, null for unset
        const char *on_path;  // key whose directory goes on PATH, or null
        const char *expect;   // key of the library that must end up loaded, or null
    };
    const search_case cases[] = {
        {"the caller's name comes first", "byname", "byenv", "first", "byname"},
        {"a caller's name that fails falls through", "text", "byenv", "first", "byenv"},
        {"the variable comes before the standard search", nullptr, "byenv", "first", "byenv"},
        {"the variable may name a non-ASCII path", nullptr, "nonascii", "first", "nonascii"},
        {"a variable naming a non-library falls through", nullptr, "text", "first", "first"},
        {"a variable naming an incomplete libmpv falls through", nullptr, "noswap", "first", "first"},
        {"an empty variable falls through", nullptr, "", "first", "first"},
        {"the second bare name is tried", nullptr, nullptr, "second", "second"},
        {"the third bare name is tried", nullptr, nullptr, "third", "third"},
        {"nothing anywhere", nullptr, "noswap", nullptr, nullptr},
    };
    for (const search_case &c : cases) {
        std::printf("  case: %s\n", c.label);
        reset_loader();
        if (c.env) set_library_variable(*c.env ? files[c.env] : L"");
        if (c.on_path) put_dir_on_path(dir_of(c.on_path));
        std::string caller = c.caller ? wintest_narrow(files[c.caller]) : "";
        bool ok = brix_mpv_ensure_loaded(c.caller ? caller.c_str() : nullptr);
        CHECK_EQ(ok, c.expect != nullptr);
        if (c.expect)
            check_table_of(files[c.expect]);
        else
            CHECK(same_table(g_mpv, brix_mpv_api{}));
        for (auto &[key, file] : files)
            if (!c.expect || key != c.expect) CHECK(!is_loaded(file));
    }
    reset_loader();
}

// A failed search changes nothing, so a later call searches again and sees
// what has changed since; a successful one is final.
WINTEST(failed_search_repeats_and_success_is_final) {
    reset_loader();
    std::wstring dir = wintest_fresh_dir(L"again");
    REQUIRE(!dir.empty());
    std::wstring a = dir + L"\\a.dll", b = dir + L"\\b.dll";
    REQUIRE(wintest_copy(wintest_env_path("BRIX_TEST_STANDIN"), a));
    REQUIRE(wintest_copy(wintest_env_path("BRIX_TEST_STANDIN"), b));

    CHECK(!brix_mpv_ensure_loaded(nullptr));
    set_library_variable(a);
    CHECK(brix_mpv_ensure_loaded(nullptr));
    check_table_of(a);

    brix_mpv_api first = g_mpv;
    set_library_variable(b);
    std::string b_name = wintest_narrow(b);
    CHECK(brix_mpv_ensure_loaded(b_name.c_str()));
    CHECK(brix_mpv_ensure_loaded(nullptr));
    CHECK(same_table(g_mpv, first));
    CHECK(!is_loaded(b));
    reset_loader();
}
