// A frame grab through OpenGL, shared by the backends that draw with GL:
// the current frame drawn into an offscreen texture and read back, top row
// first.
#pragma once

#include <cstdint>

#include "brix_video_mpv.h"

// GL's calling convention (stdcall on Windows, the platform's own elsewhere).
#ifdef _WIN32
#define BRIX_GLAPI __stdcall
#else
#define BRIX_GLAPI
#endif

// The GL entry points of a grab, as each backend finds them.  The
// framebuffer-object ones may be null (OpenGL before 3.0 without the
// extension): grabs are refused then.
struct brix_gl_grab_fns {
    void(BRIX_GLAPI *GenTextures)(int, unsigned *);
    void(BRIX_GLAPI *BindTexture)(unsigned, unsigned);
    void(BRIX_GLAPI *TexParameteri)(unsigned, unsigned, int);
    void(BRIX_GLAPI *TexImage2D)(unsigned, int, int, int, int, int, unsigned, unsigned,
                                 const void *);
    void(BRIX_GLAPI *PixelStorei)(unsigned, int);
    void(BRIX_GLAPI *ReadPixels)(int, int, int, int, unsigned, unsigned, void *);
    void(BRIX_GLAPI *DeleteTextures)(int, const unsigned *);
    void(BRIX_GLAPI *GenFramebuffers)(int, unsigned *);
    void(BRIX_GLAPI *BindFramebuffer)(unsigned, unsigned);
    void(BRIX_GLAPI *FramebufferTexture2D)(unsigned, unsigned, unsigned, unsigned, int);
    unsigned(BRIX_GLAPI *CheckFramebufferStatus)(unsigned);
    void(BRIX_GLAPI *DeleteFramebuffers)(int, const unsigned *);
};

// Whether every entry point a grab needs was found.
bool brix_gl_grab_fns_complete(const brix_gl_grab_fns &gl);

// Draws the current frame at width x height into an RGBA8 texture and reads
// it into `pixels` (width * height * 4 bytes, top row first).  False when
// the framebuffer is incomplete or libmpv does not draw.  Render thread
// only, with the overlay's GL context current and `gl` complete.
bool brix_overlay_read_frame(const brix_gl_grab_fns &gl, const brix_mpv_api *api,
                             mpv_render_context *render, int32_t width, int32_t height,
                             uint8_t *pixels);
