// Creating and destroying an overlay, with the one fact the exported
// functions cannot return: whether the overlay's render thread may still use
// the mpv handle.
//
// Create and destroy wait only so long for the render thread (a driver or
// libmpv call may hang).  A thread that outlasts those waits still owns
// libmpv's render context of that handle and may still be creating it, so
// the handle must not be destroyed under it: libmpv requires every render
// context to be freed before its core.  Callers that own the handle use these
// functions and, when the handle is still in use, leave it alive (a leak
// rather than a crash).  Every backend implements both; the exported
// brix_mpv_gpu_create and brix_mpv_gpu_destroy are these without the answer.
#pragma once

#include "brix_video_mpv.h"

// As brix_mpv_gpu_create.  On failure *mpv_in_use (may be null) tells
// whether a render thread that did not end in time may still use `mpv`.
brix_mpv_gpu *brix_overlay_create(mpv_handle *mpv, const brix_mpv_api *api, bool *mpv_in_use);

// As brix_mpv_gpu_destroy.  Returns false when the render thread did not end
// in time and may still use the mpv handle; true otherwise (also for null).
bool brix_overlay_destroy(brix_mpv_gpu *gpu);
