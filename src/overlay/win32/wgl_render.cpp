// The Win32 backend's render-thread side (WGL); the loop itself is the
// front end's (overlay_render_loop.cpp).  The render thread owns the OpenGL
// context, made current on the overlay window's own DC.
#include <atomic>

#include "overlay/gl/gl_setup.h"
#include "overlay/win32/win32_overlay.h"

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

template <typename Fn>
Fn wgl_lookup(const char *name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(wglGetProcAddress(name)));
}

}  // namespace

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

namespace {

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

}  // namespace

bool brix_wgl_start(brix_mpv_gpu *base) {
    brix_win32_gpu *gpu = brix_win32_of(base);
    gpu->glrc = make_context(gpu->hdc);
    if (!gpu->glrc) return false;
    if (auto interval = wgl_lookup<brix_wgl_swap_interval>("wglSwapIntervalEXT")) interval(0);
    int32_t max_viewport = 0;
    if (!brix_gl_probe(brix_wgl_get_proc_address, &gpu->gl_grab, &gpu->max_texture_size,
                       &max_viewport))
        return false;
    gpu->max_viewport.store(max_viewport);
    return true;
}

void brix_wgl_present(brix_mpv_gpu *gpu) { SwapBuffers(brix_win32_of(gpu)->hdc); }

void brix_wgl_sleep(brix_mpv_gpu *gpu) {
    WaitForSingleObject(brix_win32_of(gpu)->wake_event, brix_wake_period_ms);
}

// Also after a failed start.
void brix_wgl_stop(brix_mpv_gpu *base) {
    brix_win32_gpu *gpu = brix_win32_of(base);
    wglMakeCurrent(nullptr, nullptr);
    if (gpu->glrc) wglDeleteContext(gpu->glrc);
    gpu->glrc = nullptr;
}
