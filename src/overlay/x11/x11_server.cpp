// Talking to the X server over XCB: connecting, draining what waits on a
// connection, atoms and properties.  Every call here is on a connection that
// only the calling thread uses.
#include <cstdlib>
#include <cstring>

#include "overlay/x11/x11_overlay.h"

bool brix_x11_have_display() {
    const char *display = std::getenv("DISPLAY");
    return display && display[0];
}

xcb_connection_t *brix_x11_connect(int *screen) {
    *screen = 0;
    // Returns null without touching the table when the libraries are not loaded or DISPLAY is
    // unset or empty; the variable is then read again to hand to xcb_connect.
    if (!g_x11.loaded || !brix_x11_have_display()) return nullptr;
    const char *display = std::getenv("DISPLAY");
    xcb_connection_t *conn = g_x11.xcb_connect(display, screen);
    // xcb_connect never returns null: a failed connection is an error object
    // that must still be released.
    if (conn && g_x11.xcb_connection_has_error(conn)) {
        g_x11.xcb_disconnect(conn);
        return nullptr;
    }
    return conn;
}

void brix_x11_drain(xcb_connection_t *conn, void (*on_event)(void *ctx, xcb_generic_event_t *ev),
                    void *ctx) {
    if (!conn) return;
    // xcb_poll_for_event does not block, so the loop ends as soon as nothing more is queued; each
    // event is freed right after the callback, which must not keep the pointer.
    while (xcb_generic_event_t *ev = g_x11.xcb_poll_for_event(conn)) {
        if (on_event) on_event(ctx, ev);
        std::free(ev);
    }
}

bool brix_x11_intern_atoms(xcb_connection_t *conn, brix_x11_atoms *atoms) {
    static const char *const names[] = {"_NET_WM_PID", "_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW",
                                        "_NET_WM_NAME", "UTF8_STRING", "WM_STATE"};
    constexpr int n = sizeof names / sizeof names[0];
    xcb_intern_atom_cookie_t cookies[n];
    // Every request is sent before any reply is awaited, so all six atoms cost one round trip
    // rather than six.
    for (int i = 0; i < n; i++)
        cookies[i] = g_x11.xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(names[i])),
                                           names[i]);
    xcb_atom_t got[n];
    bool ok = true;
    for (int i = 0; i < n; i++) {
        xcb_intern_atom_reply_t *r = g_x11.xcb_intern_atom_reply(conn, cookies[i], nullptr);
        got[i] = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        // With only_if_exists 0 the server creates missing atoms, so NONE here means the request
        // or the connection failed; one failure leaves *atoms untouched.
        if (!r || r->atom == XCB_ATOM_NONE) ok = false;
        std::free(r);
    }
    if (!ok) return false;
    atoms->net_wm_pid = got[0];
    atoms->net_client_list = got[1];
    atoms->net_active_window = got[2];
    atoms->net_wm_name = got[3];
    atoms->utf8_string = got[4];
    atoms->wm_state = got[5];
    // These are predefined atoms with fixed ids, so no request is needed for them.
    atoms->wm_class = XCB_ATOM_WM_CLASS;
    atoms->wm_name = XCB_ATOM_WM_NAME;
    atoms->wm_transient_for = XCB_ATOM_WM_TRANSIENT_FOR;
    return true;
}

void *brix_x11_property(xcb_connection_t *conn, xcb_window_t window, xcb_atom_t name,
                        xcb_atom_t type, uint32_t max_items, uint32_t *count) {
    *count = 0;
    // The length is in 32-bit units, whatever the format.
    xcb_get_property_cookie_t c =
        g_x11.xcb_get_property(conn, 0, window, name, type, 0, (max_items + 3) / 4 + max_items);
    xcb_get_property_reply_t *r = g_x11.xcb_get_property_reply(conn, c, nullptr);
    if (!r) return nullptr;  // an error (the window is gone) or a broken connection
    void *out = nullptr;
    int bytes = g_x11.xcb_get_property_value_length(r);
    if (r->type != XCB_ATOM_NONE && bytes > 0 && (r->format == 8 || r->format == 16 || r->format == 32)) {
        // Bytes become items by the format's width, e.g. 12 bytes of format 32 are 3 items, then
        // capped at max_items.
        uint32_t items = static_cast<uint32_t>(bytes) / (r->format / 8u);
        if (items > max_items) items = max_items;
        std::size_t size = static_cast<std::size_t>(items) * (r->format / 8u);
        out = std::malloc(size + 1);  // one more byte: texts come back terminated
        if (out) {
            std::memcpy(out, g_x11.xcb_get_property_value(r), size);
            static_cast<char *>(out)[size] = 0;
            *count = items;
        }
    }
    std::free(r);
    return out;
}

bool brix_x11_is_overlay_window(xcb_connection_t *conn, const brix_x11_atoms &atoms,
                                xcb_window_t window) {
    uint32_t n = 0;
    auto *cls = static_cast<char *>(
        brix_x11_property(conn, window, atoms.wm_class, XCB_ATOM_STRING, 128, &n));
    // The class constant's size counts its embedded and final terminators, so only a property with
    // exactly both names and both NULs matches; 128 bytes bound the read.
    bool ours = cls && n == brix_x11_overlay_class_bytes &&
                std::memcmp(cls, brix_x11_overlay_class, n) == 0;
    std::free(cls);
    return ours;
}

void brix_x11_sync(xcb_connection_t *conn) {
    g_x11.xcb_flush(conn);
    // GetInputFocus serves as a cheap request whose reply proves the server has handled everything
    // before it; the reply itself is unused and freed.
    std::free(g_x11.xcb_get_input_focus_reply(conn, g_x11.xcb_get_input_focus(conn), nullptr));
}
