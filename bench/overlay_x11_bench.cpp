// Frames per second drawn by the X11 overlay against a bare libmpv OpenGL
// render loop of the same source, in the same window size on the same
// display, in one run (rounds alternate so drift hits all alike), with the
// process's CPU time a frame.  The overlay runs twice: as it chooses (on a
// software GL it draws with libmpv's software renderer) and with GL forced
// (`gpu-sw`), which is the bare loop's own work plus ours.
//
//   overlay_x11_bench [SECONDS [SOURCE [WIDTH HEIGHT]]]
//
// Run on an X display (scripts/overlay-bench.sh starts an Xvfb).  The bare
// loop is what any libmpv OpenGL client does: its own EGL window on XCB, wait
// for libmpv's update callback, render, swap, report the swap.
// BRIX_BENCH_MPV_OPTIONS="name=value,..." adds options to every player.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <mpv/render_gl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "brix_video_mpv.h"
#include "player/mpv_loader.h"

namespace {

// Run length of each side in seconds, replaced by the first argument; every side is measured this
// long after a one-second warm-up.
double g_seconds = 5;
// Default source, a generated pattern at 200 frames a second; the second argument replaces it.
std::string g_source = "av://lavfi:testsrc2=size=1280x720:rate=200";
// Size of the host window and of both drawing sides; the third and fourth arguments replace it
// only when both are given.
int g_w = 1280, g_h = 720;

// CPU seconds used by this process so far (all threads: libmpv's, Mesa's, ours).
double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // Seconds and nanoseconds become one double: 2 s and 500000000 ns give 2.5.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Frames per second, and the process's CPU milliseconds per frame.
struct rate {
    // -1 marks a side that failed; main returns 1 as soon as a round reports it.
    double fps = -1;
    // Stays 0 when no frame was counted, so an idle side never divides by zero.
    double cpu_ms = 0;
};

// Wall time in seconds from the steady clock, used for the playback deadline and for frame rates.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Builds the mpv handle both sides use: video goes only to a render API client, audio is
// discarded, decoding stays in software, and the source loops forever so it never ends
// mid-measurement. Returns null when initialisation fails.
mpv_handle *start_player() {
    mpv_handle *h = g_mpv.mpv_create();
    g_mpv.mpv_set_option_string(h, "vo", "libmpv");
    g_mpv.mpv_set_option_string(h, "ao", "null");
    g_mpv.mpv_set_option_string(h, "hwdec", "no");
    g_mpv.mpv_set_option_string(h, "loop-file", "inf");
    // Extra options for both sides, "name=value,name=value".
    if (const char *extra = std::getenv("BRIX_BENCH_MPV_OPTIONS")) {
        std::string all = extra;
        // Each comma-separated item is split at its first '=', so "a=b=c" sets a to "b=c"; items
        // without '=' are ignored. For the last item `end` is the string's size, so `at` passes it
        // and the loop ends.
        for (std::size_t at = 0; at < all.size();) {
            std::size_t end = all.find(',', at);
            if (end == std::string::npos) end = all.size();
            std::string item = all.substr(at, end - at);
            std::size_t eq = item.find('=');
            if (eq != std::string::npos)
                g_mpv.mpv_set_option_string(h, item.substr(0, eq).c_str(),
                                            item.substr(eq + 1).c_str());
            at = end + 1;
        }
    }
    if (g_mpv.mpv_initialize(h) < 0) return nullptr;
    return h;
}

// Polls events 0.1 s at a time for up to 20 s; true only once playback has restarted after
// loadfile, false on a rejected command or a timeout. Other events are dropped.
bool load_and_wait(mpv_handle *h) {
    const char *cmd[] = {"loadfile", g_source.c_str(), nullptr};
    if (g_mpv.mpv_command(h, cmd) < 0) return false;
    double deadline = now() + 20;
    while (now() < deadline) {
        mpv_event *e = g_mpv.mpv_wait_event(h, 0.1);
        if (e->event_id == MPV_EVENT_PLAYBACK_RESTART) return true;
    }
    return false;
}

// The window both sides draw into, on its own connection and the first screen.
struct host {
    xcb_connection_t *c;
    xcb_screen_t *s;
    xcb_window_t w;
};

host make_host() {
    host h{};
    h.c = xcb_connect(nullptr, nullptr);
    h.s = xcb_setup_roots_iterator(xcb_get_setup(h.c)).data;
    h.w = xcb_generate_id(h.c);
    xcb_create_window(h.c, XCB_COPY_FROM_PARENT, h.w, h.s->root, 0, 0, g_w, g_h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, h.s->root_visual, 0, nullptr);
    // Tagging the window with this process's pid is what lets brix_mpv_gpu_configure accept it as
    // a host.
    uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_intern_atom_reply_t *a =
        xcb_intern_atom_reply(h.c, xcb_intern_atom(h.c, 0, 11, "_NET_WM_PID"), nullptr);
    xcb_change_property(h.c, XCB_PROP_MODE_REPLACE, h.w, a->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(a);
    xcb_map_window(h.c, h.w);
    // A round trip: once the focus reply arrives, the create, property and map requests before it
    // have reached the server.
    std::free(xcb_get_input_focus_reply(h.c, xcb_get_input_focus(h.c), nullptr));
    return h;
}

// ---- The bare loop ----------------------------------------------------------

struct bare {
    // Set by the update callback under `m` and cleared by the render thread under it; `stop` and
    // `frames` are atomics read and written across threads without the lock.
    std::mutex m;
    std::condition_variable cv;
    bool update = false;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> frames{0};
};

// libmpv's update callback only raises the flag and wakes the render thread, which does all
// drawing itself.
void on_update(void *p) {
    auto *b = static_cast<bare *>(p);
    std::lock_guard<std::mutex> l(b->m);
    b->update = true;
    b->cv.notify_one();
}

// Lets libmpv look up OpenGL functions through EGL.
void *egl_proc(void *, const char *name) { return reinterpret_cast<void *>(eglGetProcAddress(name)); }

// Runs on its own thread with its own XCB connection and an EGL display on that connection,
// drawing into a child window of `parent`. It sets `*ok` once setup is known and draws until
// `stop` is set.
void bare_loop(mpv_handle *mpv, xcb_window_t parent, bare *b, bool *ok) {
    int screen = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screen);
    xcb_screen_t *s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    auto create_surface = reinterpret_cast<PFNEGLCREATEPLATFORMWINDOWSURFACEEXTPROC>(
        eglGetProcAddress("eglCreatePlatformWindowSurfaceEXT"));
    EGLint attrs[] = {EGL_PLATFORM_XCB_SCREEN_EXT, screen, EGL_NONE};
    EGLDisplay d = get_display(EGL_PLATFORM_XCB_EXT, c, attrs);
    eglInitialize(d, nullptr, nullptr);
    eglBindAPI(EGL_OPENGL_API);
    EGLint want[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                     EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLConfig cfg;
    EGLint n = 0;
    // One 8-bit RGB OpenGL window config; when none matches `n` stays 0 and `*ok` below comes out
    // false.
    eglChooseConfig(d, want, &cfg, 1, &n);
    EGLint vid = 0;
    eglGetConfigAttrib(d, cfg, EGL_NATIVE_VISUAL_ID, &vid);
    xcb_colormap_t cmap = xcb_generate_id(c);
    // A colormap for the config's visual, which the child window uses instead of its parent's.
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, cmap, s->root, vid);
    xcb_window_t w = xcb_generate_id(c);
    // Values in the order of the mask bits below: no background pixmap, border pixel 0, the
    // colormap.
    uint32_t vals[] = {XCB_BACK_PIXMAP_NONE, 0, cmap};
    uint8_t depth = 24;
    xcb_create_window(c, depth, w, parent, 0, 0, g_w, g_h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, vid,
                      XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, vals);
    xcb_map_window(c, w);
    // Flushed so the window exists on the server before EGL builds a surface for it.
    xcb_flush(c);
    EGLSurface surf = create_surface(d, cfg, &w, nullptr);
    EGLint core[] = {0x3098, 3, 0x30FB, 2, 0x30FD, 1, EGL_NONE};
    EGLContext ctx = eglCreateContext(d, cfg, EGL_NO_CONTEXT, core);
    eglMakeCurrent(d, surf, surf, ctx);
    // Swaps do not wait for vertical blank, so the loop draws as fast as libmpv hands out frames.
    eglSwapInterval(d, 0);
    mpv_opengl_init_params init{egl_proc, nullptr};
    char api[] = MPV_RENDER_API_TYPE_OPENGL;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, api},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_context *rc = nullptr;
    *ok = n > 0 && surf != EGL_NO_SURFACE && ctx != EGL_NO_CONTEXT &&
          g_mpv.mpv_render_context_create(&rc, mpv, params) >= 0;
    if (*ok) g_mpv.mpv_render_context_set_update_callback(rc, on_update, b);
    while (*ok && !b->stop.load()) {
        {
            std::unique_lock<std::mutex> l(b->m);
            // The 100 ms timeout keeps `stop` checked even when no update arrives.
            b->cv.wait_for(l, std::chrono::milliseconds(100), [&] { return b->update; });
            b->update = false;
        }
        uint64_t flags = g_mpv.mpv_render_context_update(rc);
        // Updates without a new frame draw nothing.
        if (!(flags & MPV_RENDER_UPDATE_FRAME)) continue;
        int one = 1, block = 0;
        // Framebuffer 0 is the window surface's own; the image is flipped to GL's bottom-up rows,
        // and rendering does not wait for each frame's target time.
        mpv_opengl_fbo fbo{0, g_w, g_h, 0};
        mpv_render_param draw[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                   {MPV_RENDER_PARAM_FLIP_Y, &one},
                                   {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                   {MPV_RENDER_PARAM_INVALID, nullptr}};
        if (g_mpv.mpv_render_context_render(rc, draw) >= 0) {
            eglSwapBuffers(d, surf);
            g_mpv.mpv_render_context_report_swap(rc);
            // Counted only after a successful render and swap.
            b->frames++;
        }
    }
    if (rc) {
        // The callback is cleared before the context is freed, so libmpv cannot call into `b`
        // afterwards.
        g_mpv.mpv_render_context_set_update_callback(rc, nullptr, nullptr);
        g_mpv.mpv_render_context_free(rc);
    }
    eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(d, surf);
    eglDestroyContext(d, ctx);
    eglTerminate(d);
    eglReleaseThread();
    xcb_destroy_window(c, w);
    xcb_disconnect(c);
}

// Frames counted over the timed span give the rate: 1000 frames in 5.0 s is 200 fps, and 2.5 s of
// process CPU over them is 2.5 ms a frame.
rate run_bare(const host &h) {
    mpv_handle *mpv = start_player();
    bare b;
    bool ok = false;
    std::thread t(bare_loop, mpv, h.w, &b, &ok);
    if (!load_and_wait(mpv)) std::fprintf(stderr, "bare: no playback\n");
    std::this_thread::sleep_for(std::chrono::seconds(1));  // warm-up
    int64_t f0 = b.frames.load();
    double t0 = now(), c0 = cpu_now();
    std::this_thread::sleep_for(std::chrono::duration<double>(g_seconds));
    int64_t frames = b.frames.load() - f0;
    rate r{frames / (now() - t0), frames > 0 ? 1000 * (cpu_now() - c0) / frames : 0};
    // The thread frees its render context before the join returns, and only then is the handle
    // destroyed.
    b.stop = true;
    t.join();
    g_mpv.mpv_terminate_destroy(mpv);
    if (!ok) r.fps = -1;
    return r;
}

rate run_overlay(const host &h, bool force_gl) {
    mpv_handle *mpv = start_player();
    // Set before the overlay is created.
    if (force_gl) g_mpv.mpv_set_property_string(mpv, "gpu-sw", "yes");
    brix_mpv_gpu *gpu = brix_mpv_gpu_create(mpv, &g_mpv);
    if (!gpu) {
        g_mpv.mpv_terminate_destroy(mpv);
        // A default rate has fps -1, which stops main.
        return rate{};
    }
    // The host's X window id goes through an integer-to-pointer cast as the header asks; no title,
    // the frame and the shown area both cover the whole window.
    brix_mpv_gpu_configure(gpu, reinterpret_cast<void *>(static_cast<uintptr_t>(h.w)), nullptr, 0,
                           0, g_w, g_h, false, 0, 0, g_w, g_h, true);
    if (!load_and_wait(mpv)) std::fprintf(stderr, "overlay: no playback\n");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Counts frames presented, and any skipped while hidden.
    int64_t f0 = brix_mpv_gpu_frame_count(gpu);
    double t0 = now(), c0 = cpu_now();
    std::this_thread::sleep_for(std::chrono::duration<double>(g_seconds));
    int64_t frames = brix_mpv_gpu_frame_count(gpu) - f0;
    rate r{frames / (now() - t0), frames > 0 ? 1000 * (cpu_now() - c0) / frames : 0};
    brix_mpv_gpu_destroy(gpu);
    g_mpv.mpv_terminate_destroy(mpv);
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1) g_seconds = std::atof(argv[1]);
    if (argc > 2) g_source = argv[2];
    if (argc > 4) {
        g_w = std::atoi(argv[3]);
        g_h = std::atoi(argv[4]);
    }
    if (!brix_mpv_ensure_loaded(nullptr)) {
        std::fprintf(stderr, "no libmpv\n");
        return 1;
    }
    host h = make_host();
    // Per-side totals over all rounds, in the order of `names`.
    rate sum[3] = {{0, 0}, {0, 0}, {0, 0}};  // bare loop, overlay, overlay on GL
    const char *names[3] = {"bare loop", "overlay", "overlay on GL"};
    const int rounds = 3;
    for (int r = 0; r < rounds; r++) {
        // All three sides run in each round, one after another.
        rate got[3] = {run_bare(h), run_overlay(h, false), run_overlay(h, true)};
        std::printf("round %d:", r + 1);
        for (int i = 0; i < 3; i++) {
            std::printf("%s %s %.1f fps (%.1f ms CPU a frame)", i ? "," : "", names[i], got[i].fps,
                        got[i].cpu_ms);
            // The failing side's figures are printed, then the program returns 1 without the
            // summary.
            if (got[i].fps < 0) return 1;
            sum[i].fps += got[i].fps;
            sum[i].cpu_ms += got[i].cpu_ms;
        }
        std::printf("\n");
    }
    std::printf("%s at %dx%d, %d rounds of %.0f s:\n", g_source.c_str(), g_w, g_h, rounds,
                g_seconds);
    // Ratios of sums equal ratios of round averages: 900 fps overlay against 1800 fps bare over
    // three rounds prints 0.50.
    for (int i = 0; i < 3; i++)
        std::printf("  %-14s %6.1f fps, %5.1f ms CPU a frame; against the bare loop: fps %.2f, "
                    "CPU a frame %.2f\n",
                    names[i], sum[i].fps / rounds, sum[i].cpu_ms / rounds, sum[i].fps / sum[0].fps,
                    sum[i].cpu_ms / sum[0].cpu_ms);
    xcb_disconnect(h.c);
    return 0;
}
