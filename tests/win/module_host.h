// The built brix-video-mpv.dll loaded as Emacs loads it, driven through the
// test host (tests/host/test_host.h), and the small helpers the Windows
// module tests share: reference encodings of the stand-in's picture, TIFF
// reading, waiting with a deadline while pumping this thread's messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_host.h"
#include "wintest.h"

constexpr const char *brix_lisp_prefix = "brix-video-mpv--native-";

// One copy of the module in a fresh scratch directory <name>, with the
// stand-in libmpv beside it as libmpv-2.dll (found by the loader's search of
// the module's own directory), its entry run with a test host.  The library
// is never released: an overlay window class registered by it outlives any
// one case, and Emacs never unloads a module either.
struct module_under_test {
    brix_host::host host;
    HMODULE dll = nullptr;
    int init_result = -1;
    std::wstring dir;

    // False (with a recorded failure) when any step fails.
    bool load(const std::wstring &name);

    // Calls brix-video-mpv--native-<suffix>.  A pending error is left for
    // the caller to read with host.pending().
    emacs_value call(const std::string &suffix, std::vector<emacs_value> args);

    // Calls and records a failure unless the call returned without error.
    emacs_value ok_call(const char *file, int line, const std::string &suffix,
                        std::vector<emacs_value> args);

    // Results.
    bool is_nil(emacs_value v) { return v && host.is_nil(v); }
    bool is_t(emacs_value v) { return v && brix_host::host::obj(v)->k == brix_host::kind::symbol &&
                                      brix_host::host::obj(v)->text == "t"; }
    bool is_integer(emacs_value v, intmax_t *out);
    bool is_bytes(emacs_value v, std::string *out);

    // A software player (nil on failure) and its stand-in commands and
    // integer properties; the property is -1 when it cannot be read.
    emacs_value create();
    bool command(emacs_value player, std::vector<std::string> words);
    intmax_t int_property(emacs_value player, const char *name);
};

// The program's one module, loaded on first use into the scratch directory
// "module" (the loader keeps the libmpv it loaded, so a program loads one);
// null, with a recorded failure, when loading failed.
module_under_test *shared_module();

#define MOD_CALL(m, suffix, ...) (m).ok_call(__FILE__, __LINE__, suffix, __VA_ARGS__)

// ---- The stand-in's software picture in the module's encodings -----------------
std::string ref_rgb(int w, int h);   // raw RGB rows
std::string ref_gray(int w, int h);  // (77R + 150G + 29B) >> 8
std::string ref_tiff_header(int w, int h);
std::string ref_tiff(int w, int h);
std::string ref_ppm(int w, int h);

// ---- TIFF files as the module writes them -----------------------------------------
struct tiff_info {
    bool ok = false;  // the module's layout, complete, of the stated size
    int width = 0, height = 0;
    std::string pixels;  // width * height * 3 bytes, top row first
};
tiff_info read_tiff(const std::string &bytes);

bool read_file(const std::wstring &path, std::string *out);
bool file_exists(const std::wstring &path);

// ---- Time and messages --------------------------------------------------------------
double now_ms();
// Dispatches every message waiting for this thread.
void pump_messages();
// Calls `cond` until it is true or `timeout_ms` have passed, pumping
// messages and waiting for the next one (at most 5 ms) between tries.
template <typename F>
bool wait_until(F cond, double timeout_ms) {
    double end = now_ms() + timeout_ms;
    for (;;) {
        pump_messages();
        if (cond()) return true;
        if (now_ms() > end) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}
