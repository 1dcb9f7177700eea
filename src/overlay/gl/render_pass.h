// libmpv's side of an overlay's render thread, shared by every backend: its
// render context made and freed, the one render call of a pass (draw the
// frame into the window's default framebuffer, or let libmpv skip it, as
// the pass rules chose), and the render call of a grab.
#pragma once

#include <cstdint>

#include "brix_video_mpv.h"
#include "overlay/rules/render_rules.h"

// A render context for `mpv` that draws through OpenGL, its entry points
// found with `get_proc_address`, or with libmpv's software renderer when
// that is null; `on_update(ctx)` is its update callback.  Null on failure.
// Render thread only, with the overlay's GL context current for OpenGL.
mpv_render_context *brix_overlay_render_create(const brix_mpv_api *api, mpv_handle *mpv,
                                               void *(*get_proc_address)(void *, const char *),
                                               void (*on_update)(void *), void *ctx);

// Clears the update callback and frees the context; null does nothing.
// Render thread only, with the overlay's GL context current for OpenGL.
void brix_overlay_render_free(const brix_mpv_api *api, mpv_render_context *render);

// Draws (rows flipped, as GL's window framebuffer wants them) at width x
// height, or skips the frame, as `action` says; never waits for the frame's
// target time.  `action` is draw or skip.  Returns libmpv's answer.  Render
// thread only, with the overlay's GL context current.
int brix_overlay_render_pass(const brix_mpv_api *api, mpv_render_context *render,
                             brix_pass action, int32_t width, int32_t height);

// GL_RGBA8: the internal format of a grab's texture, as libmpv is told it.
inline constexpr int brix_gl_rgba8 = 0x8058;

// Draws the current frame unflipped (top row first once read back) into the
// framebuffer object `framebuffer`, RGBA8 at width x height, for a grab;
// never waits for the frame's target time.  Returns libmpv's answer.
// Render thread only, with the overlay's GL context current.
int brix_overlay_render_grab(const brix_mpv_api *api, mpv_render_context *render,
                             unsigned framebuffer, int32_t width, int32_t height);
