// The player record's lifecycle: allocation, the mpv handle with its fixed
// options, the software constructor, destroy, the teardown and the finalizer.
#include "player/player.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "frames/ring_exit.h"
#include "module/functions.h"
#include "module/lisp_convert.h"
#include "overlay/overlay_lifecycle.h"
#include "player/mpv_loader.h"

namespace {

// A circular options list must not hang Emacs; real alists are a few dozen
// entries long.
constexpr int BRIX_ALIST_LIMIT = 65536;

// How long the teardown waits for the frame worker.
constexpr uint32_t BRIX_WORKER_WAIT_MS = 4000;

constexpr const char *brix_fixed_options[][2] = {
    {"vo", "libmpv"},
    {"hwdec", nullptr},  // the constructor's mode
    {"video-timing-offset", "0"},
    {"idle", "yes"},
    {"keep-open", "yes"},
    {"osc", "no"},
    {"osd-level", "0"},
    {"terminal", "no"},
    {"config", "no"},
    {"input-default-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"sub-auto", "fuzzy"},
    {"ytdl", "yes"},
    {"audio-client-name", "BRIX Video Player"},
};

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

// The releases that follow the worker's end: its files, the lock, the render
// context, the mpv handle and the buffers.  Runs on the Emacs thread in the
// teardown, or on the worker itself when the teardown handed them over.
void release_after_worker(brix_mpv_player *p, bool worker_files) {
    if (worker_files) {
        char name[BRIX_RING_NAME_CAP];
        for (int slot = 0; slot < BRIX_RING_SIZE; slot++) {
            brix_mpv_ring_name(p, slot, name);
            brix_remove_file(name);
        }
    }
    brix_cond_delete(&p->cond);
    brix_lock_delete(&p->lock);
    brix_lock_delete(&p->notify_lock);
    // An overlay whose render thread did not end in time may still use the
    // mpv handle; destroying the handle under it would crash libmpv, so it is
    // left alive (a leak rather than a crash).
    bool mpv_in_use = false;
    if (p->gpu) {
        mpv_in_use = !brix_overlay_destroy(p->gpu);
        p->gpu = nullptr;
    }
    if (p->render) {
        g_mpv.mpv_render_context_free(p->render);
        p->render = nullptr;
    }
    if (p->mpv) {
        if (!mpv_in_use) g_mpv.mpv_terminate_destroy(p->mpv);
        p->mpv = nullptr;
    }
    if (p->pixels) brix_aligned_free(p->pixels);
    p->pixels = nullptr;
    p->pixels_cap = 0;
    std::free(p->out_buf);
    p->out_buf = nullptr;
    p->out_cap = 0;
}

void drop_owner(brix_mpv_player *p) {
    if (p->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) brix_mpv_player_release(p);
}

}  // namespace

brix_mpv_player *brix_mpv_player_alloc() {
    void *mem = std::calloc(1, sizeof(brix_mpv_player));
    if (!mem) return nullptr;
    auto *p = new (mem) brix_mpv_player();
    p->frame_pending.store(0);
    p->async_on.store(0);
    p->owners.store(1);
    p->last_slot = p->taken_slot = p->prev_taken_slot = -1;
    p->notify_pending.store(0);
    brix_pipe_clear(&p->notify);
    brix_lock_init(&p->lock);
    brix_lock_init(&p->notify_lock);
    brix_cond_init(&p->cond);
    return p;
}

void brix_mpv_player_release(brix_mpv_player *p) {
    p->~brix_mpv_player();
    std::free(p);
}

brix_mpv_player *brix_mpv_get_player(emacs_env *env, emacs_value v) {
    // Only a user pointer made by this module holds a player; another
    // module's payload taken as a record would corrupt memory.
    if (env->get_user_finalizer(env, v) != brix_mpv_finalize) return nullptr;
    return static_cast<brix_mpv_player *>(env->get_user_ptr(env, v));
}

void brix_mpv_ring_name(const brix_mpv_player *p, int slot, char (&name)[BRIX_RING_NAME_CAP]) {
    std::snprintf(name, sizeof name, "%s-%d.tif", p->prefix, slot);
}

mpv_handle *brix_mpv_init_handle(emacs_env *env, ptrdiff_t nargs, emacs_value *args, const char *hwdec) {
    option_list extra;
    if (nargs > 0 && env->is_not_nil(env, args[0]) && !read_alist(env, args[0], &extra)) return nullptr;
    // libmpv refuses to run unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle *mpv = g_mpv.mpv_create();
    if (!mpv) return nullptr;
    for (const auto &opt : brix_fixed_options)
        g_mpv.mpv_set_option_string(mpv, opt[0], opt[1] ? opt[1] : hwdec);
    // After the fixed options, so that an entry may override any of them.
    for (std::size_t i = 0; i < extra.count; i++)
        g_mpv.mpv_set_option_string(mpv, extra.items[i].name, extra.items[i].value);
    if (g_mpv.mpv_initialize(mpv) < 0) {
        g_mpv.mpv_terminate_destroy(mpv);
        return nullptr;
    }
    return mpv;
}

void brix_mpv_on_render_update(void *ctx) {
    auto *p = static_cast<brix_mpv_player *>(ctx);
    if (!p) return;
    p->frame_pending.store(1);
    if (p->async_on.load()) {
        brix_lock_enter(&p->lock);
        p->wake = 1;
        brix_cond_wake(&p->cond);
        brix_lock_leave(&p->lock);
    }
}

void brix_mpv_teardown(brix_mpv_player *p) {
    if (!p || p->closed) return;
    p->closed = 1;
    // libmpv stops calling into the record before anything it touches goes.
    if (p->render) g_mpv.mpv_render_context_set_update_callback(p->render, nullptr, nullptr);
    brix_mpv_notify_stop(p);

    // Off the exit handler's list before the worker is stopped here.
    brix_ring_exit_remove(p);
    bool worker_files = false;
    if (p->async_on.exchange(0)) {
        worker_files = true;
        brix_lock_enter(&p->lock);
        p->stop = 1;
        brix_cond_wake(&p->cond);
        brix_lock_leave(&p->lock);
        if (brix_thread_valid(&p->worker) && !brix_thread_join(&p->worker, BRIX_WORKER_WAIT_MS)) {
            // The worker is stuck (in libmpv, or the file system).  Either it
            // is already on its way out, or it takes over the releases below
            // and becomes an owner of the record, so that neither the lock,
            // the render context, the buffers nor the record go while it runs.
            brix_lock_enter(&p->lock);
            bool done = p->worker_done;
            if (!done) {
                p->handoff = 1;
                p->owners.fetch_add(1, std::memory_order_relaxed);
            }
            brix_lock_leave(&p->lock);
            if (!done) {
                brix_thread_detach(&p->worker);
                return;
            }
            brix_thread_join(&p->worker, BRIX_WAIT_FOREVER);
        }
    }
    release_after_worker(p, worker_files);
}

void brix_mpv_worker_exit(brix_mpv_player *p) {
    brix_lock_enter(&p->lock);
    p->worker_done = 1;
    bool handoff = p->handoff;
    brix_lock_leave(&p->lock);
    if (!handoff) return;
    release_after_worker(p, true);
    drop_owner(p);
}

brix_mpv_player *brix_mpv_player_open(emacs_env *env, ptrdiff_t nargs, emacs_value *args,
                                      const char *hwdec) {
    mpv_handle *mpv = brix_mpv_init_handle(env, nargs, args, hwdec);
    if (!mpv) return nullptr;
    brix_mpv_player *p = brix_mpv_player_alloc();
    if (!p) {
        g_mpv.mpv_terminate_destroy(mpv);
        return nullptr;
    }
    p->mpv = mpv;
    return p;
}

void brix_mpv_player_discard(brix_mpv_player *p) {
    brix_mpv_teardown(p);
    brix_mpv_player_release(p);
}

emacs_value brix_mpv_player_object(emacs_env *env, brix_mpv_player *p) {
    emacs_value obj = env->make_user_ptr(env, brix_mpv_finalize, p);
    if (obj) return obj;
    brix_mpv_player_discard(p);
    return brix_nil(env);
}

void brix_mpv_finalize(void *record) noexcept {
    auto *p = static_cast<brix_mpv_player *>(record);
    if (!p) return;
    if (!p->closed) brix_mpv_teardown(p);
    drop_owner(p);
}

BRIX_LISP_FN(f_create) {
    (void)data;
    emacs_value nil = brix_nil(env);
    if (!brix_mpv_ensure_loaded(nullptr)) return nil;
    brix_mpv_player *p = brix_mpv_player_open(env, nargs, args, "auto-copy");
    if (!p) return nil;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (g_mpv.mpv_render_context_create(&p->render, p->mpv, params) < 0) {
        p->render = nullptr;
        brix_mpv_player_discard(p);
        return nil;
    }
    g_mpv.mpv_render_context_set_update_callback(p->render, brix_mpv_on_render_update, p);
    return brix_mpv_player_object(env, p);
}

BRIX_LISP_FN(f_trim_memory) {
    (void)nargs;
    (void)args;
    (void)data;
    return brix_heap_trim() ? brix_t(env) : brix_nil(env);
}

BRIX_LISP_FN(f_destroy) {
    (void)nargs;
    (void)data;
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    if (p && !p->closed) brix_mpv_teardown(p);
    return brix_t(env);
}
