// standin_gl.cpp - the stand-in's OpenGL drawing (see standin_gl.h).
//
// mpv draws "upside down" into a framebuffer object unless FLIP_Y is set:
// without it the picture's top row is GL row 0, which is the row that
// glReadPixels returns first.  With FLIP_Y (the window's default framebuffer)
// the top row is the highest GL row, as on screen.
#include "standin_gl.h"

#include <atomic>

#include <mpv/render_gl.h>

namespace {

// GL names and entry points used here, looked up through the context's
// get_proc_address as libmpv does.
constexpr unsigned gl_scissor_test = 0x0C11;
constexpr unsigned gl_color_buffer_bit = 0x4000;
constexpr unsigned gl_framebuffer = 0x8D40;

#if defined(_WIN32)
#define STANDIN_GLAPI __stdcall
#else
#define STANDIN_GLAPI
#endif

struct gl_fns {
    void(STANDIN_GLAPI *enable)(unsigned);
    void(STANDIN_GLAPI *disable)(unsigned);
    void(STANDIN_GLAPI *scissor)(int, int, int, int);
    void(STANDIN_GLAPI *clear_color)(float, float, float, float);
    void(STANDIN_GLAPI *clear)(unsigned);
    void(STANDIN_GLAPI *bind_framebuffer)(unsigned, unsigned);
};

template <typename Fn>
bool lookup(void *(*gpa)(void *, const char *), void *ctx, const char *name, Fn &out) {
    out = reinterpret_cast<Fn>(gpa(ctx, name));
    return out != nullptr;
}

std::atomic<uint64_t> g_frames{0};

void fill(const gl_fns &gl, int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    if (w <= 0 || h <= 0) return;
    gl.scissor(x, y, w, h);
    gl.clear_color(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
    gl.clear(gl_color_buffer_bit);
}

}  // namespace

uint64_t standin_gl_frames() { return g_frames.load(); }

int standin_gl_render(void *(*get_proc_address)(void *ctx, const char *name), void *ctx,
                      mpv_render_param *params) {
    const mpv_opengl_fbo *fbo = nullptr;
    bool flip = false, skip = false;
    for (int i = 0; i < 4096 && params[i].type != MPV_RENDER_PARAM_INVALID; i++) {
        switch (params[i].type) {
        case MPV_RENDER_PARAM_OPENGL_FBO:
            fbo = static_cast<const mpv_opengl_fbo *>(params[i].data);
            break;
        case MPV_RENDER_PARAM_FLIP_Y:
            flip = params[i].data && *static_cast<const int *>(params[i].data) != 0;
            break;
        case MPV_RENDER_PARAM_SKIP_RENDERING:
            skip = params[i].data && *static_cast<const int *>(params[i].data) != 0;
            break;
        default:
            break;
        }
    }
    if (skip) return 0;
    if (!fbo || fbo->w <= 0 || fbo->h <= 0) return MPV_ERROR_INVALID_PARAMETER;

    gl_fns gl{};
    bool have = get_proc_address && lookup(get_proc_address, ctx, "glEnable", gl.enable) &&
                lookup(get_proc_address, ctx, "glDisable", gl.disable) &&
                lookup(get_proc_address, ctx, "glScissor", gl.scissor) &&
                lookup(get_proc_address, ctx, "glClearColor", gl.clear_color) &&
                lookup(get_proc_address, ctx, "glClear", gl.clear) &&
                lookup(get_proc_address, ctx, "glBindFramebuffer", gl.bind_framebuffer);
    if (!have) return 0;

    const uint8_t red = static_cast<uint8_t>(g_frames.fetch_add(1) + 1);
    const int w = fbo->w, h = fbo->h;
    const int top_rows = h / 2, bottom_rows = h - top_rows;
    // GL row ranges of the picture's two halves.
    const int top_y = flip ? h - top_rows : 0;
    const int bottom_y = flip ? 0 : top_rows;
    gl.bind_framebuffer(gl_framebuffer, static_cast<unsigned>(fbo->fbo));
    gl.enable(gl_scissor_test);
    fill(gl, 0, top_y, w, top_rows, red, standin_gl_top_green, standin_gl_top_blue);
    fill(gl, 0, bottom_y, w, bottom_rows, red, standin_gl_bottom_green, standin_gl_bottom_blue);
    gl.disable(gl_scissor_test);
    return 0;
}
