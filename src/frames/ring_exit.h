// Ring files at process exit.  Emacs runs no finalizers when it exits, so a
// player still alive then would leave its ring's worker running into the
// exit and its twelve files on disk.  Rings whose worker runs are kept in a
// process-wide list; a handler registered with atexit (once, when the first
// worker starts) stops each listed worker and removes its files.
#pragma once

struct brix_frame_ring;

// Lists a ring whose worker has just started.  Emacs thread.
void brix_ring_exit_add(brix_frame_ring *ring);

// Takes a ring off the list; does nothing when it is not listed.  Stopping a
// ring calls it before it stops the worker, so the handler never touches a
// ring that is being stopped or freed.  Any thread.
void brix_ring_exit_remove(brix_frame_ring *ring);

// What the exit handler does: asks every listed worker to stop, waits for
// them (at most 4000 ms in all), removes their ring files and empties the
// list.  Frees nothing, so libmpv's callbacks and a worker that did not end
// in time still find the ring intact.  With nothing listed it does nothing.
// Exposed for the tests.
void brix_ring_exit_run();
