// Windows backend of the platform layer.  Paths arrive as UTF-8 and go to
// the wide-character calls, so a profile or folder with a non-ASCII name
// works; ASCII names behave as the narrow calls would.
#include "platform/platform.h"
#include "platform/win32_utf16.h"

#include <cstdlib>
#include <cstring>
#include <io.h>  // _wunlink
#include <malloc.h>

// ---- Dynamic libraries ----------------------------------------------------

void *brix_lib_open_path(const char *utf8_path) {
    wchar_t *w = brix_utf8_to_wide(utf8_path);
    if (!w) return nullptr;
    // Dependencies of a library given by path are looked for beside it first.
    // The loader finds "beside it" only from backslashes: a path written with
    // forward slashes (as Lisp writes them) would load, but its dependencies
    // would not be found.
    for (wchar_t *c = w; *c; c++)
        if (*c == L'/') *c = L'\\';
    HMODULE h = LoadLibraryExW(w, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!h) h = LoadLibraryW(w);
    std::free(w);
    return reinterpret_cast<void *>(h);
}

void *brix_lib_open_name(const char *utf8_name) {
    wchar_t *w = brix_utf8_to_wide(utf8_name);
    if (!w) return nullptr;
    HMODULE h = LoadLibraryW(w);
    std::free(w);
    return reinterpret_cast<void *>(h);
}

void *brix_lib_symbol(void *lib, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

void brix_lib_close(void *lib) {
    if (lib) FreeLibrary(static_cast<HMODULE>(lib));
}

static void brix_module_anchor() {}

std::size_t brix_module_file_name(char *buf) {
    buf[0] = '\0';
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&brix_module_anchor), &self) ||
        !self)
        return 0;
    wchar_t wide[MAX_PATH];
    DWORD n = GetModuleFileNameW(self, wide, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return n;  // failure, or a name that was cut
    if (!brix_wide_to_utf8(wide, buf, brix_module_path_bytes)) return 0;
    return n;
}

// ---- Environment --------------------------------------------------------------

char *brix_getenv_utf8(const char *name) {
    wchar_t *wname = brix_utf8_to_wide(name);
    if (!wname) return nullptr;
    char *out = nullptr;
    // The size includes the NUL; 0 means the variable is unset.
    DWORD need = GetEnvironmentVariableW(wname, nullptr, 0);
    auto *wide = need ? static_cast<wchar_t *>(std::malloc(need * sizeof(wchar_t))) : nullptr;
    if (wide) {
        DWORD n = GetEnvironmentVariableW(wname, wide, need);
        // n < need: read whole (a value that grew in between is not used).
        // Each UTF-16 unit takes at most 3 bytes in UTF-8.
        if (n < need) {
            wide[n] = L'\0';
            std::size_t cap = static_cast<std::size_t>(n) * 3 + 1;
            out = static_cast<char *>(std::malloc(cap));
            if (out && !brix_wide_to_utf8(wide, out, cap)) {
                std::free(out);
                out = nullptr;
            }
        }
        std::free(wide);
    }
    std::free(wname);
    return out;
}

// ---- Threads ----------------------------------------------------------------

static DWORD WINAPI brix_thread_trampoline(LPVOID p) {
    auto *t = static_cast<brix_thread *>(p);
    t->fn(t->arg);
    return 0;
}

bool brix_thread_start(brix_thread *t, void (*fn)(void *), void *arg) {
    t->fn = fn;
    t->arg = arg;
    t->handle = CreateThread(nullptr, 0, brix_thread_trampoline, t, 0, nullptr);
    return t->handle != nullptr;
}

bool brix_thread_join(brix_thread *t, uint32_t timeout_ms) {
    if (!t->handle) return true;
    DWORD wait = timeout_ms == BRIX_WAIT_FOREVER ? INFINITE : timeout_ms;
    if (WaitForSingleObject(t->handle, wait) != WAIT_OBJECT_0) return false;
    CloseHandle(t->handle);
    t->handle = nullptr;
    return true;
}

void brix_thread_detach(brix_thread *t) {
    if (!t->handle) return;
    CloseHandle(t->handle);
    t->handle = nullptr;
}

bool brix_thread_valid(const brix_thread *t) { return t->handle != nullptr; }

// ---- Locks and condition variables ------------------------------------------

void brix_lock_init(brix_lock *l) { InitializeCriticalSection(&l->cs); }
void brix_lock_delete(brix_lock *l) { DeleteCriticalSection(&l->cs); }
void brix_lock_enter(brix_lock *l) { EnterCriticalSection(&l->cs); }
void brix_lock_leave(brix_lock *l) { LeaveCriticalSection(&l->cs); }

void brix_cond_init(brix_cond *c) { InitializeConditionVariable(&c->cv); }
void brix_cond_delete(brix_cond *) {}  // Windows condition variables need no release

void brix_cond_wait(brix_cond *c, brix_lock *l, uint32_t timeout_ms) {
    SleepConditionVariableCS(&c->cv, &l->cs, timeout_ms == BRIX_WAIT_FOREVER ? INFINITE : timeout_ms);
}

void brix_cond_wake(brix_cond *c) { WakeConditionVariable(&c->cv); }

// ---- Time, memory, files ----------------------------------------------------

int64_t brix_now_ns() {
    LARGE_INTEGER freq, counter;
    if (!QueryPerformanceFrequency(&freq) || freq.QuadPart <= 0) return 0;
    QueryPerformanceCounter(&counter);
    return static_cast<int64_t>(static_cast<double>(counter.QuadPart) * 1e9 /
                                static_cast<double>(freq.QuadPart));
}

void *brix_aligned_alloc(std::size_t size, std::size_t align) {
    return _aligned_malloc(size ? size : 1, align);
}

void brix_aligned_free(void *p) { _aligned_free(p); }

std::FILE *brix_fopen_wb(const char *utf8_path) {
    wchar_t *w = brix_utf8_to_wide(utf8_path);
    if (!w) return nullptr;
    std::FILE *f = _wfopen(w, L"wb");
    std::free(w);
    return f;
}

bool brix_write_file_reuse(const char *utf8_path, const void *data, std::size_t size) {
    wchar_t *w = brix_utf8_to_wide(utf8_path);
    if (!w) return false;
    // Opened without truncation (see the declaration); shared so that a
    // reader of another slot or the teardown's removal is never refused.
    HANDLE h = CreateFileW(w, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::free(w);
    if (h == INVALID_HANDLE_VALUE) return false;
    const auto *p = static_cast<const char *>(data);
    std::size_t left = size;
    bool ok = true;
    while (left > 0) {
        DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!WriteFile(h, p, chunk, &n, nullptr) || n == 0) {
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    LARGE_INTEGER have;
    if (ok && !GetFileSizeEx(h, &have)) ok = false;
    if (ok && static_cast<unsigned long long>(have.QuadPart) > size) {
        // The write left the file position at `size`.
        ok = SetEndOfFile(h) != 0;
    }
    if (!CloseHandle(h)) ok = false;
    return ok;
}

int brix_remove_file(const char *utf8_path) {
    wchar_t *w = brix_utf8_to_wide(utf8_path);
    if (!w) return -1;
    int rc = _wunlink(w);
    std::free(w);
    return rc;
}

bool brix_heap_trim() { return _heapmin() == 0; }

// ---- Wake-up pipes -------------------------------------------------------------

void brix_pipe_clear(brix_pipe *p) { p->h = nullptr; }

bool brix_pipe_adopt(brix_pipe *p, int fd) {
    p->h = nullptr;
    if (fd < 0) return false;
    // A handle of our own, so that writes and the close never go through the
    // C runtime that made the descriptor (Emacs's, perhaps not ours).
    HANDLE crt = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    HANDLE own = nullptr;
    bool ok = crt != INVALID_HANDLE_VALUE && crt != nullptr &&
              DuplicateHandle(GetCurrentProcess(), crt, GetCurrentProcess(), &own, 0, FALSE,
                              DUPLICATE_SAME_ACCESS);
    _close(fd);
    if (!ok) return false;
    // Anonymous pipes take the no-wait mode too: a write that finds no room
    // then writes nothing instead of waiting for the reader.
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (!SetNamedPipeHandleState(own, &mode, nullptr, nullptr)) {
        CloseHandle(own);
        return false;
    }
    p->h = own;
    return true;
}

bool brix_pipe_held(const brix_pipe *p) { return p->h != nullptr; }

brix_pipe_result brix_pipe_write_byte(brix_pipe *p) {
    if (!p->h) return brix_pipe_result::closed;
    const char byte = 0;
    DWORD n = 0;
    if (!WriteFile(p->h, &byte, 1, &n, nullptr)) return brix_pipe_result::closed;
    return n == 1 ? brix_pipe_result::written : brix_pipe_result::full;
}

void brix_pipe_close(brix_pipe *p) {
    if (p->h) CloseHandle(p->h);
    p->h = nullptr;
}
