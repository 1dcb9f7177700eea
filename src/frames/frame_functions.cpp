// The Lisp functions that hand over the current frame of a software player on
// demand: drawn at the caller's size, encoded, and returned as a unibyte
// string or written to a file, all on the Emacs thread.
#include <cstdio>
#include <cstdlib>

#include "frames/encoders.h"
#include "frames/whole_file.h"
#include "frames/render_sw.h"
#include "module/functions.h"
#include "module/lisp_convert.h"
#include "platform/platform.h"
#include "player/player.h"

namespace {

constexpr int32_t BRIX_FRAME_MAX = 8192;  // TIFF and PPM, per side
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
bool render_tiff(brix_mpv_player *p, int32_t w, int32_t h, std::size_t *size) {
    std::size_t stride = 0;
    return brix_mpv_render_sw(p, w, h, &stride) &&
           brix_mpv_pack_rgb24_tiff(p, p->pixels, stride, w, h, size);
}

emacs_value out_string(emacs_env *env, const brix_mpv_player *p, std::size_t size) {
    return env->make_unibyte_string(env, reinterpret_cast<const char *>(p->out_buf),
                                    static_cast<ptrdiff_t>(size));
}

}  // namespace

BRIX_LISP_FN(f_render_tiff) {
    (void)nargs;
    (void)data;
    brix_mpv_player *p = frame_player(env, args[0]);
    int32_t w, h;
    if (!p || !read_size(env, args[1], args[2], BRIX_FRAME_MAX, &w, &h) || !still_usable(env, p))
        return brix_nil(env);
    std::size_t size = 0;
    if (!render_tiff(p, w, h, &size)) return brix_nil(env);
    return out_string(env, p, size);
}

BRIX_LISP_FN(f_render_tiff_file) {
    (void)nargs;
    (void)data;
    brix_mpv_player *p = frame_player(env, args[0]);
    if (!p) return brix_nil(env);
    char *path = brix_copy_lisp_path(env, args[1]);
    int32_t w, h;
    bool sized = read_size(env, args[2], args[3], BRIX_FRAME_MAX, &w, &h);
    bool ok = false;
    if (path && sized && still_usable(env, p)) {
        std::size_t size = 0;
        ok = render_tiff(p, w, h, &size) && brix_write_whole_file(path, p->out_buf, size);
    }
    std::free(path);
    return brix_bool(env, ok);
}

BRIX_LISP_FN(f_render_ppm) {
    (void)nargs;
    (void)data;
    brix_mpv_player *p = frame_player(env, args[0]);
    int32_t w, h;
    if (!p || !read_size(env, args[1], args[2], BRIX_FRAME_MAX, &w, &h) || !still_usable(env, p))
        return brix_nil(env);
    std::size_t stride = 0, size = 0;
    if (!brix_mpv_render_sw(p, w, h, &stride) || !brix_mpv_pack_ppm(p, stride, w, h, &size))
        return brix_nil(env);
    return out_string(env, p, size);
}

BRIX_LISP_FN(f_render_raw) {
    (void)nargs;
    (void)data;
    brix_mpv_player *p = frame_player(env, args[0]);
    if (!p) return brix_nil(env);
    int32_t w, h;
    bool sized = read_size(env, args[1], args[2], BRIX_RAW_MAX, &w, &h);
    bool gray = env->eq(env, args[3], env->intern(env, "gray"));
    if (!sized || !still_usable(env, p)) return brix_nil(env);
    std::size_t stride = 0, size = 0;
    if (!brix_mpv_render_sw(p, w, h, &stride) || !brix_mpv_pack_raw(p, stride, w, h, gray, &size))
        return brix_nil(env);
    return out_string(env, p, size);
}

BRIX_LISP_FN(f_render_canvas) {
    (void)nargs;
    (void)args;
    (void)data;
    return brix_nil(env);
}
