// Observed properties: libmpv reports their changes as events, which
// poll-events hands to Lisp, so Lisp need not read them at intervals.
#include <cstdlib>

#include "module/functions.h"
#include "module/lisp_convert.h"
#include "player/mpv_loader.h"
#include "player/player.h"

BRIX_LISP_FN(f_observe_property) {
    (void)data;
    emacs_value nil = brix_nil(env);
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    if (!brix_mpv_live(p) || !g_mpv_optional.mpv_observe_property) return nil;
    char *name = brix_copy_lisp_string(env, args[1]);
    if (!name) return nil;
    // No FORMAT: a node, as get-property; FORMAT nil: no value at all.
    mpv_format format = MPV_FORMAT_NODE;
    if (nargs > 2) {
        auto is = [&](const char *sym) { return env->eq(env, args[2], env->intern(env, sym)); };
        if (!env->is_not_nil(env, args[2]) || is("none")) format = MPV_FORMAT_NONE;
        else if (is("string")) format = MPV_FORMAT_STRING;
        else if (is("bool")) format = MPV_FORMAT_FLAG;
        else if (is("int")) format = MPV_FORMAT_INT64;
        else if (is("float")) format = MPV_FORMAT_DOUBLE;
    }
    if (brix_failed(env) || !brix_mpv_live(p)) {
        std::free(name);
        return nil;
    }
    const int rc = g_mpv_optional.mpv_observe_property(p->mpv, ++p->observe_next, name, format);
    std::free(name);
    if (rc < 0) {
        emacs_value pair[] = {env->make_integer(env, rc), brix_make_str(env, g_mpv.mpv_error_string(rc))};
        return env->funcall(env, env->intern(env, "cons"), 2, pair);
    }
    p->observing = 1;
    return brix_t(env);
}
