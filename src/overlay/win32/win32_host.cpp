// Finding the window that hosts an overlay (Win32): enumerate the process's
// top-level windows, filter what Win32 can tell, describe the rest and let
// the shared pick choose.  The search sends no message: it never waits for
// the threads that own the windows, nor runs their window procedures.
#include <cstdlib>
#include <cwchar>

#include "overlay/win32/win32_overlay.h"
#include "platform/win32_utf16.h"

namespace {

struct brix_win32_find {
    DWORD process_id;
    const wchar_t *title;  // null: no title hint
    brix_host_hints hints;
    brix_host_pick pick;
};

bool same_title(HWND window, const wchar_t *title) {
    // One unit more than a title may keep, so that a longer title shows as
    // longer and is cut between characters the way the hinted one was (the
    // system cuts at the buffer's end, even inside a surrogate pair).
    // InternalGetWindowText reads the text the system keeps for the window:
    // GetWindowTextW would send WM_GETTEXT and wait for the window's thread,
    // which for Emacs's frames is another one, possibly busy or waiting for
    // this one.
    wchar_t text[BRIX_TITLE_UNITS + 1];
    int n = InternalGetWindowText(window, text, static_cast<int>(BRIX_TITLE_UNITS + 1));
    if (n <= 0) return false;
    std::size_t len = brix_utf16_fit(text, static_cast<std::size_t>(n), BRIX_TITLE_UNITS - 1);
    text[len] = 0;
    return std::wcscmp(text, title) == 0;
}

// The client size and outer position a window has, or, when minimised, the
// ones it has when restored: a minimised window's client area is empty, yet
// it is still the frame the caller means, and the overlay must be ready in
// it when it comes back.
bool read_geometry(HWND window, brix_host_window *w) {
    RECT client, outer;
    if (!GetClientRect(window, &client) || !GetWindowRect(window, &outer)) return false;
    w->client_width = client.right - client.left;
    w->client_height = client.bottom - client.top;
    w->outer_x = outer.left;
    w->outer_y = outer.top;
    if (!IsIconic(window)) return true;
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    if (!GetWindowPlacement(window, &wp)) return true;
    RECT frame{0, 0, 0, 0};  // the non-client insets of the window's style
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)),
                       GetMenu(window) != nullptr,
                       static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    const RECT &n = wp.rcNormalPosition;
    w->client_width = (n.right - n.left) - (frame.right - frame.left);
    w->client_height = (n.bottom - n.top) - (frame.bottom - frame.top);
    w->outer_x = n.left;
    w->outer_y = n.top;
    return true;
}

BOOL CALLBACK brix_win32_enum_cb(HWND window, LPARAM param) {
    auto *find = reinterpret_cast<brix_win32_find *>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != find->process_id) return TRUE;
    if (!IsWindowVisible(window) && !IsIconic(window)) return TRUE;
    if (brix_win32_is_overlay_window(window)) return TRUE;
    brix_host_window w{};
    if (!read_geometry(window, &w)) return TRUE;
    w.child_or_owned = GetWindow(window, GW_OWNER) != nullptr ||
                       (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) != 0;
    w.foreground = GetForegroundWindow() == window;
    w.active = GetActiveWindow() == window;
    w.title_matches = find->title && brix_host_hints_have_size(find->hints) &&
                      brix_host_size_qualifies(w.client_width, w.client_height) &&
                      same_title(window, find->title);
    brix_host_offer(&find->pick, find->hints, w, window);
    return TRUE;
}

void run_search(brix_win32_find *find) {
    EnumWindows(brix_win32_enum_cb, reinterpret_cast<LPARAM>(find));
}

}  // namespace

bool brix_win32_is_overlay_window(HWND window) {
    wchar_t name[brix_win32_class_name_units];
    int n = GetClassNameW(window, name, brix_win32_class_name_units);
    return n > 0 && std::wcscmp(name, brix_win32_class_name) == 0;
}

HWND brix_win32_find_window(HWND hwnd_hint, const char *title, const brix_host_hints &hints) {
    if (hwnd_hint && IsWindow(hwnd_hint)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd_hint, &pid);
        // The caller's own window is taken as it is, hidden or tiny.
        if (pid == GetCurrentProcessId() && !brix_win32_is_overlay_window(hwnd_hint))
            return hwnd_hint;
    }

    // Titles longer than the buffer are cut between characters, never inside
    // a surrogate pair, and always terminated.
    wchar_t buffer[BRIX_TITLE_UNITS];
    buffer[0] = 0;
    if (title && title[0]) {
        // Invalid UTF-8 becomes U+FFFD rather than losing the whole hint.
        if (wchar_t *wide = brix_utf8_to_wide(title, false)) {
            std::size_t len = brix_utf16_fit(wide, std::wcslen(wide), BRIX_TITLE_UNITS - 1);
            std::wmemcpy(buffer, wide, len);
            buffer[len] = 0;
            std::free(wide);
        }
    }

    brix_win32_find find{};
    find.process_id = GetCurrentProcessId();
    find.title = buffer[0] ? buffer : nullptr;
    find.hints = hints;
    brix_host_pick_init(&find.pick);
    run_search(&find);
    return static_cast<HWND>(find.pick.best);
}

void *brix_win32_find_host(brix_mpv_gpu *, void *hint, const char *title,
                           const brix_host_hints &hints) {
    return brix_win32_find_window(static_cast<HWND>(hint), title, hints);
}

bool brix_win32_available() {
    brix_win32_find find{};
    find.process_id = GetCurrentProcessId();
    brix_host_pick_init(&find.pick);
    run_search(&find);
    return find.pick.found_any;
}
