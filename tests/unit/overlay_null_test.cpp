// Where no window-system backend exists, the exported overlay functions
// refuse cleanly: nothing can host an overlay, none is made, and calls on a
// null overlay do nothing.
#include <gtest/gtest.h>

#include "brix_video_mpv.h"
#include "overlay/overlay_lifecycle.h"

TEST(OverlayNull, NothingHostsAnOverlayAndNullIsHarmless) {
    EXPECT_EQ(brix_mpv_gpu_platform_available(), 0);
    brix_mpv_api api{};
    api.loaded = 1;
    EXPECT_EQ(brix_mpv_gpu_create(reinterpret_cast<mpv_handle *>(&api), &api), nullptr);
    EXPECT_EQ(brix_mpv_gpu_configure(nullptr, nullptr, "t", 0, 0, 800, 600, 0, 0, 0, 100, 100, 1), 0);
    brix_mpv_gpu_request_redraw(nullptr);
    EXPECT_EQ(brix_mpv_gpu_frame_count(nullptr), 0);
    uint8_t px[4] = {1, 2, 3, 4};
    EXPECT_EQ(brix_mpv_gpu_grab_rgba(nullptr, 1, 1, px), 0);
    EXPECT_EQ(px[0], 1);
    brix_mpv_gpu_destroy(nullptr);
    bool in_use = true;
    EXPECT_EQ(brix_overlay_create(reinterpret_cast<mpv_handle *>(&api), &api, &in_use), nullptr);
    EXPECT_FALSE(in_use);
    EXPECT_TRUE(brix_overlay_destroy(nullptr));
}
