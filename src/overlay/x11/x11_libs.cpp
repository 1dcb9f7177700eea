// The X11 backend's run-time libraries: libxcb, libxcb-shape, libEGL and,
// where it is installed, libxcb-shm, opened once per process into g_x11 and
// never released (a GL driver that is
// unloaded under a live thread takes the process with it).
#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "overlay/x11/x11_overlay.h"

brix_x11_api g_x11{};

bool brix_has_word(const char *list, const char *name) {
    if (!list) return false;
    std::size_t n = std::strlen(name);
    for (const char *p = list; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

const brix_x11_lib_names brix_x11_default_libs{"libxcb.so.1", "libxcb-shape.so.0", "libEGL.so.1",
                                               "libxcb-shm.so.0"};

namespace {

template <typename Fn>
bool sym(void *lib, const char *name, Fn &out) {
    out = reinterpret_cast<Fn>(brix_lib_symbol(lib, name));
    return out != nullptr;
}

bool load_xcb(void *x, brix_x11_api *a) {
#define S(name) sym(x, #name, a->name)
    return S(xcb_connect) && S(xcb_disconnect) && S(xcb_connection_has_error) &&
           S(xcb_get_file_descriptor) && S(xcb_get_setup) && S(xcb_setup_roots_iterator) &&
           S(xcb_screen_next) && S(xcb_screen_allowed_depths_iterator) && S(xcb_depth_next) &&
           S(xcb_depth_visuals_iterator) && S(xcb_visualtype_next) && S(xcb_generate_id) &&
           S(xcb_flush) && S(xcb_poll_for_event) && S(xcb_request_check) &&
           S(xcb_get_extension_data) && S(xcb_create_window_checked) && S(xcb_destroy_window) &&
           S(xcb_map_window) && S(xcb_unmap_window) && S(xcb_configure_window) &&
           S(xcb_reparent_window) && S(xcb_change_property) && S(xcb_create_colormap) &&
           S(xcb_free_colormap) && S(xcb_intern_atom) && S(xcb_intern_atom_reply) &&
           S(xcb_get_geometry) && S(xcb_get_geometry_reply) && S(xcb_query_tree) &&
           S(xcb_query_tree_reply) && S(xcb_query_tree_children) &&
           S(xcb_query_tree_children_length) && S(xcb_get_property) &&
           S(xcb_get_property_reply) && S(xcb_get_property_value) &&
           S(xcb_get_property_value_length) && S(xcb_get_window_attributes) &&
           S(xcb_get_window_attributes_reply) && S(xcb_translate_coordinates) &&
           S(xcb_translate_coordinates_reply) && S(xcb_get_input_focus) &&
           S(xcb_get_input_focus_reply) && S(xcb_setup_pixmap_formats_iterator) &&
           S(xcb_format_next) && S(xcb_get_maximum_request_length) && S(xcb_create_gc) &&
           S(xcb_free_gc) && S(xcb_put_image);
#undef S
}

// MIT-SHM is optional: without it pictures travel in the requests.
bool load_shm(void *m, brix_x11_api *a) {
#define S(name) sym(m, #name, a->name)
    return S(xcb_shm_query_version) && S(xcb_shm_query_version_reply) &&
           S(xcb_shm_attach_fd_checked) && S(xcb_shm_detach) && S(xcb_shm_put_image) &&
           S(xcb_shm_id);
#undef S
}

bool load_egl(void *e, brix_x11_api *a) {
#define S(name) sym(e, #name, a->name)
    bool ok = S(eglGetProcAddress) && S(eglQueryString) && S(eglGetError) && S(eglInitialize) &&
              S(eglTerminate) && S(eglBindAPI) && S(eglChooseConfig) && S(eglGetConfigAttrib) &&
              S(eglCreateContext) && S(eglDestroyContext) && S(eglMakeCurrent) &&
              S(eglSwapBuffers) && S(eglSwapInterval) && S(eglDestroySurface) &&
              S(eglReleaseThread);
#undef S
    if (!ok) return false;
    // Client extensions (EGL_EXT_client_extensions): asked of no display.
    const char *ext = a->eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    a->egl_xcb =
        brix_has_word(ext, "EGL_EXT_platform_xcb") && brix_has_word(ext, "EGL_EXT_platform_base");
    a->eglGetPlatformDisplayEXT = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        a->eglGetProcAddress("eglGetPlatformDisplayEXT"));
    a->eglCreatePlatformWindowSurfaceEXT = reinterpret_cast<PFNEGLCREATEPLATFORMWINDOWSURFACEEXTPROC>(
        a->eglGetProcAddress("eglCreatePlatformWindowSurfaceEXT"));
    return a->eglGetPlatformDisplayEXT && a->eglCreatePlatformWindowSurfaceEXT;
}

}  // namespace

bool brix_x11_load_from(const brix_x11_lib_names &names, brix_x11_api *api) {
    *api = brix_x11_api{};
    void *x = brix_lib_open_name(names.xcb);
    void *s = x ? brix_lib_open_name(names.shape) : nullptr;
    void *e = s ? brix_lib_open_name(names.egl) : nullptr;
    bool ok = e && load_xcb(x, api) &&
              sym(s, "xcb_shape_rectangles_checked", api->xcb_shape_rectangles_checked) &&
              sym(s, "xcb_shape_id", api->xcb_shape_id) && load_egl(e, api);
    if (!ok) {
        // Only what was opened here and found wanting; libEGL may have
        // loaded a driver by now, so it stays once its symbols were used.
        if (e && !api->eglQueryString) brix_lib_close(e);
        if (s) brix_lib_close(s);
        if (x) brix_lib_close(x);
        *api = brix_x11_api{};
        return false;
    }
    // Filled into a copy, so that a partial libxcb-shm leaves no entry behind.
    if (void *m = names.shm ? brix_lib_open_name(names.shm) : nullptr) {
        brix_x11_api with_shm = *api;
        if (load_shm(m, &with_shm)) {
            *api = with_shm;
            api->shm = true;
        } else {
            brix_lib_close(m);
        }
    }
    api->loaded = true;
    return true;
}

bool brix_x11_load() {
    // A function-local static is initialised exactly once, thread-safely.
    static const bool loaded = brix_x11_load_from(brix_x11_default_libs, &g_x11);
    return loaded;
}

namespace {

int pin_dri(struct dl_phdr_info *info, size_t, void *) {
    const char *name = info->dlpi_name;
    std::size_t n = name ? std::strlen(name) : 0;
    constexpr char suffix[] = "_dri.so";
    constexpr std::size_t k = sizeof suffix - 1;
    if (n > k && std::strcmp(name + n - k, suffix) == 0) {
        // Already loaded: this only adds a reference that is never dropped.
        if (void *h = dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) (void)h;
    }
    return 0;
}

}  // namespace

void brix_x11_pin_gl_driver() { dl_iterate_phdr(pin_dri, nullptr); }
