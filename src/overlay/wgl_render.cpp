// The overlay's render thread (WGL): it owns the OpenGL context and libmpv's
// OpenGL render context, draws frames into the overlay window, lets libmpv
// skip frames while the overlay is hidden, and serves frame grabs.  Every GL,
// WGL-context and libmpv render call of an overlay happens on this thread.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <GL/gl.h>
#include <mpv/render_gl.h>

#include "overlay/overlay_render_pass.h"
#include "overlay/win32_overlay.h"

namespace {

using brix_wgl_create_context_attribs = HGLRC(WINAPI *)(HDC, HGLRC, const int *);
using brix_wgl_swap_interval = BOOL(WINAPI *)(int);

// An OpenGL 3.2 core-profile context.
constexpr int attrs[] = {0x2091, 3,  // WGL_CONTEXT_MAJOR_VERSION_ARB
                         0x2092, 2,  // WGL_CONTEXT_MINOR_VERSION_ARB
                         0x9126, 1,  // WGL_CONTEXT_PROFILE_MASK_ARB: core
                         0};

// opengl32's handle, cached by the first lookup that needs it; render threads
// of several overlays may race to store it, always the same value.
std::atomic<HMODULE> g_opengl32{nullptr};

constexpr DWORD brix_wake_period_ms = 100;

template <typename Fn>
Fn wgl_lookup(const char *name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(wglGetProcAddress(name)));
}

// GL entry points: wglGetProcAddress knows the extensions and newer
// functions; OpenGL 1.1 functions come from opengl32's exports.  Some
// drivers answer small integers instead of null for names they lack.
void *brix_wgl_get_proc_address(void *, const char *name) {
    if (!name) return nullptr;
    auto p = reinterpret_cast<intptr_t>(reinterpret_cast<void *>(wglGetProcAddress(name)));
    if (p != 0 && p != 1 && p != 2 && p != 3 && p != -1) return reinterpret_cast<void *>(p);
    HMODULE gl = g_opengl32.load();
    if (!gl) gl = GetModuleHandleA("opengl32.dll");
    if (!gl) gl = LoadLibraryA("opengl32.dll");
    if (!gl) return nullptr;
    g_opengl32.store(gl);
    return reinterpret_cast<void *>(GetProcAddress(gl, name));
}

template <typename Fn>
Fn gl_lookup(const char *name) {
    return reinterpret_cast<Fn>(brix_wgl_get_proc_address(nullptr, name));
}

// A legacy context first (needed to look up wglCreateContextAttribsARB),
// then a 3.2 core one when the driver offers it.
HGLRC make_context(HDC hdc) {
    HGLRC first = wglCreateContext(hdc);
    if (!first) return nullptr;
    if (!wglMakeCurrent(hdc, first)) {
        wglDeleteContext(first);
        return nullptr;
    }
    auto create = wgl_lookup<brix_wgl_create_context_attribs>("wglCreateContextAttribsARB");
    HGLRC core = create ? create(hdc, nullptr, attrs) : nullptr;
    if (!core) return first;
    if (wglMakeCurrent(hdc, core)) {
        wglDeleteContext(first);
        return core;
    }
    wglDeleteContext(core);
    wglMakeCurrent(hdc, first);
    return first;
}

bool start(brix_mpv_gpu *gpu) {
    gpu->glrc = make_context(gpu->hdc);
    if (!gpu->glrc) return false;
    if (auto interval = wgl_lookup<brix_wgl_swap_interval>("wglSwapIntervalEXT")) interval(0);
    // OpenGL 1.1 from opengl32's exports, framebuffer objects looked up.
    brix_gl_grab_fns &gl = gpu->gl;
    gl.GenTextures = glGenTextures;
    gl.BindTexture = glBindTexture;
    gl.TexParameteri = glTexParameteri;
    gl.TexImage2D = glTexImage2D;
    gl.PixelStorei = glPixelStorei;
    gl.ReadPixels = glReadPixels;
    gl.DeleteTextures = glDeleteTextures;
    gl.GenFramebuffers = gl_lookup<decltype(gl.GenFramebuffers)>("glGenFramebuffers");
    gl.BindFramebuffer = gl_lookup<decltype(gl.BindFramebuffer)>("glBindFramebuffer");
    gl.FramebufferTexture2D =
        gl_lookup<decltype(gl.FramebufferTexture2D)>("glFramebufferTexture2D");
    gl.CheckFramebufferStatus =
        gl_lookup<decltype(gl.CheckFramebufferStatus)>("glCheckFramebufferStatus");
    gl.DeleteFramebuffers = gl_lookup<decltype(gl.DeleteFramebuffers)>("glDeleteFramebuffers");
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    gpu->max_texture_size = max_size;
    GLint viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    gpu->max_viewport.store(viewport[0] < viewport[1] ? viewport[0] : viewport[1]);

    gpu->render = brix_overlay_render_create(gpu->api, gpu->mpv, brix_wgl_get_proc_address,
                                             brix_win32_on_update, gpu);
    if (!gpu->render) {
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(gpu->glrc);
        gpu->glrc = nullptr;
        return false;
    }

    glClearColor(5 / 255.0f, 6 / 255.0f, 7 / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SwapBuffers(gpu->hdc);
    return true;
}

void stop(brix_mpv_gpu *gpu) {
    brix_overlay_render_free(gpu->api, gpu->render);
    gpu->render = nullptr;
    wglMakeCurrent(nullptr, nullptr);
    if (gpu->glrc) wglDeleteContext(gpu->glrc);
    gpu->glrc = nullptr;
}

// The pixels are read into a buffer of this thread's own and copied to the
// caller's only under the lock and only while the caller still waits for this
// very request: a grab that timed out is never written later.
void serve_grab(brix_mpv_gpu *gpu, const brix_grab_job &job) {
    bool fns = brix_gl_grab_fns_complete(gpu->gl);
    std::size_t bytes = brix_grab_bytes(job.width, job.height);
    uint8_t *pixels = nullptr;
    bool ok = false;
    if (brix_grab_servable(gpu->render != nullptr, fns, job.width, job.height,
                           gpu->max_texture_size)) {
        pixels = static_cast<uint8_t *>(std::malloc(bytes));
        if (pixels)
            ok = brix_overlay_read_frame(gpu->gl, gpu->api, gpu->render, job.width, job.height,
                                         pixels);
    }
    EnterCriticalSection(&gpu->lock);
    if (uint8_t *dest = brix_grab_finish(&gpu->grab, job, ok)) std::memcpy(dest, pixels, bytes);
    LeaveCriticalSection(&gpu->lock);
    std::free(pixels);
    SetEvent(gpu->grab_event);
}

void run_pass(brix_mpv_gpu *gpu, int32_t width, int32_t height) {
    bool update = gpu->update_pending.exchange(0) != 0;
    bool redraw = gpu->redraw_pending.exchange(0) != 0;
    if (!brix_pass_has_work(update, redraw)) return;
    bool visible = gpu->visible.load() != 0;
    uint64_t flags = gpu->api->mpv_render_context_update(gpu->render);
    brix_pass action = brix_pass_choose(redraw, visible, width, height, flags);
    if (action == brix_pass::nothing) return;

    int rc = brix_overlay_render_pass(gpu->api, gpu->render, action, width, height);
    if (brix_pass_swaps(action, rc)) SwapBuffers(gpu->hdc);
    if (brix_pass_counts(action, rc)) {
        gpu->api->mpv_render_context_report_swap(gpu->render);
        gpu->frame_count.fetch_add(1);
    }
}

DWORD run(brix_mpv_gpu *gpu) {
    if (!start(gpu)) {
        gpu->ready.store(0);
        SetEvent(gpu->ready_event);
        return 1;
    }
    gpu->ready.store(1);
    SetEvent(gpu->ready_event);

    for (;;) {
        WaitForSingleObject(gpu->wake_event, brix_wake_period_ms);
        if (gpu->stopping.load()) break;
        EnterCriticalSection(&gpu->lock);
        int32_t width = gpu->width, height = gpu->height;
        brix_grab_job job{};
        bool grab = brix_grab_take(&gpu->grab, &job);
        LeaveCriticalSection(&gpu->lock);
        if (grab) serve_grab(gpu, job);
        run_pass(gpu, width, height);
    }
    stop(gpu);
    return 0;
}

}  // namespace

void brix_win32_on_update(void *ctx) {
    auto *gpu = static_cast<brix_mpv_gpu *>(ctx);
    if (!gpu || gpu->stopping.load()) return;
    gpu->update_pending.store(1);
    SetEvent(gpu->wake_event);
}

DWORD WINAPI brix_win32_render_thread(LPVOID arg) {
    auto *gpu = static_cast<brix_mpv_gpu *>(arg);
    DWORD code = run(gpu);
    brix_win32_release(gpu, false);
    return code;
}
