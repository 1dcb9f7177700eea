// The Lisp functions of players: loading libmpv, making and destroying a
// software player, mpv commands and properties, and events.
//
// Commands and properties are the everyday client operations, each one
// libmpv call with its arguments converted from Lisp and its answer
// converted back.  Every buffer copied from Lisp is freed before return on
// every path.  A host error (an argument of the wrong type) stays pending
// and reaches the caller in place of the value returned here; the call then
// reaches nothing in libmpv.  The player is tested again after the
// arguments are read, since reading them may run Lisp that destroys it.
//
// Event polling takes what is queued without waiting and reports the events
// Lisp acts on as property lists, oldest first.  No state is kept between
// calls; events left in libmpv's queue wait for the next call, which a
// byte on the wake-up pipe asks for.
#include "module/lisp_players.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "module/functions.h"
#include "module/lisp_convert.h"
#include "module/node_to_lisp.h"
#include "player/events.h"
#include "platform/platform.h"
#include "player/mpv_loader.h"

namespace {

constexpr intmax_t BRIX_COMMAND_MAX_WORDS = 64;

// Events taken per call, reported or dropped: bounds the time one call keeps
// the Emacs thread when libmpv floods the queue.
constexpr int BRIX_EVENTS_PER_POLL = 128;

// A circular options list must not hang Emacs; real alists are a few dozen
// entries long.
constexpr int BRIX_ALIST_LIMIT = 65536;

// The options alist, copied out of Lisp before any handle exists, so that
// a value that is no string ends the constructor before libmpv is called.
struct option_pair {
    char *name;
    char *value;
    int cell;  // index of the list cell the entry came from
};

struct option_list {
    option_pair *items = nullptr;
    std::size_t count = 0;
    std::size_t cap = 0;
    ~option_list() {
        for (std::size_t i = 0; i < count; i++) {
            std::free(items[i].name);
            std::free(items[i].value);
        }
        std::free(items);
    }
    // Takes both copies; false (freeing them) when memory ran out.
    bool add(char *name, char *value, int cell) {
        if (count == cap) {
            std::size_t grown = cap ? 2 * cap : 16;
            void *mem = std::realloc(items, grown * sizeof(option_pair));
            if (!mem) {
                std::free(name);
                std::free(value);
                return false;
            }
            items = static_cast<option_pair *>(mem);
            cap = grown;
        }
        items[count++] = option_pair{name, value, cell};
        return true;
    }
    // Drops the entries read from cell `cells` on (a cycle's second round).
    void keep_cells(int cells) {
        while (count > 0 && items[count - 1].cell >= cells) {
            count--;
            std::free(items[count].name);
            std::free(items[count].value);
        }
    }
};

// The number of distinct cells of a list found circular with a cycle of
// `cycle` cells: the cells before the cycle plus the cycle.  Walks at most
// `bound` steps.
int distinct_cells(emacs_env *env, emacs_value cdr, emacs_value head, int cycle, int bound) {
    emacs_value lead = head;
    for (int k = 0; k < cycle; k++) lead = env->funcall(env, cdr, 1, &lead);
    emacs_value trail = head;
    int before = 0;
    while (before < bound && !env->eq(env, trail, lead) && !brix_failed(env)) {
        trail = env->funcall(env, cdr, 1, &trail);
        lead = env->funcall(env, cdr, 1, &lead);
        before++;
    }
    return before + cycle;
}

// False when an entry's name or value is no string (the host's error is
// pending), when a Lisp call signalled, or when memory ran out.
bool read_alist(emacs_env *env, emacs_value alist, option_list *out) {
    emacs_value consp = env->intern(env, "consp");
    emacs_value car = env->intern(env, "car");
    emacs_value cdr = env->intern(env, "cdr");
    emacs_value rest = alist;
    // A circular list is seen to come round with Brent's method (the marker
    // jumps ahead at powers of two), so even a short cycle costs a few steps,
    // not the whole bound; then the entries read a second time are dropped,
    // so that each entry of the list applies once.
    emacs_value marker = rest;
    int since_marker = 0, leap = 1;
    for (int i = 0; i < BRIX_ALIST_LIMIT; i++) {
        if (!env->is_not_nil(env, env->funcall(env, consp, 1, &rest))) break;
        emacs_value entry = env->funcall(env, car, 1, &rest);
        rest = env->funcall(env, cdr, 1, &rest);
        if (env->is_not_nil(env, env->funcall(env, consp, 1, &entry))) {
            char *name = brix_copy_lisp_string(env, env->funcall(env, car, 1, &entry));
            char *value = name ? brix_copy_lisp_string(env, env->funcall(env, cdr, 1, &entry)) : nullptr;
            if (!name || !value) {
                std::free(name);
                std::free(value);
                return false;
            }
            if (!out->add(name, value, i)) return false;
        }
        if (brix_failed(env)) return false;
        if (env->eq(env, rest, marker)) {
            out->keep_cells(distinct_cells(env, cdr, alist, since_marker + 1, i + 1));
            break;
        }
        if (++since_marker == leap) {
            marker = rest;
            since_marker = 0;
            leap *= 2;
        }
    }
    return !brix_failed(env);
}

// (:event property-change :name NAME :data VALUE)
emacs_value property_item(emacs_env *env, emacs_value list, const brix_mpv_event_copy &ev) {
    emacs_value name = brix_make_str(env, ev.property);
    emacs_value value = brix_mpv_node_to_lisp(env, &ev.value);
    emacs_value items[] = {env->intern(env, ":event"), env->intern(env, "property-change"),
                           env->intern(env, ":name"),  name,
                           env->intern(env, ":data"),  value};
    return env->funcall(env, list, 6, items);
}

// (:event end-file :reason REASON :error ERROR)
emacs_value end_file_item(emacs_env *env, emacs_value list, const brix_mpv_event_copy &ev) {
    const char *reason_name = brix_mpv_end_reason_name(ev.reason);
    emacs_value err = brix_nil(env);
    if (ev.has_end && ev.reason == MPV_END_FILE_REASON_ERROR && ev.end_error < 0)
        err = brix_make_str(env, g_mpv.mpv_error_string(ev.end_error));
    emacs_value items[] = {env->intern(env, ":event"),  env->intern(env, "end-file"),
                           env->intern(env, ":reason"), env->intern(env, reason_name),
                           env->intern(env, ":error"),  err};
    return env->funcall(env, list, 6, items);
}

// (CODE . MESSAGE)
emacs_value error_pair(emacs_env *env, int code, const char *message) {
    emacs_value args[] = {env->make_integer(env, code), brix_make_str(env, message)};
    return env->funcall(env, env->intern(env, "cons"), 2, args);
}

// What a player that is not live (never was, or was destroyed) gets.
emacs_value destroyed_answer(emacs_env *env) {
    return error_pair(env, MPV_ERROR_UNINITIALIZED, "uninitialized");
}

// (CODE . libmpv's text for CODE)
emacs_value mpv_error_pair(emacs_env *env, int code) {
    return error_pair(env, code, g_mpv.mpv_error_string(code));
}

// The value types Lisp names for get-property and observe-property.
struct format_name {
    const char *symbol;
    mpv_format format;
};
constexpr format_name BRIX_FORMAT_NAMES[] = {
    {"string", MPV_FORMAT_STRING},
    {"bool", MPV_FORMAT_FLAG},
    {"int", MPV_FORMAT_INT64},
    {"float", MPV_FORMAT_DOUBLE},
};

// The format SYM names, or `fallback` for any other value.
mpv_format format_of(emacs_env *env, emacs_value sym, mpv_format fallback) {
    for (const auto &f : BRIX_FORMAT_NAMES)
        if (env->eq(env, sym, env->intern(env, f.symbol))) return f.format;
    return fallback;
}

// The words of a command, NULL-terminated for mpv_command; frees whatever
// copies it holds.
struct command_words {
    char **slots = nullptr;
    intmax_t count = 0;
    ~command_words() {
        if (!slots) return;
        for (intmax_t i = 0; i < count; ++i) std::free(slots[i]);
        std::free(slots);
    }
};

}  // namespace

BRIX_LISP_FN(f_command) {
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    if (!brix_mpv_live(p)) return destroyed_answer(env);

    emacs_value length = env->intern(env, "length");
    emacs_value car = env->intern(env, "car");
    emacs_value cdr = env->intern(env, "cdr");
    // A non-list (or circular list) signals: the call ends with that error.
    const intmax_t n = env->extract_integer(env, env->funcall(env, length, 1, &args[1]));
    if (brix_failed(env)) return brix_nil(env);
    if (n < 1 || n > BRIX_COMMAND_MAX_WORDS)
        return error_pair(env, MPV_ERROR_INVALID_PARAMETER, "invalid command length");

    command_words words;
    words.slots = static_cast<char **>(std::calloc(static_cast<size_t>(n) + 1, sizeof(char *)));
    if (!words.slots) return error_pair(env, MPV_ERROR_NOMEM, "out of memory");

    emacs_value rest = args[1];
    for (intmax_t i = 0; i < n; ++i) {
        emacs_value word = env->funcall(env, car, 1, &rest);
        rest = env->funcall(env, cdr, 1, &rest);
        char *copy = brix_copy_lisp_string(env, word);
        if (!copy || brix_failed(env)) {
            std::free(copy);
            return error_pair(env, MPV_ERROR_INVALID_PARAMETER, "command args must be strings");
        }
        words.slots[i] = copy;
        words.count = i + 1;
    }

    // The Lisp run above may have destroyed the player.
    if (!brix_mpv_live(p)) return destroyed_answer(env);
    // Slot n is still null and ends the array.
    const int rc = g_mpv.mpv_command(p->mpv, const_cast<const char **>(words.slots));
    if (rc >= 0) return env->make_integer(env, 0);
    return mpv_error_pair(env, rc);
}

namespace {

// A property value read from Lisp before anything goes to libmpv.
struct property_value {
    mpv_format format = MPV_FORMAT_NONE;
    int flag = 0;
    int64_t i = 0;
    double d = 0.0;
    char *text = nullptr;  // malloc'd, MPV_FORMAT_STRING
    ~property_value() { std::free(text); }
};

// Reads VALUE; false when it cannot be read (an error is then pending).
bool read_property_value(emacs_env *env, emacs_value value, property_value *out) {
    emacs_value type = env->type_of(env, value);
    if (!env->is_not_nil(env, value)) {
        out->format = MPV_FORMAT_FLAG;
        out->flag = 0;
    } else if (env->eq(env, value, brix_t(env))) {
        out->format = MPV_FORMAT_FLAG;
        out->flag = 1;
    } else if (env->eq(env, type, env->intern(env, "integer"))) {
        // A bignum beyond 64 bits signals overflow-error.
        out->format = MPV_FORMAT_INT64;
        out->i = env->extract_integer(env, value);
    } else if (env->eq(env, type, env->intern(env, "float"))) {
        out->format = MPV_FORMAT_DOUBLE;
        out->d = env->extract_float(env, value);
    } else {
        // Text is parsed by libmpv as an option value, whatever the type.
        out->format = MPV_FORMAT_STRING;
        out->text = brix_copy_lisp_string(env, value);
        if (!out->text) return false;
    }
    return !brix_failed(env);
}

}  // namespace

BRIX_LISP_FN(f_set_property) {
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    if (!brix_mpv_live(p)) return brix_nil(env);
    char *name = brix_copy_lisp_string(env, args[1]);
    if (!name) return brix_nil(env);
    property_value value;
    const bool read = read_property_value(env, args[2], &value);
    // Nothing reaches libmpv unless every argument converted, and only while
    // the player is still there.
    if (!read || brix_failed(env) || !brix_mpv_live(p)) {
        std::free(name);
        return brix_nil(env);
    }
    int rc;
    switch (value.format) {
    case MPV_FORMAT_FLAG: rc = g_mpv.mpv_set_property(p->mpv, name, MPV_FORMAT_FLAG, &value.flag); break;
    case MPV_FORMAT_INT64: rc = g_mpv.mpv_set_property(p->mpv, name, MPV_FORMAT_INT64, &value.i); break;
    case MPV_FORMAT_DOUBLE: rc = g_mpv.mpv_set_property(p->mpv, name, MPV_FORMAT_DOUBLE, &value.d); break;
    default: rc = g_mpv.mpv_set_property_string(p->mpv, name, value.text); break;
    }
    std::free(name);
    if (rc >= 0) return brix_t(env);
    return mpv_error_pair(env, rc);
}

BRIX_LISP_FN(f_get_property) {
    emacs_value answer = brix_nil(env);
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    if (!brix_mpv_live(p)) return answer;
    char *name = brix_copy_lisp_string(env, args[1]);
    if (!name) return answer;

    // No TYPE, nil or any other value: a node.
    const mpv_format format =
        nargs > 2 ? format_of(env, args[2], MPV_FORMAT_NODE) : MPV_FORMAT_NODE;
    if (brix_failed(env) || !brix_mpv_live(p)) {
        std::free(name);
        return answer;
    }
    // What libmpv hands out is the caller's own copy: converting it (which
    // may run Lisp) needs no player, and it is freed without one.
    switch (format) {
    case MPV_FORMAT_STRING: {
        char *text = g_mpv.mpv_get_property_string(p->mpv, name);
        if (text) {
            answer = brix_make_str(env, text);
            g_mpv.mpv_free(text);
        }
        break;
    }
    case MPV_FORMAT_FLAG: {
        int flag = 0;
        if (g_mpv.mpv_get_property(p->mpv, name, MPV_FORMAT_FLAG, &flag) >= 0)
            answer = brix_bool(env, flag != 0);
        break;
    }
    case MPV_FORMAT_INT64: {
        int64_t i = 0;
        if (g_mpv.mpv_get_property(p->mpv, name, MPV_FORMAT_INT64, &i) >= 0)
            answer = env->make_integer(env, static_cast<intmax_t>(i));
        break;
    }
    case MPV_FORMAT_DOUBLE: {
        double d = 0.0;
        if (g_mpv.mpv_get_property(p->mpv, name, MPV_FORMAT_DOUBLE, &d) >= 0)
            answer = env->make_float(env, d);
        break;
    }
    default: {  // MPV_FORMAT_NODE
        mpv_node node{};
        if (g_mpv.mpv_get_property(p->mpv, name, MPV_FORMAT_NODE, &node) >= 0) {
            answer = brix_mpv_node_to_lisp(env, &node);
            g_mpv.mpv_free_node_contents(&node);
        }
        break;
    }
    }
    std::free(name);
    return answer;
}

brix_mpv_player *brix_mpv_get_player(emacs_env *env, emacs_value v) {
    // Only a user pointer made by this module holds a player; another
    // module's payload taken as a record would corrupt memory.
    if (env->get_user_finalizer(env, v) != brix_mpv_finalize) return nullptr;
    return static_cast<brix_mpv_player *>(env->get_user_ptr(env, v));
}

brix_mpv_player *brix_mpv_player_from_lisp(emacs_env *env, ptrdiff_t nargs, emacs_value *args,
                                           brix_mpv_player *(*open)(const brix_mpv_option *,
                                                                    std::size_t)) {
    option_list extra;
    if (nargs > 0 && env->is_not_nil(env, args[0]) && !read_alist(env, args[0], &extra))
        return nullptr;
    brix_mpv_option *options = nullptr;
    if (extra.count > 0) {
        options = static_cast<brix_mpv_option *>(std::calloc(extra.count, sizeof *options));
        if (!options) return nullptr;
        for (std::size_t i = 0; i < extra.count; i++)
            options[i] = brix_mpv_option{extra.items[i].name, extra.items[i].value};
    }
    brix_mpv_player *p = open(options, extra.count);
    std::free(options);
    return p;
}

emacs_value brix_mpv_player_object(emacs_env *env, brix_mpv_player *p) {
    emacs_value obj = env->make_user_ptr(env, brix_mpv_finalize, p);
    if (obj) return obj;
    brix_mpv_player_discard(p);
    return brix_nil(env);
}

BRIX_LISP_FN(f_available_p) {
    char *name = nullptr;
    if (nargs > 0 && env->is_not_nil(env, args[0])) name = brix_copy_lisp_path(env, args[0]);
    // A name that is no string: the error, and no search.
    if (brix_failed(env)) {
        std::free(name);
        return brix_nil(env);
    }
    bool ok = brix_mpv_ensure_loaded(name);
    std::free(name);
    return brix_bool(env, ok);
}

BRIX_LISP_FN(f_version) {
    if (!brix_mpv_ensure_loaded(nullptr)) return brix_nil(env);
    return env->make_integer(env, static_cast<intmax_t>(g_mpv.mpv_client_api_version()));
}

BRIX_LISP_FN(f_create) {
    if (!brix_mpv_ensure_loaded(nullptr)) return brix_nil(env);
    brix_mpv_player *p = brix_mpv_player_from_lisp(env, nargs, args, brix_mpv_player_open_sw);
    if (!p) return brix_nil(env);
    return brix_mpv_player_object(env, p);
}

BRIX_LISP_FN(f_destroy) {
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    if (p && !p->closed) brix_mpv_teardown(p);
    return brix_t(env);
}


BRIX_LISP_FN(f_poll_events) {
    emacs_value answer = brix_nil(env);
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    if (!brix_mpv_live(p)) return answer;

    // Before the queue is read, so that a wake-up for what comes after is
    // written again.
    brix_mpv_notify_taken(p);
    // With the wake-up callback ours, libmpv has queued nothing since the
    // last poll emptied its queue unless the callback came: a frame's
    // wake-up then costs no call into libmpv, which takes its core's lock.
    if (p->wakeup_set && !p->events_pending.exchange(0)) return answer;
    emacs_value list = env->intern(env, "list");
    emacs_value cons = env->intern(env, "cons");
    emacs_value acc = brix_nil(env);
    bool emptied = false;
    for (int taken = 0; taken < BRIX_EVENTS_PER_POLL; ++taken) {
        // Building the list runs Lisp, which may destroy the player (its
        // events go with it) or signal; what is left waits for the next poll.
        if (brix_failed(env) || !brix_mpv_live(p)) {
            p->events_pending.store(1);
            return answer;
        }
        brix_mpv_event_copy copy;
        brix_mpv_take_event(p->mpv, p->observing != 0, copy);
        if (copy.id == MPV_EVENT_NONE) {
            emptied = true;
            break;
        }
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
    if (brix_failed(env) || !brix_mpv_live(p)) {
        p->events_pending.store(1);
        return answer;
    }
    // libmpv calls its wake-up callback once for however many events it
    // queues, and may not call it again for those left here: a byte of our
    // own brings Lisp back for them (dropped events count toward the cap, so
    // the list's length cannot tell Lisp).
    if (!emptied) {
        p->events_pending.store(1);
        brix_mpv_notify(p);
    }
    return env->funcall(env, env->intern(env, "nreverse"), 1, &acc);
}

BRIX_LISP_FN(f_observe_property) {
    emacs_value nil = brix_nil(env);
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    if (!brix_mpv_live(p) || !g_mpv_optional.mpv_observe_property) return nil;
    char *name = brix_copy_lisp_string(env, args[1]);
    if (!name) return nil;
    // No FORMAT: a node, as get-property; FORMAT nil: no value at all.
    mpv_format format = MPV_FORMAT_NODE;
    if (nargs > 2) {
        if (!env->is_not_nil(env, args[2]) || env->eq(env, args[2], env->intern(env, "none")))
            format = MPV_FORMAT_NONE;
        else
            format = format_of(env, args[2], MPV_FORMAT_NODE);
    }
    if (brix_failed(env) || !brix_mpv_live(p)) {
        std::free(name);
        return nil;
    }
    const int rc = g_mpv_optional.mpv_observe_property(p->mpv, ++p->observe_next, name, format);
    std::free(name);
    if (rc < 0) return mpv_error_pair(env, rc);
    p->observing = 1;
    return brix_t(env);
}

BRIX_LISP_FN(f_notify) {
    emacs_value nil = brix_nil(env);
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    if (!brix_mpv_live(p) || !g_mpv_optional.mpv_set_wakeup_callback) return nil;
    if (!env->is_not_nil(env, args[1])) {
        brix_mpv_notify_stop(p);
        return brix_t(env);
    }
    // A descriptor of our own (Emacs duplicates the pipe's write end): it
    // outlives the pipe process, and writes then fail instead of blocking.
    int fd = env->open_channel(env, args[1]);
    if (brix_failed(env)) return nil;
    return brix_bool(env, brix_mpv_notify_start(p, fd));
}

BRIX_LISP_FN(f_trim_memory) { return brix_heap_trim() ? brix_t(env) : brix_nil(env); }
