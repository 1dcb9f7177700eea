// The overlay window (X11): a child of the host without border, painted
// background or input.  It is made on the render thread's connection, in the
// visual of the EGL config the render thread chose, so that the window and
// its GL surface belong to the one connection that draws into them.
#include <cstdlib>

#include "overlay/x11/x11_overlay.h"

namespace {

// The depth of `visual` on the screen whose root is `root`, or 0.
uint8_t depth_of(xcb_connection_t *conn, xcb_window_t root, xcb_visualid_t visual) {
    xcb_screen_iterator_t s = g_x11.xcb_setup_roots_iterator(g_x11.xcb_get_setup(conn));
    for (; s.rem; g_x11.xcb_screen_next(&s)) {
        if (s.data->root != root) continue;
        xcb_depth_iterator_t d = g_x11.xcb_screen_allowed_depths_iterator(s.data);
        for (; d.rem; g_x11.xcb_depth_next(&d)) {
            xcb_visualtype_iterator_t v = g_x11.xcb_depth_visuals_iterator(d.data);
            for (; v.rem; g_x11.xcb_visualtype_next(&v))
                if (v.data->visual_id == visual) return d.data->depth;
        }
    }
    return 0;
}

}  // namespace

xcb_window_t brix_x11_make_overlay_window(brix_x11_gpu *gpu, xcb_connection_t *conn,
                                          xcb_visualid_t visual) {
    // Without the shape extension the window would take the clicks meant for
    // Emacs; no overlay then.
    const xcb_query_extension_reply_t *shape = g_x11.xcb_get_extension_data(conn, g_x11.xcb_shape_id);
    if (!shape || !shape->present) return XCB_WINDOW_NONE;

    xcb_get_window_attributes_reply_t *attr = g_x11.xcb_get_window_attributes_reply(
        conn, g_x11.xcb_get_window_attributes(conn, gpu->parent), nullptr);
    xcb_get_geometry_reply_t *geo =
        g_x11.xcb_get_geometry_reply(conn, g_x11.xcb_get_geometry(conn, gpu->parent), nullptr);
    if (!attr || !geo) {
        std::free(attr);
        std::free(geo);
        return XCB_WINDOW_NONE;
    }
    xcb_visualid_t parent_visual = attr->visual;
    xcb_window_t root = geo->root;
    std::free(attr);
    std::free(geo);

    uint8_t depth = XCB_COPY_FROM_PARENT;
    xcb_colormap_t colormap = XCB_COPY_FROM_PARENT;
    if (visual == 0 || visual == parent_visual) {
        visual = XCB_COPY_FROM_PARENT;
    } else {
        // Another visual needs a colormap of its own (else BadMatch).
        depth = depth_of(conn, root, visual);
        if (depth == 0) return XCB_WINDOW_NONE;
        colormap = g_x11.xcb_generate_id(conn);
        g_x11.xcb_create_colormap(conn, XCB_COLORMAP_ALLOC_NONE, colormap, root, visual);
        gpu->colormap = colormap;
    }

    xcb_window_t w = g_x11.xcb_generate_id(conn);
    // Value order follows the mask bits.  No background: nothing is painted
    // before GL draws.  Structure events tell of the window's destruction
    // (its host went), exposures ask for a redraw.  No input is selected.
    const uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK |
                          XCB_CW_COLORMAP;
    const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 0,
                               XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE,
                               colormap};
    xcb_generic_error_t *err = g_x11.xcb_request_check(
        conn, g_x11.xcb_create_window_checked(conn, depth, w, gpu->parent, 0, 0, 1, 1, 0,
                                              XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values));
    if (err) {
        std::free(err);
        return XCB_WINDOW_NONE;
    }
    g_x11.xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                              brix_x11_overlay_class_bytes, brix_x11_overlay_class);
    // An empty input shape: every click goes to the window beneath, Emacs.
    err = g_x11.xcb_request_check(
        conn, g_x11.xcb_shape_rectangles_checked(conn, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                                 XCB_CLIP_ORDERING_UNSORTED, w, 0, 0, 0, nullptr));
    if (err) {
        std::free(err);
        g_x11.xcb_destroy_window(conn, w);
        g_x11.xcb_flush(conn);
        return XCB_WINDOW_NONE;
    }
    g_x11.xcb_flush(conn);
    return w;
}
