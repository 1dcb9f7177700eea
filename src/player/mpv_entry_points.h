// The libmpv entry points the module takes, in the field order of the
// exported brix_mpv_api: the one list the loader's table and names and the
// tests' expectations come from.  The checks below keep the list and the
// struct in step: each name is the next field, of libmpv's own type.
#pragma once

#include <cstddef>
#include <type_traits>

#include "brix_video_mpv.h"

#define BRIX_MPV_ENTRY_POINTS(X)                 \
    X(mpv_client_api_version)                    \
    X(mpv_error_string)                          \
    X(mpv_free)                                  \
    X(mpv_free_node_contents)                    \
    X(mpv_create)                                \
    X(mpv_initialize)                            \
    X(mpv_terminate_destroy)                     \
    X(mpv_set_option_string)                     \
    X(mpv_command)                               \
    X(mpv_set_property)                          \
    X(mpv_set_property_string)                   \
    X(mpv_get_property)                          \
    X(mpv_get_property_string)                   \
    X(mpv_wait_event)                            \
    X(mpv_render_context_create)                 \
    X(mpv_render_context_set_update_callback)    \
    X(mpv_render_context_update)                 \
    X(mpv_render_context_render)                 \
    X(mpv_render_context_report_swap)            \
    X(mpv_render_context_free)

#define BRIX_MPV_ENTRY_NAME(name) #name,
#define BRIX_MPV_ENTRY_OFFSET(name) offsetof(brix_mpv_api, name),

// The names, in the table's order.
inline constexpr const char *brix_mpv_entry_names[] = {BRIX_MPV_ENTRY_POINTS(BRIX_MPV_ENTRY_NAME)};
inline constexpr int brix_mpv_entry_count =
    static_cast<int>(sizeof brix_mpv_entry_names / sizeof brix_mpv_entry_names[0]);

// Where each entry point sits in brix_mpv_api, in the same order.
inline constexpr std::size_t brix_mpv_entry_offsets[] = {
    BRIX_MPV_ENTRY_POINTS(BRIX_MPV_ENTRY_OFFSET)};

#undef BRIX_MPV_ENTRY_NAME
#undef BRIX_MPV_ENTRY_OFFSET

namespace brix_mpv_entry_check {

#define BRIX_MPV_ENTRY_TYPE(name)                                                        \
    static_assert(std::is_same_v<decltype(brix_mpv_api::name), decltype(&::name)>,       \
                  #name " has libmpv's type in brix_mpv_api");
BRIX_MPV_ENTRY_POINTS(BRIX_MPV_ENTRY_TYPE)
#undef BRIX_MPV_ENTRY_TYPE

constexpr bool fields_follow_each_other() {
    for (int i = 0; i < brix_mpv_entry_count; i++)
        if (brix_mpv_entry_offsets[i] != brix_mpv_entry_offsets[0] + i * sizeof(void *))
            return false;
    return brix_mpv_entry_offsets[brix_mpv_entry_count - 1] + sizeof(void *) ==
           sizeof(brix_mpv_api);
}
static_assert(fields_follow_each_other(),
              "the list names brix_mpv_api's entry points in its field order, and all of them");

}  // namespace brix_mpv_entry_check
