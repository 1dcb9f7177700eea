// What the overlay test programs share: the stand-in libmpv loaded into the
// module's own table (the module's code is linked into these programs, so
// g_mpv is the loader's own), and the stand-in helpers of standin_client.h.
#pragma once

#include "overlay/win32/win32_overlay.h"
#include "player/mpv_loader.h"
#include "standin_client.h"
#include "wintest.h"

inline bool load_standin() {
    if (g_mpv.loaded) return true;
    return brix_mpv_try_load_one(wintest_narrow(wintest_env_path("BRIX_TEST_STANDIN")).c_str());
}
