// The Lisp functions of a software player's frames: the current frame on
// demand (drawn at the caller's size, encoded, and returned as a unibyte
// string or written to a file, all on the Emacs thread), the poll for a new
// frame, and the frame ring (start, resize, take).
#include <cstdio>
#include <cstdlib>

#include "frames/encoders.h"
#include "frames/frame_ring.h"
#include "frames/render_sw.h"
#include "frames/whole_file.h"
#include "module/functions.h"
#include "module/lisp_convert.h"
#include "module/lisp_players.h"
#include "platform/platform.h"
#include "player/mpv_loader.h"

namespace {

constexpr int32_t BRIX_FRAME_MAX = 8192;  // TIFF, PPM and the ring's frames, per side
constexpr int32_t BRIX_RAW_MAX = 2048;    // raw RGB and gray, per side

// A software player these functions may draw with.  While the frame worker
// runs it is the only user of the render context and of both buffers (it may
// replace either at any moment), so every function here refuses then.
bool frame_usable(const brix_mpv_player *p) { return brix_mpv_live(p) && p->render && !p->async_on.load(); }

brix_mpv_player *frame_player(emacs_env *env, emacs_value v) {
    brix_mpv_player *p = brix_mpv_get_player(env, v);
    return frame_usable(p) ? p : nullptr;
}

// After the other arguments are read: none of them signalled, and the
// player may still be drawn with (reading can run Lisp that destroys the
// player or starts its worker).
bool still_usable(emacs_env *env, const brix_mpv_player *p) { return !brix_failed(env) && frame_usable(p); }

// Reads WIDTH and HEIGHT (each narrowed to its low 32 bits) and tells
// whether both lie in 1..max.
bool read_size(emacs_env *env, emacs_value wv, emacs_value hv, int32_t max, int32_t *w, int32_t *h) {
    *w = brix_extract_i32(env, wv);
    *h = brix_extract_i32(env, hv);
    return *w >= 1 && *w <= max && *h >= 1 && *h <= max;
}

// Draws and encodes a TIFF into out_buf; the byte count through *size.
bool render_sw(brix_mpv_player *p, int32_t w, int32_t h, std::size_t *stride) {
    return brix_mpv_render_sw(&g_mpv, p->render, &p->buffers, w, h, stride);
}

bool render_tiff(brix_mpv_player *p, int32_t w, int32_t h, std::size_t *size) {
    std::size_t stride = 0;
    return render_sw(p, w, h, &stride) &&
           brix_mpv_pack_rgb24_tiff(&p->buffers, p->buffers.pixels, stride, w, h, size);
}

emacs_value out_string(emacs_env *env, const brix_mpv_player *p, std::size_t size) {
    return env->make_unibyte_string(env, reinterpret_cast<const char *>(p->buffers.out_buf),
                                    static_cast<ptrdiff_t>(size));
}

}  // namespace

BRIX_LISP_FN(f_render_tiff) {
    brix_mpv_player *p = frame_player(env, args[0]);
    int32_t w, h;
    if (!p || !read_size(env, args[1], args[2], BRIX_FRAME_MAX, &w, &h) || !still_usable(env, p))
        return brix_nil(env);
    std::size_t size = 0;
    if (!render_tiff(p, w, h, &size)) return brix_nil(env);
    return out_string(env, p, size);
}

BRIX_LISP_FN(f_render_tiff_file) {
    brix_mpv_player *p = frame_player(env, args[0]);
    if (!p) return brix_nil(env);
    char *path = brix_copy_lisp_path(env, args[1]);
    int32_t w, h;
    bool sized = read_size(env, args[2], args[3], BRIX_FRAME_MAX, &w, &h);
    bool ok = false;
    if (path && sized && still_usable(env, p)) {
        std::size_t size = 0;
        ok = render_tiff(p, w, h, &size) && brix_write_whole_file(path, p->buffers.out_buf, size);
    }
    std::free(path);
    return brix_bool(env, ok);
}

BRIX_LISP_FN(f_render_ppm) {
    brix_mpv_player *p = frame_player(env, args[0]);
    int32_t w, h;
    if (!p || !read_size(env, args[1], args[2], BRIX_FRAME_MAX, &w, &h) || !still_usable(env, p))
        return brix_nil(env);
    std::size_t stride = 0, size = 0;
    if (!render_sw(p, w, h, &stride) || !brix_mpv_pack_ppm(&p->buffers, stride, w, h, &size))
        return brix_nil(env);
    return out_string(env, p, size);
}

BRIX_LISP_FN(f_render_raw) {
    brix_mpv_player *p = frame_player(env, args[0]);
    if (!p) return brix_nil(env);
    int32_t w, h;
    bool sized = read_size(env, args[1], args[2], BRIX_RAW_MAX, &w, &h);
    bool gray = env->eq(env, args[3], env->intern(env, "gray"));
    if (!sized || !still_usable(env, p)) return brix_nil(env);
    std::size_t stride = 0, size = 0;
    if (!render_sw(p, w, h, &stride) ||
        !brix_mpv_pack_raw(&p->buffers, stride, w, h, gray, &size))
        return brix_nil(env);
    return out_string(env, p, size);
}

BRIX_LISP_FN(f_render_canvas) {
    return brix_nil(env);
}

BRIX_LISP_FN(f_frame_ready_p) {
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    // While the frame worker runs it is the only caller on the render
    // context; an update from here could overlap its render.  The worker
    // consumes new frames itself, so there is nothing for Lisp to poll.
    if (!brix_mpv_live(p) || !p->render || p->async_on.load()) return brix_nil(env);
    if (!p->frame_pending.exchange(0)) return brix_nil(env);
    uint64_t flags = g_mpv.mpv_render_context_update(p->render);
    return brix_bool(env, (flags & MPV_RENDER_UPDATE_FRAME) != 0);
}

BRIX_LISP_FN(f_async_start) {
    emacs_value nil = brix_nil(env);
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    // An overlay player has no software render context, so no worker.
    if (!brix_mpv_live(p) || !p->render) return nil;
    // A running worker keeps its prefix, size and rate.
    if (p->async_on.load()) return brix_t(env);

    char *prefix = brix_copy_lisp_path(env, args[1]);
    int32_t width, height;
    bool sized = read_size(env, args[2], args[3], BRIX_FRAME_MAX, &width, &height);
    int32_t fps = nargs > 4 && env->is_not_nil(env, args[4]) ? brix_extract_i32(env, args[4]) : 0;
    // An argument that signalled (a float rate, a bignum size) ends the call
    // here: no worker, no change to the player.  A prefix too long for the
    // ring's file names is refused by brix_frame_ring_start.
    if (brix_failed(env) || !prefix || !sized) {
        std::free(prefix);
        return nil;
    }
    // Reading the arguments may have run Lisp that destroyed the player or
    // started its worker.
    if (!brix_mpv_live(p) || !p->render || p->async_on.load()) {
        std::free(prefix);
        return brix_mpv_live(p) && p->render ? brix_t(env) : nil;
    }
    // Each frame the worker completes is news for the wake-up pipe.
    brix_frame_ring *ring = brix_frame_ring_start(&g_mpv, p->render, prefix, width, height, fps,
                                                  brix_mpv_notify_frame, p);
    std::free(prefix);
    if (!ring) return nil;
    // The render-update callback signals the ring from now on.  Published
    // before the flag is taken (both sequentially consistent, as in the
    // callback): either the callback sees the ring, or this sees its flag,
    // so a frame announced while the ring was made is not lost.
    p->ring = ring;
    p->async_on.store(1);
    if (p->frame_pending.exchange(0)) brix_frame_ring_signal(ring);
    return brix_t(env);
}

BRIX_LISP_FN(f_async_resize) {
    emacs_value nil = brix_nil(env);
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    if (!brix_mpv_live(p) || !p->async_on.load()) return nil;
    int32_t width, height;
    bool sized = read_size(env, args[1], args[2], BRIX_FRAME_MAX, &width, &height);
    if (brix_failed(env) || !sized) return nil;
    if (!brix_mpv_live(p) || !p->async_on.load()) return nil;
    brix_frame_ring_resize(p->ring, width, height);
    return brix_t(env);
}

BRIX_LISP_FN(f_async_take) {
    emacs_value nil = brix_nil(env);
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    if (!brix_mpv_live(p) || !p->async_on.load()) return nil;
    brix_mpv_notify_taken(p);
    char name[BRIX_RING_NAME_CAP];
    brix_ring_taken taken = brix_frame_ring_take(p->ring, name);
    if (!taken.ok) return nil;
    // The player is not used past this point.  The prefix may hold bytes
    // that are not UTF-8 (raw bytes in the Lisp string): they come back as
    // the same raw bytes.
    emacs_value items[] = {
        env->make_integer(env, taken.slot),
        brix_make_str(env, name),
        env->make_integer(env, static_cast<intmax_t>(taken.frames)),
    };
    return env->funcall(env, env->intern(env, "list"), 3, items);
}
