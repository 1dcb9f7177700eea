// POSIX backend of the platform layer (Linux).
#include "platform/platform.h"

#include <dlfcn.h>
#include <link.h>
#if defined(__GLIBC__)
#include <malloc.h>  // malloc_trim
#endif
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// ---- Dynamic libraries ----------------------------------------------------

void *brix_lib_open_path(const char *utf8_path) {
    // dlopen resolves a path's own dependencies through its RUNPATH; there is
    // no "look beside it first" switch, and none is needed for libmpv.
    return dlopen(utf8_path, RTLD_NOW | RTLD_LOCAL);
}

void *brix_lib_open_name(const char *utf8_name) { return dlopen(utf8_name, RTLD_NOW | RTLD_LOCAL); }

void *brix_lib_symbol(void *lib, const char *name) {
    // dlsym on a handle also searches the library's dependencies: a library
    // that lacks the symbol but links one that has it would hand out the
    // other library's function.  Only a definition in the library itself
    // counts: the object that holds the address must be the handle's own.
    void *sym = dlsym(lib, name);
    if (!sym) return nullptr;
    struct link_map *own = nullptr;
    if (dlinfo(lib, RTLD_DI_LINKMAP, &own) != 0 || !own) return nullptr;
    Dl_info info;
    struct link_map *holder = nullptr;
    if (!dladdr1(sym, &info, reinterpret_cast<void **>(&holder), RTLD_DL_LINKMAP) || holder != own)
        return nullptr;
    return sym;
}

void brix_lib_close(void *lib) {
    if (lib) dlclose(lib);
}

static void brix_module_anchor() {}

std::size_t brix_module_file_name(char *buf) {
    buf[0] = '\0';
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&brix_module_anchor), &info) || !info.dli_fname) return 0;
    std::size_t len = strlen(info.dli_fname);
    if (len >= brix_module_path_limit) return brix_module_path_limit;
    memcpy(buf, info.dli_fname, len + 1);
    return len;
}

// ---- Environment --------------------------------------------------------------

char *brix_getenv_utf8(const char *name) {
    const char *v = getenv(name);
    return v ? strdup(v) : nullptr;
}

// ---- Threads ----------------------------------------------------------------

// The absolute time timeout_ms from now on `clock`, for the timed waits.
static struct timespec deadline_after(clockid_t clock, uint32_t timeout_ms) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    ts.tv_sec += timeout_ms / 1000;
    ts.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

static void *brix_thread_trampoline(void *p) {
    auto *t = static_cast<brix_thread *>(p);
    t->fn(t->arg);
    return nullptr;
}

bool brix_thread_start(brix_thread *t, void (*fn)(void *), void *arg) {
    t->fn = fn;
    t->arg = arg;
    t->valid = pthread_create(&t->id, nullptr, brix_thread_trampoline, t) == 0;
    return t->valid;
}

bool brix_thread_join(brix_thread *t, uint32_t timeout_ms) {
    if (!t->valid) return true;
    int rc;
    if (timeout_ms == BRIX_WAIT_FOREVER) {
        rc = pthread_join(t->id, nullptr);
    } else {
        // pthread_timedjoin_np takes an absolute CLOCK_REALTIME deadline.
        struct timespec ts = deadline_after(CLOCK_REALTIME, timeout_ms);
        do {
            rc = pthread_timedjoin_np(t->id, nullptr, &ts);
        } while (rc == EINTR);
    }
    if (rc != 0) return false;
    t->valid = false;
    return true;
}

void brix_thread_detach(brix_thread *t) {
    if (!t->valid) return;
    pthread_detach(t->id);
    t->valid = false;
}

bool brix_thread_valid(const brix_thread *t) { return t->valid; }

// ---- Locks and condition variables ------------------------------------------

void brix_lock_init(brix_lock *l) { pthread_mutex_init(&l->m, nullptr); }
void brix_lock_delete(brix_lock *l) { pthread_mutex_destroy(&l->m); }
void brix_lock_enter(brix_lock *l) { pthread_mutex_lock(&l->m); }
void brix_lock_leave(brix_lock *l) { pthread_mutex_unlock(&l->m); }

void brix_cond_init(brix_cond *c) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&c->c, &attr);
    pthread_condattr_destroy(&attr);
}

void brix_cond_delete(brix_cond *c) { pthread_cond_destroy(&c->c); }

void brix_cond_wait(brix_cond *c, brix_lock *l, uint32_t timeout_ms) {
    if (timeout_ms == BRIX_WAIT_FOREVER) {
        pthread_cond_wait(&c->c, &l->m);
        return;
    }
    struct timespec ts = deadline_after(CLOCK_MONOTONIC, timeout_ms);
    pthread_cond_timedwait(&c->c, &l->m, &ts);
}

void brix_cond_wake(brix_cond *c) { pthread_cond_signal(&c->c); }

// ---- Wake-up pipes -------------------------------------------------------------

void brix_pipe_clear(brix_pipe *p) { p->fd = -1; }

bool brix_pipe_adopt(brix_pipe *p, int fd) {
    p->fd = -1;
    if (fd < 0) return false;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        close(fd);
        return false;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    p->fd = fd;
    return true;
}

bool brix_pipe_held(const brix_pipe *p) { return p->fd >= 0; }

brix_pipe_result brix_pipe_write_byte(brix_pipe *p) {
    if (p->fd < 0) return brix_pipe_result::closed;
    // A reader that is gone makes write raise SIGPIPE, whose default action
    // ends the process; the signal is held back on this thread, and one the
    // write raised is taken before it is let through again.
    sigset_t pipe_set, old_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigemptyset(&pending);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    const char byte = 0;
    ssize_t n;
    do {
        n = write(p->fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    if (n < 0 && err == EPIPE && !was_pending) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    if (n == 1) return brix_pipe_result::written;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) return brix_pipe_result::full;
    return brix_pipe_result::closed;
}

void brix_pipe_close(brix_pipe *p) {
    if (p->fd >= 0) close(p->fd);
    p->fd = -1;
}

// ---- Time, memory, files ----------------------------------------------------

int64_t brix_now_ns() {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void *brix_aligned_alloc(std::size_t size, std::size_t align) {
    void *p = nullptr;
    if (size == 0) size = 1;
    if (posix_memalign(&p, align, size) != 0) return nullptr;
    return p;
}

void brix_aligned_free(void *p) { free(p); }

std::FILE *brix_fopen_wb(const char *utf8_path) { return fopen(utf8_path, "wb"); }

bool brix_write_file_reuse(const char *utf8_path, const void *data, std::size_t size) {
    // No O_TRUNC: see the declaration.  The file is cut to size afterwards,
    // to a length that is not zero, which ext4 does not flush on close.
    int fd = open(utf8_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const auto *p = static_cast<const char *>(data);
    std::size_t left = size;
    bool ok = true;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    struct stat st;
    if (ok && (fstat(fd, &st) != 0 ||
               (static_cast<std::size_t>(st.st_size) > size && ftruncate(fd, static_cast<off_t>(size)) != 0)))
        ok = false;
    if (close(fd) != 0) ok = false;
    return ok;
}

int brix_remove_file(const char *utf8_path) { return unlink(utf8_path); }

bool brix_heap_trim() {
#if defined(__GLIBC__)
    malloc_trim(0);
    return true;
#else
    return false;
#endif
}
