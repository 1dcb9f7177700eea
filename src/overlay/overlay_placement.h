// Placement arithmetic of an overlay, apart from any window system: from the
// caller's video area (in the caller's units) to a rectangle in the host
// window's client pixels, and whether a placement changes anything.
#pragma once

#include <cstdint>

// A ratio between the host's real client size and the caller's idea of it is
// applied as a scale only when it is clearly not 1 and plausible as a display
// scale factor; tiny extents say nothing about scale.
constexpr double BRIX_SCALE_TOLERANCE = 0.08;
constexpr double BRIX_SCALE_MIN = 0.5;
constexpr double BRIX_SCALE_MAX = 4.0;
constexpr double BRIX_SCALE_MIN_EXTENT = 16.0;  // extents must exceed this

// The scale for one axis: client_extent / caller_extent when the rule above
// applies, else 1.0.
double brix_axis_scale(double caller_extent, int32_t client_extent);

// True when the caller asks to hide, or the area is narrower or lower than
// one unit (NaN counts as too small).
bool brix_area_hidden(bool show, double area_width, double area_height);

struct brix_rect32 {
    int32_t x, y, w, h;
};

// Rounds v half away from zero into *out.  False when v is NaN, infinite, or
// rounds to a value outside int32_t; *out is then untouched.
bool brix_round_i32(double v, int32_t *out);

// The area scaled and rounded.  False when the overlay cannot be shown there:
// a coordinate that does not fit in 32 bits, or a width or height that rounds
// to 0 or less.
bool brix_place_area(double area_x, double area_y, double area_width, double area_height,
                     double scale_x, double scale_y, brix_rect32 *out);

// The widest or tallest overlay any backend shows: larger windows break GL
// drivers and window systems (Mesa under X aborts in the connection).
constexpr int32_t BRIX_OVERLAY_MAX_EXTENT = 16384;

// The largest width or height an overlay may have, given what GL reports it
// can draw into (GL_MAX_VIEWPORT_DIMS; 0 or less when not known yet).
int32_t brix_overlay_extent_limit(int32_t gl_max_viewport);

// True when a placed rectangle is within `limit` in both width and height.
bool brix_place_fits(const brix_rect32 &r, int32_t limit);

// X window positions are signed 16-bit: -32768 .. 32767 on both axes.
constexpr int32_t BRIX_X11_POSITION_MIN = -32768;
constexpr int32_t BRIX_X11_POSITION_MAX = 32767;

// True when a placed rectangle's position can be given to an X server; a
// position beyond it would wrap around to the other side.
bool brix_place_in_x11_range(const brix_rect32 &r);

// True when a new placement would change nothing: the same parent, the same
// rectangle as the last placement, and the overlay was and still is shown.
bool brix_placement_unchanged(bool reparented, bool placed, const brix_rect32 &last,
                              const brix_rect32 &now, bool was_visible, bool window_visible);
