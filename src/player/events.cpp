// Event polling: the module's only reader of libmpv's event queue.  Takes
// what is queued without waiting and reports the events Lisp acts on as
// property lists, oldest first.  No state is kept between calls; events left
// in libmpv's queue wait for the next call.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "module/functions.h"
#include "module/lisp_convert.h"
#include "player/mpv_enum.h"
#include "player/mpv_loader.h"
#include "player/node_copy.h"
#include "player/node_to_lisp.h"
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
    case MPV_EVENT_PROPERTY_CHANGE: return "property-change";
    default: return nullptr;
    }
}

// What the module keeps of an event: copied out of libmpv's event at once,
// since the event belongs to the handle, which Lisp may destroy.
struct event_copy {
    int32_t id = 0;
    const char *name = nullptr;
    bool has_end = false;  // end-file with data
    int32_t reason = -1;   // end-file reason, -1 without data
    int end_error = 0;     // end-file error code
    char *property = nullptr;  // property-change: the property's name
    mpv_node value{};          // property-change: its value, NONE for none

    event_copy() = default;
    event_copy(const event_copy &) = delete;
    event_copy &operator=(const event_copy &) = delete;
    ~event_copy() {
        std::free(property);
        brix_mpv_node_clone_free(&value);
    }
};

// A property-change value in the format it was observed with, as a node.
void copy_property_value(mpv_node *out, const mpv_event_property *prop) {
    mpv_node view{};
    view.format = MPV_FORMAT_NONE;
    if (prop->data) {
        switch (brix_mpv_enum_int(prop->format)) {
        case MPV_FORMAT_STRING:
        case MPV_FORMAT_OSD_STRING:
            view.format = MPV_FORMAT_STRING;
            view.u.string = *static_cast<char *const *>(prop->data);
            break;
        case MPV_FORMAT_FLAG:
            view.format = MPV_FORMAT_FLAG;
            view.u.flag = *static_cast<const int *>(prop->data);
            break;
        case MPV_FORMAT_INT64:
            view.format = MPV_FORMAT_INT64;
            view.u.int64 = *static_cast<const int64_t *>(prop->data);
            break;
        case MPV_FORMAT_DOUBLE:
            view.format = MPV_FORMAT_DOUBLE;
            view.u.double_ = *static_cast<const double *>(prop->data);
            break;
        case MPV_FORMAT_NODE:
            brix_mpv_node_clone(out, static_cast<const mpv_node *>(prop->data));
            return;
        default:
            break;
        }
    }
    brix_mpv_node_clone(out, &view);
}

// Fills c from ev.  A property change of a player that observes nothing, or
// one without a name, is dropped (c.name null): a player that never asked
// sees the events it always saw.
void copy_event(event_copy &c, const mpv_event *ev, bool observing) {
    c.id = brix_mpv_enum_int(ev->event_id);
    c.name = event_name(c.id);
    if (c.id == MPV_EVENT_END_FILE) {
        if (const auto *end = static_cast<const mpv_event_end_file *>(ev->data)) {
            c.has_end = true;
            c.reason = brix_mpv_enum_int(end->reason);
            c.end_error = end->error;
        }
    } else if (c.id == MPV_EVENT_PROPERTY_CHANGE) {
        const auto *prop = static_cast<const mpv_event_property *>(ev->data);
        if (!observing || !prop || !prop->name) {
            c.name = nullptr;
            return;
        }
        std::size_t n = std::strlen(prop->name) + 1;
        c.property = static_cast<char *>(std::malloc(n));
        if (!c.property) {
            c.name = nullptr;
            return;
        }
        std::memcpy(c.property, prop->name, n);
        copy_property_value(&c.value, prop);
    }
}

// (:event property-change :name NAME :data VALUE)
emacs_value property_item(emacs_env *env, emacs_value list, const event_copy &ev) {
    emacs_value name = brix_make_str(env, ev.property);
    emacs_value value = brix_mpv_node_to_lisp(env, &ev.value);
    emacs_value items[] = {env->intern(env, ":event"), env->intern(env, "property-change"),
                           env->intern(env, ":name"),  name,
                           env->intern(env, ":data"),  value};
    return env->funcall(env, list, 6, items);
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

    // Before the queue is read, so that a wake-up for what comes after is
    // written again.
    brix_mpv_notify_taken(p);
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
        event_copy copy;
        copy_event(copy, ev, p->observing != 0);
        if (copy.id == MPV_EVENT_NONE) break;
        if (!copy.name) continue;
        emacs_value item;
        if (copy.id == MPV_EVENT_END_FILE) {
            item = end_file_item(env, list, copy);
        } else if (copy.id == MPV_EVENT_PROPERTY_CHANGE) {
            item = property_item(env, list, copy);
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
