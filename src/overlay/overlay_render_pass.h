// The one libmpv render call of an overlay's pass, shared by every backend:
// draw the frame into the window's default framebuffer, or let libmpv skip
// it, as the pass rules chose.
#pragma once

#include <cstdint>

#include "brix_video_mpv.h"
#include "overlay/overlay_render_rules.h"

// Draws (rows flipped, as GL's window framebuffer wants them) at width x
// height, or skips the frame, as `action` says; never waits for the frame's
// target time.  `action` is draw or skip.  Returns libmpv's answer.  Render
// thread only, with the overlay's GL context current.
int brix_overlay_render_pass(const brix_mpv_api *api, mpv_render_context *render,
                             brix_pass action, int32_t width, int32_t height);

// Draws the current frame unflipped (top row first once read back) into the
// framebuffer object `framebuffer`, RGBA8 at width x height, for a grab;
// never waits for the frame's target time.  Returns libmpv's answer.
// Render thread only, with the overlay's GL context current.
int brix_overlay_render_grab(const brix_mpv_api *api, mpv_render_context *render,
                             unsigned framebuffer, int32_t width, int32_t height);
