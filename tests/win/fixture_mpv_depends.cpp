// A libmpv look-alike that imports from fixture_dep's library: it loads only
// when that library is found, which the tests arrange to be possible only
// beside this file.  Exports the 20 entry points the module looks up; none of
// them is meant to be called except mpv_client_api_version.
#include <cstdint>

extern "C" __declspec(dllimport) unsigned long brix_fixture_dep_value();

#define STUB(name) \
    extern "C" __declspec(dllexport) void *name() { return nullptr; }

extern "C" __declspec(dllexport) unsigned long mpv_client_api_version() {
    return brix_fixture_dep_value();
}
STUB(mpv_error_string)
STUB(mpv_free)
STUB(mpv_free_node_contents)
STUB(mpv_create)
STUB(mpv_initialize)
STUB(mpv_terminate_destroy)
STUB(mpv_set_option_string)
STUB(mpv_command)
STUB(mpv_set_property)
STUB(mpv_set_property_string)
STUB(mpv_get_property)
STUB(mpv_get_property_string)
STUB(mpv_wait_event)
STUB(mpv_render_context_create)
STUB(mpv_render_context_set_update_callback)
STUB(mpv_render_context_update)
STUB(mpv_render_context_render)
STUB(mpv_render_context_report_swap)
STUB(mpv_render_context_free)
