// What the built DLL shows the outside world, read from its PE directories:
// the names it exports and the libraries it imports.  Emacs finds the module
// by its two symbols; anything else exported is interface we did not mean
// to publish, and any non-system import (the C++ runtime, winpthread, libmpv)
// is a DLL the user's machine does not have.
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "wintest.h"

namespace {

const char *const required_exports[] = {"plugin_is_GPL_compatible", "emacs_module_init"};

const char *const gpu_exports[] = {
    "brix_mpv_gpu_platform_available", "brix_mpv_gpu_create",  "brix_mpv_gpu_configure",
    "brix_mpv_gpu_request_redraw",     "brix_mpv_gpu_frame_count", "brix_mpv_gpu_grab_rgba",
    "brix_mpv_gpu_destroy",
};

// Windows' own libraries, by lower-case name or prefix.
const char *const system_imports[] = {"kernel32.dll", "user32.dll", "gdi32.dll", "opengl32.dll",
                                      "msvcrt.dll",   "ucrtbase.dll", "advapi32.dll"};
const char *const system_import_prefixes[] = {"api-ms-win-crt-", "api-ms-win-core-"};

struct pe_view {
    const unsigned char *base = nullptr;
    const IMAGE_NT_HEADERS64 *nt = nullptr;
};

// The module is loaded as an image without running its code or resolving its
// imports, so the test sees the directories exactly as the file holds them.
pe_view map_module(HMODULE h) {
    pe_view v;
    // The low bits of a handle from LOAD_LIBRARY_AS_IMAGE_RESOURCE mark it as
    // a data mapping; the image itself starts at the aligned address.
    v.base = reinterpret_cast<const unsigned char *>(reinterpret_cast<uintptr_t>(h) & ~uintptr_t{3});
    auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(v.base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return {};
    auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(v.base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return {};
    v.nt = nt;
    return v;
}

const IMAGE_DATA_DIRECTORY &directory(const pe_view &v, int index) {
    return v.nt->OptionalHeader.DataDirectory[index];
}

std::vector<std::string> export_names(const pe_view &v) {
    std::vector<std::string> names;
    const IMAGE_DATA_DIRECTORY &d = directory(v, IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (!d.VirtualAddress) return names;
    auto *ex = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(v.base + d.VirtualAddress);
    auto *rvas = reinterpret_cast<const DWORD *>(v.base + ex->AddressOfNames);
    for (DWORD i = 0; i < ex->NumberOfNames; i++)
        names.emplace_back(reinterpret_cast<const char *>(v.base + rvas[i]));
    return names;
}

DWORD export_ordinal_count(const pe_view &v) {
    const IMAGE_DATA_DIRECTORY &d = directory(v, IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (!d.VirtualAddress) return 0;
    return reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(v.base + d.VirtualAddress)->NumberOfFunctions;
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> import_names(const pe_view &v) {
    std::vector<std::string> names;
    const IMAGE_DATA_DIRECTORY &d = directory(v, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (d.VirtualAddress) {
        for (auto *imp = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(v.base + d.VirtualAddress);
             imp->Name; imp++)
            names.push_back(lower(reinterpret_cast<const char *>(v.base + imp->Name)));
    }
    const IMAGE_DATA_DIRECTORY &dd = directory(v, IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT);
    if (dd.VirtualAddress) {
        for (auto *imp = reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR *>(v.base + dd.VirtualAddress);
             imp->DllNameRVA; imp++)
            names.push_back(lower(reinterpret_cast<const char *>(v.base + imp->DllNameRVA)));
    }
    return names;
}

bool is_system_import(const std::string &name) {
    for (const char *s : system_imports)
        if (name == s) return true;
    for (const char *p : system_import_prefixes)
        if (name.rfind(p, 0) == 0) return true;
    return false;
}

struct loaded_image {
    HMODULE h = nullptr;
    pe_view v;
    ~loaded_image() {
        if (h) FreeLibrary(h);
    }
};

bool load_image(const char *var, loaded_image &img) {
    std::wstring path = wintest_env_path(var);
    if (path.empty()) return false;
    img.h = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!img.h) return false;
    img.v = map_module(img.h);
    return img.v.nt != nullptr;
}

}  // namespace

WINTEST(module_exports_only_its_interface) {
    loaded_image img;
    REQUIRE(load_image("BRIX_TEST_MODULE", img));
    std::vector<std::string> names = export_names(img.v);
    std::set<std::string> allowed(std::begin(required_exports), std::end(required_exports));
    allowed.insert(std::begin(gpu_exports), std::end(gpu_exports));

    for (const std::string &n : names)
        if (!allowed.count(n)) wintest_fail(__FILE__, __LINE__, "unexpected export " + n);
    // Every export has a name: nothing reachable by ordinal alone.
    CHECK_EQ(export_ordinal_count(img.v), static_cast<DWORD>(names.size()));

    for (const char *r : required_exports)
        if (std::find(names.begin(), names.end(), r) == names.end())
            wintest_fail(__FILE__, __LINE__, std::string("missing export ") + r);

    // The overlay interface is one piece: all seven functions or none, and
    // all seven once the overlay's Windows side is built.
    int gpu_found = 0;
    for (const char *g : gpu_exports)
        gpu_found += std::find(names.begin(), names.end(), g) != names.end();
    CHECK(gpu_found == 0 || gpu_found == 7);
    if (BRIX_EXPECT_GPU_EXPORTS) CHECK_EQ(gpu_found, 7);
}

WINTEST(module_imports_only_system_libraries) {
    loaded_image img;
    REQUIRE(load_image("BRIX_TEST_MODULE", img));
    std::vector<std::string> names = import_names(img.v);
    CHECK(!names.empty());
    for (const std::string &n : names) {
        std::printf("  imports %s\n", n.c_str());
        if (!is_system_import(n)) wintest_fail(__FILE__, __LINE__, "imports non-system library " + n);
    }
    // The module must never be bound to libmpv at link time.
    for (const std::string &n : names) CHECK(n.find("mpv") == std::string::npos);
}

// The exported entry points resolve in a real load (not just on paper), and
// loading the module neither loads libmpv nor runs anything heavy.
WINTEST(module_loads_without_libmpv) {
    std::wstring path = wintest_env_path("BRIX_TEST_MODULE");
    REQUIRE(!path.empty());
    HMODULE h = LoadLibraryW(path.c_str());
    REQUIRE(h != nullptr);
    CHECK(GetProcAddress(h, "emacs_module_init") != nullptr);
    CHECK(GetProcAddress(h, "plugin_is_GPL_compatible") != nullptr);
    for (const wchar_t *n : {L"libmpv-2.dll", L"mpv-2.dll", L"libmpv.dll"})
        CHECK(GetModuleHandleW(n) == nullptr);
    FreeLibrary(h);
}
