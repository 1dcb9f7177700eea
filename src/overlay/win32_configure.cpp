// Placing the overlay window (Win32): find the host, convert the caller's
// area into the host's client pixels, re-parent, move, size, show or hide,
// and tell the render thread the new size.
#include "overlay/overlay_placement.h"
#include "overlay/win32_overlay.h"

namespace {

void hide(brix_mpv_gpu *gpu) {
    gpu->visible.store(0);
    if (IsWindowVisible(gpu->overlay)) ShowWindow(gpu->overlay, SW_HIDE);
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
        SetEvent(gpu->wake_event);
        return 1;
    }
    bool was_visible = gpu->visible.load() != 0;

    HWND host = brix_win32_find_window(static_cast<HWND>(hwnd_hint), title, frame_x, frame_y,
                                       frame_width, frame_height, frame_child);
    if (!host) {
        hide(gpu);
        return 0;
    }
    // With WS_CLIPCHILDREN the host's own painting leaves the overlay alone.
    LONG_PTR style = GetWindowLongPtrW(host, GWL_STYLE);
    if (!(style & WS_CLIPCHILDREN)) SetWindowLongPtrW(host, GWL_STYLE, style | WS_CLIPCHILDREN);

    double scale_x = 1.0, scale_y = 1.0;
    RECT client;
    if (GetClientRect(host, &client)) {
        scale_x = brix_axis_scale(frame_width, client.right - client.left);
        scale_y = brix_axis_scale(frame_height, client.bottom - client.top);
    }
    brix_rect32 r{};
    if (!brix_place_area(area_x, area_y, area_width, area_height, scale_x, scale_y, &r)) {
        hide(gpu);  // nothing to show, or a place no window can have
        return 1;
    }

    bool reparent = gpu->parent != host || GetParent(gpu->overlay) != host;
    if (reparent) {
        SetParent(gpu->overlay, host);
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
                 SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOCOPYBITS);
    gpu->x = r.x;
    gpu->y = r.y;
    gpu->cx = r.w;
    gpu->cy = r.h;
    gpu->placed = 1;
    gpu->redraw_pending.store(1);
    SetEvent(gpu->wake_event);
    return 1;
}
