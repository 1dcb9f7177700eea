// mpv commands and properties of a live player: the everyday client
// operations, each one libmpv call with its arguments converted from Lisp and
// its answer converted back.  Every buffer copied from Lisp is freed before
// return on every path.  A host error (an argument of the wrong type) stays
// pending and reaches the caller in place of the value returned here; the
// call then reaches nothing in libmpv.  The player is tested again after the
// arguments are read, since reading them may run Lisp that destroys it.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "module/functions.h"
#include "module/lisp_convert.h"
#include "player/mpv_loader.h"
#include "player/node_to_lisp.h"
#include "player/player.h"

namespace {

constexpr intmax_t BRIX_COMMAND_MAX_WORDS = 64;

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
    (void)nargs;
    (void)data;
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
    (void)nargs;
    (void)data;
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
    (void)data;
    emacs_value answer = brix_nil(env);
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    if (!brix_mpv_live(p)) return answer;
    char *name = brix_copy_lisp_string(env, args[1]);
    if (!name) return answer;

    emacs_value selector = (nargs > 2 && env->is_not_nil(env, args[2])) ? args[2]
                                                                      : env->intern(env, "node");
    auto is = [&](const char *sym) { return env->eq(env, selector, env->intern(env, sym)); };
    enum { AS_STRING, AS_BOOL, AS_INT, AS_FLOAT, AS_NODE } kind = AS_NODE;
    if (is("string")) kind = AS_STRING;
    else if (is("bool")) kind = AS_BOOL;
    else if (is("int")) kind = AS_INT;
    else if (is("float")) kind = AS_FLOAT;
    if (brix_failed(env) || !brix_mpv_live(p)) {
        std::free(name);
        return answer;
    }
    // What libmpv hands out is the caller's own copy: converting it (which
    // may run Lisp) needs no player, and it is freed without one.
    switch (kind) {
    case AS_STRING: {
        char *text = g_mpv.mpv_get_property_string(p->mpv, name);
        if (text) {
            answer = brix_make_str(env, text);
            g_mpv.mpv_free(text);
        }
        break;
    }
    case AS_BOOL: {
        int flag = 0;
        if (g_mpv.mpv_get_property(p->mpv, name, MPV_FORMAT_FLAG, &flag) >= 0)
            answer = brix_bool(env, flag != 0);
        break;
    }
    case AS_INT: {
        int64_t i = 0;
        if (g_mpv.mpv_get_property(p->mpv, name, MPV_FORMAT_INT64, &i) >= 0)
            answer = env->make_integer(env, static_cast<intmax_t>(i));
        break;
    }
    case AS_FLOAT: {
        double d = 0.0;
        if (g_mpv.mpv_get_property(p->mpv, name, MPV_FORMAT_DOUBLE, &d) >= 0)
            answer = env->make_float(env, d);
        break;
    }
    case AS_NODE: {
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
