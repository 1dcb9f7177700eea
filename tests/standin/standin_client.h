// What the tests that steer stand-in handles through the module's own libmpv
// table (g_mpv) share, on Linux and on Windows: handles made with options,
// numbers read and commands given, the stand-in's record of the last render
// call, and a round trip through an overlay's render thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "brix_video_mpv.h"
#include "player/mpv_loader.h"

// An initialised handle with these options set first, or null.
inline mpv_handle *make_mpv(
    std::initializer_list<std::pair<const char *, const char *>> options = {}) {
    mpv_handle *h = g_mpv.mpv_create();
    if (!h) return nullptr;
    for (auto &o : options) g_mpv.mpv_set_option_string(h, o.first, o.second);
    if (g_mpv.mpv_initialize(h) < 0) {
        g_mpv.mpv_terminate_destroy(h);
        return nullptr;
    }
    return h;
}

// A number property, -999 when it cannot be read as one.
inline int64_t prop_i64(mpv_handle *h, const char *name) {
    int64_t v = -999;
    g_mpv.mpv_get_property(h, name, MPV_FORMAT_INT64, &v);
    return v;
}

// Runs a command given as words; libmpv's answer.
inline int mpv_cmd(mpv_handle *h, std::initializer_list<const char *> words) {
    std::vector<const char *> args(words);
    args.push_back(nullptr);
    return g_mpv.mpv_command(h, args.data());
}

// Calls `use` with the value of `key` in the stand-in's record of the last
// render call, when the record has one.
template <class F>
void with_last_render(mpv_handle *h, const char *key, F use) {
    mpv_node n{};
    if (g_mpv.mpv_get_property(h, "standin-last-render", MPV_FORMAT_NODE, &n) < 0) return;
    if (n.format == MPV_FORMAT_NODE_MAP)
        for (int i = 0; i < n.u.list->num; i++)
            if (!std::strcmp(n.u.list->keys[i], key)) use(n.u.list->values[i]);
    g_mpv.mpv_free_node_contents(&n);
}

// A number from that record, -999 when it has none.
inline int64_t last_render(mpv_handle *h, const char *key) {
    int64_t v = -999;
    with_last_render(h, key, [&](const mpv_node &n) {
        if (n.format == MPV_FORMAT_INT64) v = n.u.int64;
    });
    return v;
}

// A text from that record ("format"), empty when it has none.
inline std::string last_render_text(mpv_handle *h, const char *key) {
    std::string v;
    with_last_render(h, key, [&](const mpv_node &n) {
        if (n.format == MPV_FORMAT_STRING) v = n.u.string;
    });
    return v;
}

// Every render pass that began before this call has ended when it returns:
// two grabs in a row, each answered only after the passes before it.
inline bool settle(brix_mpv_gpu *gpu) {
    uint8_t px[16];
    return brix_mpv_gpu_grab_rgba(gpu, 2, 2, px) && brix_mpv_gpu_grab_rgba(gpu, 2, 2, px);
}
