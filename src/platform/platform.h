// What differs between Linux and Windows, behind one narrow interface.
//
// The module's logic calls only these functions; each backend
// (posix_*.cpp, win32_*.cpp) implements all of them.  Paths and library
// names are UTF-8 everywhere; the Windows backend converts them to UTF-16
// and uses the wide-character calls, so non-ASCII paths work there too.
//
// Threading rules are written at each declaration.  Nothing here prints,
// throws or signals; failures are return values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#include "platform/win32_types.h"
#else
#include "platform/posix_types.h"
#endif

// ---- Dynamic libraries ---------------------------------------------------

// Loads a library named by a path (the name holds a directory separator).
// Libraries it depends on are looked for beside it first where the system
// allows that choice.  NULL on failure.  Any thread.
void *brix_lib_open_path(const char *utf8_path);

// Loads a library by bare name through the system's standard search order.
// NULL on failure.  Any thread.
void *brix_lib_open_name(const char *utf8_name);

// The address of a symbol that the library itself exports, or NULL: a symbol
// found only in a library it depends on does not count.
void *brix_lib_symbol(void *lib, const char *name);

// Releases a library obtained above.
void brix_lib_close(void *lib);

// The module's own file name, as UTF-8, into buf (NUL-terminated).
// Returns the name's length in the platform's own units (UTF-16 units on
// Windows, bytes elsewhere): 0 on failure, >= brix_module_path_limit when the
// name was too long to be used.  buf must hold brix_module_path_bytes bytes.
std::size_t brix_module_file_name(char *buf);

// Names of libmpv to try in the module's own directory, and the fixed list
// tried last (bare names go through the system search, paths are paths).
// Both lists end with a NULL entry.
extern const char *const brix_mpv_dir_names[];
extern const char *const brix_mpv_candidates[];

// ---- Environment -----------------------------------------------------------

// The value of environment variable `name` as a fresh malloc'd UTF-8 string
// that the caller frees, or NULL when it is unset (or cannot be read).  On
// Windows the process environment is read in UTF-16: the C runtime's getenv
// hands out the ANSI code page's bytes, which mangles a non-ASCII path.
char *brix_getenv_utf8(const char *name);

// ---- Threads --------------------------------------------------------------

// Starts fn(arg) on a new thread.  `t` must stay in place until the thread
// has ended or been detached: the backend keeps fn and arg in it.
// Returns false (and leaves no thread) on failure.
bool brix_thread_start(brix_thread *t, void (*fn)(void *), void *arg);

// Waits at most timeout_ms for the thread to end.  When it ended, releases
// the thread's handle, clears `t` and returns true.  On time-out returns false
// and leaves `t` as it was (the caller may wait again or detach it).
bool brix_thread_join(brix_thread *t, uint32_t timeout_ms);

// Releases the handle of a thread that is still running; it ends on its own.
void brix_thread_detach(brix_thread *t);

// True while `t` holds a thread (started, not yet joined or detached).
bool brix_thread_valid(const brix_thread *t);

// ---- Locks and condition variables ----------------------------------------
// A brix_lock is a non-recursive mutual-exclusion lock; a brix_cond a
// condition variable used with one lock.  Any thread.

void brix_lock_init(brix_lock *l);
void brix_lock_delete(brix_lock *l);
void brix_lock_enter(brix_lock *l);
void brix_lock_leave(brix_lock *l);

void brix_cond_init(brix_cond *c);
void brix_cond_delete(brix_cond *c);
// Releases the lock, waits for a wake or for timeout_ms (BRIX_WAIT_FOREVER:
// no limit), and holds the lock again on return.  Spurious wake-ups happen;
// callers test their condition again.
constexpr uint32_t BRIX_WAIT_FOREVER = 0xFFFFFFFFu;
void brix_cond_wait(brix_cond *c, brix_lock *l, uint32_t timeout_ms);
void brix_cond_wake(brix_cond *c);

// ---- Wake-up pipes -----------------------------------------------------------
// The write end of a pipe whose reader is Emacs (a pipe process).  A
// zero-filled brix_pipe holds nothing on Windows; call brix_pipe_clear first
// everywhere.  The caller serialises calls on one brix_pipe (they are not
// atomic); different pipes, any threads.

// Sets `p` to hold nothing.
void brix_pipe_clear(brix_pipe *p);

// Takes `fd` (what the module environment's open_channel gives: a file
// descriptor, on Windows one of the C runtime) into `p` and makes writes to
// it non-blocking.  `fd` belongs to `p` from then on, also on failure (it is
// closed then and `p` holds nothing).
bool brix_pipe_adopt(brix_pipe *p, int fd);

// True while `p` holds a pipe.
bool brix_pipe_held(const brix_pipe *p);

enum class brix_pipe_result { written, full, closed };

// Writes one byte without ever blocking.  `full` when the pipe has no room
// now; `closed` when the reader is gone (or `p` holds nothing), which on
// POSIX raises no SIGPIPE.
brix_pipe_result brix_pipe_write_byte(brix_pipe *p);

// Closes what `p` holds; `p` then holds nothing.
void brix_pipe_close(brix_pipe *p);

// ---- Time, memory, files ---------------------------------------------------

// Monotonic time in nanoseconds; 0 when the clock is unavailable.
int64_t brix_now_ns();

// size bytes aligned to `align` (a power of two); NULL on failure.
void *brix_aligned_alloc(std::size_t size, std::size_t align);
void brix_aligned_free(void *p);

// Opens a file for writing as fopen(path, "wb") does, path in UTF-8.
std::FILE *brix_fopen_wb(const char *utf8_path);

// Writes `size` bytes as the whole content of the file at utf8_path, creating
// it when missing.  An existing file is overwritten in place and then cut to
// `size`, instead of being truncated to nothing first: on ext4 a file
// truncated to zero is flushed to disk when it is closed, which makes
// rewriting the same names (the frame ring) several times slower.  True only
// when every byte was written, the size was set and the close succeeded; a
// failed file is left as it is.  Readers of the file while it is written see
// a mix of old and new bytes, so callers write only files nobody reads.
bool brix_write_file_reuse(const char *utf8_path, const void *data, std::size_t size);

// Removes a file, path in UTF-8; errors are ignored by callers.
int brix_remove_file(const char *utf8_path);

// ---- Memory ------------------------------------------------------------------

// Gives the C heap's free memory back to the system where the C library
// can (glibc: every arena, the threads' included); false where it cannot.
// Any thread; costs a walk over the heap, so call it rarely.
bool brix_heap_trim();
