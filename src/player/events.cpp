// Reading libmpv's event queue (see events.h).
#include "player/events.h"

#include <cstdlib>
#include <cstring>

#include "player/mpv_enum.h"
#include "player/mpv_loader.h"
#include "player/node_copy.h"

namespace {

// The name of a reported event, or null for one that is dropped.
const char *event_name(int32_t id) {
    // Only these ids are reported; any other id maps to null and the reader drops the event.
    switch (id) {
    case MPV_EVENT_SHUTDOWN: return "shutdown";
    case MPV_EVENT_START_FILE: return "start-file";
    case MPV_EVENT_END_FILE: return "end-file";
    case MPV_EVENT_FILE_LOADED: return "file-loaded";
    case MPV_EVENT_VIDEO_RECONFIG: return "video-reconfig";
    case MPV_EVENT_SEEK: return "seek";
    case MPV_EVENT_PLAYBACK_RESTART: return "playback-restart";
    case MPV_EVENT_PROPERTY_CHANGE: return "property-change";
    default: return nullptr;
    }
}

// A property-change value in the format it was observed with, as a node.
void copy_property_value(mpv_node *out, const mpv_event_property *prop) {
    // The view points at libmpv's own data, and the clone at the end copies it, so the result
    // outlives the event.
    mpv_node view{};
    view.format = MPV_FORMAT_NONE;
    if (prop->data) {
        // The format is read as an int, so an unnamed value falls to default and yields a NONE
        // node; an observed DOUBLE of 1.5 becomes a DOUBLE node holding 1.5.
        switch (brix_mpv_enum_int(prop->format)) {
        case MPV_FORMAT_STRING:
        case MPV_FORMAT_OSD_STRING:
            view.format = MPV_FORMAT_STRING;
            // For string formats data points to a char pointer, not to the text itself.
            view.u.string = *static_cast<char *const *>(prop->data);
            break;
        case MPV_FORMAT_FLAG:
            view.format = MPV_FORMAT_FLAG;
            view.u.flag = *static_cast<const int *>(prop->data);
            break;
        case MPV_FORMAT_INT64:
            view.format = MPV_FORMAT_INT64;
            view.u.int64 = *static_cast<const int64_t *>(prop->data);
            break;
        case MPV_FORMAT_DOUBLE:
            view.format = MPV_FORMAT_DOUBLE;
            view.u.double_ = *static_cast<const double *>(prop->data);
            break;
        case MPV_FORMAT_NODE:
            // A node value is deep-copied straight from libmpv's node, with no view.
            brix_mpv_node_clone(out, static_cast<const mpv_node *>(prop->data));
            return;
        default:
            break;
        }
    }
    brix_mpv_node_clone(out, &view);
}

// Fills c from ev.
void copy_event(brix_mpv_event_copy &c, const mpv_event *ev, bool observing) {
    // The name is set first and cleared below when a property change is dropped.
    c.id = brix_mpv_enum_int(ev->event_id);
    c.name = event_name(c.id);
    if (c.id == MPV_EVENT_END_FILE) {
        // An end-file event without data keeps has_end false and reason -1.
        if (const auto *end = static_cast<const mpv_event_end_file *>(ev->data)) {
            c.has_end = true;
            c.reason = brix_mpv_enum_int(end->reason);
            c.end_error = end->error;
        }
    } else if (c.id == MPV_EVENT_PROPERTY_CHANGE) {
        const auto *prop = static_cast<const mpv_event_property *>(ev->data);
        // Without an observer or a property name the event is dropped before anything is
        // allocated.
        if (!observing || !prop || !prop->name) {
            c.name = nullptr;
            return;
        }
        std::size_t n = std::strlen(prop->name) + 1;
        c.property = static_cast<char *>(std::malloc(n));
        // When the name cannot be copied the event is dropped rather than reported without one.
        if (!c.property) {
            c.name = nullptr;
            return;
        }
        std::memcpy(c.property, prop->name, n);
        copy_property_value(&c.value, prop);
    }
}

}  // namespace

// An event that copied nothing has a null property and a NONE value, so nothing is freed.
brix_mpv_event_copy::~brix_mpv_event_copy() {
    std::free(property);
    brix_mpv_node_clone_free(&value);
}

void brix_mpv_take_event(mpv_handle *mpv, bool observing, brix_mpv_event_copy &out) {
    // A zero timeout polls: with an empty queue libmpv returns an event whose id is
    // MPV_EVENT_NONE, which is stored as it is.
    const mpv_event *ev = g_mpv.mpv_wait_event(mpv, 0.0);
    if (!ev) return;  // id stays MPV_EVENT_NONE
    copy_event(out, ev, observing);
}

const char *brix_mpv_end_reason_name(int32_t reason) {
    // Any other value, including one outside the enum, reads as "other".
    switch (reason) {
    case MPV_END_FILE_REASON_EOF: return "eof";
    case MPV_END_FILE_REASON_STOP: return "stop";
    case MPV_END_FILE_REASON_QUIT: return "quit";
    case MPV_END_FILE_REASON_ERROR: return "error";
    case MPV_END_FILE_REASON_REDIRECT: return "redirect";
    default: return "other";
    }
}
