// Drawing the current frame of a software render context into a pixel
// buffer.
#include "frames/render_sw.h"

#include "platform/platform.h"

// Tests swap this pointer to make growth fail; blocks are always freed with brix_aligned_free,
// whichever allocator made them.
void *(*brix_pixels_alloc)(std::size_t size, std::size_t align) = brix_aligned_alloc;

bool brix_mpv_grow_pixels(brix_frame_buffers *b, std::size_t needed) {
    if (b->pixels_cap >= needed) return true;
    // Allocating before freeing means a failed allocation keeps the old buffer and capacity; old
    // contents are not copied.
    auto *block = static_cast<uint8_t *>(brix_pixels_alloc(needed, 64));
    if (!block) return false;
    if (b->pixels) brix_aligned_free(b->pixels);
    b->pixels = block;
    b->pixels_cap = needed;
    return true;
}

bool brix_mpv_render_sw(const brix_mpv_api *api, mpv_render_context *render,
                        brix_frame_buffers *b, int32_t width, int32_t height,
                        std::size_t *stride) {
    std::size_t row = brix_sw_stride(width);
    // Widening height through int64_t keeps the product in 64 bits: width 1920 gives stride 7680,
    // and 1080 rows need 8294400 bytes.
    std::size_t needed = static_cast<std::size_t>(static_cast<int64_t>(height)) * row;
    if (!brix_mpv_grow_pixels(b, needed)) return false;

    int size[2] = {width, height};
    char format[] = "rgb0";
    std::size_t sw_stride = row;
    int block_for_target = 0;  // draw now, not at the frame's display time
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, size},
        {MPV_RENDER_PARAM_SW_FORMAT, format},
        {MPV_RENDER_PARAM_SW_STRIDE, &sw_stride},
        {MPV_RENDER_PARAM_SW_POINTER, b->pixels},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block_for_target},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (api->mpv_render_context_render(render, params) < 0) return false;
    // Swap is reported only after a successful render, and *stride is stored last, so failure
    // leaves it untouched.
    api->mpv_render_context_report_swap(render);
    *stride = row;
    return true;
}
