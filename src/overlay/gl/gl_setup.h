// What every backend that draws with GL asks of the overlay's fresh context:
// the entry points of a grab, the size limits, and the first clear to the
// overlay's dark grey.  Each backend only makes the context current and
// hands over its own look-up of entry points.
#pragma once

#include <cstdint>

#include "overlay/gl/gl_grab.h"

// A look-up of GL entry points for the current context (a backend's
// get_proc_address; called with a null ctx).  Null for a missing name.
using brix_gl_lookup = void *(*)(void *ctx, const char *name);

// Looks up the grab's entry points into *fns (missing ones stay null:
// grabs are refused then) and reads GL_MAX_TEXTURE_SIZE into *max_texture
// and the smaller of GL_MAX_VIEWPORT_DIMS into *max_viewport (0 when GL
// answers nothing).  False when GL lacks what the render thread itself
// calls (reading the limits, clearing).  Render thread only, with the
// overlay's GL context current.
bool brix_gl_probe(brix_gl_lookup lookup, brix_gl_grab_fns *fns, int32_t *max_texture,
                   int32_t *max_viewport);

// Clears the current framebuffer to the overlay's dark grey (not presented
// yet); nothing when GL lacks the calls.  Render thread only, with the
// overlay's GL context current.
void brix_gl_clear(brix_gl_lookup lookup);
