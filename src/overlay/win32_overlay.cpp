// The overlay's life on Win32: its window class and procedure, create and
// destroy, and the calls that talk to the render thread (redraw requests,
// the frame count, frame grabs).
//
// Who releases what.  The window can only be destroyed on the thread that
// made it; the render thread uses the record, the events, the lock and the
// window's DC.  Destroy waits 4000 ms for the render thread (create waits
// 5000 ms for its start-up); a driver or libmpv call may outlast that.  So
// the record has two holders, the creator and the render thread, and the
// last to let go releases it (brix_win32_release):
//  - The thread ended in time: destroy releases the DC and the window
//    itself, then, as last holder, the events, the lock and the memory.
//  - It did not: destroy hides the window, cuts it off from the record and
//    from the host (it becomes a message-only window, so the host's
//    destruction cannot take it and its DC away from the still running
//    thread), and leaves everything else to the thread.  The thread, when it
//    finally ends, frees its contexts, posts BRIX_WM_RETIRE so the window
//    destroys itself on its own thread, and releases the rest.  A window
//    with CS_OWNDC keeps its DC until it is destroyed, so the DC stays valid
//    for the thread throughout.
//
// While create, grab and destroy wait, they handle the messages other threads
// send to this thread's windows (brix_win32_wait): the host window usually
// belongs to another thread (Emacs's frames live on its input thread), and
// that thread, when it moves or destroys the host, sends to the overlay and
// waits for the answer.
#include <cstdlib>
#include <cstring>
#include <new>

#include "overlay/overlay_lifecycle.h"
#include "overlay/win32_overlay.h"

namespace {

INIT_ONCE g_class_once = INIT_ONCE_STATIC_INIT;

constexpr DWORD brix_ready_wait_ms = 5000;
constexpr DWORD brix_stop_wait_ms = 4000;
constexpr ULONGLONG brix_grab_wait_ms = 1500;

brix_mpv_gpu *record_of(HWND window) {
    return reinterpret_cast<brix_mpv_gpu *>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK brix_win32_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(window, &ps);
        EndPaint(window, &ps);
        brix_mpv_gpu *gpu = record_of(window);
        if (gpu && !gpu->stopping.load()) {
            gpu->redraw_pending.store(1);
            SetEvent(gpu->wake_event);
        }
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATEANDEAT;
    case WM_NCHITTEST:
        return HTTRANSPARENT;
    case WM_NCDESTROY: {
        // The window goes with its parent (the Emacs frame was deleted) while
        // the overlay still lives.  The record forgets it, so that nothing later
        // moves, shows, releases or destroys a handle that may by then name
        // another window; the overlay stays hidden (frames are skipped, never
        // swapped into a window that is gone) and configure answers 0, as for
        // a record without window.  Destroy clears the record's slot before it
        // destroys the window itself, so this does not run then.
        brix_mpv_gpu *gpu = record_of(window);
        if (gpu) {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            gpu->visible.store(0);
            gpu->overlay = nullptr;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }
    case BRIX_WM_RETIRE:
        // Only a window already cut off from its record may be retired.
        if (!record_of(window)) DestroyWindow(window);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

BOOL CALLBACK brix_win32_register_class_cb(PINIT_ONCE, PVOID, PVOID *) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_OWNDC;
    wc.lpfnWndProc = brix_win32_wndproc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = brix_win32_class_name;
    RegisterClassExW(&wc);  // a failure shows when the window cannot be made
    return TRUE;
}

void close_if(HANDLE &h) {
    if (h) CloseHandle(h);
    h = nullptr;
}

// Creation steps up to the running render thread; false on any failure,
// leaving whatever exists for destroy.
bool build(brix_mpv_gpu *gpu, HWND host) {
    gpu->ready_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gpu->wake_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    gpu->grab_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!gpu->ready_event || !gpu->wake_event || !gpu->grab_event) return false;

    gpu->overlay = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_NOPARENTNOTIFY, brix_win32_class_name,
                                   L"", WS_CHILD | WS_DISABLED | WS_CLIPSIBLINGS, 0, 0, 1, 1, host,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!gpu->overlay) return false;
    SetWindowLongPtrW(gpu->overlay, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(gpu));

    gpu->hdc = GetDC(gpu->overlay);
    if (!gpu->hdc) return false;
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 24;
    pfd.cAlphaBits = 8;
    pfd.iLayerType = PFD_MAIN_PLANE;
    int format = ChoosePixelFormat(gpu->hdc, &pfd);
    if (format == 0 || !SetPixelFormat(gpu->hdc, format, &pfd)) return false;

    gpu->refs.store(2);  // the creator and the thread
    gpu->thread = CreateThread(nullptr, 0, brix_win32_render_thread, gpu, 0, nullptr);
    if (!gpu->thread) {
        gpu->refs.store(1);
        return false;
    }
    brix_win32_wait(gpu->ready_event, brix_ready_wait_ms);
    return gpu->ready.load() == 1;
}

}  // namespace

bool brix_win32_wait(HANDLE handle, DWORD timeout_ms) {
    ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        ULONGLONG now = GetTickCount64();
        DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        // MWMO_INPUTAVAILABLE: a message sent before the wait began wakes it too.
        DWORD woke =
            MsgWaitForMultipleObjectsEx(1, &handle, left, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
        if (woke == WAIT_OBJECT_0) return true;
        if (woke != WAIT_OBJECT_0 + 1) return false;  // timed out or failed
        // Peeking delivers the sent messages; the filter lets it return no
        // posted message, and nothing is removed from the queue.
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

void brix_win32_hide_window(HWND window) {
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                     SWP_DEFERERASE);
}

void brix_win32_release(brix_mpv_gpu *gpu, bool on_window_thread) {
    if (!brix_ref_drop(gpu->refs)) return;
    if (gpu->overlay) {
        if (on_window_thread) {
            SetWindowLongPtrW(gpu->overlay, GWLP_USERDATA, 0);
            if (gpu->hdc) ReleaseDC(gpu->overlay, gpu->hdc);
            DestroyWindow(gpu->overlay);
        } else {
            PostMessageW(gpu->overlay, BRIX_WM_RETIRE, 0, 0);
        }
        gpu->hdc = nullptr;
        gpu->overlay = nullptr;
    }
    close_if(gpu->grab_event);
    close_if(gpu->wake_event);
    close_if(gpu->ready_event);
    if (gpu->lock_ready) DeleteCriticalSection(&gpu->lock);
    gpu->~brix_mpv_gpu();
    std::free(gpu);
}

brix_mpv_gpu *brix_overlay_create(mpv_handle *mpv, const brix_mpv_api *api, bool *mpv_in_use) {
    if (mpv_in_use) *mpv_in_use = false;
    if (!mpv || !api) return nullptr;
    HWND host = brix_win32_find_window(nullptr, nullptr, 0, 0, 0, 0, false);
    if (!host) return nullptr;
    InitOnceExecuteOnce(&g_class_once, brix_win32_register_class_cb, nullptr, nullptr);

    void *mem = std::calloc(1, sizeof(brix_mpv_gpu));
    if (!mem) return nullptr;
    auto *gpu = new (mem) brix_mpv_gpu{};
    gpu->mpv = mpv;
    gpu->api = api;
    gpu->parent = host;
    gpu->refs.store(1);
    InitializeCriticalSection(&gpu->lock);
    gpu->lock_ready = true;

    if (build(gpu, host)) return gpu;
    bool ended = brix_overlay_destroy(gpu);
    if (mpv_in_use) *mpv_in_use = !ended;
    return nullptr;
}

bool brix_overlay_destroy(brix_mpv_gpu *gpu) {
    if (!gpu) return true;
    if (gpu->stopping.exchange(1)) return true;
    gpu->visible.store(0);
    if (gpu->wake_event) SetEvent(gpu->wake_event);

    bool ended = true;
    if (gpu->thread) {
        ended = brix_win32_wait(gpu->thread, brix_stop_wait_ms);
        close_if(gpu->thread);  // a thread still running goes on without its handle
    }
    if (gpu->overlay) {
        SetWindowLongPtrW(gpu->overlay, GWLP_USERDATA, 0);
        // Hidden first: destroying or re-parenting a shown child would erase
        // its parent at once, waiting for the parent's thread.
        brix_win32_hide_window(gpu->overlay);
        if (ended) {
            if (gpu->hdc) ReleaseDC(gpu->overlay, gpu->hdc);
            gpu->hdc = nullptr;
            DestroyWindow(gpu->overlay);
            gpu->overlay = nullptr;
        } else {
            SetParent(gpu->overlay, HWND_MESSAGE);
        }
    }
    brix_win32_release(gpu, true);
    return ended;
}

extern "C" {

BRIX_EXPORT brix_mpv_gpu *brix_mpv_gpu_create(mpv_handle *mpv, const brix_mpv_api *api) {
    return brix_overlay_create(mpv, api, nullptr);
}

BRIX_EXPORT void brix_mpv_gpu_destroy(brix_mpv_gpu *gpu) { brix_overlay_destroy(gpu); }

BRIX_EXPORT void brix_mpv_gpu_request_redraw(brix_mpv_gpu *gpu) {
    if (!gpu || gpu->stopping.load()) return;
    gpu->redraw_pending.store(1);
    SetEvent(gpu->wake_event);
}

BRIX_EXPORT int64_t brix_mpv_gpu_frame_count(brix_mpv_gpu *gpu) {
    return gpu ? gpu->frame_count.load() : 0;
}

BRIX_EXPORT bool brix_mpv_gpu_grab_rgba(brix_mpv_gpu *gpu, int32_t width, int32_t height,
                                        uint8_t *rgba) {
    if (!gpu || !brix_grab_args_ok(rgba, width, height) || gpu->stopping.load() || !gpu->thread)
        return false;
    // Reset before posting: an answer that came between the post and a later
    // reset would be lost, and the wait would run to its end for nothing.
    ResetEvent(gpu->grab_event);
    EnterCriticalSection(&gpu->lock);
    uint64_t seq = brix_grab_post(&gpu->grab, width, height, rgba);
    LeaveCriticalSection(&gpu->lock);
    SetEvent(gpu->wake_event);

    // grab_event is also set by answers to older, withdrawn requests: wait
    // until this request is answered or the time is up.
    ULONGLONG deadline = GetTickCount64() + brix_grab_wait_ms;
    int outcome = -1;
    for (;;) {
        ULONGLONG now = GetTickCount64();
        DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        bool woke = brix_win32_wait(gpu->grab_event, left);
        EnterCriticalSection(&gpu->lock);
        outcome = brix_grab_outcome(&gpu->grab, seq);
        bool done = outcome >= 0 || !woke || left == 0;
        // Whatever happened, once we stop waiting the render thread may no
        // longer write into rgba.
        if (done) brix_grab_withdraw(&gpu->grab, seq);
        LeaveCriticalSection(&gpu->lock);
        if (done) break;
    }
    return outcome == 1;
}

}  // extern "C"
