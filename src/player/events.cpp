// Event polling: the module's only reader of libmpv's event queue.  Takes
// what is queued without waiting and reports the events Lisp acts on as
// property lists, oldest first.  No state is kept between calls; events left
// in libmpv's queue wait for the next call.
#include <cstdint>

#include "module/functions.h"
#include "module/lisp_convert.h"
#include "player/mpv_enum.h"
#include "player/mpv_loader.h"
#include "player/player.h"

namespace {

// Events taken per call, reported or dropped: bounds the time one call keeps
// the Emacs thread when libmpv floods the queue.
constexpr int BRIX_EVENTS_PER_POLL = 128;

const char *end_reason_name(int32_t reason) {
    switch (reason) {
    case MPV_END_FILE_REASON_EOF: return "eof";
    case MPV_END_FILE_REASON_STOP: return "stop";
    case MPV_END_FILE_REASON_QUIT: return "quit";
    case MPV_END_FILE_REASON_ERROR: return "error";
    case MPV_END_FILE_REASON_REDIRECT: return "redirect";
    default: return "other";
    }
}

// The name of a reported event, or null for one that is dropped.
const char *event_name(int32_t id) {
    switch (id) {
    case MPV_EVENT_SHUTDOWN: return "shutdown";
    case MPV_EVENT_START_FILE: return "start-file";
    case MPV_EVENT_END_FILE: return "end-file";
    case MPV_EVENT_FILE_LOADED: return "file-loaded";
    case MPV_EVENT_VIDEO_RECONFIG: return "video-reconfig";
    case MPV_EVENT_SEEK: return "seek";
    case MPV_EVENT_PLAYBACK_RESTART: return "playback-restart";
    default: return nullptr;
    }
}

// (:event end-file :reason REASON :error ERROR)
emacs_value end_file_item(emacs_env *env, emacs_value list, const mpv_event *ev) {
    const auto *end = static_cast<const mpv_event_end_file *>(ev->data);
    const int32_t reason = end ? brix_mpv_enum_int(end->reason) : -1;
    const char *reason_name = end_reason_name(reason);
    emacs_value err = brix_nil(env);
    if (reason == MPV_END_FILE_REASON_ERROR && end->error < 0)
        err = brix_make_str(env, g_mpv.mpv_error_string(end->error));
    emacs_value items[] = {env->intern(env, ":event"),  env->intern(env, "end-file"),
                           env->intern(env, ":reason"), env->intern(env, reason_name),
                           env->intern(env, ":error"),  err};
    return env->funcall(env, list, 6, items);
}

}  // namespace

BRIX_LISP_FN(f_poll_events) {
    (void)nargs;
    (void)data;
    emacs_value answer = brix_nil(env);
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    if (!brix_mpv_live(p)) return answer;

    emacs_value list = env->intern(env, "list");
    emacs_value cons = env->intern(env, "cons");
    emacs_value acc = brix_nil(env);
    for (int taken = 0; taken < BRIX_EVENTS_PER_POLL; ++taken) {
        const mpv_event *ev = g_mpv.mpv_wait_event(p->mpv, 0.0);
        if (!ev) break;
        const int32_t id = brix_mpv_enum_int(ev->event_id);
        if (id == MPV_EVENT_NONE) break;
        const char *name = event_name(id);
        if (!name) continue;
        emacs_value item;
        if (id == MPV_EVENT_END_FILE) {
            item = end_file_item(env, list, ev);
        } else {
            emacs_value items[] = {env->intern(env, ":event"), env->intern(env, name)};
            item = env->funcall(env, list, 2, items);
        }
        emacs_value pair[] = {item, acc};
        acc = env->funcall(env, cons, 2, pair);
    }
    return env->funcall(env, env->intern(env, "nreverse"), 1, &acc);
}
