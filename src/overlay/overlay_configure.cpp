// Placing the overlay window, for every backend: find the host, convert the
// caller's area into the host's pixels, re-parent, move, size, show or hide,
// and tell the render thread the new size.  Runs on the creating thread.
// Backend calls may run window procedures (the host's, or this thread's
// windows' for messages other threads send), and the host may go meanwhile,
// taking the overlay window with it: after each such call configure looks
// whether the window went meanwhile (`gone`, brix_overlay_window_gone).
#include "overlay/overlay.h"

namespace {

void hide(brix_mpv_gpu *gpu) {
    gpu->visible.store(0);
    gpu->backend->hide(gpu);
}

bool gone(brix_mpv_gpu *gpu) { return gpu->gone.load() != 0; }

}  // namespace

extern "C" BRIX_EXPORT int brix_mpv_gpu_configure(brix_mpv_gpu *gpu, void *hwnd_hint,
                                                  const char *title, double frame_x,
                                                  double frame_y, double frame_width,
                                                  double frame_height, bool frame_child,
                                                  double area_x, double area_y, double area_width,
                                                  double area_height, bool show) {
    if (!gpu || gpu->stopping.load() || gone(gpu)) return 0;
    const brix_overlay_backend *b = gpu->backend;
    if (!b->usable(gpu)) return 0;
    if (brix_area_hidden(show, area_width, area_height)) {
        hide(gpu);
        if (gone(gpu)) return 0;
        b->wake(gpu);
        return 1;
    }
    bool was_visible = gpu->visible.load() != 0;

    void *host = b->find_host(gpu, hwnd_hint, title,
                              brix_host_hints{frame_x, frame_y, frame_width, frame_height,
                                              frame_child});
    if (gone(gpu)) return 0;
    if (!host) {
        hide(gpu);
        return 0;
    }
    if (b->adopt) {
        bool adopted = b->adopt(gpu, host);
        if (gone(gpu)) return 0;
        if (!adopted) {  // the host went meanwhile
            hide(gpu);
            return 0;
        }
    }

    double scale_x = 1.0, scale_y = 1.0;
    int32_t client_width = 0, client_height = 0;
    if (b->host_size(gpu, host, &client_width, &client_height)) {
        scale_x = brix_axis_scale(frame_width, client_width);
        scale_y = brix_axis_scale(frame_height, client_height);
    }
    brix_rect32 r{};
    // Nothing to show, a place no window can have, or a size GL cannot draw
    // into (or larger than drivers and window systems survive): hidden.
    if (!brix_place_area(area_x, area_y, area_width, area_height, scale_x, scale_y, &r) ||
        !brix_place_fits(r, brix_overlay_extent_limit(gpu->max_viewport.load())) ||
        (b->position_ok && !b->position_ok(r))) {
        hide(gpu);
        return gone(gpu) ? 0 : 1;
    }

    brix_attach attached = b->attach(gpu, host, r);
    if (gone(gpu)) return 0;
    if (attached == brix_attach::failed) {
        hide(gpu);
        return 0;
    }
    bool reparented = attached == brix_attach::moved;
    if (brix_placement_unchanged(reparented, gpu->placed, gpu->last, r, was_visible,
                                 b->shown(gpu)))
        return 1;

    brix_lock_enter(&gpu->lock);
    gpu->width = r.w;
    gpu->height = r.h;
    brix_lock_leave(&gpu->lock);
    gpu->visible.store(1);
    b->show_at(gpu, r);
    if (gone(gpu)) return 0;
    gpu->last = r;
    gpu->placed = true;
    gpu->redraw_pending.store(1);
    b->wake(gpu);
    return 1;
}
