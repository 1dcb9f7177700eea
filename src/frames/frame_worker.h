// The frame ring's worker thread (the Lisp functions are in functions.h).
#pragma once

struct brix_mpv_player;

// The worker's loop: runs until the player's `stop` is set.
void brix_mpv_render_worker_body(brix_mpv_player *p);

// The thread routine given to brix_thread_start: the loop, then
// brix_mpv_worker_exit, after which the record is not touched.
void brix_mpv_render_worker(void *arg);
