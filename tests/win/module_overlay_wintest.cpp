// Overlay players of the real DLL under wine, through the Lisp functions, in
// real top-level windows of this process: placement with a window id given
// in each of its Lisp forms, frames counted as the stand-in announces them,
// redraws, snapshots of the stand-in's GL picture and their limits, and
// destroy and the finalizer leaving no window behind.
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "module_host.h"
#include "standin_gl.h"
#include "wintest.h"

namespace {

const wchar_t *const host_class = L"BrixModuleOverlayTestHost";
const wchar_t *const overlay_class = L"BrixMpvGLOverlay";

void register_host_class() {
    static bool registered = false;
    if (registered) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = host_class;
    RegisterClassExW(&wc);
    registered = true;
}

// The program's frame window: a visible overlapped top-level window, as an
// Emacs frame is, 640 x 480, shared by the cases.  It is left to the end of
// the process: taking a shown window down makes wine wait 2 s for a window
// manager that Xvfb does not have.
HWND frame_window() {
    static HWND frame = [] {
        register_host_class();
        HWND w = CreateWindowExW(0, host_class, L"module overlay test", WS_OVERLAPPEDWINDOW, 40, 40, 640,
                                 480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (w) {
            ShowWindow(w, SW_SHOWNORMAL);
            UpdateWindow(w);
        }
        pump_messages();
        return w;
    }();
    return frame;
}

// A hidden top-level window, destroyed with the case.
struct hidden_window {
    HWND hwnd = nullptr;
    hidden_window(int w, int h) {
        register_host_class();
        hwnd = CreateWindowExW(0, host_class, L"hidden", WS_POPUP, 60, 60, w, h, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    }
    ~hidden_window() {
        if (hwnd) DestroyWindow(hwnd);
        pump_messages();
    }
};

bool is_overlay(HWND w) {
    wchar_t name[64];
    return GetClassNameW(w, name, 64) > 0 && std::wstring(name) == overlay_class;
}

BOOL CALLBACK count_child(HWND w, LPARAM n) {
    if (is_overlay(w)) ++*reinterpret_cast<int *>(n);
    return TRUE;
}

BOOL CALLBACK count_top(HWND w, LPARAM n) {
    if (is_overlay(w)) ++*reinterpret_cast<int *>(n);
    EnumChildWindows(w, count_child, n);
    return TRUE;
}

// Overlay windows anywhere in this thread: top-level, inside a window, or
// parked as message-only windows.
int overlay_windows() {
    pump_messages();
    int n = 0;
    EnumThreadWindows(GetCurrentThreadId(), count_top, reinterpret_cast<LPARAM>(&n));
    for (HWND w = nullptr; (w = FindWindowExW(HWND_MESSAGE, w, overlay_class, nullptr));) n++;
    return n;
}

HWND overlay_in(HWND host) { return FindWindowExW(host, nullptr, overlay_class, nullptr); }

// The overlay's place in its parent's client area.
RECT placement(HWND overlay) {
    RECT r{};
    GetWindowRect(overlay, &r);
    MapWindowPoints(nullptr, GetParent(overlay), reinterpret_cast<POINT *>(&r), 2);
    return r;
}

std::string hex(HWND w, const char *format) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(w)));
    return buf;
}

// gpu-configure with no frame hints (no scaling, the plain search), the area
// in client pixels, and an optional window id.
emacs_value configure(module_under_test &m, emacs_value player, const emacs_value *window_id, int x,
                      int y, int w, int h, bool show = true) {
    brix_host::host &H = m.host;
    std::vector<emacs_value> args{player,       H.nil(),      H.integer(0), H.integer(0),
                                  H.integer(0), H.integer(0), H.nil(),      H.integer(x),
                                  H.integer(y), H.integer(w), H.integer(h), show ? H.t() : H.nil()};
    if (window_id) args.push_back(*window_id);
    return m.call("gpu-configure", args);
}

intmax_t frame_count(module_under_test &m, emacs_value player) {
    intmax_t n = -1;
    m.is_integer(MOD_CALL(m, "gpu-frame-count", {player}), &n);
    return n;
}

// Waits until the overlay's frame counter passes `than`.
bool frames_pass(module_under_test &m, emacs_value player, intmax_t than) {
    return wait_until([&] { return frame_count(m, player) > than; }, 5000);
}

// A snapshot written and read back; ok is false when any step fails.
tiff_info snapshot(module_under_test &m, emacs_value player, const std::wstring &file, int w, int h) {
    DeleteFileW(file.c_str());
    tiff_info t;
    emacs_value r = MOD_CALL(m, "gpu-snapshot-tiff-file",
                             {player, m.host.str(wintest_narrow(file)), m.host.integer(w), m.host.integer(h)});
    std::string bytes;
    if (!m.is_t(r) || !read_file(file, &bytes)) return t;
    t = read_tiff(bytes);
    if (t.width != w || t.height != h) t.ok = false;
    return t;
}

// The stand-in's GL picture: the top h/2 rows in one colour, the rest in
// another, one red value (the frame's number) throughout, top row first.
bool is_standin_picture(const tiff_info &t) {
    if (!t.ok) return false;
    const auto red = static_cast<uint8_t>(t.pixels[0]);
    for (int y = 0; y < t.height; y++) {
        bool top = y < t.height / 2;
        uint8_t g = top ? standin_gl_top_green : standin_gl_bottom_green;
        uint8_t b = top ? standin_gl_top_blue : standin_gl_bottom_blue;
        for (int x = 0; x < t.width; x++) {
            size_t at = (static_cast<size_t>(y) * t.width + x) * 3;
            if (static_cast<uint8_t>(t.pixels[at]) != red || static_cast<uint8_t>(t.pixels[at + 1]) != g ||
                static_cast<uint8_t>(t.pixels[at + 2]) != b) {
                std::printf("  pixel (%d, %d) is %02x %02x %02x\n", x, y, static_cast<uint8_t>(t.pixels[at]),
                            static_cast<uint8_t>(t.pixels[at + 1]), static_cast<uint8_t>(t.pixels[at + 2]));
                return false;
            }
        }
    }
    return true;
}

// Stand-in counters read through a software player of the same process.
struct probe {
    module_under_test &m;
    emacs_value player;
    explicit probe(module_under_test &mm) : m(mm), player(mm.create()) {}
    ~probe() {
        if (!m.is_nil(player)) MOD_CALL(m, "destroy", {player});
    }
    intmax_t handles() { return m.int_property(player, "standin-live-handles"); }
    intmax_t contexts() { return m.int_property(player, "standin-live-render-contexts"); }
};

}  // namespace

// An overlay player end to end: created in the process's window, placed with
// the window id as an integer and as a "0x..." string, counting the frames
// the stand-in announces and the redraws asked for, a snapshot of its GL
// picture, and destroy taking its window, its render context and its mpv
// instance.
WINTEST(overlay_player_in_a_real_window) {
    module_under_test *m = shared_module();
    REQUIRE(m);
    brix_host::host &H = m->host;
    HWND a = frame_window();
    REQUIRE(a);
    probe pr(*m);
    REQUIRE(!m->is_nil(pr.player));
    intmax_t handles = pr.handles();

    CHECK(m->is_t(MOD_CALL(*m, "gpu-available-p", {})));
    emacs_value v = MOD_CALL(*m, "create-gpu", {});
    REQUIRE(!m->is_nil(v));
    CHECK_EQ(pr.handles(), handles + 1);
    HWND ov = overlay_in(a);
    REQUIRE(ov);
    CHECK(!IsWindowVisible(ov));
    CHECK_EQ(frame_count(*m, v), 0);

    emacs_value id = H.integer(static_cast<intmax_t>(reinterpret_cast<uintptr_t>(a)));
    CHECK(m->is_t(configure(*m, v, &id, 10, 20, 200, 100)));
    CHECK(IsWindowVisible(ov));
    RECT r = placement(ov);
    CHECK(r.left == 10 && r.top == 20 && r.right - r.left == 200 && r.bottom - r.top == 100);
    CHECK(frames_pass(*m, v, 0));  // the placement draws a frame

    intmax_t n = frame_count(*m, v);
    CHECK(m->command(v, {"standin-update", "5", "20"}));
    CHECK(wait_until([&] { return m->int_property(v, "standin-callbacks") == 5; }, 5000));
    CHECK(frames_pass(*m, v, n));
    n = frame_count(*m, v);
    CHECK(m->is_t(MOD_CALL(*m, "gpu-redraw", {v})));
    CHECK(frames_pass(*m, v, n));

    id = H.str(hex(a, "0x%llx"));
    CHECK(m->is_t(configure(*m, v, &id, 30, 40, 120, 64)));
    r = placement(ov);
    CHECK(r.left == 30 && r.top == 40 && r.right - r.left == 120 && r.bottom - r.top == 64);

    std::wstring file = m->dir + L"\\overlay.tif";
    tiff_info t = snapshot(*m, v, file, 61, 33);
    CHECK(t.ok);
    CHECK(is_standin_picture(t));

    CHECK(m->is_t(MOD_CALL(*m, "destroy", {v})));
    CHECK_EQ(overlay_windows(), 0);
    CHECK_EQ(frame_count(*m, v), 0);
    CHECK(m->is_nil(MOD_CALL(*m, "gpu-redraw", {v})));
    CHECK(m->is_nil(MOD_CALL(*m, "gpu-snapshot-tiff-file", {v, H.str(wintest_narrow(file)), H.integer(8), H.integer(8)})));
    CHECK(m->is_nil(configure(*m, v, nullptr, 10, 20, 200, 100)));
    CHECK(m->is_t(MOD_CALL(*m, "destroy", {v})));
    CHECK_EQ(pr.handles(), handles);
    CHECK_EQ(pr.contexts(), 1);  // the probe's own
}

// A collected overlay player, while the stand-in keeps announcing frames:
// the finalizer takes the window, the render thread and the mpv instance.
WINTEST(finalizer_destroys_an_overlay_player) {
    module_under_test *m = shared_module();
    REQUIRE(m);
    REQUIRE(frame_window());
    probe pr(*m);
    intmax_t handles = pr.handles();
    emacs_value v = MOD_CALL(*m, "create-gpu", {});
    REQUIRE(!m->is_nil(v));
    CHECK(m->is_t(configure(*m, v, nullptr, 5, 5, 160, 90)));
    CHECK(m->command(v, {"standin-update", "1000", "1"}));
    CHECK(frames_pass(*m, v, 2));
    m->host.collect(v);
    CHECK_EQ(overlay_windows(), 0);
    CHECK_EQ(pr.handles(), handles);
    CHECK_EQ(pr.contexts(), 1);
}

// Snapshot sizes run from 1 to 4096 on each side; anything else is refused
// before the render thread is asked for a picture.  A path that cannot be
// opened gives nil.  Snapshots of other sizes in turn, smaller and larger,
// each hold their own whole picture.
WINTEST(snapshot_limits_and_sizes) {
    module_under_test *m = shared_module();
    REQUIRE(m);
    brix_host::host &H = m->host;
    REQUIRE(frame_window());
    emacs_value v = MOD_CALL(*m, "create-gpu", {});
    REQUIRE(!m->is_nil(v));
    CHECK(m->is_t(configure(*m, v, nullptr, 0, 0, 100, 80)));
    CHECK(frames_pass(*m, v, 0));
    intmax_t n = frame_count(*m, v);
    CHECK(m->is_t(MOD_CALL(*m, "gpu-redraw", {v})));
    CHECK(frames_pass(*m, v, n));  // nothing left for the render thread

    std::wstring file = m->dir + L"\\limits.tif";
    CHECK(is_standin_picture(snapshot(*m, v, file, 4096, 1)));
    CHECK(is_standin_picture(snapshot(*m, v, file, 1, 4096)));
    // The full 4096 x 4096 picture is left out: read back from llvmpipe on a
    // loaded machine it can come near the grab's 1500 ms limit, and the two
    // strips above already show 4096 accepted on each side.

    intmax_t renders = m->int_property(v, "standin-render-calls");
    const int refused[][2] = {{4097, 1}, {1, 4097}, {0, 5}, {5, 0}, {-1, 5}, {5, -1}, {-4096, -4096}};
    for (const auto &s : refused) {
        DeleteFileW(file.c_str());
        emacs_value r = MOD_CALL(*m, "gpu-snapshot-tiff-file",
                                 {v, H.str(wintest_narrow(file)), H.integer(s[0]), H.integer(s[1])});
        if (!m->is_nil(r) || file_exists(file))
            wintest_fail(__FILE__, __LINE__, "size " + std::to_string(s[0]) + "x" + std::to_string(s[1]) + " was not refused");
    }
    CHECK_EQ(m->int_property(v, "standin-render-calls"), renders);
    // A size that is no integer: the host's error, and no picture.
    m->call("gpu-snapshot-tiff-file", {v, H.str(wintest_narrow(file)), H.str("8"), H.integer(8)});
    CHECK_EQ(H.pending(), std::string("wrong-type-argument"));
    H.clear_pending();
    CHECK(!file_exists(file));
    CHECK_EQ(m->int_property(v, "standin-render-calls"), renders);

    std::wstring unopenable = m->dir + L"\\no such dir\\s.tif";
    CHECK(m->is_nil(MOD_CALL(*m, "gpu-snapshot-tiff-file", {v, H.str(wintest_narrow(unopenable)), H.integer(8), H.integer(8)})));
    CHECK(!file_exists(unopenable));

    // Larger, smaller (the buffer is reused), larger again (it grows).
    for (const auto &s : {std::pair{64, 48}, std::pair{16, 9}, std::pair{96, 71}, std::pair{3, 2}}) {
        tiff_info t = snapshot(*m, v, file, s.first, s.second);
        if (!is_standin_picture(t))
            wintest_fail(__FILE__, __LINE__, "snapshot " + std::to_string(s.first) + "x" + std::to_string(s.second));
    }
    CHECK(m->is_t(MOD_CALL(*m, "destroy", {v})));
    CHECK_EQ(overlay_windows(), 0);
}

// The window id of gpu-configure in each Lisp form.  B is hidden, so the
// search never picks it: the overlay lands in B exactly when the id was read
// as B's handle, and in A (the only visible window) otherwise.
WINTEST(window_id_forms_through_gpu_configure) {
    module_under_test *m = shared_module();
    REQUIRE(m);
    brix_host::host &H = m->host;
    HWND a = frame_window();
    hidden_window b(300, 200);
    REQUIRE(a && b.hwnd);
    emacs_value v = MOD_CALL(*m, "create-gpu", {});
    REQUIRE(!m->is_nil(v));
    HWND ov = overlay_in(a);
    REQUIRE(ov);

    struct row {
        std::string form;
        emacs_value id;  // nullptr: no 13th argument
        HWND expect;
        const char *error;
    };
    const auto bnum = static_cast<intmax_t>(reinterpret_cast<uintptr_t>(b.hwnd));
    const std::vector<row> rows = {
        {"integer", H.integer(bnum), b.hwnd, ""},
        {"negative integer", H.integer(-5), a, ""},
        {"\"0x...\"", H.str(hex(b.hwnd, "0x%llX")), b.hwnd, ""},
        {"nil", H.nil(), a, ""},
        {"\"0X...\"", H.str(hex(b.hwnd, "0X%llx")), b.hwnd, ""},
        {"absent", nullptr, a, ""},
        {"\" decimal\"", H.str(hex(b.hwnd, " %llu")), b.hwnd, ""},
        {"\"abc\"", H.str("abc"), a, ""},
        {"\"0octal\"", H.str(hex(b.hwnd, "0%llo")), b.hwnd, ""},
        {"\"0x1A2B\" (no window)", H.str("0x1A2B"), a, ""},
        {"\"decimal tail\"", H.str(hex(b.hwnd, "%llu tail")), b.hwnd, ""},
        {"\"017\" (no window)", H.str("017"), a, ""},
        {"integer again", H.integer(bnum), b.hwnd, ""},
        // An id that fails to convert changes nothing: the overlay stays put.
        {"float", H.flt(1.5), b.hwnd, "wrong-type-argument"},
    };
    for (const row &c : rows) {
        emacs_value r = configure(*m, v, c.id ? &c.id : nullptr, 10, 10, 50, 40);
        std::string pending = H.pending();
        H.clear_pending();
        bool ok = GetParent(ov) == c.expect && pending == c.error && (*c.error || m->is_t(r));
        if (!ok)
            wintest_fail(__FILE__, __LINE__,
                         "window id " + c.form + ": parent " + hex(GetParent(ov), "%llx") + ", expected " +
                             hex(c.expect, "%llx") + ", pending \"" + pending + "\"");
    }
    CHECK(m->is_t(MOD_CALL(*m, "destroy", {v})));
    CHECK_EQ(overlay_windows(), 0);
}
