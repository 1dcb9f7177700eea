// The Lisp functions of overlay players: a thin layer over the exported
// brix_mpv_gpu_* functions, on the player record of the software players.
#include <cstdlib>

#include "brix_video_mpv.h"
#include "frames/encoders.h"
#include "frames/render_sw.h"
#include "frames/whole_file.h"
#include "module/functions.h"
#include "module/gpu_args.h"
#include "module/lisp_convert.h"
#include "module/lisp_players.h"
#include "player/mpv_loader.h"
#include "platform/platform.h"

namespace {

// Largest width or height a snapshot accepts; at 4096 by 4096 the RGBA grab needs 4096 × 4 × 4096
// = 67,108,864 bytes of pixels.
constexpr int32_t BRIX_SNAPSHOT_MAX = 4096;

// Tested again after the arguments are read, since reading them can run Lisp that destroys the
// player.
bool gpu_player_live(const brix_mpv_player *p) { return brix_mpv_live(p) && p->gpu; }

// A live player that has an overlay, or NULL.
brix_mpv_player *gpu_player(emacs_env *env, emacs_value v) {
    brix_mpv_player *p = brix_mpv_get_player(env, v);
    return gpu_player_live(p) ? p : nullptr;
}

}  // namespace

// nil gives NULL; a non-negative integer becomes the pointer value and a negative one NULL; a
// string goes through strtoull with base 0, so "0x10" gives 16, "010" gives 8 and text with no
// leading digits gives 0; any other value leaves wrong-type-argument pending and gives NULL.
void *brix_gpu_window_hint(emacs_env *env, emacs_value v) {
    if (!env->is_not_nil(env, v)) return nullptr;
    if (env->eq(env, env->type_of(env, v), env->intern(env, "integer"))) {
        intmax_t n = env->extract_integer(env, v);
        return n < 0 ? nullptr : reinterpret_cast<void *>(static_cast<uintptr_t>(n));
    }
    char *text = brix_copy_lisp_string(env, v);
    if (!text) return nullptr;
    unsigned long long n = std::strtoull(text, nullptr, 0);
    std::free(text);
    return reinterpret_cast<void *>(static_cast<uintptr_t>(n));
}

BRIX_LISP_FN(f_gpu_available_p) {
    // Loads libmpv through the default search before the platform is asked.
    if (!brix_mpv_ensure_loaded(nullptr)) return brix_nil(env);
    return brix_bool(env, brix_mpv_gpu_platform_available() != 0);
}

BRIX_LISP_FN(f_create_gpu) {
    emacs_value nil = brix_nil(env);
    if (!brix_mpv_ensure_loaded(nullptr)) return nil;
    if (!brix_mpv_gpu_platform_available()) return nil;
    // Both checks come before the options alist is read, so without libmpv or an overlay platform
    // no argument is converted; brix_mpv_player_object discards the player if wrapping it fails.
    brix_mpv_player *p = brix_mpv_player_from_lisp(env, nargs, args, brix_mpv_player_open_gpu);
    if (!p) return nil;
    return brix_mpv_player_object(env, p);
}

BRIX_LISP_FN(f_gpu_redraw) {
    brix_mpv_player *p = gpu_player(env, args[0]);
    if (!p) return brix_nil(env);
    brix_mpv_gpu_request_redraw(p->gpu);
    return brix_t(env);
}

BRIX_LISP_FN(f_gpu_frame_count) {
    brix_mpv_player *p = gpu_player(env, args[0]);
    // 0 both for a player without an overlay and for one not live.
    return env->make_integer(env, p ? brix_mpv_gpu_frame_count(p->gpu) : 0);
}

BRIX_LISP_FN(f_gpu_snapshot_tiff_file) {
    emacs_value nil = brix_nil(env);
    brix_mpv_player *p = gpu_player(env, args[0]);
    if (!p) return nil;
    char *path = brix_copy_lisp_path(env, args[1]);
    int32_t w = brix_extract_i32(env, args[2]);
    int32_t h = brix_extract_i32(env, args[3]);
    bool ok = false;
    // Reading the arguments may signal, or run Lisp that destroys the player.
    if (path && !brix_failed(env) && gpu_player_live(p) && w >= 1 && w <= BRIX_SNAPSHOT_MAX && h >= 1 &&
        h <= BRIX_SNAPSHOT_MAX) {
        // Done in size_t so the product cannot overflow int; at 640 by 480 it is 640 × 4 × 480 =
        // 1,228,800 bytes, and the same w × 4 is the row stride handed to the TIFF packer.
        std::size_t need = static_cast<std::size_t>(w) * 4 * static_cast<std::size_t>(h);
        std::size_t size = 0;
        brix_frame_buffers &b = p->buffers;
        // Short-circuits: the file is written only when growing, grabbing and packing all succeed.
        ok = brix_mpv_grow_pixels(&b, need) && brix_mpv_gpu_grab_rgba(p->gpu, w, h, b.pixels) &&
             brix_mpv_pack_rgb24_tiff(&b, b.pixels, static_cast<std::size_t>(w) * 4, w, h, &size) &&
             brix_write_whole_file(path, b.out_buf, size);
    }
    std::free(path);
    return brix_bool(env, ok);
}

BRIX_LISP_FN(f_gpu_configure) {
    brix_mpv_player *p = gpu_player(env, args[0]);
    if (!p) return brix_nil(env);
    // A failed copy leaves an error pending that brix_failed catches below.
    char *title = env->is_not_nil(env, args[1]) ? brix_copy_lisp_string(env, args[1]) : nullptr;
    double fx = brix_extract_num(env, args[2]);
    double fy = brix_extract_num(env, args[3]);
    double fw = brix_extract_num(env, args[4]);
    double fh = brix_extract_num(env, args[5]);
    bool child = env->is_not_nil(env, args[6]);
    double ax = brix_extract_num(env, args[7]);
    double ay = brix_extract_num(env, args[8]);
    double aw = brix_extract_num(env, args[9]);
    double ah = brix_extract_num(env, args[10]);
    bool show = env->is_not_nil(env, args[11]);
    // Read only when a thirteenth argument is given.
    void *hint = nargs > 12 ? brix_gpu_window_hint(env, args[12]) : nullptr;
    // An argument that signalled places nothing; nor does a player that the
    // Lisp run while reading them destroyed.
    if (brix_failed(env) || !gpu_player_live(p)) {
        std::free(title);
        return brix_nil(env);
    }
    int r = brix_mpv_gpu_configure(p->gpu, hint, title, fx, fy, fw, fh, child, ax, ay, aw, ah, show);
    std::free(title);
    return brix_bool(env, r != 0);
}
