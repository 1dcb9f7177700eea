/*
 * Loads libmpv at run time: each candidate is opened and every required entry point looked up by
 * name, and only a library with all of them is copied into g_mpv. Candidates are tried in turn
 * until one loads; once loaded, later calls return at once.
 */
#include "player/mpv_loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "player/mpv_entry_points.h"

brix_mpv_api g_mpv;
brix_mpv_optional_api g_mpv_optional;

namespace {

// A slash or backslash marks a path opened as given; a bare name goes to the platform's library
// search.
bool has_separator(const char *name) { return std::strchr(name, '/') || std::strchr(name, '\\'); }

template <typename Fn>
void assign(Fn &field, void *sym) {
    field = reinterpret_cast<Fn>(sym);
}

// The same macro expands here as for the names, so i walks syms in step with the fields.
void fill_table(brix_mpv_api &api, void *lib, void *const (&syms)[brix_mpv_entry_count]) {
    api.lib = lib;
    int i = 0;
#define BRIX_MPV_ASSIGN(name) assign(api.name, syms[i++]);
    BRIX_MPV_ENTRY_POINTS(BRIX_MPV_ASSIGN)
#undef BRIX_MPV_ASSIGN
    api.loaded = 1;
}

}  // namespace

bool brix_mpv_try_load_one(const char *name) {
    if (!name || !name[0]) return false;
    void *lib = has_separator(name) ? brix_lib_open_path(name) : brix_lib_open_name(name);
    if (!lib) return false;
    void *syms[brix_mpv_entry_count];
    for (int i = 0; i < brix_mpv_entry_count; i++) {
        syms[i] = brix_lib_symbol(lib, brix_mpv_entry_names[i]);
        if (!syms[i]) {
            // One missing symbol rejects the library and leaves both tables unchanged.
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
    // The optional entries go out before g_mpv, whose loaded flag marks the load as done.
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
    // A length of 0, or of the limit or more, gives no usable name.
    if (len >= 1 && len < brix_module_path_limit) {
        char *slash = std::strrchr(self, '/');
        char *backslash = std::strrchr(self, '\\');
        // The last separator of either kind ends the directory.
        char *sep = slash > backslash ? slash : backslash;
        if (sep) {
            // self becomes the directory with its trailing separator.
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
