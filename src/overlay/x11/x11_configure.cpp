// Configure's window steps on X11 (the sequence is the front end's,
// overlay_configure.cpp): the host's size, re-parenting, moving, sizing,
// mapping and unmapping.  Runs on the creating thread, over its own
// connection; requests that may meet a window destroyed meanwhile are either
// checked (their error comes back here) or leave their error as an event on
// this connection, which every configure drains first.
#include <cstdlib>

#include "overlay/x11/x11_overlay.h"

namespace {

// The overlay's current parent, or XCB_WINDOW_NONE when the window is gone.
xcb_window_t parent_of(brix_x11_gpu *gpu) {
    xcb_query_tree_reply_t *t = g_x11.xcb_query_tree_reply(
        gpu->conn, g_x11.xcb_query_tree(gpu->conn, gpu->overlay), nullptr);
    if (!t) return XCB_WINDOW_NONE;
    xcb_window_t parent = t->parent;
    std::free(t);
    return parent;
}

// The overlay went with its host: the record forgets about showing it.
void forget(brix_x11_gpu *gpu) {
    gpu->mapped = 0;
    brix_overlay_window_gone(gpu);
}

}  // namespace

bool brix_x11_usable(brix_mpv_gpu *base) {
    brix_x11_gpu *gpu = brix_x11_of(base);
    if (!gpu->conn || gpu->overlay == XCB_WINDOW_NONE || gpu->gone.load()) return false;
    brix_x11_drain(gpu->conn, nullptr, nullptr);
    if (!g_x11.xcb_connection_has_error(gpu->conn)) return true;
    forget(gpu);
    return false;
}

void brix_x11_hide(brix_mpv_gpu *base) {
    brix_x11_gpu *gpu = brix_x11_of(base);
    if (!gpu->mapped) return;
    g_x11.xcb_unmap_window(gpu->conn, gpu->overlay);
    brix_x11_sync(gpu->conn);  // hidden when configure returns
    gpu->mapped = 0;
}

bool brix_x11_host_size(brix_mpv_gpu *base, void *host, int32_t *width, int32_t *height) {
    brix_x11_gpu *gpu = brix_x11_of(base);
    xcb_get_geometry_reply_t *g = g_x11.xcb_get_geometry_reply(
        gpu->conn, g_x11.xcb_get_geometry(gpu->conn, brix_x11_window_of(host)), nullptr);
    if (!g) return false;
    *width = g->width;
    *height = g->height;
    std::free(g);
    return true;
}

brix_attach brix_x11_attach(brix_mpv_gpu *base, void *host_handle, const brix_rect32 &r) {
    brix_x11_gpu *gpu = brix_x11_of(base);
    xcb_window_t host = brix_x11_window_of(host_handle);
    xcb_window_t actual = parent_of(gpu);
    if (actual == XCB_WINDOW_NONE) {
        forget(gpu);
        return brix_attach::failed;
    }
    if (gpu->parent == host && actual == host) return brix_attach::same;
    // A mapped window is unmapped by the server while it moves, and mapped
    // again after.
    g_x11.xcb_reparent_window(gpu->conn, gpu->overlay, host, static_cast<int16_t>(r.x),
                              static_cast<int16_t>(r.y));
    gpu->parent = host;
    return brix_attach::moved;
}

bool brix_x11_shown(brix_mpv_gpu *base) { return brix_x11_of(base)->mapped != 0; }

void brix_x11_show_at(brix_mpv_gpu *base, const brix_rect32 &r) {
    brix_x11_gpu *gpu = brix_x11_of(base);
    // The extent limit keeps sizes within X's 16 bits; position_ok kept the
    // position within them.
    const uint32_t values[] = {static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y),
                               static_cast<uint32_t>(r.w), static_cast<uint32_t>(r.h),
                               XCB_STACK_MODE_ABOVE};
    g_x11.xcb_configure_window(gpu->conn, gpu->overlay,
                               XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                   XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT |
                                   XCB_CONFIG_WINDOW_STACK_MODE,
                               values);
    g_x11.xcb_map_window(gpu->conn, gpu->overlay);
    brix_x11_sync(gpu->conn);  // placed and shown when configure returns
    gpu->mapped = 1;
}
