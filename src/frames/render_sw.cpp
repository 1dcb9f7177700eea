// Drawing the current frame of a software player into its pixel buffer, and
// Lisp's poll for a new frame.
#include "frames/render_sw.h"

#include "module/functions.h"
#include "module/lisp_convert.h"
#include "platform/platform.h"
#include "player/mpv_loader.h"
#include "player/player.h"

void *(*brix_pixels_alloc)(std::size_t size, std::size_t align) = brix_aligned_alloc;

bool brix_mpv_grow_pixels(brix_mpv_player *p, std::size_t needed) {
    if (p->pixels_cap >= needed) return true;
    auto *block = static_cast<uint8_t *>(brix_pixels_alloc(needed, 64));
    if (!block) return false;
    if (p->pixels) brix_aligned_free(p->pixels);
    p->pixels = block;
    p->pixels_cap = needed;
    return true;
}

bool brix_mpv_render_sw(brix_mpv_player *p, int32_t width, int32_t height, std::size_t *stride) {
    std::size_t row = brix_sw_stride(width);
    std::size_t needed = static_cast<std::size_t>(static_cast<int64_t>(height)) * row;
    if (!brix_mpv_grow_pixels(p, needed)) return false;

    int size[2] = {width, height};
    char format[] = "rgb0";
    std::size_t sw_stride = row;
    int block_for_target = 0;  // draw now, not at the frame's display time
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, size},
        {MPV_RENDER_PARAM_SW_FORMAT, format},
        {MPV_RENDER_PARAM_SW_STRIDE, &sw_stride},
        {MPV_RENDER_PARAM_SW_POINTER, p->pixels},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block_for_target},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (g_mpv.mpv_render_context_render(p->render, params) < 0) return false;
    g_mpv.mpv_render_context_report_swap(p->render);
    *stride = row;
    return true;
}

BRIX_LISP_FN(f_frame_ready_p) {
    (void)nargs;
    (void)data;
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    // While the frame worker runs it is the only caller on the render
    // context; an update from here could overlap its render.  The worker
    // consumes new frames itself, so there is nothing for Lisp to poll.
    if (!brix_mpv_live(p) || !p->render || p->async_on.load()) return brix_nil(env);
    if (!p->frame_pending.exchange(0)) return brix_nil(env);
    uint64_t flags = g_mpv.mpv_render_context_update(p->render);
    return brix_bool(env, (flags & MPV_RENDER_UPDATE_FRAME) != 0);
}
