/* foreign_module.c - a second, unrelated Emacs module for the tests.
 *
 * It defines `brix-test-foreign-ptr', which answers a user pointer of its
 * own: a payload that is not a player (a block of 0xA5 bytes, so that a
 * module mistaking it for its record would read non-null pointers and a
 * non-zero size everywhere) with a finalizer of its own.  The video module
 * must refuse such a value and never touch its payload.  Also
 * `brix-test-foreign-finalized', the number of payloads finalized so far,
 * which shows that the foreign finalizer, not the module's, ran.
 */
#include <emacs-module.h>
#include <stdlib.h>
#include <string.h>

#define FOREIGN_EXPORT __attribute__((visibility("default")))

FOREIGN_EXPORT int plugin_is_GPL_compatible;

enum { FOREIGN_PAYLOAD_SIZE = 4096 };

static intmax_t finalized;

static void foreign_finalize(void *payload) {
    free(payload);
    finalized++;
}

static emacs_value foreign_ptr(emacs_env *env, ptrdiff_t nargs, emacs_value *args, void *data) {
    (void)nargs;
    (void)args;
    (void)data;
    void *payload = malloc(FOREIGN_PAYLOAD_SIZE);
    if (!payload) return env->intern(env, "nil");
    memset(payload, 0xA5, FOREIGN_PAYLOAD_SIZE);
    return env->make_user_ptr(env, foreign_finalize, payload);
}

static emacs_value foreign_finalized(emacs_env *env, ptrdiff_t nargs, emacs_value *args, void *data) {
    (void)nargs;
    (void)args;
    (void)data;
    return env->make_integer(env, finalized);
}

static void bind(emacs_env *env, const char *name,
                 emacs_value (*fn)(emacs_env *, ptrdiff_t, emacs_value *, void *)) {
    emacs_value args[2] = {env->intern(env, name), env->make_function(env, 0, 0, fn, "", NULL)};
    env->funcall(env, env->intern(env, "defalias"), 2, args);
}

FOREIGN_EXPORT int emacs_module_init(struct emacs_runtime *runtime) {
    emacs_env *env = runtime->get_environment(runtime);
    bind(env, "brix-test-foreign-ptr", foreign_ptr);
    bind(env, "brix-test-foreign-finalized", foreign_finalized);
    return 0;
}
