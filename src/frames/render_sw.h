// Drawing the current frame of a software render context into a pixel
// buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brix_video_mpv.h"
#include "frames/frame_buffers.h"

// Draws the current frame of `render` at width x height (each 1..8192) into
// b->pixels as "rgb0" rows whose stride is width*4 rounded up to 64 bytes,
// growing the buffer when needed (never shrinking it).  Stores the stride
// and returns true; on failure returns false and stores nothing.  Called on
// the Emacs thread, or on a frame ring's worker while it runs (one caller at
// a time per render context and per buffer pair).
bool brix_mpv_render_sw(const brix_mpv_api *api, mpv_render_context *render,
                        brix_frame_buffers *b, int32_t width, int32_t height,
                        std::size_t *stride);

// Grows the pixel buffer to at least `needed` bytes (64-byte aligned,
// exactly `needed` when it grows; never shrinks).  On failure the old buffer
// and its capacity stay, so a later, smaller frame still fits.
bool brix_mpv_grow_pixels(brix_frame_buffers *b, std::size_t needed);

// The stride of a width: width*4 rounded up to a multiple of 64, in 64 bits.
constexpr std::size_t brix_sw_stride(int32_t width) {
    return (static_cast<std::size_t>(static_cast<int64_t>(width)) * 4 + 63) & ~static_cast<std::size_t>(63);
}

// Test seam: the pixel buffer's allocator (defaults to brix_aligned_alloc).
extern void *(*brix_pixels_alloc)(std::size_t size, std::size_t align);
