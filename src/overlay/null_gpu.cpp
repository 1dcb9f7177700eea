// The overlay on systems without an overlay backend yet: no window can host
// an overlay, so none is ever made.
#include "brix_video_mpv.h"
#include "overlay/overlay_lifecycle.h"

int brix_mpv_gpu_platform_available(void) { return 0; }

brix_mpv_gpu *brix_mpv_gpu_create(mpv_handle *, const brix_mpv_api *) { return nullptr; }

int brix_mpv_gpu_configure(brix_mpv_gpu *, void *, const char *, double, double, double, double, bool,
                           double, double, double, double, bool) {
    return 0;
}

void brix_mpv_gpu_request_redraw(brix_mpv_gpu *) {}

int64_t brix_mpv_gpu_frame_count(brix_mpv_gpu *) { return 0; }

bool brix_mpv_gpu_grab_rgba(brix_mpv_gpu *, int32_t, int32_t, uint8_t *) { return false; }

void brix_mpv_gpu_destroy(brix_mpv_gpu *) {}

brix_mpv_gpu *brix_overlay_create(mpv_handle *, const brix_mpv_api *, bool *mpv_in_use) {
    if (mpv_in_use) *mpv_in_use = false;
    return nullptr;
}

bool brix_overlay_destroy(brix_mpv_gpu *) { return true; }
