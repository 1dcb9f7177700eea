// Ring files at process exit.  Emacs runs no finalizers when it exits, so a
// player still alive then would leave its worker running into the exit and
// its twelve ring files on disk.  Players whose worker runs are kept in a
// process-wide list; a handler registered with atexit (once, when the first
// worker starts) stops each listed worker and removes its files.
#pragma once

struct brix_mpv_player;

// Lists a player whose worker has just started.  Emacs thread.
void brix_ring_exit_add(brix_mpv_player *p);

// Takes a player off the list; does nothing when it is not listed.  The
// teardown calls it before it stops the worker, so the handler never touches
// a record that is being torn down or released.  Any thread.
void brix_ring_exit_remove(brix_mpv_player *p);

// What the exit handler does: asks every listed worker to stop, waits for
// them (at most the teardown's 4000 ms in all), removes their ring files and
// empties the list.  Frees nothing, so libmpv's callbacks and a worker that
// did not end in time still find the record intact.  With nothing listed it
// does nothing.  Exposed for the tests.
void brix_ring_exit_run();
