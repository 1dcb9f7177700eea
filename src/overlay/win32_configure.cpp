// Placing the overlay window (Win32): find the host, convert the caller's
// area into the host's client pixels, re-parent, move, size, show or hide,
// and tell the render thread the new size.
//
// The host usually belongs to another thread (Emacs's frames live on its
// input thread, Lisp runs on the main thread), so nothing here waits for the
// host's thread beyond a short bound: titles are read without messages, and
// the host's style is written only when its thread answers promptly.  Calls
// that send messages may run window procedures meanwhile (the host's, and,
// while waiting on another thread, this thread's windows' for messages sent
// to them), and the host may be destroyed then, taking the overlay window
// with it: after each such call the record's window is looked at again.
#include "overlay/overlay_placement.h"
#include "overlay/win32_overlay.h"

namespace {

// How long the host's thread may take to answer before its style is left
// for a later configure.
constexpr UINT brix_host_answer_ms = 100;

// The window's own visibility.  IsWindowVisible also answers false while
// the host is hidden; a window left shown then would come back with it.
bool shown(HWND window) { return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

void hide(brix_mpv_gpu *gpu) {
    gpu->visible.store(0);
    if (gpu->overlay && shown(gpu->overlay)) brix_win32_hide_window(gpu->overlay);
}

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

// After a call that may have run window procedures: true when the overlay
// window went meanwhile (its WM_NCDESTROY already hid the overlay for the
// render thread, which then skips frames).
bool window_gone(brix_mpv_gpu *gpu) {
    if (gpu->overlay) return false;
    gpu->visible.store(0);
    return true;
}

}  // namespace

extern "C" BRIX_EXPORT int brix_mpv_gpu_configure(brix_mpv_gpu *gpu, void *hwnd_hint,
                                                  const char *title, double frame_x,
                                                  double frame_y, double frame_width,
                                                  double frame_height, bool frame_child,
                                                  double area_x, double area_y, double area_width,
                                                  double area_height, bool show) {
    if (!gpu || !gpu->overlay || gpu->stopping.load()) return 0;
    if (brix_area_hidden(show, area_width, area_height)) {
        hide(gpu);
        if (window_gone(gpu)) return 0;
        SetEvent(gpu->wake_event);
        return 1;
    }
    bool was_visible = gpu->visible.load() != 0;

    HWND host = brix_win32_find_window(static_cast<HWND>(hwnd_hint), title, frame_x, frame_y,
                                       frame_width, frame_height, frame_child);
    if (window_gone(gpu)) return 0;
    if (!host) {
        hide(gpu);
        return 0;
    }
    clip_children(host);
    if (window_gone(gpu)) return 0;
    if (!IsWindow(host)) {  // gone during the style write: no host
        hide(gpu);
        return 0;
    }

    double scale_x = 1.0, scale_y = 1.0;
    RECT client;
    if (GetClientRect(host, &client)) {
        scale_x = brix_axis_scale(frame_width, client.right - client.left);
        scale_y = brix_axis_scale(frame_height, client.bottom - client.top);
    }
    brix_rect32 r{};
    if (!brix_place_area(area_x, area_y, area_width, area_height, scale_x, scale_y, &r) ||
        !brix_place_fits(r, brix_overlay_extent_limit(gpu->max_viewport.load()))) {
        // Nothing to show, a place no window can have, or a size GL cannot
        // draw into (or larger than drivers and window systems survive).
        hide(gpu);
        return window_gone(gpu) ? 0 : 1;
    }

    bool reparent = gpu->parent != host || GetParent(gpu->overlay) != host;
    if (reparent) {
        // Hidden first: re-parenting a shown child hides it on the way and
        // erases the old parent at once, waiting for that one's thread.
        if (shown(gpu->overlay)) {
            brix_win32_hide_window(gpu->overlay);
            if (window_gone(gpu)) return 0;
        }
        HWND moved = SetParent(gpu->overlay, host);
        if (window_gone(gpu)) return 0;
        if (!moved) {  // the host went away meanwhile
            hide(gpu);
            return 0;
        }
        gpu->parent = host;
    }
    brix_rect32 last{gpu->x, gpu->y, gpu->cx, gpu->cy};
    if (brix_placement_unchanged(reparent, gpu->placed != 0, last, r, was_visible,
                                 IsWindowVisible(gpu->overlay) != 0))
        return 1;

    EnterCriticalSection(&gpu->lock);
    gpu->width = r.w;
    gpu->height = r.h;
    LeaveCriticalSection(&gpu->lock);
    gpu->visible.store(1);
    SetWindowPos(gpu->overlay, HWND_TOP, r.x, r.y, r.w, r.h,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOCOPYBITS | SWP_DEFERERASE);
    if (window_gone(gpu)) return 0;
    gpu->x = r.x;
    gpu->y = r.y;
    gpu->cx = r.w;
    gpu->cy = r.h;
    gpu->placed = 1;
    gpu->redraw_pending.store(1);
    SetEvent(gpu->wake_event);
    return 1;
}
