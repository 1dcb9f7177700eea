#include "module_host.h"

#include <cstring>

#include "standin_pattern.h"

using brix_host::host;
using brix_host::kind;

bool module_under_test::load(const std::wstring &name) {
    // A null value deletes the variable from this process's environment before the module is
    // loaded.
    SetEnvironmentVariableW(L"BRIX_VIDEO_MPV_LIBRARY", nullptr);
    dir = wintest_fresh_dir(name);
    if (dir.empty()) return false;
    std::wstring path = dir + L"\\brix-video-mpv.dll";
    if (!wintest_copy(wintest_env_path("BRIX_TEST_MODULE"), path) ||
        !wintest_copy(wintest_env_path("BRIX_TEST_STANDIN"), dir + L"\\libmpv-2.dll")) {
        wintest_fail(__FILE__, __LINE__, "cannot copy the module and the stand-in");
        return false;
    }
    dll = LoadLibraryW(path.c_str());
    if (!dll) {
        wintest_fail(__FILE__, __LINE__, "LoadLibraryW of the module failed");
        return false;
    }
    auto init = reinterpret_cast<int (*)(emacs_runtime *)>(GetProcAddress(dll, "emacs_module_init"));
    if (!init) {
        wintest_fail(__FILE__, __LINE__, "no emacs_module_init");
        return false;
    }
    init_result = init(host.runtime());
    // A module can return 0 and still leave a pending error through its environment, so both are
    // checked.
    if (init_result != 0 || !host.pending().empty()) {
        wintest_fail(__FILE__, __LINE__, "emacs_module_init failed");
        return false;
    }
    return true;
}

emacs_value module_under_test::call(const std::string &suffix, std::vector<emacs_value> args) {
    return host.call(brix_lisp_prefix + suffix, std::move(args));
}

emacs_value module_under_test::ok_call(const char *file, int line, const std::string &suffix,
                                       std::vector<emacs_value> args) {
    emacs_value v = call(suffix, std::move(args));
    // The pending error is cleared so the next call starts clean, and nil is returned in place of
    // the call's value.
    if (!host.pending().empty()) {
        wintest_fail(file, line, suffix + " signalled " + host.pending());
        host.clear_pending();
        return host.nil();
    }
    if (!v) {
        wintest_fail(file, line, suffix + " returned no value");
        return host.nil();
    }
    return v;
}

bool module_under_test::is_integer(emacs_value v, intmax_t *out) {
    // An integer flagged as a bignum is not read through i, so it counts as no integer here.
    if (!v || host::obj(v)->k != kind::integer || host::obj(v)->bignum) return false;
    *out = host::obj(v)->i;
    return true;
}

bool module_under_test::is_bytes(emacs_value v, std::string *out) {
    if (!v || host::obj(v)->k != kind::string) return false;
    *out = host::obj(v)->text;
    return true;
}

emacs_value module_under_test::create() { return MOD_CALL(*this, "create", {}); }

bool module_under_test::command(emacs_value player, std::vector<std::string> words) {
    std::vector<emacs_value> items;
    for (const std::string &w : words) items.push_back(host.str(w));
    emacs_value r = MOD_CALL(*this, "command", {player, host.list(items)});
    // Starting at -1 makes a missing or non-integer reply count as failure.
    intmax_t code = -1;
    return is_integer(r, &code) && code == 0;
}

intmax_t module_under_test::int_property(emacs_value player, const char *name) {
    emacs_value r = MOD_CALL(*this, "get-property", {player, host.str(name)});
    intmax_t n = -1;
    return is_integer(r, &n) ? n : -1;
}

// ---- reference encodings ------------------------------------------------------------

std::string ref_rgb(int w, int h) {
    std::string s;
    // standin_pixel writes four bytes per pixel; only the first three, R, G and B, are kept.
    s.reserve(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t px[4];
            standin_pixel(x, y, px);
            s.append(reinterpret_cast<const char *>(px), 3);
        }
    return s;
}

std::string ref_gray(int w, int h) {
    std::string s;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t px[4];
            standin_pixel(x, y, px);
            // The weights sum to 256, so the shift keeps the result in 0..255; white gives 255 *
            // 256 >> 8 = 255.
            s.push_back(static_cast<char>((77 * px[0] + 150 * px[1] + 29 * px[2]) >> 8));
        }
    return s;
}

namespace {

// Little-endian, matching the "II" byte order mark.
void put16(std::string &s, size_t at, unsigned v) {
    s[at] = static_cast<char>(v & 255);
    s[at + 1] = static_cast<char>((v >> 8) & 255);
}
void put32(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>((v >> (8 * i)) & 255);
}
uint32_t get32(const std::string &s, size_t at) {
    uint32_t v = 0;
    // Builds the value from the highest byte down, reading the same little-endian order put32
    // writes.
    for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

}  // namespace

std::string ref_tiff_header(int w, int h) {
    // 8-byte header, a 2-byte entry count, 9 entries of 12 bytes ending at 118, a zero
    // next-directory offset at 118, three 16-bit bits-per-sample values at 122, and pixel data
    // from 128.
    std::string s(128, '\0');
    s[0] = s[1] = 'I';
    put16(s, 2, 42);
    put32(s, 4, 8);
    put16(s, 8, 9);
    struct entry {
        unsigned tag, type;
        uint32_t count, value;
    };
    const uint32_t uw = static_cast<uint32_t>(w), uh = static_cast<uint32_t>(h);
    // Tag 258 points at offset 122 for its three values, and 273 points at 128; one strip holds
    // all h rows, w * h * 3 bytes.
    const entry entries[] = {{256, 4, 1, uw},  {257, 4, 1, uh},      {258, 3, 3, 122},
                             {259, 3, 1, 1},   {262, 3, 1, 2},       {273, 4, 1, 128},
                             {277, 3, 1, 3},   {278, 4, 1, uh},      {279, 4, 1, uw * uh * 3}};
    size_t at = 10;
    for (const entry &e : entries) {
        put16(s, at, e.tag);
        put16(s, at + 2, e.type);
        put32(s, at + 4, e.count);
        put32(s, at + 8, e.value);
        at += 12;
    }
    put16(s, 122, 8);
    put16(s, 124, 8);
    put16(s, 126, 8);
    return s;
}

std::string ref_tiff(int w, int h) { return ref_tiff_header(w, h) + ref_rgb(w, h); }

std::string ref_ppm(int w, int h) {
    return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + ref_rgb(w, h);
}

tiff_info read_tiff(const std::string &bytes) {
    tiff_info t;
    if (bytes.size() < 128) return t;
    // Entry 0 starts at 10 with its value at 18; entry 1 starts at 22 with its value at 30.
    t.width = static_cast<int>(get32(bytes, 18));
    t.height = static_cast<int>(get32(bytes, 30));
    // The 8192 bound keeps w * h * 3 within uint32 for the rebuilt header and the size check.
    if (t.width < 1 || t.height < 1 || t.width > 8192 || t.height > 8192) return t;
    // Rebuilding the header from the read size rejects any other tag set, order or offset.
    if (bytes.compare(0, 128, ref_tiff_header(t.width, t.height)) != 0) return t;
    size_t n = static_cast<size_t>(t.width) * t.height * 3;
    if (bytes.size() != 128 + n) return t;
    t.pixels = bytes.substr(128);
    t.ok = true;
    return t;
}

bool read_file(const std::wstring &path, std::string *out) {
    // The wide share modes let the read succeed while another handle still has the file open.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    out->clear();
    char buf[65536];
    DWORD got = 0;
    bool ok = true;
    for (;;) {
        if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
            ok = false;
            break;
        }
        // ReadFile reports end of file as success with zero bytes read.
        if (got == 0) break;
        out->append(buf, got);
    }
    CloseHandle(h);
    return ok;
}

bool file_exists(const std::wstring &path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

double now_ms() {
    // The frequency is queried once, in a thread-safe static initialization.
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
}

module_under_test *shared_module() {
    // A failed load is not retried: every later call returns the same null.
    static module_under_test *module = [] {
        auto *m = new module_under_test;
        if (m->load(L"module")) return m;
        delete m;
        return static_cast<module_under_test *>(nullptr);
    }();
    return module;
}

void pump_messages() {
    MSG m;
    // Removes and dispatches until the queue is empty, without blocking.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}
