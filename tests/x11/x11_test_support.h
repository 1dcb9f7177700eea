// What the X11 overlay tests share: a test-owned connection and windows
// (made with libxcb linked into the test, never through the module), the
// process's counts of descriptors and threads, mpv handles and waits.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include "overlay/x11/x11_overlay.h"
#include "player/mpv_loader.h"
#include "standin/standin_client.h"
#include "unit/standin_support.h"

// Skips the test when no X server can be reached.
#define REQUIRE_DISPLAY()                                                  \
    do {                                                                   \
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";         \
    } while (0)

struct test_x {
    xcb_connection_t *c = nullptr;
    xcb_screen_t *screen = nullptr;

    test_x() {
        int n = 0;
        c = xcb_connect(nullptr, &n);
        // Under ThreadSanitizer a connect now and then fails at once (error
        // 1, the socket); a second try gets through.
        for (int tries = 0; tries < 3 && xcb_connection_has_error(c); tries++) {
            xcb_disconnect(c);
            c = xcb_connect(nullptr, &n);
        }
        if (int e = xcb_connection_has_error(c)) {
            ADD_FAILURE() << "the test's X connection failed: xcb error " << e;
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < n; i++) xcb_screen_next(&it);
        screen = it.data;
    }
    ~test_x() {
        if (c) xcb_disconnect(c);
    }
    bool ok() const { return screen != nullptr; }

    xcb_atom_t atom(const char *name) {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }

    // A mapped top-level window of this process (it carries our _NET_WM_PID).
    xcb_window_t make_host(int x, int y, int w, int h, const char *title = "brix host",
                           bool with_pid = true) {
        xcb_window_t win = xcb_generate_id(c);
        uint32_t values[] = {screen->white_pixel};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, x, y, w, h, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                          values);
        if (with_pid) {
            uint32_t pid = static_cast<uint32_t>(getpid());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atom("_NET_WM_PID"),
                                XCB_ATOM_CARDINAL, 32, 1, &pid);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::strlen(title), title);
        xcb_map_window(c, win);
        sync();
        return win;
    }

    void destroy(xcb_window_t w) {
        xcb_destroy_window(c, w);
        sync();
    }

    // A round trip: everything asked before has been done by the server.
    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    std::vector<xcb_window_t> children(xcb_window_t w) {
        std::vector<xcb_window_t> out;
        xcb_query_tree_reply_t *t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!t) return out;
        xcb_window_t *k = xcb_query_tree_children(t);
        out.assign(k, k + xcb_query_tree_children_length(t));
        std::free(t);
        return out;
    }

    xcb_window_t parent_of(xcb_window_t w) {
        xcb_query_tree_reply_t *t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        xcb_window_t p = t ? t->parent : 0;
        std::free(t);
        return p;
    }

    struct geometry {
        int x = -1, y = -1, w = -1, h = -1, border = -1;
    };
    geometry geometry_of(xcb_window_t w) {
        geometry out;
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        if (g) out = {g->x, g->y, g->width, g->height, g->border_width};
        std::free(g);
        return out;
    }

    int map_state(xcb_window_t w) {
        xcb_get_window_attributes_reply_t *a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        int s = a ? a->map_state : -1;
        std::free(a);
        return s;
    }

    // A window's top-left width x height pixels as 0xRRGGBB values, row by
    // row, for a window in the screen's root visual (24-bit TrueColor with
    // 32 bits a pixel, red in the high byte: Xvfb's); empty when they cannot
    // be read.
    std::vector<uint32_t> pixels(xcb_window_t w, int width, int height) {
        std::vector<uint32_t> out;
        xcb_get_image_reply_t *r = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, width, height, ~0u), nullptr);
        if (!r) return out;
        std::size_t n = static_cast<std::size_t>(width) * height;
        if (xcb_get_image_data_length(r) == static_cast<int>(n * 4)) {
            out.resize(n);
            std::memcpy(out.data(), xcb_get_image_data(r), n * 4);
            for (uint32_t &v : out) v &= 0xFFFFFFu;
        }
        std::free(r);
        return out;
    }

    // Rectangles of a window's input shape, -1 when it cannot be read.
    int input_rectangles(xcb_window_t w) {
        xcb_shape_get_rectangles_reply_t *r = xcb_shape_get_rectangles_reply(
            c, xcb_shape_get_rectangles(c, w, XCB_SHAPE_SK_INPUT), nullptr);
        int n = r ? xcb_shape_get_rectangles_rectangles_length(r) : -1;
        std::free(r);
        return n;
    }
};

// Entries of a /proc/self directory: descriptors or threads.
inline int count_entries(const char *dir) {
    DIR *d = opendir(dir);
    if (!d) return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n - (std::strcmp(dir, "/proc/self/fd") == 0 ? 1 : 0);  // opendir's own
}

inline void *hint_of(xcb_window_t w) { return reinterpret_cast<void *>(static_cast<uintptr_t>(w)); }

// Lets the server's late exposures arrive and be drawn: settles the render
// thread until the frame count has held still for three rounds of 30 ms.
inline bool quiet(brix_mpv_gpu *gpu) {
    int64_t last = -1;
    int still = 0;
    for (int round = 0; round < 150 && still < 3; round++) {
        usleep(30000);
        if (!settle(gpu)) return false;
        int64_t n = brix_mpv_gpu_frame_count(gpu);
        still = n == last ? still + 1 : 0;
        last = n;
    }
    return still >= 3;
}
