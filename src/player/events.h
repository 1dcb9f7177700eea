// Reading libmpv's event queue: the module's only reader.  An event is
// copied out of libmpv's at once, since it belongs to the handle, which Lisp
// may destroy before the copy is used (converting it to Lisp runs Lisp).
#pragma once

#include <cstdint>

#include "brix_video_mpv.h"

// What the module keeps of an event.
struct brix_mpv_event_copy {
    int32_t id = 0;              // MPV_EVENT_*; MPV_EVENT_NONE: the queue is empty
    const char *name = nullptr;  // the reported event's name, null for one that is dropped
    bool has_end = false;        // end-file with data
    int32_t reason = -1;         // end-file reason, -1 without data
    int end_error = 0;           // end-file error code
    char *property = nullptr;    // property-change: the property's name
    mpv_node value{};            // property-change: its value, NONE for none

    brix_mpv_event_copy() = default;
    brix_mpv_event_copy(const brix_mpv_event_copy &) = delete;
    brix_mpv_event_copy &operator=(const brix_mpv_event_copy &) = delete;
    ~brix_mpv_event_copy();
};

// Takes the next queued event of `mpv` without waiting into `out` (empty).
// A property change of a player that observes nothing, or one without a
// name, is dropped (name null): a player that never asked sees the events it
// always saw.  Emacs thread only.
void brix_mpv_take_event(mpv_handle *mpv, bool observing, brix_mpv_event_copy &out);

// The name of an end-file reason ("eof", "stop", "quit", "error",
// "redirect", "other").
const char *brix_mpv_end_reason_name(int32_t reason);
