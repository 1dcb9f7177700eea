// What the overlay test programs share: the stand-in libmpv, mpv handles
// made and steered through it, and a round trip through the render thread.
// The module's code is linked into these programs, so g_mpv is the loader's
// own table.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "overlay/win32_overlay.h"
#include "player/mpv_loader.h"
#include "wintest.h"

inline bool load_standin() {
    if (g_mpv.loaded) return true;
    return brix_mpv_try_load_one(wintest_narrow(wintest_env_path("BRIX_TEST_STANDIN")).c_str());
}

inline int64_t prop(mpv_handle *h, const char *name) {
    int64_t v = -999;
    g_mpv.mpv_get_property(h, name, MPV_FORMAT_INT64, &v);
    return v;
}

// A number from the stand-in's record of the last render call.
inline int64_t last_render(mpv_handle *h, const char *key) {
    mpv_node n{};
    if (g_mpv.mpv_get_property(h, "standin-last-render", MPV_FORMAT_NODE, &n) < 0) return -999;
    int64_t v = -999;
    if (n.format == MPV_FORMAT_NODE_MAP)
        for (int i = 0; i < n.u.list->num; i++)
            if (!std::strcmp(n.u.list->keys[i], key) &&
                n.u.list->values[i].format == MPV_FORMAT_INT64)
                v = n.u.list->values[i].u.int64;
    g_mpv.mpv_free_node_contents(&n);
    return v;
}

inline int command(mpv_handle *h, std::initializer_list<const char *> words) {
    std::vector<const char *> args(words);
    args.push_back(nullptr);
    return g_mpv.mpv_command(h, args.data());
}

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

// Every render pass that began before this call has ended when it returns:
// two grabs in a row, each answered only after the passes before it.
inline bool settle(brix_mpv_gpu *gpu) {
    uint8_t px[16];
    return brix_mpv_gpu_grab_rgba(gpu, 2, 2, px) && brix_mpv_gpu_grab_rgba(gpu, 2, 2, px);
}
