// Host window discovery against real Win32 windows of this process: which
// windows qualify, when a hinted handle is taken, and how hints choose.
// The overlay code is linked in, so the search is called directly.
#include <string>
#include <vector>

#include "overlay/win32/win32_overlay.h"
#include "wintest.h"

namespace {

const wchar_t *const host_class = L"BrixOverlayTestHost";

void register_classes() {
    static bool done = false;
    if (done) return;
    done = true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = host_class;
    RegisterClassExW(&wc);
    // This program never creates an overlay, so it may stand in for the
    // module's class with windows of the same name.
    wc.lpszClassName = brix_win32_class_name;
    RegisterClassExW(&wc);
}

void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// Borderless top-level windows, so the client area is the window's size.
// Destroyed when the case ends.
struct windows {
    std::vector<HWND> all;
    HWND add(int x, int y, int w, int h, bool visible, const wchar_t *title = L"",
             const wchar_t *cls = host_class, HWND owner = nullptr) {
        register_classes();
        HWND hw = CreateWindowExW(WS_EX_NOACTIVATE, cls, title, WS_POPUP, x, y, w, h, owner,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
        if (hw && visible) ShowWindow(hw, SW_SHOWNOACTIVATE);
        pump();
        all.push_back(hw);
        return hw;
    }
    ~windows() {
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (*it) DestroyWindow(*it);
        pump();
    }
};

HWND find(HWND hint = nullptr, const char *title = nullptr, double x = 0, double y = 0,
          double w = 0, double h = 0, bool child = false) {
    return brix_win32_find_window(hint, title, brix_host_hints{x, y, w, h, child});
}

std::string utf8(const std::wstring &w) { return wintest_narrow(w); }

}  // namespace

WINTEST(no_window_no_host) {
    windows ws;
    ws.add(0, 0, 300, 200, false);  // hidden: does not count
    CHECK_EQ(brix_mpv_gpu_platform_available(), 0);
    CHECK(find() == nullptr);
}

WINTEST(visible_top_level_window_is_the_host) {
    windows ws;
    HWND w = ws.add(40, 30, 400, 300, true);
    REQUIRE(w);
    CHECK_EQ(brix_mpv_gpu_platform_available(), 1);
    CHECK(find() == w);
    CHECK(find(nullptr, nullptr, 40, 30, 400, 300) == w);
}

WINTEST(client_area_must_be_16_by_16) {
    windows ws;
    ws.add(0, 0, 15, 100, true);
    ws.add(0, 0, 100, 15, true);
    CHECK_EQ(brix_mpv_gpu_platform_available(), 0);
    CHECK(find() == nullptr);
    HWND ok = ws.add(0, 0, 16, 16, true);
    CHECK_EQ(brix_mpv_gpu_platform_available(), 1);
    CHECK(find(nullptr, nullptr, 0, 0, 15, 100) == ok);
}

WINTEST(minimised_qualifies_hidden_does_not) {
    windows ws;
    HWND w = ws.add(50, 60, 320, 240, false);
    REQUIRE(w);
    CHECK_EQ(brix_mpv_gpu_platform_available(), 0);
    ShowWindow(w, SW_SHOWMINNOACTIVE);
    pump();
    REQUIRE(IsIconic(w));
    CHECK_EQ(brix_mpv_gpu_platform_available(), 1);
    CHECK(find() == w);
    // Scored by the size it has when restored, not by its empty client area.
    HWND other = ws.add(0, 0, 100, 100, true);
    CHECK(find(nullptr, nullptr, 50, 60, 320, 240) == w);
    CHECK(find(nullptr, nullptr, 0, 0, 100, 100) == other);
}

WINTEST(hinted_window_is_taken_as_it_is) {
    windows ws;
    HWND visible = ws.add(0, 0, 400, 300, true, L"Emacs");
    HWND hidden_tiny = ws.add(0, 0, 4, 4, false, L"other");
    REQUIRE(visible && hidden_tiny);
    CHECK(find(hidden_tiny, "Emacs", 0, 0, 400, 300) == hidden_tiny);
    // Not ours, not a window, or an overlay: the hint is ignored.
    CHECK(find(GetDesktopWindow()) == visible);
    CHECK(find(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7ffffff0))) == visible);
    HWND overlay = ws.add(0, 0, 400, 300, false, L"", brix_win32_class_name);
    REQUIRE(overlay);
    CHECK(find(overlay) == visible);
}

WINTEST(overlay_windows_are_never_chosen) {
    windows ws;
    ws.add(0, 0, 400, 300, true, L"Emacs", brix_win32_class_name);
    ws.add(10, 10, 500, 400, true, L"", brix_win32_class_name);
    CHECK_EQ(brix_mpv_gpu_platform_available(), 0);
    CHECK(find(nullptr, "Emacs", 0, 0, 400, 300) == nullptr);
    HWND host = ws.add(900, 700, 100, 100, true);
    CHECK_EQ(brix_mpv_gpu_platform_available(), 1);
    CHECK(find(nullptr, "Emacs", 0, 0, 400, 300) == host);
}

WINTEST(hints_choose_by_geometry_kind_and_title) {
    windows ws;
    HWND a = ws.add(0, 0, 400, 300, true, L"alpha");
    HWND b = ws.add(200, 100, 640, 480, true, L"beta");
    REQUIRE(a && b);
    CHECK(find(nullptr, nullptr, 200, 100, 640, 480) == b);
    CHECK(find(nullptr, nullptr, 5, 5, 390, 300) == a);
    // A matching title outweighs geometry that is off by hundreds of pixels.
    // Nearer to beta by 380, but a matching title gains 1000.
    CHECK(find(nullptr, nullptr, 150, 80, 560, 400) == b);
    CHECK(find(nullptr, "alpha", 150, 80, 560, 400) == a);
    CHECK(find(nullptr, "alph", 150, 80, 560, 400) == b);  // exact matches only
    CHECK(find(nullptr, "ALPHA", 150, 80, 560, 400) == b);
    // An owned window is the wrong kind unless the caller says so.
    HWND owned = ws.add(200, 100, 640, 480, true, L"", host_class, a);
    REQUIRE(owned);
    CHECK(find(nullptr, nullptr, 200, 100, 640, 480, false) == b);
    CHECK(find(nullptr, nullptr, 200, 100, 640, 480, true) == owned);
}

WINTEST(long_titles_are_cut_between_characters) {
    windows ws;
    // 510 units, then a surrogate pair across the 511-unit limit.
    std::wstring title(510, L'a');
    title += L"\U0001F600";
    title += L" and a tail";
    std::wstring near_miss(510, L'a');
    near_miss += L"b";
    // Both 290 worse than `closer` by geometry, unless a title matches.
    HWND long_one = ws.add(600, 450, 600, 450, true, title.c_str());
    HWND miss = ws.add(600, 450, 600, 450, true, near_miss.c_str());
    HWND closer = ws.add(700, 500, 640, 480, true, L"x");
    REQUIRE(long_one && miss && closer);
    CHECK(find(nullptr, utf8(title).c_str(), 700, 500, 640, 480) == long_one);
    // A title that only shares the cut prefix does not match.
    std::wstring other(510, L'a');
    other += L"c";
    CHECK(find(nullptr, utf8(other).c_str(), 700, 500, 640, 480) == closer);
    // Far longer than any buffer, with pairs all along: still the same cut.
    std::wstring emoji;
    for (int i = 0; i < 2000; i++) emoji += L"\U0001F600";
    HWND e = ws.add(600, 450, 600, 450, true, emoji.c_str());
    REQUIRE(e);
    CHECK(find(nullptr, utf8(emoji).c_str(), 700, 500, 640, 480) == e);
}

WINTEST(without_hints_the_active_window_wins) {
    windows ws;
    HWND a = ws.add(0, 0, 300, 200, true);
    HWND b = ws.add(0, 0, 300, 200, true);
    REQUIRE(a && b);
    HWND first = find();
    CHECK(first == a || first == b);
    HWND other = first == a ? b : a;
    SetForegroundWindow(other);
    SetActiveWindow(other);
    pump();
    if (GetForegroundWindow() != other && GetActiveWindow() != other)
        WINTEST_SKIP("cannot make a window active here");
    CHECK(find() == other);
}
