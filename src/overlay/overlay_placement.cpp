/*
 * Turns the caller's video area into a rectangle in host pixels and judges it, as pure arithmetic
 * with no shared state. brix_axis_scale gives a factor per axis, brix_place_area multiplies and
 * rounds each value through brix_round_i32, and brix_place_fits compares the size with
 * brix_overlay_extent_limit; brix_placement_unchanged lets configure skip a move that would change
 * nothing.
 */
#include "overlay/overlay_placement.h"

#include <cmath>

double brix_axis_scale(double caller_extent, int32_t client_extent) {
    // Written as !(a > b) so that a NaN caller extent also falls back to 1.0.
    if (!(caller_extent > BRIX_SCALE_MIN_EXTENT) || !(client_extent > BRIX_SCALE_MIN_EXTENT))
        return 1.0;
    double r = client_extent / caller_extent;
    // Caller 800 wide with a client 1600 wide gives r = 2.0, which is applied; a client 840 wide
    // gives r = 1.05, within the 0.08 tolerance, so 1.0.
    if (std::fabs(r - 1.0) >= BRIX_SCALE_TOLERANCE && r >= BRIX_SCALE_MIN && r <= BRIX_SCALE_MAX)
        return r;
    return 1.0;
}

bool brix_area_hidden(bool show, double area_width, double area_height) {
    return !show || !(area_width >= 1.0) || !(area_height >= 1.0);
}

bool brix_round_i32(double v, int32_t *out) {
    // Range test in double first: llround of a value outside long long's
    // range, or of NaN, has no defined result.  Halves round away from zero,
    // so the bounds are the half-points just outside int32_t.
    if (!(v > -2147483648.5 && v < 2147483647.5)) return false;
    *out = static_cast<int32_t>(std::llround(v));
    return true;
}

bool brix_place_area(double area_x, double area_y, double area_width, double area_height,
                     double scale_x, double scale_y, brix_rect32 *out) {
    brix_rect32 r{};
    if (!brix_round_i32(area_x * scale_x, &r.x) || !brix_round_i32(area_y * scale_y, &r.y) ||
        !brix_round_i32(area_width * scale_x, &r.w) ||
        !brix_round_i32(area_height * scale_y, &r.h))
        return false;
    // Negative sizes also end here, so every rectangle returned has w and h of at least 1.
    if (r.w <= 0 || r.h <= 0) return false;
    *out = r;
    return true;
}

bool brix_placement_unchanged(bool reparented, bool placed, const brix_rect32 &last,
                              const brix_rect32 &now, bool was_visible, bool window_visible) {
    // A first placement (placed false) or a reparent never counts as unchanged, so configure
    // always goes on to show_at then.
    return !reparented && placed && last.x == now.x && last.y == now.y && last.w == now.w &&
           last.h == now.h && was_visible && window_visible;
}

int32_t brix_overlay_extent_limit(int32_t gl_max_viewport) {
    // GL reporting 8192 gives 8192; 32768 or an unknown 0 gives 16384.
    if (gl_max_viewport > 0 && gl_max_viewport < BRIX_OVERLAY_MAX_EXTENT) return gl_max_viewport;
    return BRIX_OVERLAY_MAX_EXTENT;
}

// Only the size is checked; positions are left to brix_place_in_x11_range or the backend.
bool brix_place_fits(const brix_rect32 &r, int32_t limit) { return r.w <= limit && r.h <= limit; }

bool brix_place_in_x11_range(const brix_rect32 &r) {
    // x = 40000 gives false.
    return r.x >= BRIX_X11_POSITION_MIN && r.x <= BRIX_X11_POSITION_MAX &&
           r.y >= BRIX_X11_POSITION_MIN && r.y <= BRIX_X11_POSITION_MAX;
}
