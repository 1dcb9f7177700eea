// The Win32 backend's table, and its part of the overlay's life: the window
// class and procedure, the window made on the creating thread, the waits
// that keep handling sent messages, and the record's release.
//
// Who releases what.  The window can only be destroyed on the thread that
// made it; the render thread uses the record, the events and the window's
// DC.  The record has two holders, the creator and the render thread, and
// the last to let go releases it (overlay_functions.cpp):
//  - The thread ended in time: destroy releases the DC and the window
//    itself, then, as last holder, the events and the memory.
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

#include "overlay/win32/win32_overlay.h"

namespace {

INIT_ONCE g_class_once = INIT_ONCE_STATIC_INIT;

brix_win32_gpu *record_of(HWND window) {
    return reinterpret_cast<brix_win32_gpu *>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK brix_win32_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(window, &ps);
        EndPaint(window, &ps);
        // The record lives while the window holds it (let_go and release
        // clear the slot first); the request wakes the render thread.
        if (brix_win32_gpu *gpu = record_of(window)) brix_mpv_gpu_request_redraw(gpu);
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
        brix_win32_gpu *gpu = record_of(window);
        if (gpu) {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            gpu->overlay = nullptr;
            brix_overlay_window_gone(gpu);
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

brix_mpv_gpu *make() {
    void *mem = std::calloc(1, sizeof(brix_win32_gpu));
    if (!mem) return nullptr;
    return new (mem) brix_win32_gpu{};
}

// The window and its pixel format, made on this thread before the render
// thread starts; false on any failure, leaving whatever exists for release.
bool prepare(brix_mpv_gpu *base, void *host_handle) {
    brix_win32_gpu *gpu = brix_win32_of(base);
    HWND host = static_cast<HWND>(host_handle);
    gpu->parent = host;
    // Registered only once a host was found: without one nothing is made.
    InitOnceExecuteOnce(&g_class_once, brix_win32_register_class_cb, nullptr, nullptr);
    gpu->wake_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    gpu->answer_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!gpu->wake_event || !gpu->answer_event) return false;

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
    return format != 0 && SetPixelFormat(gpu->hdc, format, &pfd);
}

bool join(brix_thread *thread, uint32_t timeout_ms) {
    if (!brix_win32_wait(thread->handle, timeout_ms)) return false;
    return brix_thread_join(thread, 0);
}

void wait_answer(brix_mpv_gpu *gpu, uint32_t timeout_ms) {
    brix_win32_wait(brix_win32_of(gpu)->answer_event, timeout_ms);
}

void answered(brix_mpv_gpu *gpu) { SetEvent(brix_win32_of(gpu)->answer_event); }

void wake(brix_mpv_gpu *gpu) {
    if (HANDLE event = brix_win32_of(gpu)->wake_event) SetEvent(event);
}

void let_go(brix_mpv_gpu *base, bool ended, bool) {
    brix_win32_gpu *gpu = brix_win32_of(base);
    if (!gpu->overlay) return;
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

void release(brix_mpv_gpu *base, bool on_window_thread) {
    brix_win32_gpu *gpu = brix_win32_of(base);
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
    close_if(gpu->answer_event);
    close_if(gpu->wake_event);
    gpu->~brix_win32_gpu();
    std::free(gpu);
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

const brix_overlay_backend brix_win32_backend = {
    .available = brix_win32_available,
    .wake = wake,
    .make = make,
    .prepare = prepare,
    .join = join,
    .wait_answer = wait_answer,
    .answered = answered,
    .let_go = let_go,
    .release = release,
    .find_host = brix_win32_find_host,
    .usable = brix_win32_usable,
    .hide = brix_win32_hide,
    .adopt = brix_win32_adopt,
    .host_size = brix_win32_host_size,
    .position_ok = nullptr,
    .attach = brix_win32_attach,
    .shown = brix_win32_shown,
    .show_at = brix_win32_show_at,
    .start = brix_wgl_start,
    .get_proc_address = brix_wgl_get_proc_address,
    .present = brix_wgl_present,
    .read_events = nullptr,
    .sleep = brix_wgl_sleep,
    .has_target = [](brix_mpv_gpu *) { return true; },
    .draw_in_memory = nullptr,
    .grab_in_memory = nullptr,
    .stop = brix_wgl_stop,
};

const brix_overlay_backend *brix_overlay_platform() { return &brix_win32_backend; }
