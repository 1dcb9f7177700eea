/* foreign_module.c - a second, unrelated Emacs module for the tests.
 *
 * It defines `brix-test-foreign-ptr', which answers a user pointer of its
 * own: a payload that is not a player (a block of 0xA5 bytes, so that a
 * module mistaking it for its record would read non-null pointers and a
 * non-zero size everywhere) with a finalizer of its own.  The video module
 * must refuse such a value and never touch its payload.  Also
 * `brix-test-foreign-finalized', the number of payloads finalized so far,
 * which shows that the foreign finalizer, not the module's, ran.
 *
 * `brix-test-foreign-live-ptr' answers a payload whose bytes would pass for
 * a live player of the video module: its first three pointer-sized words
 * (where the player keeps its mpv handle, render context and overlay) point
 * into the payload itself, and everything else is zero, so a `closed' flag
 * or any count read from it is 0.  Only the check of the finalizer can
 * refuse it.  `brix-test-foreign-live-intact-p' tells whether every live-ptr
 * payload made so far still holds exactly those bytes.
 */
#include <emacs-module.h>
#include <stdlib.h>
#include <string.h>

#define FOREIGN_EXPORT __attribute__((visibility("default")))

FOREIGN_EXPORT int plugin_is_GPL_compatible;

enum { FOREIGN_PAYLOAD_SIZE = 4096 };

static intmax_t finalized;

enum { FOREIGN_LIVE_MAX = 16 };
static unsigned char *live_payloads[FOREIGN_LIVE_MAX];
static int live_count;

static void foreign_live_fill(unsigned char *payload) {
    memset(payload, 0, FOREIGN_PAYLOAD_SIZE);
    for (int i = 0; i < 3; i++) {
        void *inside = payload + 1024 * (i + 1);
        memcpy(payload + i * sizeof(void *), &inside, sizeof inside);
    }
}

static void foreign_live_finalize(void *payload) {
    for (int i = 0; i < live_count; i++)
        if (live_payloads[i] == payload) live_payloads[i] = NULL;
    free(payload);
    finalized++;
}

static emacs_value foreign_live_ptr(emacs_env *env, ptrdiff_t nargs, emacs_value *args, void *data) {
    (void)nargs;
    (void)args;
    (void)data;
    if (live_count == FOREIGN_LIVE_MAX) return env->intern(env, "nil");
    unsigned char *payload = malloc(FOREIGN_PAYLOAD_SIZE);
    if (!payload) return env->intern(env, "nil");
    foreign_live_fill(payload);
    live_payloads[live_count++] = payload;
    return env->make_user_ptr(env, foreign_live_finalize, payload);
}

static emacs_value foreign_live_intact_p(emacs_env *env, ptrdiff_t nargs, emacs_value *args, void *data) {
    (void)nargs;
    (void)args;
    (void)data;
    static unsigned char expect[FOREIGN_PAYLOAD_SIZE];
    for (int i = 0; i < live_count; i++) {
        if (!live_payloads[i]) continue;
        foreign_live_fill(expect);
        /* The expected words point into this payload, not into `expect'. */
        for (int k = 0; k < 3; k++) {
            void *inside = live_payloads[i] + 1024 * (k + 1);
            memcpy(expect + k * sizeof(void *), &inside, sizeof inside);
        }
        if (memcmp(expect, live_payloads[i], FOREIGN_PAYLOAD_SIZE) != 0) return env->intern(env, "nil");
    }
    return env->intern(env, "t");
}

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
    bind(env, "brix-test-foreign-live-ptr", foreign_live_ptr);
    bind(env, "brix-test-foreign-live-intact-p", foreign_live_intact_p);
    return 0;
}
