// The Win32 + WGL overlay backend: its record and the functions its files
// share.  Everything here is Windows-only; the rules it follows (host choice,
// placement, render-loop decisions, grab matching, ownership) live in the
// overlay_*.h files that every backend shares.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "brix_video_mpv.h"
#include "overlay/overlay_gl_grab.h"
#include "overlay/overlay_render_rules.h"

// One overlay.  Threads: the creating thread (create, configure, grab,
// destroy, the window's messages), the render thread, and libmpv's threads
// (the update callback only).
struct brix_mpv_gpu {
    const brix_mpv_api *api;      // not owned
    mpv_handle *mpv;              // not owned
    mpv_render_context *render;   // render thread only
    HWND overlay;                 // creating thread
    HWND parent;                  // creating thread
    HDC hdc;                      // the window's own DC (CS_OWNDC); lives as long as the window
    HGLRC glrc;                   // render thread only
    HANDLE thread;                // creating thread
    HANDLE ready_event;           // manual-reset: start-up ended
    HANDLE wake_event;            // auto-reset: work for the render thread
    HANDLE grab_event;            // auto-reset: a grab was answered
    CRITICAL_SECTION lock;        // guards width, height and grab

    brix_gl_grab_fns gl;       // render thread only; may be incomplete
    int32_t max_texture_size;  // render thread only; 0 when unknown
    // GL_MAX_VIEWPORT_DIMS (the smaller of the two), written by the render
    // thread before start-up ends; 0 when unknown.  Configure keeps larger
    // overlays hidden.
    std::atomic<int32_t> max_viewport;

    std::atomic<uint8_t> ready;  // written before ready_event is set
    std::atomic<int32_t> stopping;
    std::atomic<int32_t> visible;
    std::atomic<int32_t> update_pending;
    std::atomic<int32_t> redraw_pending;
    std::atomic<int64_t> frame_count;

    int32_t width, height;  // lock: the size the render thread draws at

    int32_t x, y, cx, cy;  // creating thread: the last placement
    uint8_t placed;

    brix_grab_slot grab;  // lock

    // Holders of the record: the creator until destroy, the render thread
    // until it ends.  The last one releases (see brix_win32_release).
    std::atomic<int32_t> refs;
    bool lock_ready;  // lock initialised
};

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

// The host window search; hwnd_hint and title may be null.
HWND brix_win32_find_window(HWND hwnd_hint, const char *title, double hint_x, double hint_y,
                            double hint_width, double hint_height, bool hint_child);

// The render thread's entry and libmpv's update callback (wgl_render.cpp).
DWORD WINAPI brix_win32_render_thread(LPVOID gpu);
void brix_win32_on_update(void *gpu);

// Drops one holder of the record; the last one releases the window (or has
// it retired on its own thread), the events, the lock and the memory.
// `on_window_thread` says whether the caller runs on the thread that made
// the window.
void brix_win32_release(brix_mpv_gpu *gpu, bool on_window_thread);
