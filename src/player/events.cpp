// Reading libmpv's event queue (see events.h).
#include "player/events.h"

#include "player/mpv_enum.h"
#include "player/mpv_loader.h"

namespace {

const char *end_reason_name(int32_t reason) {
    switch (reason) {
    case MPV_END_FILE_REASON_EOF: return "eof";
    case MPV_END_FILE_REASON_STOP: return "stop";
    case MPV_END_FILE_REASON_QUIT: return "quit";
    case MPV_END_FILE_REASON_ERROR: return "error";
    case MPV_END_FILE_REASON_REDIRECT: return "redirect";
    default: return "other";
    }
}

// The name of a reported event, or null for one that is dropped.
const char *event_name(int32_t id) {
    switch (id) {
    case MPV_EVENT_SHUTDOWN: return "shutdown";
    case MPV_EVENT_START_FILE: return "start-file";
    case MPV_EVENT_END_FILE: return "end-file";
    case MPV_EVENT_FILE_LOADED: return "file-loaded";
    case MPV_EVENT_VIDEO_RECONFIG: return "video-reconfig";
    case MPV_EVENT_SEEK: return "seek";
    case MPV_EVENT_PLAYBACK_RESTART: return "playback-restart";
    default: return nullptr;
    }
}

brix_mpv_event_copy copy_event(const mpv_event *ev) {
    brix_mpv_event_copy c{};
    c.id = brix_mpv_enum_int(ev->event_id);
    c.name = event_name(c.id);
    c.reason = -1;
    if (c.id == MPV_EVENT_END_FILE) {
        if (const auto *end = static_cast<const mpv_event_end_file *>(ev->data)) {
            c.has_end = true;
            c.reason = brix_mpv_enum_int(end->reason);
            c.end_error = end->error;
        }
    }
    return c;
}

}  // namespace

brix_mpv_event_copy brix_mpv_take_event(mpv_handle *mpv) {
    const mpv_event *ev = g_mpv.mpv_wait_event(mpv, 0.0);
    if (!ev) return brix_mpv_event_copy{MPV_EVENT_NONE, nullptr, false, -1, 0};
    return copy_event(ev);
}

const char *brix_mpv_end_reason_name(int32_t reason) { return end_reason_name(reason); }
