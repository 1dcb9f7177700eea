/*
 * Grabs the current video frame through OpenGL. A fresh RGBA8 texture is attached to a new
 * framebuffer object, libmpv draws into it through brix_overlay_render_grab, and the pixels are
 * read back top row first. brix_overlay_read_frame calls every entry point without testing it, so
 * brix_gl_grab_fns_complete must hold first. Both GL objects are made and deleted within one call,
 * so nothing stays alive between grabs.
 */
#include "overlay/gl/gl_grab.h"

#include "overlay/gl/render_pass.h"

namespace {

// GL names (the values of OpenGL's headers; Windows' opengl32 header stops
// at 1.1).
constexpr unsigned gl_texture_2d = 0x0DE1;
constexpr unsigned gl_texture_min_filter = 0x2801;
constexpr unsigned gl_texture_mag_filter = 0x2800;
constexpr int gl_linear = 0x2601;
constexpr unsigned gl_rgba = 0x1908;
constexpr unsigned gl_unsigned_byte = 0x1401;
constexpr unsigned gl_pack_alignment = 0x0D05;
constexpr unsigned gl_framebuffer = 0x8D40;
constexpr unsigned gl_color_attachment0 = 0x8CE0;
constexpr unsigned gl_framebuffer_complete = 0x8CD5;

}  // namespace

// All twelve pointers must be non-null; a single missing one refuses every grab.
bool brix_gl_grab_fns_complete(const brix_gl_grab_fns &gl) {
    return gl.GenTextures && gl.BindTexture && gl.TexParameteri && gl.TexImage2D &&
           gl.PixelStorei && gl.ReadPixels && gl.DeleteTextures && gl.GenFramebuffers &&
           gl.BindFramebuffer && gl.FramebufferTexture2D && gl.CheckFramebufferStatus &&
           gl.DeleteFramebuffers;
}

bool brix_overlay_read_frame(const brix_gl_grab_fns &gl, const brix_mpv_api *api,
                             mpv_render_context *render, int32_t width, int32_t height,
                             uint8_t *pixels) {
    unsigned texture = 0, framebuffer = 0;
    gl.GenTextures(1, &texture);
    gl.BindTexture(gl_texture_2d, texture);
    gl.TexParameteri(gl_texture_2d, gl_texture_min_filter, gl_linear);
    gl.TexParameteri(gl_texture_2d, gl_texture_mag_filter, gl_linear);
    // Null data only allocates the storage, which libmpv then fills.
    gl.TexImage2D(gl_texture_2d, 0, brix_gl_rgba8, width, height, 0, gl_rgba, gl_unsigned_byte,
                  nullptr);
    gl.GenFramebuffers(1, &framebuffer);
    gl.BindFramebuffer(gl_framebuffer, framebuffer);
    gl.FramebufferTexture2D(gl_framebuffer, gl_color_attachment0, gl_texture_2d, texture, 0);
    bool ok = false;
    // Unflipped into a framebuffer object: read back, the top row comes first.
    if (gl.CheckFramebufferStatus(gl_framebuffer) == gl_framebuffer_complete &&
        brix_overlay_render_grab(api, render, framebuffer, width, height) >= 0) {
        // Binds the object again in case the render left another framebuffer bound, so ReadPixels
        // reads from this one.
        gl.BindFramebuffer(gl_framebuffer, framebuffer);
        // Rows are read tightly packed, width * 4 bytes each, to match the caller's buffer.
        gl.PixelStorei(gl_pack_alignment, 1);
        gl.ReadPixels(0, 0, width, height, gl_rgba, gl_unsigned_byte, pixels);
        ok = true;
    }
    // Unbinds before deleting, whether or not the grab worked, so framebuffer 0 and no texture
    // stay bound for the next pass.
    gl.BindFramebuffer(gl_framebuffer, 0);
    gl.BindTexture(gl_texture_2d, 0);
    gl.DeleteFramebuffers(1, &framebuffer);
    gl.DeleteTextures(1, &texture);
    return ok;
}
