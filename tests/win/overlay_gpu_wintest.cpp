// The GPU overlay end to end under wine: real windows, a real WGL context
// (Mesa behind wine) and the stand-in libmpv, whose GL contexts draw a
// two-colour picture.  The module's code is linked in, so the exported
// functions are called directly and the record can be inspected.
//
// Render-thread effects are awaited through a round trip: two grabs in a row
// mean that every pass that began before the first one has finished.
#include <cstring>
#include <limits>
#include <initializer_list>
#include <string>
#include <vector>

#include "../standin/standin_gl.h"
#include "overlay/overlay_lifecycle.h"
#include "overlay/win32/win32_overlay.h"
#include "module_host.h"
#include "overlay_fixture.h"
#include "wintest.h"

#include <tlhelp32.h>

namespace {

const wchar_t *const host_class = L"BrixOverlayGpuTestHost";

void pump() { pump_messages(); }

HWND make_host(int x, int y, int w, int h, const wchar_t *title) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = host_class;
        RegisterClassExW(&wc);
        registered = true;
    }
    HWND hw = CreateWindowExW(0, host_class, title, WS_POPUP, x, y, w, h, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (hw) ShowWindow(hw, SW_SHOWNOACTIVATE);
    pump();
    return hw;
}

HWND overlay_of(HWND host) { return FindWindowExW(host, nullptr, brix_win32_class_name, nullptr); }

RECT client_rect_of(HWND child, HWND parent) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT *>(&r), 2);
    return r;
}

// Lets the window system's late repaints arrive and be drawn (wine delivers
// the X server's expose events a little after a window is shown): pumps
// messages and lets the render thread finish, until the frame count has held
// still for three rounds of at least 20 ms.
bool quiet(brix_mpv_gpu *gpu) {
    int64_t last = -1;
    int still = 0;
    for (int round = 0; round < 100 && still < 3; round++) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        pump();
        if (!settle(gpu)) return false;
        int64_t n = brix_mpv_gpu_frame_count(gpu);
        still = n == last ? still + 1 : 0;
        last = n;
    }
    return still >= 3;
}

// Waits for `cond` with a deadline, like wait_until, but dispatches no
// posted message and no paint: the overlay's window procedure then runs for
// no repaint, and the frame count changes only through the requests and
// frames a case makes.  (The module's own waits handle sent messages only.)
template <typename F>
bool wait_without_paints(F cond, double timeout_ms) {
    double end = now_ms() + timeout_ms;
    while (!cond()) {
        if (now_ms() > end) return false;
        Sleep(2);
    }
    return true;
}

struct counts {
    DWORD handles = 0, user = 0, gdi = 0, threads = 0;
    bool operator==(const counts &o) const {
        return handles == o.handles && user == o.user && gdi == o.gdi && threads == o.threads;
    }
};

counts resources() {
    counts c;
    GetProcessHandleCount(GetCurrentProcess(), &c.handles);
    c.user = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    c.gdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap != INVALID_HANDLE_VALUE) {
        THREADENTRY32 te{};
        te.dwSize = sizeof te;
        for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
            if (te.th32OwnerProcessID == GetCurrentProcessId()) c.threads++;
        CloseHandle(snap);
    }
    return c;
}

std::string show(const counts &c) {
    return "handles " + std::to_string(c.handles) + ", user " + std::to_string(c.user) +
           ", gdi " + std::to_string(c.gdi) + ", threads " + std::to_string(c.threads);
}

// A host window 640 x 480 at (50, 50), an initialised stand-in mpv handle and
// an overlay; all released in reverse order.
struct session {
    HWND host = nullptr;
    mpv_handle *mpv = nullptr;
    brix_mpv_gpu *gpu = nullptr;

    explicit session(std::initializer_list<std::pair<const char *, const char *>> options = {}) {
        if (!load_standin()) return;
        host = make_host(50, 50, 640, 480, L"brix host");
        mpv = make_mpv(options);
        if (host && mpv) gpu = brix_mpv_gpu_create(mpv, &g_mpv);
    }
    ~session() {
        brix_mpv_gpu_destroy(gpu);
        if (mpv) g_mpv.mpv_terminate_destroy(mpv);
        if (host) DestroyWindow(host);
        pump();
    }
    HWND overlay() const { return gpu ? brix_win32_of(gpu)->overlay : nullptr; }
    // Frame hints: the caller thinks the client area is 512 x 480, so the
    // horizontal axis scales by 1.25 and the vertical one not at all.
    int place(double x, double y, double w, double h, bool show = true, HWND hint = nullptr) {
        return brix_mpv_gpu_configure(gpu, hint, "brix host", 50, 50, 512, 480, 0, x, y, w, h,
                                      show);
    }
};

}  // namespace

// First, while the process has no window at all.
WINTEST(create_without_a_host_window_returns_none) {
    REQUIRE(load_standin());
    mpv_handle *mpv = make_mpv();
    REQUIRE(mpv);
    CHECK_EQ(brix_mpv_gpu_platform_available(), 0);
    CHECK(brix_mpv_gpu_create(mpv, &g_mpv) == nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    CHECK(!GetClassInfoExW(GetModuleHandleW(nullptr), brix_win32_class_name, &wc));
    CHECK_EQ(prop_i64(mpv, "standin-render-contexts"), int64_t{0});
    g_mpv.mpv_terminate_destroy(mpv);
}

WINTEST(create_gives_a_hidden_1x1_child_at_the_origin) {
    session s;
    REQUIRE(s.gpu);
    HWND ov = overlay_of(s.host);
    CHECK(ov == s.overlay());
    REQUIRE(ov);
    CHECK(GetParent(ov) == s.host);
    CHECK(!IsWindowVisible(ov));
    RECT r = client_rect_of(ov, s.host);
    CHECK_EQ(r.left, 0L);
    CHECK_EQ(r.top, 0L);
    CHECK_EQ(r.right - r.left, 1L);
    CHECK_EQ(r.bottom - r.top, 1L);
    CHECK_EQ(brix_mpv_gpu_frame_count(s.gpu), int64_t{0});
    CHECK_EQ(prop_i64(s.mpv, "standin-render-contexts"), int64_t{1});
    CHECK(settle(s.gpu));
    CHECK_EQ(brix_mpv_gpu_frame_count(s.gpu), int64_t{0});  // nothing drawn before placing
}

WINTEST(create_refuses_missing_arguments) {
    REQUIRE(load_standin());
    HWND host = make_host(0, 0, 200, 200, L"h");
    mpv_handle *mpv = make_mpv();
    REQUIRE(host && mpv);
    CHECK(brix_mpv_gpu_create(nullptr, &g_mpv) == nullptr);
    CHECK(brix_mpv_gpu_create(mpv, nullptr) == nullptr);
    CHECK(overlay_of(host) == nullptr);
    g_mpv.mpv_terminate_destroy(mpv);
    DestroyWindow(host);
}

WINTEST(configure_places_sizes_and_shows_in_client_pixels) {
    session s;
    REQUIRE(s.gpu);
    CHECK(!(GetWindowLongPtrW(s.host, GWL_STYLE) & WS_CLIPCHILDREN));
    CHECK_EQ(s.place(100, 40, 200, 100), 1);
    HWND ov = s.overlay();
    CHECK(IsWindowVisible(ov));
    CHECK(GetWindowLongPtrW(s.host, GWL_STYLE) & WS_CLIPCHILDREN);
    RECT r = client_rect_of(ov, s.host);
    CHECK_EQ(r.left, 125L);  // 1.25 horizontally
    CHECK_EQ(r.top, 40L);    // 1.0 vertically
    CHECK_EQ(r.right - r.left, 250L);
    CHECK_EQ(r.bottom - r.top, 100L);
    // The placement asks for a frame at the new size.
    CHECK(wait_until([&] { return brix_mpv_gpu_frame_count(s.gpu) >= 1; }, 5000));
    CHECK_EQ(last_render(s.mpv, "w"), int64_t{250});
    CHECK_EQ(last_render(s.mpv, "h"), int64_t{100});
    CHECK_EQ(last_render(s.mpv, "block"), int64_t{0});
}

WINTEST(identical_configure_changes_nothing) {
    session s;
    REQUIRE(s.gpu);
    REQUIRE(s.place(10, 10, 300, 200) == 1);
    REQUIRE(quiet(s.gpu));
    int64_t frames = brix_mpv_gpu_frame_count(s.gpu);
    int64_t renders = prop_i64(s.mpv, "standin-render-calls");
    RECT before = client_rect_of(s.overlay(), s.host);
    CHECK_EQ(s.place(10, 10, 300, 200), 1);
    CHECK_EQ(s.gpu->redraw_pending.load(), 0);
    // Nothing was invalidated either.  Asked, not pumped: pumping would also
    // draw a late repaint of the window system's and count it.
    CHECK(!GetUpdateRect(s.overlay(), nullptr, FALSE));
    REQUIRE(settle(s.gpu));
    CHECK_EQ(brix_mpv_gpu_frame_count(s.gpu), frames);
    CHECK_EQ(prop_i64(s.mpv, "standin-render-calls"), renders + 2);  // the two grabs only
    RECT after = client_rect_of(s.overlay(), s.host);
    CHECK(EqualRect(&before, &after));
}

WINTEST(a_hide_while_the_host_is_hidden_holds_when_the_host_returns) {
    session s;
    REQUIRE(s.gpu);
    REQUIRE(s.place(10, 10, 300, 200) == 1);
    ShowWindow(s.host, SW_HIDE);
    pump();
    CHECK_EQ(s.place(10, 10, 300, 200, false), 1);
    ShowWindow(s.host, SW_SHOWNOACTIVATE);
    pump();
    CHECK(!IsWindowVisible(s.overlay()));
    CHECK_EQ(s.gpu->visible.load(), 0);
}

WINTEST(hide_then_the_same_placement_shows_again) {
    session s;
    REQUIRE(s.gpu);
    REQUIRE(s.place(10, 10, 300, 200) == 1);
    REQUIRE(settle(s.gpu));
    CHECK_EQ(s.place(10, 10, 300, 200, false), 1);
    CHECK(!IsWindowVisible(s.overlay()));
    CHECK_EQ(s.gpu->visible.load(), 0);
    REQUIRE(settle(s.gpu));
    int64_t frames = brix_mpv_gpu_frame_count(s.gpu);
    CHECK_EQ(s.place(10, 10, 300, 200), 1);
    CHECK(IsWindowVisible(s.overlay()));
    REQUIRE(settle(s.gpu));
    CHECK_EQ(brix_mpv_gpu_frame_count(s.gpu), frames + 1);  // redrawn once shown
}

WINTEST(areas_that_cannot_be_shown_hide_and_return_1) {
    session s;
    REQUIRE(s.gpu);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct {
        double x, y, w, h;
    } cases[] = {{0, 0, 0.6, 100}, {0, 0, 100, nan}, {1e12, 0, 100, 100},
                 {0, 0, 3e9, 100}, {nan, 0, 100, 100}, {0, 0, 0.7, 1.0}};
    for (auto c : cases) {
        REQUIRE(s.place(10, 10, 300, 200) == 1);
        CHECK(IsWindowVisible(s.overlay()));
        CHECK_EQ(s.place(c.x, c.y, c.w, c.h), 1);
        CHECK(!IsWindowVisible(s.overlay()));
        CHECK_EQ(s.gpu->visible.load(), 0);
    }
}

WINTEST(a_new_host_reparents_even_at_the_same_place) {
    session s;
    REQUIRE(s.gpu);
    REQUIRE(s.place(10, 10, 300, 200) == 1);
    HWND other = make_host(700, 60, 640, 480, L"second");
    REQUIRE(other);
    REQUIRE(settle(s.gpu));
    int64_t frames = brix_mpv_gpu_frame_count(s.gpu);
    CHECK_EQ(s.place(10, 10, 300, 200, true, other), 1);
    CHECK(GetParent(s.overlay()) == other);
    CHECK(brix_win32_of(s.gpu)->parent == other);
    CHECK(IsWindowVisible(s.overlay()));
    REQUIRE(settle(s.gpu));
    CHECK_EQ(brix_mpv_gpu_frame_count(s.gpu), frames + 1);
    CHECK_EQ(s.place(10, 10, 300, 200, true, s.host), 1);  // and back
    CHECK(GetParent(s.overlay()) == s.host);
    DestroyWindow(other);
}

WINTEST(frames_are_counted_hidden_and_shown) {
    session s;
    REQUIRE(s.gpu);
    // Hidden: the new frame goes through libmpv without drawing or a swap of
    // the window, and is counted.
    int64_t swaps = prop_i64(s.mpv, "standin-report-swaps");
    REQUIRE(mpv_cmd(s.mpv, {"standin-update", "1"}) == 0);
    CHECK(wait_without_paints([&] { return brix_mpv_gpu_frame_count(s.gpu) == 1; }, 5000));
    CHECK_EQ(prop_i64(s.mpv, "standin-report-swaps"), swaps + 1);
    CHECK_EQ(last_render(s.mpv, "w"), int64_t{-1});  // no target: skipped

    // Shown: drawn at the overlay's size, swapped and counted.
    REQUIRE(s.place(0, 0, 320, 240) == 1);
    REQUIRE(quiet(s.gpu));  // the newly shown window's repaints ask for redraws too
    // From here on this thread dispatches no paint, so repaints the window
    // system asks for later (another program's window moving over this one)
    // cannot reach the overlay's window procedure and ask for frames.  One
    // such repaint is pending throughout, to show it.
    InvalidateRect(s.overlay(), nullptr, FALSE);
    int64_t frames = brix_mpv_gpu_frame_count(s.gpu);
    REQUIRE(mpv_cmd(s.mpv, {"standin-update", "1"}) == 0);
    CHECK(wait_without_paints([&] { return brix_mpv_gpu_frame_count(s.gpu) == frames + 1; },
                              5000));
    CHECK_EQ(last_render(s.mpv, "w"), int64_t{400});
    CHECK_EQ(last_render(s.mpv, "h"), int64_t{240});

    // An update with no new frame due draws nothing.
    REQUIRE(settle(s.gpu));
    s.gpu->update_pending.store(1);
    SetEvent(brix_win32_of(s.gpu)->wake_event);
    REQUIRE(settle(s.gpu));
    CHECK_EQ(brix_mpv_gpu_frame_count(s.gpu), frames + 1);
    CHECK_EQ(prop_i64(s.mpv, "standin-render-overlaps"), int64_t{0});
}

WINTEST(an_overlay_outliving_its_host_window_forgets_the_window) {
    session s;
    REQUIRE(s.gpu);
    REQUIRE(s.place(10, 10, 300, 200) == 1);
    REQUIRE(quiet(s.gpu));
    HWND ov = s.overlay();
    // The Emacs frame goes first: Windows destroys the overlay with it.
    DestroyWindow(s.host);
    s.host = nullptr;
    pump();
    CHECK(!IsWindow(ov));
    CHECK(s.overlay() == nullptr);
    CHECK_EQ(s.gpu->visible.load(), 0);
    HWND other = make_host(60, 60, 320, 240, L"another frame");
    REQUIRE(other);
    CHECK_EQ(s.place(10, 10, 300, 200, true, other), 0);  // a record without window
    // New frames still go through libmpv, skipped and counted, never swapped.
    int64_t frames = brix_mpv_gpu_frame_count(s.gpu);
    REQUIRE(mpv_cmd(s.mpv, {"standin-update", "1"}) == 0);
    CHECK(wait_until([&] { return brix_mpv_gpu_frame_count(s.gpu) == frames + 1; }, 5000));
    CHECK_EQ(last_render(s.mpv, "w"), int64_t{-1});
    brix_mpv_gpu_destroy(s.gpu);
    s.gpu = nullptr;
    CHECK(IsWindow(other));  // destroy touched no other window
    CHECK(overlay_of(other) == nullptr);
    DestroyWindow(other);
    pump();
}

WINTEST(redraw_draws_while_shown_and_not_while_hidden) {
    session s;
    REQUIRE(s.gpu);
    REQUIRE(s.place(0, 0, 320, 240) == 1);
    REQUIRE(quiet(s.gpu));
    int64_t frames = brix_mpv_gpu_frame_count(s.gpu);
    brix_mpv_gpu_request_redraw(s.gpu);
    REQUIRE(settle(s.gpu));
    CHECK_EQ(brix_mpv_gpu_frame_count(s.gpu), frames + 1);
    // So does a repaint the window system asks for: exactly one is
    // dispatched, so that a late one of the window system's cannot add to it.
    InvalidateRect(s.overlay(), nullptr, FALSE);
    MSG paint;
    REQUIRE(PeekMessageW(&paint, s.overlay(), WM_PAINT, WM_PAINT, PM_REMOVE));
    DispatchMessageW(&paint);
    REQUIRE(settle(s.gpu));
    CHECK_EQ(brix_mpv_gpu_frame_count(s.gpu), frames + 2);
    frames += 1;

    REQUIRE(s.place(0, 0, 320, 240, false) == 1);
    REQUIRE(settle(s.gpu));
    brix_mpv_gpu_request_redraw(s.gpu);
    REQUIRE(settle(s.gpu));
    CHECK_EQ(brix_mpv_gpu_frame_count(s.gpu), frames + 1);
    brix_mpv_gpu_request_redraw(nullptr);  // harmless
    CHECK_EQ(brix_mpv_gpu_frame_count(nullptr), int64_t{0});
}

WINTEST(grab_reads_the_top_row_first_and_counts_nothing) {
    session s;
    REQUIRE(s.gpu);
    const int w = 64, h = 31;  // an odd height: the bottom half has the extra row
    std::vector<uint8_t> px(w * h * 4, 0xEE);
    int64_t frames = brix_mpv_gpu_frame_count(s.gpu);
    REQUIRE(brix_mpv_gpu_grab_rgba(s.gpu, w, h, px.data()) == 1);  // works while hidden
    auto at = [&](int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; };
    for (int y : {0, h / 2 - 1}) {
        CHECK_EQ(at(0, y)[1], standin_gl_top_green);
        CHECK_EQ(at(w - 1, y)[2], standin_gl_top_blue);
        CHECK_EQ(at(5, y)[3], uint8_t{255});
    }
    for (int y : {h / 2, h - 1}) {
        CHECK_EQ(at(0, y)[1], standin_gl_bottom_green);
        CHECK_EQ(at(w - 1, y)[2], standin_gl_bottom_blue);
    }
    uint8_t red = at(0, 0)[0];
    CHECK_EQ(at(w - 1, h - 1)[0], red);
    CHECK_EQ(last_render(s.mpv, "w"), int64_t{w});

    // A second grab draws a new frame (its red differs) and still counts none.
    REQUIRE(brix_mpv_gpu_grab_rgba(s.gpu, w, h, px.data()) == 1);
    CHECK(at(0, 0)[0] != red);
    // Larger than any texture the GL can make: refused, nothing written.
    uint8_t small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    CHECK_EQ(brix_mpv_gpu_grab_rgba(s.gpu, 1, 1 << 30, small), 0);
    CHECK_EQ(small[0], uint8_t{0xEE});
    CHECK_EQ(brix_mpv_gpu_frame_count(s.gpu), frames);
    CHECK_EQ(prop_i64(s.mpv, "standin-report-swaps"), int64_t{0});
}

WINTEST(grab_refuses_bad_arguments_at_once) {
    session s;
    REQUIRE(s.gpu);
    uint8_t px[64];
    std::memset(px, 0xEE, sizeof px);
    int64_t renders = prop_i64(s.mpv, "standin-render-calls");
    CHECK_EQ(brix_mpv_gpu_grab_rgba(s.gpu, 0, 2, px), 0);
    CHECK_EQ(brix_mpv_gpu_grab_rgba(s.gpu, 2, -1, px), 0);
    CHECK_EQ(brix_mpv_gpu_grab_rgba(s.gpu, 2, 2, nullptr), 0);
    CHECK_EQ(brix_mpv_gpu_grab_rgba(nullptr, 2, 2, px), 0);
    CHECK_EQ(s.gpu->grab.seq, uint64_t{0});  // no request was ever posted
    CHECK_EQ(prop_i64(s.mpv, "standin-render-calls"), renders);
    CHECK_EQ(px[0], uint8_t{0xEE});
}

WINTEST(a_timed_out_grab_is_never_written_later) {
    session s;
    REQUIRE(s.gpu);
    REQUIRE(mpv_cmd(s.mpv, {"standin-render-delay", "2500"}) == 0);
    std::vector<uint8_t> late(8 * 8 * 4, 0xEE);
    CHECK_EQ(brix_mpv_gpu_grab_rgba(s.gpu, 8, 8, late.data()), 0);  // 1500 ms pass
    REQUIRE(mpv_cmd(s.mpv, {"standin-render-delay", "0"}) == 0);
    // The slow render ends and is read back; the next grab is answered only
    // after that, so by then any late write would have happened.
    std::vector<uint8_t> fresh(8 * 8 * 4, 0);
    bool answered = wait_until([&] { return brix_mpv_gpu_grab_rgba(s.gpu, 8, 8, fresh.data()); },
                               10000);
    CHECK(answered);
    CHECK_EQ(fresh[1], standin_gl_top_green);
    bool untouched = true;
    for (uint8_t b : late) untouched = untouched && b == 0xEE;
    CHECK(untouched);
}

WINTEST(a_timed_out_grab_alone_leaves_its_buffer_untouched) {
    session s;
    REQUIRE(s.gpu);
    REQUIRE(mpv_cmd(s.mpv, {"standin-render-delay", "2500"}) == 0);
    std::vector<uint8_t> late(8 * 8 * 4, 0xEE);
    CHECK_EQ(brix_mpv_gpu_grab_rgba(s.gpu, 8, 8, late.data()), 0);  // 1500 ms pass
    REQUIRE(mpv_cmd(s.mpv, {"standin-render-delay", "0"}) == 0);
    // No other grab follows.  The render thread takes a frame announced now
    // only after the slow render has ended and been read back, so once that
    // frame is counted any late write would have happened.
    int64_t frames = brix_mpv_gpu_frame_count(s.gpu);
    REQUIRE(mpv_cmd(s.mpv, {"standin-update", "1"}) == 0);
    CHECK(wait_until([&] { return brix_mpv_gpu_frame_count(s.gpu) > frames; }, 10000));
    bool untouched = true;
    for (uint8_t b : late) untouched = untouched && b == 0xEE;
    CHECK(untouched);
}

WINTEST(areas_larger_than_the_gl_can_draw_into_stay_hidden) {
    session s;
    REQUIRE(s.gpu);
    CHECK(s.gpu->max_viewport.load() > 0);  // recorded at start-up
    // Mesa's limit lies beyond any window here: a smaller one stands in for
    // it, to see that configure goes by what the render thread recorded.
    s.gpu->max_viewport.store(300);
    struct {
        double w, h;  // the caller's units: 1.25 client pixels across, 1 down
        bool shown;
    } cases[] = {
        {240, 100, true},   // 300 pixels: the limit itself
        {241, 100, false},  // 301
        {100, 301, false},
        {100, 300, true},
    };
    for (auto c : cases) {
        CHECK_EQ(s.place(0, 0, c.w, c.h), 1);  // hidden, as a place no window can have
        CHECK_EQ(IsWindowVisible(s.overlay()) != 0, c.shown);
        CHECK_EQ(s.gpu->visible.load() != 0, c.shown);
    }
    // Never wider or taller than 16384, whatever the GL says.
    s.gpu->max_viewport.store(1 << 20);
    CHECK_EQ(s.place(0, 0, 13108, 100), 1);  // 16385 pixels
    CHECK(!IsWindowVisible(s.overlay()));
    CHECK_EQ(s.gpu->visible.load(), 0);
}

WINTEST(overlay_takes_no_input) {
    session s;
    REQUIRE(s.gpu);
    REQUIRE(s.place(0, 0, 320, 240) == 1);
    HWND ov = s.overlay();
    CHECK_EQ(SendMessageW(ov, WM_NCHITTEST, 0, MAKELPARAM(70, 70)), LRESULT{HTTRANSPARENT});
    CHECK_EQ(SendMessageW(ov, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(s.host),
                          MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
             LRESULT{MA_NOACTIVATEANDEAT});
    CHECK_EQ(SendMessageW(ov, WM_ERASEBKGND, 0, 0), LRESULT{1});
}

WINTEST(create_fails_cleanly_without_a_render_context) {
    REQUIRE(load_standin());
    HWND host = make_host(0, 0, 300, 300, L"h");
    REQUIRE(host);
    {
        session warm;  // first use loads GL and registers the class
        REQUIRE(warm.gpu);
    }
    mpv_handle *mpv = make_mpv({{"standin-fail-render-context", "yes"}});
    REQUIRE(mpv);
    counts before = resources();
    CHECK(brix_mpv_gpu_create(mpv, &g_mpv) == nullptr);
    pump();
    CHECK(overlay_of(host) == nullptr);
    CHECK_EQ(prop_i64(mpv, "standin-render-contexts"), int64_t{0});
    counts after = resources();
    if (!(after == before)) wintest_fail(__FILE__, __LINE__, show(before) + " -> " + show(after));
    g_mpv.mpv_terminate_destroy(mpv);
    DestroyWindow(host);
}

WINTEST(destroy_leaves_nothing_behind_even_after_100_overlays) {
    REQUIRE(load_standin());
    HWND host = make_host(0, 0, 300, 300, L"h");
    mpv_handle *mpv = make_mpv();
    REQUIRE(host && mpv);
    brix_mpv_gpu *warm = brix_mpv_gpu_create(mpv, &g_mpv);
    REQUIRE(warm);
    brix_mpv_gpu_destroy(warm);
    pump();
    int64_t contexts = prop_i64(mpv, "standin-live-render-contexts");
    counts before = resources();
    for (int i = 0; i < 100; i++) {
        brix_mpv_gpu *gpu = brix_mpv_gpu_create(mpv, &g_mpv);
        REQUIRE(gpu);
        if (i % 10 == 0) {
            brix_mpv_gpu_configure(gpu, nullptr, nullptr, 0, 0, 0, 0, 0, 5, 5, 50, 40, 1);
            uint8_t px[16];
            CHECK_EQ(brix_mpv_gpu_grab_rgba(gpu, 2, 2, px), 1);
        }
        brix_mpv_gpu_destroy(gpu);
        pump();
        if (overlay_of(host)) {
            wintest_fail(__FILE__, __LINE__, "overlay window left behind");
            break;
        }
    }
    counts after = resources();
    if (!(after == before)) wintest_fail(__FILE__, __LINE__, show(before) + " -> " + show(after));
    CHECK_EQ(prop_i64(mpv, "standin-live-render-contexts"), contexts);
    brix_mpv_gpu_destroy(nullptr);  // harmless
    g_mpv.mpv_terminate_destroy(mpv);
    DestroyWindow(host);
}

WINTEST(destroy_that_outwaits_a_hung_thread_releases_later) {
    REQUIRE(load_standin());
    counts before{};
    int64_t contexts = 0;
    HWND ov = nullptr;
    mpv_handle *mpv = nullptr;
    HWND host = make_host(0, 0, 400, 300, L"h");
    {
        mpv = make_mpv();
        REQUIRE(host && mpv);
        brix_mpv_gpu *warm = brix_mpv_gpu_create(mpv, &g_mpv);
        REQUIRE(warm);
        brix_mpv_gpu_destroy(warm);
        pump();
        contexts = prop_i64(mpv, "standin-live-render-contexts");
        before = resources();
    }
    brix_mpv_gpu *gpu = brix_mpv_gpu_create(mpv, &g_mpv);
    REQUIRE(gpu);
    ov = brix_win32_of(gpu)->overlay;
    REQUIRE(brix_mpv_gpu_configure(gpu, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 100, 80, 1) == 1);
    REQUIRE(settle(gpu));
    // The next render call hangs for 6 s, beyond destroy's 4 s wait.
    REQUIRE(mpv_cmd(mpv, {"standin-render-delay", "6000"}) == 0);
    int64_t renders = prop_i64(mpv, "standin-render-calls");
    brix_mpv_gpu_request_redraw(gpu);
    REQUIRE(wait_until([&] { return prop_i64(mpv, "standin-render-calls") > renders; }, 5000));
    CHECK(!brix_overlay_destroy(gpu));  // gives up waiting; the thread still renders
    CHECK(IsWindow(ov));        // kept for the thread, whose DC it holds
    CHECK(!IsWindowVisible(ov));
    CHECK(overlay_of(host) == nullptr);  // no longer part of the host
    // When the render finally ends, the thread frees its render context, and
    // the window is retired on this thread.
    CHECK(wait_until([&] { return prop_i64(mpv, "standin-live-render-contexts") == contexts; },
                     10000));
    CHECK(wait_until([&] { return !IsWindow(ov); }, 5000));
    CHECK(wait_until([&] { return resources() == before; }, 5000));
    counts after = resources();
    if (!(after == before)) wintest_fail(__FILE__, __LINE__, show(before) + " -> " + show(after));
    g_mpv.mpv_terminate_destroy(mpv);
    DestroyWindow(host);
}

WINTEST(create_that_outwaits_a_slow_start_fails_and_releases_later) {
    REQUIRE(load_standin());
    HWND host = make_host(0, 0, 400, 300, L"h");
    REQUIRE(host);
    {
        session warm;
        REQUIRE(warm.gpu);
    }
    // Start-up outlasts create's 5 s wait and then destroy's 4 s wait.
    mpv_handle *mpv = make_mpv({{"standin-render-context-delay", "10000"}});
    REQUIRE(mpv);
    int64_t misuse = prop_i64(mpv, "standin-destroy-with-live-contexts");
    counts before = resources();
    bool in_use = false;
    CHECK(brix_overlay_create(mpv, &g_mpv, &in_use) == nullptr);
    CHECK(in_use);  // the caller must keep the handle alive
    CHECK(overlay_of(host) == nullptr);
    // The thread ends its start-up, sees the stop, frees the render context
    // and has its window retired here.
    auto parked = [] {
        return FindWindowExW(HWND_MESSAGE, nullptr, brix_win32_class_name, nullptr) != nullptr;
    };
    CHECK(parked());
    CHECK(wait_until([&] { return !parked(); }, 15000));
    CHECK(wait_until([&] { return resources() == before; }, 5000));
    counts after = resources();
    if (!(after == before)) wintest_fail(__FILE__, __LINE__, show(before) + " -> " + show(after));
    CHECK_EQ(prop_i64(mpv, "standin-render-contexts"), int64_t{0});
    g_mpv.mpv_terminate_destroy(mpv);
    int64_t live = -1;
    mpv_handle *probe = make_mpv();
    if (probe) {
        live = prop_i64(probe, "standin-destroy-with-live-contexts");
        g_mpv.mpv_terminate_destroy(probe);
    }
    CHECK_EQ(live, misuse);
    DestroyWindow(host);
}
