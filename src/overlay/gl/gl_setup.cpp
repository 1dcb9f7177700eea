/*
 * Probes a freshly current GL context for what the overlay needs, and clears it. brix_gl_probe
 * first resolves three calls the render thread uses itself. It then fills the caller's grab table
 * and reads the texture and viewport limits. brix_gl_clear resolves its two calls again on each
 * use. Every look-up goes through the backend's function with a null context.
 */
#include "overlay/gl/gl_setup.h"

namespace {

// GL names (the values of OpenGL's headers).
constexpr unsigned gl_max_texture_size = 0x0D33;
constexpr unsigned gl_max_viewport_dims = 0x0D3A;
constexpr unsigned gl_color_buffer_bit = 0x4000;

using get_integerv_fn = void(BRIX_GLAPI *)(unsigned, int *);
using clear_color_fn = void(BRIX_GLAPI *)(float, float, float, float);
using clear_fn = void(BRIX_GLAPI *)(unsigned);

// Casts the looked-up address to out's pointer type and reports whether it was found; out is
// written either way, so a missing name leaves it null.
template <typename Fn>
bool find(brix_gl_lookup lookup, const char *name, Fn &out) {
    out = reinterpret_cast<Fn>(lookup(nullptr, name));
    return out != nullptr;
}

}  // namespace

bool brix_gl_probe(brix_gl_lookup lookup, brix_gl_grab_fns *fns, int32_t *max_texture,
                   int32_t *max_viewport) {
    get_integerv_fn get_integerv = nullptr;
    clear_color_fn clear_color = nullptr;
    clear_fn clear = nullptr;
    // These three are required, and the probe fails before touching *fns when any is missing.
    if (!find(lookup, "glGetIntegerv", get_integerv) ||
        !find(lookup, "glClearColor", clear_color) || !find(lookup, "glClear", clear))
        return false;

    brix_gl_grab_fns &t = *fns;
    // Results are ignored: a missing grab entry stays null, and brix_gl_grab_fns_complete later
    // refuses grabs.
    find(lookup, "glGenTextures", t.GenTextures);
    find(lookup, "glBindTexture", t.BindTexture);
    find(lookup, "glTexParameteri", t.TexParameteri);
    find(lookup, "glTexImage2D", t.TexImage2D);
    find(lookup, "glPixelStorei", t.PixelStorei);
    find(lookup, "glReadPixels", t.ReadPixels);
    find(lookup, "glDeleteTextures", t.DeleteTextures);
    find(lookup, "glGenFramebuffers", t.GenFramebuffers);
    find(lookup, "glBindFramebuffer", t.BindFramebuffer);
    find(lookup, "glFramebufferTexture2D", t.FramebufferTexture2D);
    find(lookup, "glCheckFramebufferStatus", t.CheckFramebufferStatus);
    find(lookup, "glDeleteFramebuffers", t.DeleteFramebuffers);

    // The zero starts leave the outputs at 0 when GL writes nothing.
    int size = 0, viewport[2] = {0, 0};
    get_integerv(gl_max_texture_size, &size);
    get_integerv(gl_max_viewport_dims, viewport);
    *max_texture = size;
    *max_viewport = viewport[0] < viewport[1] ? viewport[0] : viewport[1];
    return true;
}

void brix_gl_clear(brix_gl_lookup lookup) {
    clear_color_fn clear_color = nullptr;
    clear_fn clear = nullptr;
    if (!find(lookup, "glClearColor", clear_color) || !find(lookup, "glClear", clear)) return;
    // 5, 6 and 7 out of 255 make the dark grey, fully opaque.
    clear_color(5 / 255.0f, 6 / 255.0f, 7 / 255.0f, 1.0f);
    clear(gl_color_buffer_bit);
}
