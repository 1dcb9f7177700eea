// The wake-up pipe: how a player tells Lisp it has news without Lisp
// polling.  libmpv's wake-up callback (its threads, even from inside its own
// calls) and the frame ring's worker write one byte to a pipe process of
// Emacs; its filter then reads events and takes frames on the Emacs thread.
#include "player/mpv_loader.h"
#include "player/player.h"

namespace {

void on_wakeup(void *ctx) {
    if (!ctx) return;
    auto *p = static_cast<brix_mpv_player *>(ctx);
    p->events_pending.store(1);
    brix_mpv_notify(p);
}

}  // namespace

void brix_mpv_notify(brix_mpv_player *p) {
    if (p->notify_pending.exchange(1) != 0) return;
    brix_lock_enter(&p->notify_lock);
    // A full pipe already holds a byte Lisp has not read, so nothing is lost;
    // a reader that is gone (the pipe process deleted) is let go for good.
    if (brix_pipe_write_byte(&p->notify) == brix_pipe_result::closed) brix_pipe_close(&p->notify);
    brix_lock_leave(&p->notify_lock);
}

void brix_mpv_notify_frame(void *player) { brix_mpv_notify(static_cast<brix_mpv_player *>(player)); }

void brix_mpv_notify_stop(brix_mpv_player *p) {
    // libmpv runs its wake-up callback under the lock this call takes, so no
    // callback is running or will run once it returns.
    if (p->wakeup_set && p->mpv && g_mpv_optional.mpv_set_wakeup_callback)
        g_mpv_optional.mpv_set_wakeup_callback(p->mpv, nullptr, nullptr);
    p->wakeup_set = 0;
    brix_lock_enter(&p->notify_lock);
    brix_pipe_close(&p->notify);
    brix_lock_leave(&p->notify_lock);
}

bool brix_mpv_notify_start(brix_mpv_player *p, int fd) {
    brix_pipe fresh;
    if (!brix_pipe_adopt(&fresh, fd)) return false;
    // The caller read `fd` from Lisp (open_channel) after it last tested
    // the player: tested again before anything is hooked to it.
    if (!brix_mpv_live(p)) {
        brix_pipe_close(&fresh);
        return false;
    }
    brix_lock_enter(&p->notify_lock);
    brix_pipe_close(&p->notify);
    p->notify = fresh;
    brix_lock_leave(&p->notify_lock);
    p->notify_pending.store(0);
    // Events queued before the callback was ours raised no callback.
    p->events_pending.store(1);
    if (!p->wakeup_set) {
        g_mpv_optional.mpv_set_wakeup_callback(p->mpv, on_wakeup, p);
        p->wakeup_set = 1;
    }
    // One byte at once: events queued before now raise no callback.
    brix_mpv_notify(p);
    return true;
}
