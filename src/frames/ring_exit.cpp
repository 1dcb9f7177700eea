// The list of rings with running workers and the exit handler that stops
// them and removes their files (see ring_exit.h).
#include "frames/ring_exit.h"

#include <cstdlib>
#include <mutex>

#include "frames/frame_ring.h"
#include "platform/platform.h"

namespace {

// How long the handler waits for all workers together.
constexpr int64_t BRIX_EXIT_WAIT_NS = 4000LL * 1000000LL;

// A plain list through the records themselves: nothing to allocate, and
// nothing with a destructor that could run before the handler.
std::mutex g_exit_mutex;
brix_frame_ring *g_exit_head;  // guarded by g_exit_mutex
bool g_exit_registered;        // guarded by g_exit_mutex

void unlink_locked(brix_frame_ring *p) {
    if (!p->exit_listed) return;
    if (p->exit_prev) p->exit_prev->exit_next = p->exit_next;
    else g_exit_head = p->exit_next;
    if (p->exit_next) p->exit_next->exit_prev = p->exit_prev;
    p->exit_prev = p->exit_next = nullptr;
    p->exit_listed = false;
}

extern "C" void brix_ring_exit_handler() { brix_ring_exit_run(); }

}  // namespace

void brix_ring_exit_add(brix_frame_ring *p) {
    std::lock_guard<std::mutex> hold(g_exit_mutex);
    if (!g_exit_registered) g_exit_registered = std::atexit(brix_ring_exit_handler) == 0;
    if (p->exit_listed) return;
    p->exit_prev = nullptr;
    p->exit_next = g_exit_head;
    if (g_exit_head) g_exit_head->exit_prev = p;
    g_exit_head = p;
    p->exit_listed = true;
}

void brix_ring_exit_remove(brix_frame_ring *p) {
    std::lock_guard<std::mutex> hold(g_exit_mutex);
    unlink_locked(p);
}

void brix_ring_exit_run() {
    // Held throughout: a teardown on another thread waits here, then finds
    // its record unlisted and a worker that has already been joined.
    std::lock_guard<std::mutex> hold(g_exit_mutex);
    if (!g_exit_head) return;
    for (brix_frame_ring *p = g_exit_head; p; p = p->exit_next) {
        brix_lock_enter(&p->lock);
        p->stop = 1;
        brix_cond_wake(&p->cond);
        brix_lock_leave(&p->lock);
    }
    const int64_t start = brix_now_ns();
    while (brix_frame_ring *p = g_exit_head) {
        int64_t left = BRIX_EXIT_WAIT_NS - (brix_now_ns() - start);
        uint32_t ms = left > 0 ? static_cast<uint32_t>(left / 1000000) : 0;
        // A worker that does not end in time is left running (the process is
        // ending); its files go all the same.
        if (brix_thread_valid(&p->worker)) brix_thread_join(&p->worker, ms);
        brix_frame_ring_remove_files(p);
        unlink_locked(p);
    }
}
