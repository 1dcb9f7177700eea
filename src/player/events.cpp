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

// What the module keeps of an event: copied out of libmpv's event at once,
// since the event belongs to the handle, which Lisp may destroy.
struct event_copy {
    int32_t id;
    const char *name;
    bool has_end;        // end-file with data
    int32_t reason;      // end-file reason, -1 without data
    int end_error;       // end-file error code
};

event_copy copy_event(const mpv_event *ev) {
    event_copy c{};
    c.id = brix_mpv_enum_int(ev->event_id);
    c.name = event_name(c.id);
    c.reason = -1;
    if (c.id == MPV_EVENT_END_FILE) {
        if (const auto *end = static_cast<const mpv_event_end_file *>(ev->data)) {
            c.has_end = true;
            c.reason = brix_mpv_enum_int(end->reason);
            c.end_error = end->error;
        }
    }
    return c;
}

// (:event end-file :reason REASON :error ERROR)
emacs_value end_file_item(emacs_env *env, emacs_value list, const event_copy &ev) {
    const char *reason_name = end_reason_name(ev.reason);
    emacs_value err = brix_nil(env);
    if (ev.has_end && ev.reason == MPV_END_FILE_REASON_ERROR && ev.end_error < 0)
        err = brix_make_str(env, g_mpv.mpv_error_string(ev.end_error));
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
        // Building the list runs Lisp, which may destroy the player (its
        // events go with it) or signal.
        if (brix_failed(env)) return answer;
        if (!brix_mpv_live(p)) return answer;
        const mpv_event *ev = g_mpv.mpv_wait_event(p->mpv, 0.0);
        if (!ev) break;
        const event_copy copy = copy_event(ev);
        if (copy.id == MPV_EVENT_NONE) break;
        if (!copy.name) continue;
        emacs_value item;
        if (copy.id == MPV_EVENT_END_FILE) {
            item = end_file_item(env, list, copy);
        } else {
            emacs_value items[] = {env->intern(env, ":event"), env->intern(env, copy.name)};
            item = env->funcall(env, list, 2, items);
        }
        emacs_value pair[] = {item, acc};
        acc = env->funcall(env, cons, 2, pair);
    }
    if (brix_failed(env) || !brix_mpv_live(p)) return answer;
    return env->funcall(env, env->intern(env, "nreverse"), 1, &acc);
}
