// Drawing an overlay without GL (X11).  Where the only GL is a software
// rasterizer (Mesa's llvmpipe on a machine without a GPU), every pixel of
// libmpv's shaders runs through generic code on the CPU, inside Emacs's
// process: a 1080p frame costs several times what libmpv's own software
// renderer (vectorised scaling and colour conversion) needs for the same
// picture.  There the render thread lets that renderer draw into memory and
// puts the rows on the overlay window itself: through MIT-SHM when the
// server is on this machine, else in PutImage requests.  Everything goes
// over the render thread's own connection, like the GL driver's requests:
// errors about a window that went come back there and are dropped.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <mpv/render.h>

#include "frames/render_sw.h"
#include "overlay/x11/x11_overlay.h"

namespace {

// PutImage's fixed part, in bytes.
constexpr uint32_t brix_put_image_header = 24;

struct visual_info {
    uint8_t depth = 0;
    const xcb_visualtype_t *type = nullptr;
};

visual_info find_visual(const xcb_setup_t *setup, xcb_visualid_t id) {
    for (xcb_screen_iterator_t s = g_x11.xcb_setup_roots_iterator(setup); s.rem;
         g_x11.xcb_screen_next(&s))
        for (xcb_depth_iterator_t d = g_x11.xcb_screen_allowed_depths_iterator(s.data); d.rem;
             g_x11.xcb_depth_next(&d))
            for (xcb_visualtype_iterator_t v = g_x11.xcb_depth_visuals_iterator(d.data); v.rem;
                 g_x11.xcb_visualtype_next(&v))
                if (v.data->visual_id == id) return {d.data->depth, v.data};
    return {};
}

uint8_t bits_per_pixel(const xcb_setup_t *setup, uint8_t depth) {
    for (xcb_format_iterator_t f = g_x11.xcb_setup_pixmap_formats_iterator(setup); f.rem;
         g_x11.xcb_format_next(&f))
        if (f.data->depth == depth) return f.data->bits_per_pixel;
    return 0;
}

// Shared memory only reaches a server on this machine: file descriptors
// cannot be passed over TCP, and trying would break the connection.
bool local_connection(xcb_connection_t *conn) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int fd = g_x11.xcb_get_file_descriptor(conn);
    return getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0 &&
           addr.ss_family == AF_UNIX;
}

bool shm_offered(xcb_connection_t *conn) {
    if (!g_x11.shm || !local_connection(conn)) return false;
    const xcb_query_extension_reply_t *ext = g_x11.xcb_get_extension_data(conn, g_x11.xcb_shm_id);
    if (!ext || !ext->present) return false;
    xcb_shm_query_version_reply_t *v =
        g_x11.xcb_shm_query_version_reply(conn, g_x11.xcb_shm_query_version(conn), nullptr);
    // Version 1.2 takes the memory as a file descriptor.
    bool ok = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 2));
    std::free(v);
    return ok;
}

void free_pixels(brix_x11_gpu *gpu) {
    brix_x11_image &im = gpu->image;
    if (im.shared) {
        if (im.segment && gpu->rconn) g_x11.xcb_shm_detach(gpu->rconn, im.segment);
        munmap(im.pixels, im.capacity);
    } else if (im.pixels) {
        brix_aligned_free(im.pixels);
    }
    im.pixels = nullptr;
    im.capacity = 0;
    im.segment = 0;
    im.shared = false;
}

// A shared mapping of `bytes` that the server has attached, or false.
bool map_shared(brix_x11_gpu *gpu, std::size_t bytes) {
    brix_x11_image &im = gpu->image;
    int fd = memfd_create("brix-mpv-overlay", MFD_CLOEXEC);
    if (fd < 0) return false;
    void *mem = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0)
        mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mem == MAP_FAILED) {
        close(fd);
        return false;
    }
    uint32_t segment = g_x11.xcb_generate_id(gpu->rconn);
    // XCB closes the descriptor once it is sent; the server only reads.
    xcb_generic_error_t *err = g_x11.xcb_request_check(
        gpu->rconn, g_x11.xcb_shm_attach_fd_checked(gpu->rconn, segment, fd, 1));
    if (err || g_x11.xcb_connection_has_error(gpu->rconn)) {
        std::free(err);
        munmap(mem, bytes);
        return false;
    }
    im.pixels = static_cast<uint8_t *>(mem);
    im.capacity = bytes;
    im.segment = segment;
    im.shared = true;
    return true;
}

// At least `bytes` of picture buffer, shared with the server where it can be.
bool reserve(brix_x11_gpu *gpu, std::size_t bytes) {
    brix_x11_image &im = gpu->image;
    if (im.pixels && im.capacity >= bytes) return true;
    free_pixels(gpu);
    if (!im.shm_tried) {
        im.shm_tried = true;
        im.shm_usable = shm_offered(gpu->rconn);
    }
    if (im.shm_usable) {
        if (map_shared(gpu, bytes)) return true;
        im.shm_usable = false;  // the server refused: requests from now on
    }
    im.pixels = static_cast<uint8_t *>(brix_aligned_alloc(bytes, 64));
    if (!im.pixels) return false;
    im.capacity = bytes;
    return true;
}

int render_into(brix_x11_gpu *gpu, int32_t width, int32_t height, const char *format,
                std::size_t stride, uint8_t *pixels) {
    int size[2] = {width, height};
    char fmt[8] = {};
    std::strncpy(fmt, format, sizeof fmt - 1);
    int block = 0;  // draw now, not at the frame's display time
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                 {MPV_RENDER_PARAM_SW_FORMAT, fmt},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                 {MPV_RENDER_PARAM_SW_POINTER, pixels},
                                 {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    return gpu->api->mpv_render_context_render(gpu->render, params);
}

// Puts the buffer's first `height` rows on the window.  Rows are sent
// whole, padding included: what lies beyond the window's width is clipped.
void put(brix_x11_gpu *gpu, int32_t width, int32_t height) {
    brix_x11_image &im = gpu->image;
    xcb_connection_t *c = gpu->rconn;
    if (!im.gc) {
        im.gc = g_x11.xcb_generate_id(c);
        const uint32_t no_exposures = 0;
        g_x11.xcb_create_gc(c, im.gc, gpu->overlay, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
    }
    auto row_pixels = static_cast<uint16_t>(im.stride / 4);
    if (im.shared) {
        g_x11.xcb_shm_put_image(c, gpu->overlay, im.gc, row_pixels, static_cast<uint16_t>(height),
                                0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                0, 0, im.depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, im.segment, 0);
        // The next draw writes into the same memory: wait until the server
        // has read it.
        brix_x11_sync(c);
        return;
    }
    uint64_t limit = static_cast<uint64_t>(g_x11.xcb_get_maximum_request_length(c)) * 4;
    uint64_t rows = limit > brix_put_image_header ? (limit - brix_put_image_header) / im.stride : 0;
    if (rows == 0) return;  // a single row longer than any request: nothing can be sent
    for (int32_t y = 0; y < height;) {
        auto n = static_cast<int32_t>(rows < static_cast<uint64_t>(height - y) ? rows : height - y);
        g_x11.xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, gpu->overlay, im.gc, row_pixels,
                            static_cast<uint16_t>(n), 0, static_cast<int16_t>(y), 0, im.depth,
                            static_cast<uint32_t>(im.stride * static_cast<std::size_t>(n)),
                            im.pixels + im.stride * static_cast<std::size_t>(y));
        y += n;
    }
    g_x11.xcb_flush(c);
}

}  // namespace

bool brix_gl_renderer_is_software(const char *renderer) {
    if (!renderer) return false;
    for (const char *name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SwiftShader"})
        if (std::strstr(renderer, name)) return true;
    return false;
}

const char *brix_x11_image_format(uint8_t depth, uint8_t bits_per_pixel, bool lsb_first,
                                  uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask) {
    if (depth != 24 || bits_per_pixel != 32 || green_mask != 0x00FF00u) return nullptr;
    // A pixel is one 32-bit value; in memory its low byte comes first on an
    // LSB-first server.
    if (red_mask == 0xFF0000u && blue_mask == 0x0000FFu) return lsb_first ? "bgr0" : "0rgb";
    if (red_mask == 0x0000FFu && blue_mask == 0xFF0000u) return lsb_first ? "rgb0" : "0bgr";
    return nullptr;
}

bool brix_x11_image_setup(brix_x11_gpu *gpu, xcb_visualid_t visual) {
    const xcb_setup_t *setup = g_x11.xcb_get_setup(gpu->rconn);
    visual_info v = find_visual(setup, visual);
    if (!v.type || v.type->_class != XCB_VISUAL_CLASS_TRUE_COLOR) return false;
    const char *format = brix_x11_image_format(
        v.depth, bits_per_pixel(setup, v.depth), setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST,
        v.type->red_mask, v.type->green_mask, v.type->blue_mask);
    if (!format) return false;
    gpu->image.format = format;
    gpu->image.depth = v.depth;
    return true;
}

int brix_x11_image_draw(brix_mpv_gpu *base, int32_t width, int32_t height) {
    brix_x11_gpu *gpu = brix_x11_of(base);
    brix_x11_image &im = gpu->image;
    std::size_t stride = brix_sw_stride(width);
    if (!reserve(gpu, stride * static_cast<std::size_t>(height))) return MPV_ERROR_NOMEM;
    im.stride = stride;
    int rc = render_into(gpu, width, height, im.format, stride, im.pixels);
    if (rc >= 0) put(gpu, width, height);
    return rc;
}

bool brix_x11_image_grab(brix_mpv_gpu *base, int32_t width, int32_t height, uint8_t *rgba) {
    brix_x11_gpu *gpu = brix_x11_of(base);
    std::size_t stride = static_cast<std::size_t>(width) * 4;
    if (render_into(gpu, width, height, "rgb0", stride, rgba) < 0) return false;
    std::size_t pixels = stride / 4 * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < pixels; i++) rgba[i * 4 + 3] = 255;
    return true;
}

void brix_x11_image_release(brix_x11_gpu *gpu) {
    free_pixels(gpu);
    if (gpu->image.gc && gpu->rconn) g_x11.xcb_free_gc(gpu->rconn, gpu->image.gc);
    gpu->image.gc = 0;
}
