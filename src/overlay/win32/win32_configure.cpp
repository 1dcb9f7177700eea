// Configure's window steps on Win32 (the sequence is the front end's,
// overlay_configure.cpp): the host's style and client size, re-parenting,
// moving, sizing, showing and hiding.
//
// The host usually belongs to another thread (Emacs's frames live on its
// input thread, Lisp runs on the main thread), so nothing here waits for the
// host's thread beyond a short bound: titles are read without messages, and
// the host's style is written only when its thread answers promptly.  Calls
// that send messages may run window procedures meanwhile (the host's, and,
// while waiting on another thread, this thread's windows' for messages sent
// to them), and the host may be destroyed then, taking the overlay window
// with it: after each such call the record's window is looked at again.
#include "overlay/win32/win32_overlay.h"

namespace {

// How long the host's thread may take to answer before its style is left
// for a later configure.
constexpr UINT brix_host_answer_ms = 100;

// The window's own visibility.  IsWindowVisible also answers false while
// the host is hidden; a window left shown then would come back with it.
bool shown(HWND window) { return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

// With WS_CLIPCHILDREN the host's own painting leaves the overlay alone.
// Writing the style sends WM_STYLECHANGING and WM_STYLECHANGED and waits for
// the host's thread, so another thread's host is first asked whether it
// answers at all; a thread that is busy, hung or waiting for this one is
// left alone, and a later configure tries again.
void clip_children(HWND host) {
    LONG_PTR style = GetWindowLongPtrW(host, GWL_STYLE);
    if (style & WS_CLIPCHILDREN) return;
    if (GetWindowThreadProcessId(host, nullptr) != GetCurrentThreadId()) {
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutW(host, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, brix_host_answer_ms,
                                 &answer))
            return;
        if (!IsWindow(host)) return;
        style = GetWindowLongPtrW(host, GWL_STYLE);  // the thread may have changed it meanwhile
        if (style & WS_CLIPCHILDREN) return;
    }
    SetWindowLongPtrW(host, GWL_STYLE, style | WS_CLIPCHILDREN);
}

}  // namespace

bool brix_win32_usable(brix_mpv_gpu *gpu) { return brix_win32_of(gpu)->overlay != nullptr; }

void brix_win32_hide(brix_mpv_gpu *base) {
    brix_win32_gpu *gpu = brix_win32_of(base);
    if (gpu->overlay && shown(gpu->overlay)) brix_win32_hide_window(gpu->overlay);
}

bool brix_win32_adopt(brix_mpv_gpu *, void *host_handle) {
    HWND host = static_cast<HWND>(host_handle);
    clip_children(host);
    return IsWindow(host) != 0;  // false: gone during the style write
}

bool brix_win32_host_size(brix_mpv_gpu *, void *host, int32_t *width, int32_t *height) {
    RECT client;
    if (!GetClientRect(static_cast<HWND>(host), &client)) return false;
    *width = client.right - client.left;
    *height = client.bottom - client.top;
    return true;
}

brix_attach brix_win32_attach(brix_mpv_gpu *base, void *host_handle, const brix_rect32 &) {
    brix_win32_gpu *gpu = brix_win32_of(base);
    HWND host = static_cast<HWND>(host_handle);
    if (gpu->parent == host && GetParent(gpu->overlay) == host) return brix_attach::same;
    // Hidden first: re-parenting a shown child hides it on the way and
    // erases the old parent at once, waiting for that one's thread.
    // The window's WM_NCDESTROY tells when it goes with its old parent.
    if (shown(gpu->overlay)) {
        brix_win32_hide_window(gpu->overlay);
        if (!gpu->overlay) return brix_attach::failed;
    }
    HWND moved = SetParent(gpu->overlay, host);
    if (!gpu->overlay || !moved) return brix_attach::failed;  // either window went meanwhile
    gpu->parent = host;
    return brix_attach::moved;
}

bool brix_win32_shown(brix_mpv_gpu *gpu) {
    return IsWindowVisible(brix_win32_of(gpu)->overlay) != 0;
}

void brix_win32_show_at(brix_mpv_gpu *base, const brix_rect32 &r) {
    brix_win32_gpu *gpu = brix_win32_of(base);
    SetWindowPos(gpu->overlay, HWND_TOP, r.x, r.y, r.w, r.h,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOCOPYBITS | SWP_DEFERERASE);
}
