#include "player/mpv_loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "module/functions.h"
#include "module/lisp_convert.h"
#include "platform/platform.h"

brix_mpv_api g_mpv;
brix_mpv_optional_api g_mpv_optional;

namespace {

// Entry-point names in the table's slot order.
constexpr const char *brix_mpv_entry_names[20] = {
    "mpv_client_api_version",
    "mpv_error_string",
    "mpv_free",
    "mpv_free_node_contents",
    "mpv_create",
    "mpv_initialize",
    "mpv_terminate_destroy",
    "mpv_set_option_string",
    "mpv_command",
    "mpv_set_property",
    "mpv_set_property_string",
    "mpv_get_property",
    "mpv_get_property_string",
    "mpv_wait_event",
    "mpv_render_context_create",
    "mpv_render_context_set_update_callback",
    "mpv_render_context_update",
    "mpv_render_context_render",
    "mpv_render_context_report_swap",
    "mpv_render_context_free",
};

bool has_separator(const char *name) { return std::strchr(name, '/') || std::strchr(name, '\\'); }

template <typename Fn>
void assign(Fn &field, void *sym) {
    field = reinterpret_cast<Fn>(sym);
}

void fill_table(brix_mpv_api &api, void *lib, void *const (&syms)[20]) {
    api.lib = lib;
    assign(api.mpv_client_api_version, syms[0]);
    assign(api.mpv_error_string, syms[1]);
    assign(api.mpv_free, syms[2]);
    assign(api.mpv_free_node_contents, syms[3]);
    assign(api.mpv_create, syms[4]);
    assign(api.mpv_initialize, syms[5]);
    assign(api.mpv_terminate_destroy, syms[6]);
    assign(api.mpv_set_option_string, syms[7]);
    assign(api.mpv_command, syms[8]);
    assign(api.mpv_set_property, syms[9]);
    assign(api.mpv_set_property_string, syms[10]);
    assign(api.mpv_get_property, syms[11]);
    assign(api.mpv_get_property_string, syms[12]);
    assign(api.mpv_wait_event, syms[13]);
    assign(api.mpv_render_context_create, syms[14]);
    assign(api.mpv_render_context_set_update_callback, syms[15]);
    assign(api.mpv_render_context_update, syms[16]);
    assign(api.mpv_render_context_render, syms[17]);
    assign(api.mpv_render_context_report_swap, syms[18]);
    assign(api.mpv_render_context_free, syms[19]);
    api.loaded = 1;
}

}  // namespace

bool brix_mpv_try_load_one(const char *name) {
    if (!name || !name[0]) return false;
    void *lib = has_separator(name) ? brix_lib_open_path(name) : brix_lib_open_name(name);
    if (!lib) return false;
    void *syms[20];
    for (int i = 0; i < 20; i++) {
        syms[i] = brix_lib_symbol(lib, brix_mpv_entry_names[i]);
        if (!syms[i]) {
            brix_lib_close(lib);
            return false;
        }
    }
    // Build the whole table aside and publish it at once.
    brix_mpv_api api{};
    fill_table(api, lib, syms);
    brix_mpv_optional_api optional{};
    assign(optional.mpv_observe_property, brix_lib_symbol(lib, "mpv_observe_property"));
    assign(optional.mpv_set_wakeup_callback, brix_lib_symbol(lib, "mpv_set_wakeup_callback"));
    g_mpv_optional = optional;
    g_mpv = api;
    return true;
}

bool brix_mpv_ensure_loaded(const char *name) {
    if (g_mpv.loaded) return true;
    if (name && brix_mpv_try_load_one(name)) return true;

    char *env_name = brix_getenv_utf8("BRIX_VIDEO_MPV_LIBRARY");
    bool env_ok = env_name && brix_mpv_try_load_one(env_name);
    std::free(env_name);
    if (env_ok) return true;

    // The module's own directory.
    char self[brix_module_path_bytes];
    std::size_t len = brix_module_file_name(self);
    if (len >= 1 && len < brix_module_path_limit) {
        char *slash = std::strrchr(self, '/');
        char *backslash = std::strrchr(self, '\\');
        char *sep = slash > backslash ? slash : backslash;
        if (sep) {
            sep[1] = '\0';
            char path[brix_module_path_bytes + 32];
            for (const char *const *n = brix_mpv_dir_names; *n; n++) {
                std::snprintf(path, sizeof path, "%s%s", self, *n);
                if (brix_mpv_try_load_one(path)) return true;
            }
        }
    }

    for (const char *const *c = brix_mpv_candidates; *c; c++)
        if (brix_mpv_try_load_one(*c)) return true;
    return false;
}

BRIX_LISP_FN(f_available_p) {
    (void)data;
    char *name = nullptr;
    if (nargs > 0 && env->is_not_nil(env, args[0])) name = brix_copy_lisp_path(env, args[0]);
    // A name that is no string: the error, and no search.
    if (brix_failed(env)) {
        std::free(name);
        return brix_nil(env);
    }
    bool ok = brix_mpv_ensure_loaded(name);
    std::free(name);
    return brix_bool(env, ok);
}

BRIX_LISP_FN(f_version) {
    (void)nargs;
    (void)args;
    (void)data;
    if (!brix_mpv_ensure_loaded(nullptr)) return brix_nil(env);
    return env->make_integer(env, static_cast<intmax_t>(g_mpv.mpv_client_api_version()));
}
