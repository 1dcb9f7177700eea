// Reading libmpv's event queue: the module's only reader.  An event is
// copied out of libmpv's at once, since it belongs to the handle, which Lisp
// may destroy before the copy is used.
#pragma once

#include <cstdint>

#include "brix_video_mpv.h"

// What the module keeps of an event.
struct brix_mpv_event_copy {
    int32_t id;          // MPV_EVENT_*; MPV_EVENT_NONE: the queue is empty
    const char *name;    // the reported event's name, null for one that is dropped
    bool has_end;        // end-file with data
    int32_t reason;      // end-file reason, -1 without data
    int end_error;       // end-file error code
};

// Takes the next queued event of `mpv` without waiting.  Emacs thread only.
brix_mpv_event_copy brix_mpv_take_event(mpv_handle *mpv);

// The name of an end-file reason ("eof", "stop", "quit", "error",
// "redirect", "other").
const char *brix_mpv_end_reason_name(int32_t reason);
