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
#include "standin_client.h"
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

inline int command(mpv_handle *h, std::initializer_list<const char *> words) {
    std::vector<const char *> args(words);
    args.push_back(nullptr);
    return g_mpv.mpv_command(h, args.data());
}

