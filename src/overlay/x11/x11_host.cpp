// Finding the window that hosts an overlay (X11): the top-level windows of
// this process (_NET_WM_PID), filtered and described with their X meanings
// and offered to the shared pick, so every backend chooses alike.
//
//   visible    the window is viewable
//   minimised  WM_STATE says IconicState (its geometry is kept meanwhile)
//   owned      it has WM_TRANSIENT_FOR
//   active     it is the root's _NET_ACTIVE_WINDOW
//   title      _NET_WM_NAME, else WM_NAME, compared byte for byte (UTF-8)
//
// Top-level means a child of a root window, or, under a reparenting window
// manager, a window listed in the root's _NET_CLIENT_LIST.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "overlay/x11/x11_overlay.h"

namespace {

constexpr uint32_t brix_icconm_iconic = 3;  // WM_STATE's IconicState
constexpr uint32_t brix_max_title = 4096;
constexpr int brix_max_ancestors = 64;

uint32_t cardinal(xcb_connection_t *conn, xcb_window_t w, xcb_atom_t name, xcb_atom_t type,
                  bool *found) {
    uint32_t n = 0;
    auto *v = static_cast<uint32_t *>(brix_x11_property(conn, w, name, type, 1, &n));
    uint32_t out = v && n == 1 ? v[0] : 0;
    *found = v && n == 1;
    std::free(v);
    return out;
}

bool pid_is_ours(xcb_connection_t *conn, const brix_x11_atoms &a, xcb_window_t w) {
    bool found = false;
    uint32_t pid = cardinal(conn, w, a.net_wm_pid, XCB_ATOM_CARDINAL, &found);
    return found && pid == static_cast<uint32_t>(getpid());
}

// The window or one of its ancestors carries this process's _NET_WM_PID:
// Emacs's window-id names the frame's inner window, whose top-level parent
// carries the pid.  False for a window that does not exist.
bool belongs_to_us(xcb_connection_t *conn, const brix_x11_atoms &a, xcb_window_t w) {
    for (int depth = 0; depth < brix_max_ancestors && w != XCB_WINDOW_NONE; depth++) {
        if (pid_is_ours(conn, a, w)) return true;
        xcb_query_tree_reply_t *t =
            g_x11.xcb_query_tree_reply(conn, g_x11.xcb_query_tree(conn, w), nullptr);
        if (!t) return false;
        xcb_window_t parent = t->parent == t->root ? xcb_window_t{XCB_WINDOW_NONE} : t->parent;
        std::free(t);
        w = parent;
    }
    return false;
}

// The window's title, malloc'd, or null.
char *title_of(xcb_connection_t *conn, const brix_x11_atoms &a, xcb_window_t w) {
    uint32_t n = 0;
    void *t = brix_x11_property(conn, w, a.net_wm_name, a.utf8_string, brix_max_title, &n);
    if (!t) t = brix_x11_property(conn, w, a.wm_name, XCB_GET_PROPERTY_TYPE_ANY, brix_max_title, &n);
    return static_cast<char *>(t);
}

// A list of windows that grows with malloc; a failed growth drops the
// window (the search then sees fewer candidates, never crashes).
struct window_list {
    xcb_window_t *items = nullptr;
    uint32_t count = 0, capacity = 0;
    window_list() = default;
    window_list(const window_list &) = delete;
    window_list &operator=(const window_list &) = delete;
    ~window_list() { std::free(items); }
    void add(xcb_window_t w) {
        if (count == capacity) {
            uint32_t grown = capacity ? capacity * 2 : 64;
            void *p = std::realloc(items, grown * sizeof(xcb_window_t));
            if (!p) return;
            items = static_cast<xcb_window_t *>(p);
            capacity = grown;
        }
        items[count++] = w;
    }
    void add_unique(xcb_window_t w) {
        for (uint32_t i = 0; i < count; i++)
            if (items[i] == w) return;
        add(w);
    }
};

// Top-level windows of every screen, in stacking order (bottom first), then
// the window manager's clients.
void top_levels(xcb_connection_t *conn, const brix_x11_atoms &a, window_list &out,
                window_list &actives) {
    xcb_screen_iterator_t it = g_x11.xcb_setup_roots_iterator(g_x11.xcb_get_setup(conn));
    for (; it.rem; g_x11.xcb_screen_next(&it)) {
        xcb_window_t root = it.data->root;
        xcb_query_tree_reply_t *t =
            g_x11.xcb_query_tree_reply(conn, g_x11.xcb_query_tree(conn, root), nullptr);
        if (t) {
            xcb_window_t *kids = g_x11.xcb_query_tree_children(t);
            int n = g_x11.xcb_query_tree_children_length(t);
            for (int i = 0; i < n; i++) out.add_unique(kids[i]);
            std::free(t);
        }
        uint32_t count = 0;
        auto *clients = static_cast<uint32_t *>(
            brix_x11_property(conn, root, a.net_client_list, XCB_ATOM_WINDOW, 65536, &count));
        for (uint32_t i = 0; clients && i < count; i++) out.add_unique(clients[i]);
        std::free(clients);
        bool found = false;
        uint32_t active = cardinal(conn, root, a.net_active_window, XCB_ATOM_WINDOW, &found);
        if (found && active) actives.add(active);
    }
}


}  // namespace

// The search itself, on any connection; the record's or a passing one.
void brix_x11_search(xcb_connection_t *conn, const brix_x11_atoms &a, const char *title,
                     const brix_host_hints &hints, brix_host_pick *pick) {
    window_list windows, actives;
    top_levels(conn, a, windows, actives);

    // One round trip for all the pids: requests first, then the replies.
    auto *cookies = static_cast<xcb_get_property_cookie_t *>(
        std::malloc((windows.count + 1) * sizeof(xcb_get_property_cookie_t)));
    if (!cookies) return;
    for (uint32_t i = 0; i < windows.count; i++)
        cookies[i] = g_x11.xcb_get_property(conn, 0, windows.items[i], a.net_wm_pid,
                                            XCB_ATOM_CARDINAL, 0, 1);
    uint32_t me = static_cast<uint32_t>(getpid());
    window_list mine;
    for (uint32_t i = 0; i < windows.count; i++) {
        xcb_get_property_reply_t *r = g_x11.xcb_get_property_reply(conn, cookies[i], nullptr);
        if (r && r->format == 32 && g_x11.xcb_get_property_value_length(r) == 4 &&
            *static_cast<uint32_t *>(g_x11.xcb_get_property_value(r)) == me)
            mine.add(windows.items[i]);
        std::free(r);
    }
    std::free(cookies);

    for (uint32_t k = 0; k < mine.count; k++) {
        xcb_window_t w = mine.items[k];
        xcb_get_window_attributes_reply_t *attr = g_x11.xcb_get_window_attributes_reply(
            conn, g_x11.xcb_get_window_attributes(conn, w), nullptr);
        if (!attr) continue;
        bool viewable = attr->map_state == XCB_MAP_STATE_VIEWABLE;
        bool input_only = attr->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
        std::free(attr);
        if (input_only) continue;
        if (!viewable) {
            uint32_t n = 0;
            auto *state = static_cast<uint32_t *>(
                brix_x11_property(conn, w, a.wm_state, a.wm_state, 2, &n));
            bool iconic = state && n >= 1 && state[0] == brix_icconm_iconic;
            std::free(state);
            if (!iconic) continue;
        }
        if (brix_x11_is_overlay_window(conn, a, w)) continue;
        xcb_get_geometry_reply_t *g =
            g_x11.xcb_get_geometry_reply(conn, g_x11.xcb_get_geometry(conn, w), nullptr);
        if (!g) continue;
        brix_host_window hw{};
        hw.client_width = g->width;
        hw.client_height = g->height;
        xcb_window_t root = g->root;
        std::free(g);
        xcb_translate_coordinates_reply_t *t = g_x11.xcb_translate_coordinates_reply(
            conn, g_x11.xcb_translate_coordinates(conn, w, root, 0, 0), nullptr);
        if (t) {
            hw.outer_x = t->dst_x;
            hw.outer_y = t->dst_y;
            std::free(t);
        }
        uint32_t n = 0;
        void *owner = brix_x11_property(conn, w, a.wm_transient_for, XCB_ATOM_WINDOW, 1, &n);
        hw.child_or_owned = owner && n == 1;
        std::free(owner);
        for (uint32_t i = 0; i < actives.count; i++)
            if (actives.items[i] == w) hw.active = hw.foreground = true;
        if (title && title[0] && brix_host_hints_have_size(hints) &&
            brix_host_size_qualifies(hw.client_width, hw.client_height)) {
            char *text = title_of(conn, a, w);
            hw.title_matches = text && std::strcmp(text, title) == 0;
            std::free(text);
        }
        brix_host_offer(pick, hints, hw, brix_x11_handle_of(w));
    }
}

xcb_window_t brix_x11_find_window(brix_x11_gpu *gpu, xcb_window_t hint, const char *title,
                                  const brix_host_hints &hints) {
    xcb_connection_t *conn = gpu->conn;
    // The caller's own window is taken as it is, hidden or tiny.
    if (hint != XCB_WINDOW_NONE && belongs_to_us(conn, gpu->atoms, hint) &&
        !brix_x11_is_overlay_window(conn, gpu->atoms, hint))
        return hint;
    brix_host_pick pick;
    brix_host_pick_init(&pick);
    brix_x11_search(conn, gpu->atoms, title, hints, &pick);
    return brix_x11_window_of(pick.best);
}

void *brix_x11_find_host(brix_mpv_gpu *gpu, void *hint, const char *title,
                         const brix_host_hints &hints) {
    xcb_window_t w = brix_x11_find_window(brix_x11_of(gpu), brix_x11_window_of(hint), title, hints);
    return brix_x11_handle_of(w);
}

namespace {

// Whether EGL's XCB platform can be initialised on this server: asked once
// per process, on the first connection that has a window to host an overlay.
int g_egl_probe = 0;  // 0 not asked, 1 works, -1 does not (creating thread only)

bool egl_works(xcb_connection_t *conn, int screen) {
    if (g_egl_probe == 0) {
        const EGLint attrs[] = {EGL_PLATFORM_XCB_SCREEN_EXT, screen, EGL_NONE};
        EGLDisplay d = g_x11.eglGetPlatformDisplayEXT(EGL_PLATFORM_XCB_EXT, conn, attrs);
        EGLint major = 0, minor = 0, count = 0;
        bool ok = d != EGL_NO_DISPLAY && g_x11.eglInitialize(d, &major, &minor);
        if (ok) {
            brix_x11_pin_gl_driver();
            const EGLint want[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE,
                                   EGL_OPENGL_BIT, EGL_NONE};
            EGLConfig config;
            ok = g_x11.eglChooseConfig(d, want, &config, 1, &count) && count > 0;
            g_x11.eglTerminate(d);
        }
        g_egl_probe = ok ? 1 : -1;
    }
    return g_egl_probe == 1;
}

}  // namespace

bool brix_x11_available() {
    if (!brix_x11_have_display() || !brix_x11_load() || !g_x11.egl_xcb) return false;
    int screen = 0;
    xcb_connection_t *conn = brix_x11_connect(&screen);
    if (!conn) return false;
    brix_x11_atoms atoms{};
    bool found = false;
    if (brix_x11_intern_atoms(conn, &atoms)) {
        brix_host_pick pick;
        brix_host_pick_init(&pick);
        brix_x11_search(conn, atoms, nullptr, brix_host_hints{}, &pick);
        found = pick.found_any && egl_works(conn, screen);
    }
    g_x11.xcb_disconnect(conn);
    return found;
}
