// The stand-in's OpenGL renderer: what a render call on an "opengl" render
// context draws, through the GL entry points the context was given.
#pragma once
#include <cstdint>

#include <mpv/render.h>

// The picture: the top half in one colour, the bottom half in another, both
// carrying the number of frames drawn so far (mod 256) in red, so a test can
// tell top from bottom, see FLIP_Y honoured, and see that a new frame was
// drawn.  Green and blue are fixed per half.
constexpr uint8_t standin_gl_top_green = 0x20, standin_gl_top_blue = 0xC0;
constexpr uint8_t standin_gl_bottom_green = 0xA0, standin_gl_bottom_blue = 0x30;

// Runs one render call of a GL context on the calling thread, whose GL
// context must be current.  Honours MPV_RENDER_PARAM_OPENGL_FBO (required,
// else MPV_ERROR_INVALID_PARAMETER unless SKIP_RENDERING is set),
// MPV_RENDER_PARAM_FLIP_Y and MPV_RENDER_PARAM_SKIP_RENDERING (draws
// nothing).  A get_proc_address that finds none of the entry points needed
// draws nothing and still succeeds.  Returns 0 or a negative mpv error.
int standin_gl_render(void *(*get_proc_address)(void *ctx, const char *name), void *ctx,
                      mpv_render_param *params);

// Frames drawn by standin_gl_render so far, process-wide.
uint64_t standin_gl_frames();
