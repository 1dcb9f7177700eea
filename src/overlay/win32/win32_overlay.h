// The Win32 + WGL overlay backend: its record and the functions its files
// share.  Everything here is Windows-only; the front end (overlay/overlay.h)
// calls it through the table in win32_backend.cpp, and the rules it follows
// (host choice, placement, render-loop decisions, grab matching, ownership)
// live in src/overlay/rules/, which every backend shares.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "overlay/overlay.h"

// One overlay on Win32: the front end's record, then the backend's own.
// The window and its DC belong to the creating thread; the GL context to the
// render thread.
struct brix_win32_gpu : brix_mpv_gpu {
    HWND overlay;         // creating thread; cleared when the window goes
    HWND parent;          // creating thread
    HDC hdc;              // the window's own DC (CS_OWNDC); lives as long as the window
    HGLRC glrc;           // render thread only
    HANDLE wake_event;    // auto-reset: work for the render thread
    HANDLE answer_event;  // auto-reset: the render thread answered (start-up, a grab)
};

inline brix_win32_gpu *brix_win32_of(brix_mpv_gpu *gpu) {
    return static_cast<brix_win32_gpu *>(gpu);
}

// The backend's table (win32_backend.cpp).
extern const brix_overlay_backend brix_win32_backend;

// The overlay window class, registered once per process and never removed.
inline constexpr wchar_t brix_win32_class_name[] = L"BrixMpvGLOverlay";
constexpr int brix_win32_class_name_units = 64;

// Posted by a render thread that outlived destroy's wait and released the
// record last: asks the window, on its own thread, to destroy itself.
constexpr UINT BRIX_WM_RETIRE = WM_APP + 0x2B1;

// Waits up to `timeout_ms` for `handle` on the thread that owns the overlay
// windows, handling meanwhile the messages other threads send to this
// thread's windows: a host window's thread that sends to the overlay (when
// it moves, hides or destroys the host) is then never stuck behind the wait.
// Posted messages, input and paints stay queued for the thread's own loop.
// A sent message may run any window procedure of this thread, the overlay's
// included (its window may be gone afterwards).  True when `handle` was
// signalled.
bool brix_win32_wait(HANDLE handle, DWORD timeout_ms);

// Hides an overlay window without waiting for its parent's thread.
// ShowWindow(SW_HIDE) would have the parent's uncovered part erased at once,
// which sends to the parent's thread and waits for it; with SWP_DEFERERASE
// the parent only gets that part invalidated, for its own thread to paint.
void brix_win32_hide_window(HWND window);

// True when `window` is one of the module's overlay windows.
bool brix_win32_is_overlay_window(HWND window);

// The host window search (win32_host.cpp); hwnd_hint and title may be null.
HWND brix_win32_find_window(HWND hwnd_hint, const char *title, const brix_host_hints &hints);
void *brix_win32_find_host(brix_mpv_gpu *gpu, void *hint, const char *title,
                           const brix_host_hints &hints);
bool brix_win32_available();

// Configure's window steps (win32_configure.cpp).  Creating thread.
bool brix_win32_usable(brix_mpv_gpu *gpu);
void brix_win32_hide(brix_mpv_gpu *gpu);
bool brix_win32_adopt(brix_mpv_gpu *gpu, void *host);
bool brix_win32_host_size(brix_mpv_gpu *gpu, void *host, int32_t *width, int32_t *height);
brix_attach brix_win32_attach(brix_mpv_gpu *gpu, void *host, const brix_rect32 &r);
bool brix_win32_shown(brix_mpv_gpu *gpu);
void brix_win32_show_at(brix_mpv_gpu *gpu, const brix_rect32 &r);

// The render thread's part (wgl_render.cpp).
bool brix_wgl_start(brix_mpv_gpu *gpu);
void *brix_wgl_get_proc_address(void *ctx, const char *name);
void brix_wgl_present(brix_mpv_gpu *gpu);
void brix_wgl_sleep(brix_mpv_gpu *gpu);
void brix_wgl_stop(brix_mpv_gpu *gpu);
