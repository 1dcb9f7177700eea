// Placing the overlay window (X11): find the host, convert the caller's area
// into the host's pixels, re-parent, move, size, map or unmap, and tell the
// render thread the new size.  Runs on the creating thread, over its own
// connection; requests that may meet a window destroyed meanwhile are either
// checked (their error comes back here) or leave their error as an event on
// this connection, which every call drains.
#include <cstdlib>

#include "overlay/overlay_placement.h"
#include "overlay/x11_overlay.h"

namespace {

void hide(brix_mpv_gpu *gpu) {
    gpu->visible.store(0);
    if (gpu->mapped) {
        g_x11.xcb_unmap_window(gpu->conn, gpu->overlay);
        brix_x11_sync(gpu->conn);  // hidden when configure returns
        gpu->mapped = 0;
    }
}

// The overlay's current parent, or XCB_WINDOW_NONE when the window is gone.
xcb_window_t parent_of(brix_mpv_gpu *gpu) {
    xcb_query_tree_reply_t *t = g_x11.xcb_query_tree_reply(
        gpu->conn, g_x11.xcb_query_tree(gpu->conn, gpu->overlay), nullptr);
    if (!t) return XCB_WINDOW_NONE;
    xcb_window_t parent = t->parent;
    std::free(t);
    return parent;
}

// The overlay went with its host: the record forgets about showing it.
int forget(brix_mpv_gpu *gpu) {
    gpu->gone.store(1);
    gpu->visible.store(0);
    gpu->mapped = 0;
    brix_x11_wake(gpu);  // the render thread retires its surface
    return 0;
}

}  // namespace

extern "C" BRIX_EXPORT int brix_mpv_gpu_configure(brix_mpv_gpu *gpu, void *hwnd_hint,
                                                  const char *title, double frame_x,
                                                  double frame_y, double frame_width,
                                                  double frame_height, bool frame_child,
                                                  double area_x, double area_y, double area_width,
                                                  double area_height, bool show) {
    if (!gpu || !gpu->conn || gpu->overlay == XCB_WINDOW_NONE || gpu->stopping.load() ||
        gpu->gone.load())
        return 0;
    brix_x11_drain(gpu->conn, nullptr, nullptr);
    if (g_x11.xcb_connection_has_error(gpu->conn)) return forget(gpu);
    if (brix_area_hidden(show, area_width, area_height)) {
        hide(gpu);
        brix_x11_wake(gpu);
        return 1;
    }
    bool was_visible = gpu->visible.load() != 0;

    // The X window id travels in the pointer-sized handle; ids are 29 bits.
    auto hint_id = reinterpret_cast<uintptr_t>(hwnd_hint);
    xcb_window_t hint = hint_id <= 0x1FFFFFFFu ? static_cast<xcb_window_t>(hint_id) : 0;
    xcb_window_t host = brix_x11_find_window(gpu, hint, title, frame_x, frame_y, frame_width,
                                             frame_height, frame_child);
    if (host == XCB_WINDOW_NONE) {
        hide(gpu);
        return 0;
    }

    double scale_x = 1.0, scale_y = 1.0;
    xcb_get_geometry_reply_t *g =
        g_x11.xcb_get_geometry_reply(gpu->conn, g_x11.xcb_get_geometry(gpu->conn, host), nullptr);
    if (g) {
        scale_x = brix_axis_scale(frame_width, g->width);
        scale_y = brix_axis_scale(frame_height, g->height);
        std::free(g);
    }
    brix_rect32 r{};
    // Beyond what GL can draw into (or any window system can take) the
    // overlay stays hidden.
    // X positions are 16-bit: a place beyond them cannot be given either.
    if (!brix_place_area(area_x, area_y, area_width, area_height, scale_x, scale_y, &r) ||
        !brix_place_fits(r, brix_overlay_extent_limit(gpu->extent_limit)) ||
        !brix_place_in_x11_range(r)) {
        hide(gpu);
        return 1;
    }

    xcb_window_t actual = parent_of(gpu);
    if (actual == XCB_WINDOW_NONE) return forget(gpu);
    bool reparent = gpu->parent != host || actual != host;
    if (reparent) {
        // A mapped window is unmapped by the server while it moves, and mapped
        // again after.
        g_x11.xcb_reparent_window(gpu->conn, gpu->overlay, host, static_cast<int16_t>(r.x),
                                  static_cast<int16_t>(r.y));
        gpu->parent = host;
    }
    brix_rect32 last{gpu->x, gpu->y, gpu->cx, gpu->cy};
    if (brix_placement_unchanged(reparent, gpu->placed != 0, last, r, was_visible,
                                 gpu->mapped != 0))
        return 1;

    brix_lock_enter(&gpu->lock);
    gpu->width = r.w;
    gpu->height = r.h;
    brix_lock_leave(&gpu->lock);
    gpu->visible.store(1);
    // The extent limit keeps sizes within X's 16 bits.
    const uint32_t values[] = {static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y),
                               static_cast<uint32_t>(r.w),
                               static_cast<uint32_t>(r.h), XCB_STACK_MODE_ABOVE};
    g_x11.xcb_configure_window(gpu->conn, gpu->overlay,
                               XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                   XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT |
                                   XCB_CONFIG_WINDOW_STACK_MODE,
                               values);
    g_x11.xcb_map_window(gpu->conn, gpu->overlay);
    brix_x11_sync(gpu->conn);  // placed and shown when configure returns
    gpu->mapped = 1;
    gpu->x = r.x;
    gpu->y = r.y;
    gpu->cx = r.w;
    gpu->cy = r.h;
    gpu->placed = 1;
    gpu->redraw_pending.store(1);
    brix_x11_wake(gpu);
    return 1;
}
