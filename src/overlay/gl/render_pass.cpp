/*
 * Wraps libmpv's render API for the overlay: it makes and frees a render context and builds the
 * parameter lists of the two kinds of render call. Each list ends with MPV_RENDER_PARAM_INVALID
 * and points at locals that live until the call returns. A pass either draws flipped into
 * framebuffer 0 or asks libmpv to skip. A grab draws unflipped into a given framebuffer object.
 * Neither waits for the frame's target time.
 */
#include "overlay/gl/render_pass.h"

#include <mpv/render_gl.h>

mpv_render_context *brix_overlay_render_create(const brix_mpv_api *api, mpv_handle *mpv,
                                               void *(*get_proc_address)(void *, const char *),
                                               void (*on_update)(void *), void *ctx) {
    mpv_opengl_init_params init{get_proc_address, nullptr};
    // The type names are copied into char arrays because mpv_render_param's data pointer is not
    // const.
    char gl_type[] = MPV_RENDER_API_TYPE_OPENGL;
    char sw_type[] = MPV_RENDER_API_TYPE_SW;
    mpv_render_param gl_params[] = {{MPV_RENDER_PARAM_API_TYPE, gl_type},
                                    {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init},
                                    {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_param sw_params[] = {{MPV_RENDER_PARAM_API_TYPE, sw_type},
                                    {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_context *render = nullptr;
    // A null get_proc_address picks the software list; a negative rc or no context gives null.
    int rc = api->mpv_render_context_create(&render, mpv, get_proc_address ? gl_params : sw_params);
    if (rc < 0 || !render) return nullptr;
    // The callback is set only after creation succeeded; free clears it before freeing the
    // context.
    api->mpv_render_context_set_update_callback(render, on_update, ctx);
    return render;
}

void brix_overlay_render_free(const brix_mpv_api *api, mpv_render_context *render) {
    if (!render) return;
    api->mpv_render_context_set_update_callback(render, nullptr, nullptr);
    api->mpv_render_context_free(render);
}

int brix_overlay_render_pass(const brix_mpv_api *api, mpv_render_context *render,
                             brix_pass action, int32_t width, int32_t height) {
    int block = 0, one = 1;
    // Framebuffer 0 is the window's default one; internal format 0 leaves it unstated.
    mpv_opengl_fbo fbo{0, width, height, 0};
    mpv_render_param draw[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                               {MPV_RENDER_PARAM_FLIP_Y, &one},
                               {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
    // Any action other than draw takes this list, where libmpv skips the frame without drawing.
    mpv_render_param skip[] = {{MPV_RENDER_PARAM_SKIP_RENDERING, &one},
                               {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
    return api->mpv_render_context_render(render, action == brix_pass::draw ? draw : skip);
}

int brix_overlay_render_grab(const brix_mpv_api *api, mpv_render_context *render,
                             unsigned framebuffer, int32_t width, int32_t height) {
    // The GL name is narrowed to int, the type of mpv_opengl_fbo's fbo field.
    mpv_opengl_fbo fbo{static_cast<int>(framebuffer), width, height, brix_gl_rgba8};
    int flip = 0, block = 0;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                 {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                 {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    return api->mpv_render_context_render(render, params);
}
