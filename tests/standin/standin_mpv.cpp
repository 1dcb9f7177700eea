// standin_mpv.cpp - a stand-in libmpv of our own, for tests.
//
// It exports the 20 libmpv entry points the module loads, with libmpv's exact
// signatures, and does what the real library cannot be made to do on demand:
// fail at chosen moments, queue chosen events, hand out odd nodes, announce
// frames from its own thread, and report what the module asked of it.  Tests
// steer it only through the module's own calls: mpv options (the constructor's
// options alist), command words (mpv_command), property names (get/set), and
// environment variables where no handle exists yet.  No video is decoded; the
// software renderer draws the fixed pattern of standin_pattern.h.
//
// It also exports mpv_observe_property and mpv_set_wakeup_callback, which the
// module uses only when present.
//
// Built three times: libmpv-standin, libmpv-standin-noswap, which lacks the
// export mpv_render_context_report_swap (a library the loader must skip),
// and libmpv-standin-noobserve, which lacks the two optional exports above
// (a library the loader accepts).
// On Linux also once per entry point without that export, and linked into
// libraries that lack entry points of their own (see CMakeLists.txt).
//
// ===========================================================================
// STEERING INTERFACE
// ===========================================================================
//
// Environment variables (read at each call)
//   BRIX_STANDIN_API_VERSION  mpv_client_api_version returns its value parsed
//                             by strtoul(base 0); unset: 0x20005 (131077).
//   BRIX_STANDIN_FAIL_CREATE  set to a non-empty value other than "0":
//                             mpv_create returns NULL.
//
// Options (mpv_set_option_string; any name and value are accepted and kept,
// in order of first setting, last value wins; each is readable as a string
// property of the same name)
//   standin-fail-initialize      "yes": mpv_initialize returns -1; a negative
//                                integer text (e.g. "-15"): returns that.
//   standin-fail-render-context  "yes": mpv_render_context_create returns
//                                MPV_ERROR_UNSUPPORTED (-18); a negative
//                                integer text: returns that.
//   standin-render-context-delay MS: mpv_render_context_create sleeps MS
//                                (at most 60000) before anything else.
//
// Commands (mpv_command).  Every call records its words (any number of them).
// The result is 0 unless stated.  Integers are parsed with strtoll base 0 and
// must be the whole word; a missing or malformed argument gives
// MPV_ERROR_INVALID_PARAMETER (-4), as does an empty command.
//   standin-queue-event ID [REASON [ERROR]]
//                            queue one event of id ID.  For ID 7 (END_FILE)
//                            the event's data is an mpv_event_end_file with
//                            reason REASON (default 0) and error ERROR
//                            (default 0).  Other ids have data NULL.
//   standin-queue-event 7 nodata
//                            queue an END_FILE event whose data is NULL.
//   standin-queue-event 22 [nodata]
//                            queue a PROPERTY_CHANGE event for
//                            "standin-unasked", format NONE, reply id 0 (with
//                            nodata: data NULL), whether observed or not.
//   standin-queue-event null the mpv_wait_event call that reaches this entry
//                            returns a NULL pointer instead of an event.
//   standin-queue-events ID COUNT
//                            queue COUNT (0..1000000) events of id ID (END_FILE:
//                            reason 0, error 0).
//   standin-clear-events     drop every queued event.
//   standin-error CODE       the command returns CODE.
//   standin-fail-render N    the next N render calls of the handle's render
//                            contexts return -1; N = -1: every call until
//                            "standin-fail-render 0".
//   standin-render-delay MS  each later render call sleeps MS (0..60000)
//                            before doing anything else.
//   standin-frames-always 0|1
//                            1: every mpv_render_context_update reports a new
//                            frame; 0: back to counting pending frames.
//   standin-frame [N]        N (default 1, >= 0) more pending frames on each of
//                            the handle's render contexts; no callback.
//                            mpv_render_context_update returns
//                            MPV_RENDER_UPDATE_FRAME (1) once per pending frame,
//                            0 when none is pending.
//   standin-update [N [INTERVAL_MS [noframe]]]
//                            start a stand-in thread per render context that,
//                            N times (default 1, 0..1000000), INTERVAL_MS
//                            apart (default 0, 0..60000; the first time at
//                            once), adds one pending frame and then calls the
//                            context's update callback, if one is set, holding
//                            the callback mutex that
//                            mpv_render_context_set_update_callback also takes.
//                            So once set_update_callback(NULL) has returned, no
//                            callback is running or will run.  The threads are
//                            stopped and joined by mpv_render_context_free (and
//                            by mpv_terminate_destroy for contexts still alive).
//                            With "noframe", no pending frame is added: the
//                            callback announces an update that is no new frame.
//   The frame commands above return MPV_ERROR_UNINITIALIZED (-3) when the
//   handle has no render context.
//   Real mpv command names are accepted and return 0 (loadfile, loadlist,
//   seek, revert-seek, set, add, cycle, cycle-values, multiply, stop, quit,
//   frame-step, frame-back-step, playlist-*, show-text, show-progress,
//   print-text, screenshot*, sub-*, audio-*, video-*, keypress, keydown,
//   keyup, script-message*, ab-loop, af, vf, overlay-*, run, ignore, ...; see
//   k_real_commands).  Some have effects:
//     loadfile URL ...    queues START_FILE(6), FILE_LOADED(8),
//                         VIDEO_RECONFIG(17), PLAYBACK_RESTART(21); needs URL.
//     seek TARGET ...     queues SEEK(20), PLAYBACK_RESTART(21); needs TARGET.
//     stop                queues END_FILE(7) with reason STOP(2), then IDLE(11).
//     quit                queues SHUTDOWN(1).
//     set NAME VALUE      stores VALUE as string property NAME (not recorded
//                         as standin-last-set); needs both.
//
// Observed properties (mpv_observe_property: formats NONE, STRING,
// OSD_STRING, FLAG, INT64, DOUBLE, NODE, else -9; a NULL name -4).  Observing
// queues a PROPERTY_CHANGE(22) event with the property's current value, and
// every later set of that name (mpv_set_property[_string], the "set"
// command) queues another with the new value, each with the reply id given.
// The value is converted to the observed format as get_property converts it
// (NONE, data NULL, when it cannot be); observing with NONE gives data NULL.
// Observing "standin-fail/CODE" returns CODE.
//
// Wake-ups (mpv_set_wakeup_callback): the callback runs, with a lock held
// that mpv_set_wakeup_callback also takes, after each queueing of events
// (commands, sets of observed names, observing, standin-event-thread).  So
// once it was set to NULL, no callback is running or will run.
//   standin-wakeup-calls       int64, callbacks made on this handle
//   standin-wakeup-set         flag, a callback is set
//   standin-observed           int64, observe calls accepted on this handle
//   standin-event-thread COUNT [INTERVAL_MS [ID]]
//                            start a stand-in thread that, COUNT times
//                            (0..1000000), INTERVAL_MS apart (default 0,
//                            0..60000; the first at once), queues one event
//                            of id ID (default 21, PLAYBACK_RESTART) and
//                            calls the wake-up callback.  Stopped and joined
//                            by mpv_terminate_destroy.
//   Any other first word (including unknown standin-* words) returns
//   MPV_ERROR_INVALID_PARAMETER (-4).
//
// Properties (mpv_get_property / mpv_get_property_string).  Lookup order:
// the standin-* names below, then values set with mpv_set_property[_string]
// (or the "set" command), then options; otherwise MPV_ERROR_PROPERTY_NOT_FOUND
// (-8).  Values are converted to the requested format:
//   NODE          a deep copy (free with mpv_free_node_contents)
//   STRING, OSD_STRING, get_property_string
//                 strings as they are; flags as "yes"/"no"; int64 as decimal;
//                 doubles as "%f"; a NULL string or anything else: -9.
//                 The text is malloc'd here; free it with mpv_free.
//   FLAG          flags; strings "yes"/"no"
//   INT64         int64s; strings that are a whole decimal integer
//   DOUBLE        doubles; int64s; strings that are a whole number
//   anything not convertible: MPV_ERROR_PROPERTY_FORMAT (-9); other requested
//   formats: -9; a NULL name, handle or data pointer: -4.
//   mpv_get_property_string returns NULL on any failure.
//
//   standin-live-handles         int64, process-wide count of handles not
//                                yet destroyed
//   standin-live-render-contexts int64, process-wide count of render contexts
//                                not yet freed
//   standin-live-nodes           int64, process-wide count of memory blocks
//                                handed out (node contents of get_property
//                                NODE, strings of get_property STRING /
//                                get_property_string) not yet released with
//                                mpv_free_node_contents / mpv_free
//   standin-bad-frees            int64, process-wide count of mpv_free /
//                                mpv_free_node_contents calls on blocks that
//                                were not live (double or foreign frees;
//                                they are ignored, not freed)
//   standin-null-handle-calls    int64, process-wide count of calls that
//                                named a NULL handle or render context
//                                (mpv_initialize, _set_option_string,
//                                _command, property get and set,
//                                _wait_event, render context create, update
//                                and render): the module never makes one, so
//                                any shows a player used after its handle
//                                went.  They answer as before (-4, NONE, 0).
//   standin-create-calls         int64, process-wide count of mpv_create calls
//   standin-option-calls         int64, mpv_set_option_string calls on this
//                                handle (every option given, repeats too)
//   standin-destroy-with-live-contexts
//                                int64, process-wide count of
//                                mpv_terminate_destroy calls made while the
//                                handle still had render contexts (the
//                                wrong teardown order: real libmpv aborts)
//   standin-initialized          flag, mpv_initialize succeeded
//   standin-options              NODE_MAP of every option, name -> string,
//                                in order of first setting
//   standin-last-command         NODE_ARRAY of strings, the words of the
//                                last mpv_command (empty before any)
//   standin-last-command-length  int64, their count
//   standin-command-calls        int64, mpv_command calls on this handle
//   standin-last-set             NODE_MAP {"name": string, "format": int64
//                                (the mpv_format passed; 1 for
//                                set_property_string), "via": "typed" or
//                                "string", "value": the value in that format
//                                (NODE values as given)}; -10 before any set
//   standin-last-render          NODE_MAP {"w", "h", "stride", "format"
//                                (string: the SW_FORMAT text, "opengl" for GL
//                                contexts, "" when absent), "block" (the
//                                BLOCK_FOR_TARGET_TIME int, -1 if absent),
//                                "pointer-mod-64" (SW_POINTER address mod 64,
//                                -1 if absent)}, all int64 except format, -1
//                                for absent numbers; recorded on every render
//                                call, also failing ones; -10 before any
//   standin-render-calls, standin-report-swaps, standin-update-calls
//                                int64, calls of mpv_render_context_render /
//                                _report_swap / _update over all of the
//                                handle's render contexts, past and present
//   standin-callbacks            int64, update callbacks invoked by
//                                standin-update threads
//   standin-render-overlaps      int64, calls of render/update/report_swap
//                                that began while another of them was still
//                                running on the same context (libmpv does not
//                                allow that)
//   standin-render-contexts      int64, this handle's live render contexts
//   standin-pending-frames       int64, pending frames summed over them
//   standin-update-callback-set  flag, some live context has a callback set
//   standin-queued-events        int64, events waiting in the queue
//   standin-node/NAME            fixed nodes for the node conversion, one case
//                                each (get with MPV_FORMAT_NODE):
//     none            MPV_FORMAT_NONE
//     string          "caf\xc3\xa9 \xe2\x9c\x93" ("café ✓", UTF-8)
//     string-null     STRING with a NULL pointer
//     osd-string      OSD_STRING "osd text"
//     flag-true       FLAG 1        flag-false  FLAG 0      flag-two  FLAG 2
//     int64           INT64 -9007199254740993
//     int64-min       INT64 INT64_MIN            int64-max  INT64 INT64_MAX
//     double          DOUBLE -0.125
//     double-inf      DOUBLE +infinity           double-nan DOUBLE NaN
//     node            format MPV_FORMAT_NODE (6), union zero
//     array           NODE_ARRAY [INT64 1, STRING "two", NODE_MAP {"k": FLAG 1}]
//     array-empty     NODE_ARRAY, num 0, values NULL
//     array-negative  NODE_ARRAY, num -1, values NULL
//     array-null-list NODE_ARRAY with list pointer NULL
//     map             NODE_MAP {"first": INT64 1, "second": STRING "2",
//                     "third": DOUBLE 3.5}
//     map-empty       NODE_MAP, num 0, values and keys NULL
//     map-null-key    NODE_MAP {NULL: INT64 1, "b": INT64 2}
//     map-false-flag  NODE_MAP {"off": FLAG 0}
//     map-none-value  NODE_MAP {"nothing": NONE}
//     bytes           BYTE_ARRAY 5 bytes 00 41 FF 0A 80
//     bytes-empty     BYTE_ARRAY size 0, data non-NULL
//     bytes-null-data BYTE_ARRAY size 4, data NULL
//     bytes-null      BYTE_ARRAY with the byte-array pointer NULL
//     bad-format      format 42
//     deep            NODE_ARRAY nested 200 deep: each array holds one
//                     element, the 200th array holds INT64 42
//     deep/N          the same, N deep (1..5000)
//   standin-fail/CODE            get and set of this name return CODE
//                                (an integer text), e.g. "standin-fail/-10"
//
// Setting properties (mpv_set_property / mpv_set_property_string)
//   FLAG, INT64, DOUBLE, STRING and NODE values are stored with their format
//   (NODE deep-copied); other formats: -9; a NULL name, handle, data or string:
//   -4; any other standin-* name: MPV_ERROR_PROPERTY_UNAVAILABLE (-10).
//
// Errors: mpv_error_string has a distinct text for each of 0..-20, "unknown
// error" for other codes, NULL for -999 (a libmpv that gives no text), and
// for -998 a text that is not UTF-8: "d\xe9j\xe0 vu\r\n\xff" (Latin-1 bytes,
// CR LF, a stray byte).
//
// Events (mpv_wait_event): pops the oldest queued event; the returned event
// (and its end-file data) belongs to the handle and stays valid until the next
// mpv_wait_event or mpv_terminate_destroy.  An empty queue gives MPV_EVENT_NONE.
// The timeout is ignored; it never blocks.  The queue starts empty and holds at
// most 1000000 events (commands that would exceed it return -1).
//
// Render contexts (mpv_render_context_create): MPV_RENDER_PARAM_API_TYPE "sw"
// makes a software context; "opengl" needs MPV_RENDER_PARAM_OPENGL_INIT_PARAMS
// with get_proc_address set (else -4) and makes a GL context whose render calls
// go to standin_gl_render (standin_gl.h): on the caller's current GL context
// it draws a two-colour picture into MPV_RENDER_PARAM_OPENGL_FBO, honouring
// FLIP_Y, and draws nothing for SKIP_RENDERING.  Another or missing API type:
// MPV_ERROR_NOT_IMPLEMENTED (-19).  A handle not initialized: -3.
// Software render (mpv_render_context_render): SW_SIZE (w, h > 0), SW_FORMAT
// "rgb0", "rgba", "bgr0", "0rgb" or "0bgr", SW_STRIDE (>= w*4, multiple of
// 4), SW_POINTER (non-NULL, 4-byte aligned) are required, else -4; a GL
// context given SW params or a software context without them: -4.  It
// writes standin_pixel(x, y) into the first w*4 bytes of each of the h rows,
// its bytes 0-2 as red, green and blue and byte 3 as the padding byte, in
// the format's order, and never touches the bytes between w*4 and the
// stride.
// ===========================================================================

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

#include "standin_gl.h"
#include "standin_pattern.h"

#include <algorithm>
#include <iterator>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// ---- Memory handed to the caller -------------------------------------------
// Every block carries a header so mpv_free can tell a live block of ours from
// a double free, and so blocks the caller must free can be counted.

constexpr uint64_t k_block_live = 0x53544e44424c4b31ull;
constexpr uint64_t k_block_dead = 0x53544e4444454144ull;

struct block_header {
    uint64_t magic;
    uint64_t counted; // handed to the caller: counted in g_live_blocks
};

std::atomic<int64_t> g_live_blocks{0};
std::atomic<int64_t> g_bad_frees{0};
std::atomic<int64_t> g_live_handles{0};
std::atomic<int64_t> g_live_contexts{0};
std::atomic<int64_t> g_destroy_with_contexts{0};
std::atomic<int64_t> g_null_handle_calls{0};
std::atomic<int64_t> g_create_calls{0};

// True (and counted) for a call that names no handle: the module never makes
// one, so a count above zero shows a player used after its handle went.
bool null_handle(const void *h)
{
    if (h)
        return false;
    g_null_handle_calls.fetch_add(1);
    return true;
}

void *block_alloc(size_t n, bool counted)
{
    if (n > SIZE_MAX - sizeof(block_header) - 1)
        return nullptr;
    auto *h = static_cast<block_header *>(std::calloc(1, sizeof(block_header) + n + 1));
    if (!h)
        return nullptr;
    h->magic = k_block_live;
    h->counted = counted ? 1 : 0;
    if (counted)
        g_live_blocks.fetch_add(1);
    return h + 1;
}

void block_free(void *p)
{
    if (!p)
        return;
    auto *h = static_cast<block_header *>(p) - 1;
    if (h->magic != k_block_live) {
        g_bad_frees.fetch_add(1);
        return;
    }
    h->magic = k_block_dead;
    if (h->counted)
        g_live_blocks.fetch_sub(1);
    std::free(h);
}

char *block_strdup(const char *s, bool counted)
{
    size_t n = std::strlen(s);
    auto *p = static_cast<char *>(block_alloc(n + 1, counted));
    if (p)
        std::memcpy(p, s, n + 1);
    return p;
}

// ---- Nodes -----------------------------------------------------------------
// A node may carry a format number outside the C enum's values (a newer
// libmpv, or the "bad-format" case), and C++ must not load such a number as
// the enum type, so the format is read and written as an int.

static_assert(sizeof(mpv_format) == sizeof(int), "mpv_format is an int-sized enum");

int fmt_of(const mpv_node *n)
{
    int f = 0;
    std::memcpy(&f, &n->format, sizeof f);
    return f;
}

void set_fmt(mpv_node *n, int f)
{
    std::memcpy(&n->format, &f, sizeof f);
}
// Internal nodes (stored property values, nodes being built) use the same
// blocks, uncounted, so one free routine serves both.

void node_free(mpv_node *n)
{
    switch (fmt_of(n)) {
    case MPV_FORMAT_STRING:
    case MPV_FORMAT_OSD_STRING:
        block_free(n->u.string);
        break;
    case MPV_FORMAT_NODE_ARRAY:
    case MPV_FORMAT_NODE_MAP:
        if (mpv_node_list *l = n->u.list) {
            for (int i = 0; i < l->num; i++) {
                if (l->values)
                    node_free(&l->values[i]);
                if (l->keys)
                    block_free(l->keys[i]);
            }
            block_free(l->values);
            block_free(l->keys);
            block_free(l);
        }
        break;
    case MPV_FORMAT_BYTE_ARRAY:
        if (mpv_byte_array *ba = n->u.ba) {
            block_free(ba->data);
            block_free(ba);
        }
        break;
    default:
        break;
    }
    n->format = MPV_FORMAT_NONE;
    n->u.int64 = 0;
}

// Owns an internal node for the length of a scope.
struct node_holder {
    mpv_node n{};
    node_holder() = default;
    node_holder(const node_holder &) = delete;
    node_holder &operator=(const node_holder &) = delete;
    ~node_holder() { node_free(&n); }
};

// Copies src faithfully, odd shapes included (NULL strings, NULL lists,
// negative counts, NULL byte data).  On failure dst is left NONE.
bool node_copy(mpv_node *dst, const mpv_node *src, bool counted)
{
    *dst = mpv_node{};
    const int sf = fmt_of(src);
    set_fmt(dst, sf);
    switch (sf) {
    case MPV_FORMAT_STRING:
    case MPV_FORMAT_OSD_STRING:
        if (src->u.string && !(dst->u.string = block_strdup(src->u.string, counted))) {
            dst->format = MPV_FORMAT_NONE;
            return false;
        }
        return true;
    case MPV_FORMAT_NODE_ARRAY:
    case MPV_FORMAT_NODE_MAP: {
        const mpv_node_list *sl = src->u.list;
        if (!sl)
            return true;
        auto *dl = static_cast<mpv_node_list *>(block_alloc(sizeof(mpv_node_list), counted));
        if (!dl) {
            dst->format = MPV_FORMAT_NONE;
            return false;
        }
        dst->u.list = dl;
        const int n = sl->num > 0 ? sl->num : 0;
        dl->num = sl->num;
        if (n > 0 && !sl->values) {
            dl->num = 0; // nothing to mirror; keep the copy freeable
            return true;
        }
        if (n > 0) {
            dl->values = static_cast<mpv_node *>(block_alloc(sizeof(mpv_node) * size_t(n), counted));
            if (sf == MPV_FORMAT_NODE_MAP && sl->keys)
                dl->keys = static_cast<char **>(block_alloc(sizeof(char *) * size_t(n), counted));
            if (!dl->values || (sf == MPV_FORMAT_NODE_MAP && sl->keys && !dl->keys)) {
                node_free(dst);
                return false;
            }
            for (int i = 0; i < n; i++) {
                if (!node_copy(&dl->values[i], &sl->values[i], counted)) {
                    node_free(dst);
                    return false;
                }
                if (dl->keys && sl->keys[i] && !(dl->keys[i] = block_strdup(sl->keys[i], counted))) {
                    node_free(dst);
                    return false;
                }
            }
        }
        return true;
    }
    case MPV_FORMAT_BYTE_ARRAY: {
        const mpv_byte_array *sb = src->u.ba;
        if (!sb)
            return true;
        auto *db = static_cast<mpv_byte_array *>(block_alloc(sizeof(mpv_byte_array), counted));
        if (!db) {
            dst->format = MPV_FORMAT_NONE;
            return false;
        }
        dst->u.ba = db;
        db->size = sb->size;
        if (sb->data) {
            db->data = block_alloc(sb->size, counted);
            if (!db->data) {
                node_free(dst);
                return false;
            }
            if (sb->size)
                std::memcpy(db->data, sb->data, sb->size);
        }
        return true;
    }
    default:
        dst->u = src->u;
        return true;
    }
}

// Builders of internal nodes; they throw std::bad_alloc, which the exported
// functions catch.  A list being built is always freeable.

mpv_node n_str(const char *s, mpv_format f = MPV_FORMAT_STRING)
{
    mpv_node n{};
    n.format = f;
    if (s && !(n.u.string = block_strdup(s, false)))
        throw std::bad_alloc();
    return n;
}

mpv_node n_int(int64_t v)
{
    mpv_node n{};
    n.format = MPV_FORMAT_INT64;
    n.u.int64 = v;
    return n;
}

mpv_node n_flag(int v)
{
    mpv_node n{};
    n.format = MPV_FORMAT_FLAG;
    n.u.flag = v;
    return n;
}

mpv_node n_double(double v)
{
    mpv_node n{};
    n.format = MPV_FORMAT_DOUBLE;
    n.u.double_ = v;
    return n;
}

// An empty list with room for cap entries (values and, for maps, keys).
void n_list(mpv_node *out, mpv_format f, int cap)
{
    *out = mpv_node{};
    auto *l = static_cast<mpv_node_list *>(block_alloc(sizeof(mpv_node_list), false));
    if (!l)
        throw std::bad_alloc();
    out->format = f;
    out->u.list = l;
    if (cap > 0) {
        l->values = static_cast<mpv_node *>(block_alloc(sizeof(mpv_node) * size_t(cap), false));
        if (f == MPV_FORMAT_NODE_MAP)
            l->keys = static_cast<char **>(block_alloc(sizeof(char *) * size_t(cap), false));
        if (!l->values || (f == MPV_FORMAT_NODE_MAP && !l->keys))
            throw std::bad_alloc(); // the holder of out frees the partial list
    }
}

// Appends v (taking it) under key (maps; NULL allowed).
void n_push(mpv_node *list, const char *key, mpv_node v)
{
    mpv_node_list *l = list->u.list;
    l->values[l->num] = v;
    l->num++;
    if (l->keys && key && !(l->keys[l->num - 1] = block_strdup(key, false)))
        throw std::bad_alloc();
}

// ---- Parsing ---------------------------------------------------------------

bool parse_i64(const char *s, int64_t *out)
{
    if (!s || !*s)
        return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s, &end, 0);
    if (errno || *end)
        return false;
    *out = v;
    return true;
}

bool parse_dec_i64(const char *s, int64_t *out)
{
    if (!s || !*s)
        return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    if (errno || *end)
        return false;
    *out = v;
    return true;
}

bool parse_range(const char *s, int64_t lo, int64_t hi, int64_t *out)
{
    return parse_i64(s, out) && *out >= lo && *out <= hi;
}

// "yes" gives dflt, a negative integer gives itself, anything else 0.
int failure_code(const std::string *v, int dflt)
{
    if (!v)
        return 0;
    if (*v == "yes")
        return dflt;
    int64_t c = 0;
    if (parse_i64(v->c_str(), &c) && c < 0 && c >= INT_MIN)
        return int(c);
    return 0;
}

} // namespace

// ---- Records -----------------------------------------------------------------

namespace {

// Per-handle counters, shared with the handle's render contexts so that each
// side may outlive the other without dangling.
struct render_shared {
    std::mutex mx;
    int64_t fail_render = 0;
    int64_t render_delay_ms = 0;
    bool frames_always = false;
    bool has_last_render = false;
    int64_t lr_w = -1, lr_h = -1, lr_stride = -1, lr_block = -1, lr_mod64 = -1;
    std::string lr_format;
    std::atomic<int64_t> render_calls{0}, report_swaps{0}, update_calls{0}, callbacks{0}, overlaps{0};
};

struct queued_event {
    int id = 0;
    int reason = 0;
    int error = 0;
    bool nodata = false;
    bool null_event = false;
    // PROPERTY_CHANGE: the name, the reply id, the format and the value
    // (internal node, already in that format; NONE for none).
    std::string prop_name;
    uint64_t reply = 0;
    int prop_format = MPV_FORMAT_NONE;
    std::shared_ptr<mpv_node> prop_value;
};

struct observed_property {
    uint64_t reply;
    std::string name;
    int format;
};

constexpr size_t k_max_events = 1000000;

} // namespace

struct mpv_handle {
    std::mutex mx;
    std::vector<std::pair<std::string, std::string>> options;
    int64_t option_calls = 0;
    std::map<std::string, mpv_node> props; // internal nodes
    std::vector<std::string> last_command;
    int64_t command_calls = 0;
    bool has_last_set = false;
    std::string last_set_name;
    int last_set_format = 0;
    bool last_set_via_string = false;
    mpv_node last_set_value{};
    std::deque<queued_event> events;
    mpv_event current{};
    mpv_event_end_file current_end{};
    // The current PROPERTY_CHANGE event's data, valid until the next event.
    mpv_event_property current_prop{};
    queued_event current_prop_source;
    int current_flag = 0;
    int64_t current_int = 0;
    double current_double = 0;
    char *current_string = nullptr;
    std::vector<observed_property> observed;
    int64_t observe_calls = 0;
    // The wake-up callback, called with wake_mx held (lock order: mx, then
    // wake_mx).
    std::mutex wake_mx;
    void (*wakeup_cb)(void *) = nullptr;
    void *wakeup_ctx = nullptr;
    std::atomic<int64_t> wakeup_calls{0};
    // standin-event-thread threads.
    std::mutex ev_thr_mx;
    std::condition_variable ev_thr_cv;
    bool ev_thr_stopping = false;
    std::vector<std::thread> ev_threads;
    bool initialized = false;
    std::vector<mpv_render_context *> renders;
    std::shared_ptr<render_shared> rs = std::make_shared<render_shared>();

    ~mpv_handle()
    {
        block_free(current_string);
        for (auto &p : props)
            node_free(&p.second);
        node_free(&last_set_value);
    }
};

struct mpv_render_context {
    mpv_handle *owner = nullptr; // cleared if the handle is destroyed first
    std::shared_ptr<render_shared> rs;
    bool gl = false;
    void *(*gl_get_proc_address)(void *ctx, const char *name) = nullptr;
    void *gl_ctx = nullptr;

    std::mutex cb_mx; // held while the update callback runs
    mpv_render_update_fn cb = nullptr;
    void *cb_ctx = nullptr;
    std::atomic<bool> cb_set{false}; // readable without cb_mx

    std::atomic<int64_t> pending{0};
    std::atomic<int> busy{0};

    std::mutex thr_mx;
    std::condition_variable thr_cv;
    bool stopping = false;
    std::vector<std::thread> threads;
};

namespace {

const std::string *find_option(mpv_handle *h, std::string_view name)
{
    for (auto &o : h->options)
        if (o.first == name)
            return &o.second;
    return nullptr;
}

// Marks a render/update/swap call as running; counts overlapping ones.
struct busy_guard {
    mpv_render_context *rc;
    explicit busy_guard(mpv_render_context *c) : rc(c)
    {
        if (rc->busy.fetch_add(1) != 0)
            rc->rs->overlaps.fetch_add(1);
    }
    ~busy_guard() { rc->busy.fetch_sub(1); }
    busy_guard(const busy_guard &) = delete;
    busy_guard &operator=(const busy_guard &) = delete;
};

void update_thread_main(mpv_render_context *rc, int64_t count, int64_t interval_ms, bool with_frame)
{
    for (int64_t i = 0; i < count; i++) {
        {
            std::unique_lock<std::mutex> lk(rc->thr_mx);
            if (i > 0 && interval_ms > 0)
                rc->thr_cv.wait_for(lk, std::chrono::milliseconds(interval_ms), [rc] { return rc->stopping; });
            if (rc->stopping)
                return;
        }
        if (with_frame)
            rc->pending.fetch_add(1);
        std::lock_guard<std::mutex> lk(rc->cb_mx);
        if (rc->cb) {
            rc->rs->callbacks.fetch_add(1);
            rc->cb(rc->cb_ctx);
        }
    }
}

void stop_threads(mpv_render_context *rc)
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lk(rc->thr_mx);
        rc->stopping = true;
        threads.swap(rc->threads);
    }
    rc->thr_cv.notify_all();
    for (auto &t : threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach(); // freed from inside its own callback; it returns at once
        else if (t.joinable())
            t.join();
    }
}

// ---- Property values ---------------------------------------------------------

void build_catalogue_deep(mpv_node *out, int depth)
{
    n_list(out, MPV_FORMAT_NODE_ARRAY, 1);
    mpv_node *cur = out;
    for (int level = 1; level < depth; level++) {
        mpv_node_list *l = cur->u.list;
        l->num = 1;
        l->values[0] = mpv_node{}; // freeable while the next level is built
        n_list(&l->values[0], MPV_FORMAT_NODE_ARRAY, 1);
        cur = &l->values[0];
    }
    n_push(cur, nullptr, n_int(42));
}

// Fills out (internal) with a catalogue node; false for unknown names.
bool build_catalogue(std::string_view name, mpv_node *out)
{
    *out = mpv_node{};
    if (name == "none") {
        out->format = MPV_FORMAT_NONE;
    } else if (name == "string") {
        *out = n_str("caf\xc3\xa9 \xe2\x9c\x93");
    } else if (name == "string-null") {
        *out = n_str(nullptr);
    } else if (name == "osd-string") {
        *out = n_str("osd text", MPV_FORMAT_OSD_STRING);
    } else if (name == "flag-true") {
        *out = n_flag(1);
    } else if (name == "flag-false") {
        *out = n_flag(0);
    } else if (name == "flag-two") {
        *out = n_flag(2);
    } else if (name == "int64") {
        *out = n_int(-9007199254740993LL);
    } else if (name == "int64-min") {
        *out = n_int(INT64_MIN);
    } else if (name == "int64-max") {
        *out = n_int(INT64_MAX);
    } else if (name == "double") {
        *out = n_double(-0.125);
    } else if (name == "double-inf") {
        *out = n_double(HUGE_VAL);
    } else if (name == "double-nan") {
        *out = n_double(std::nan(""));
    } else if (name == "node") {
        out->format = MPV_FORMAT_NODE;
    } else if (name == "array") {
        n_list(out, MPV_FORMAT_NODE_ARRAY, 3);
        n_push(out, nullptr, n_int(1));
        n_push(out, nullptr, n_str("two"));
        mpv_node inner{};
        n_push(out, nullptr, inner); // placed first so it is freed with out
        n_list(&out->u.list->values[2], MPV_FORMAT_NODE_MAP, 1);
        n_push(&out->u.list->values[2], "k", n_flag(1));
    } else if (name == "array-empty") {
        n_list(out, MPV_FORMAT_NODE_ARRAY, 0);
    } else if (name == "array-negative") {
        n_list(out, MPV_FORMAT_NODE_ARRAY, 0);
        out->u.list->num = -1;
    } else if (name == "array-null-list") {
        out->format = MPV_FORMAT_NODE_ARRAY;
    } else if (name == "map") {
        n_list(out, MPV_FORMAT_NODE_MAP, 3);
        n_push(out, "first", n_int(1));
        n_push(out, "second", n_str("2"));
        n_push(out, "third", n_double(3.5));
    } else if (name == "map-empty") {
        n_list(out, MPV_FORMAT_NODE_MAP, 0);
    } else if (name == "map-null-key") {
        n_list(out, MPV_FORMAT_NODE_MAP, 2);
        n_push(out, nullptr, n_int(1));
        n_push(out, "b", n_int(2));
    } else if (name == "map-false-flag") {
        n_list(out, MPV_FORMAT_NODE_MAP, 1);
        n_push(out, "off", n_flag(0));
    } else if (name == "map-none-value") {
        n_list(out, MPV_FORMAT_NODE_MAP, 1);
        n_push(out, "nothing", mpv_node{});
    } else if (name == "bytes" || name == "bytes-empty" || name == "bytes-null-data") {
        static const unsigned char k_bytes[5] = {0x00, 0x41, 0xFF, 0x0A, 0x80};
        auto *ba = static_cast<mpv_byte_array *>(block_alloc(sizeof(mpv_byte_array), false));
        if (!ba)
            throw std::bad_alloc();
        out->format = MPV_FORMAT_BYTE_ARRAY;
        out->u.ba = ba;
        if (name == "bytes-null-data") {
            ba->size = 4;
        } else {
            ba->size = name == "bytes" ? 5 : 0;
            if (!(ba->data = block_alloc(ba->size, false)))
                throw std::bad_alloc();
            std::memcpy(ba->data, k_bytes, ba->size);
        }
    } else if (name == "bytes-null") {
        out->format = MPV_FORMAT_BYTE_ARRAY;
    } else if (name == "bad-format") {
        set_fmt(out, 42);
    } else if (name == "deep") {
        build_catalogue_deep(out, 200);
    } else if (name.substr(0, 5) == "deep/") {
        int64_t depth = 0;
        std::string digits(name.substr(5));
        if (!parse_range(digits.c_str(), 1, 5000, &depth))
            return false;
        build_catalogue_deep(out, int(depth));
    } else {
        return false;
    }
    return true;
}

bool starts_with(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

// Looks a property up into out (internal).  Called with h->mx held.
int lookup_property(mpv_handle *h, std::string_view name, mpv_node *out)
{
    render_shared &rs = *h->rs;
    if (starts_with(name, "standin-node/"))
        return build_catalogue(name.substr(13), out) ? 0 : MPV_ERROR_PROPERTY_NOT_FOUND;
    if (name == "standin-live-handles") {
        *out = n_int(g_live_handles.load());
    } else if (name == "standin-live-render-contexts") {
        *out = n_int(g_live_contexts.load());
    } else if (name == "standin-live-nodes") {
        *out = n_int(g_live_blocks.load());
    } else if (name == "standin-bad-frees") {
        *out = n_int(g_bad_frees.load());
    } else if (name == "standin-destroy-with-live-contexts") {
        *out = n_int(g_destroy_with_contexts.load());
    } else if (name == "standin-null-handle-calls") {
        *out = n_int(g_null_handle_calls.load());
    } else if (name == "standin-create-calls") {
        *out = n_int(g_create_calls.load());
    } else if (name == "standin-option-calls") {
        *out = n_int(h->option_calls);
    } else if (name == "standin-initialized") {
        *out = n_flag(h->initialized ? 1 : 0);
    } else if (name == "standin-options") {
        n_list(out, MPV_FORMAT_NODE_MAP, int(h->options.size()));
        for (auto &o : h->options)
            n_push(out, o.first.c_str(), n_str(o.second.c_str()));
    } else if (name == "standin-last-command") {
        n_list(out, MPV_FORMAT_NODE_ARRAY, int(h->last_command.size()));
        for (auto &w : h->last_command)
            n_push(out, nullptr, n_str(w.c_str()));
    } else if (name == "standin-last-command-length") {
        *out = n_int(int64_t(h->last_command.size()));
    } else if (name == "standin-command-calls") {
        *out = n_int(h->command_calls);
    } else if (name == "standin-last-set") {
        if (!h->has_last_set)
            return MPV_ERROR_PROPERTY_UNAVAILABLE;
        n_list(out, MPV_FORMAT_NODE_MAP, 4);
        n_push(out, "name", n_str(h->last_set_name.c_str()));
        n_push(out, "format", n_int(h->last_set_format));
        n_push(out, "via", n_str(h->last_set_via_string ? "string" : "typed"));
        n_push(out, "value", mpv_node{});
        if (!node_copy(&out->u.list->values[3], &h->last_set_value, false))
            throw std::bad_alloc();
    } else if (name == "standin-last-render") {
        std::lock_guard<std::mutex> lk(rs.mx);
        if (!rs.has_last_render)
            return MPV_ERROR_PROPERTY_UNAVAILABLE;
        n_list(out, MPV_FORMAT_NODE_MAP, 6);
        n_push(out, "w", n_int(rs.lr_w));
        n_push(out, "h", n_int(rs.lr_h));
        n_push(out, "stride", n_int(rs.lr_stride));
        n_push(out, "format", n_str(rs.lr_format.c_str()));
        n_push(out, "block", n_int(rs.lr_block));
        n_push(out, "pointer-mod-64", n_int(rs.lr_mod64));
    } else if (name == "standin-render-calls") {
        *out = n_int(rs.render_calls.load());
    } else if (name == "standin-report-swaps") {
        *out = n_int(rs.report_swaps.load());
    } else if (name == "standin-update-calls") {
        *out = n_int(rs.update_calls.load());
    } else if (name == "standin-callbacks") {
        *out = n_int(rs.callbacks.load());
    } else if (name == "standin-render-overlaps") {
        *out = n_int(rs.overlaps.load());
    } else if (name == "standin-render-contexts") {
        *out = n_int(int64_t(h->renders.size()));
    } else if (name == "standin-pending-frames") {
        int64_t sum = 0;
        for (auto *rc : h->renders)
            sum += rc->pending.load();
        *out = n_int(sum);
    } else if (name == "standin-update-callback-set") {
        int set = 0;
        for (auto *rc : h->renders)
            set |= rc->cb_set.load() ? 1 : 0;
        *out = n_flag(set);
    } else if (name == "standin-queued-events") {
        *out = n_int(int64_t(h->events.size()));
    } else if (name == "standin-wakeup-calls") {
        *out = n_int(h->wakeup_calls.load());
    } else if (name == "standin-wakeup-set") {
        std::lock_guard<std::mutex> lk(h->wake_mx);
        *out = n_flag(h->wakeup_cb ? 1 : 0);
    } else if (name == "standin-observed") {
        *out = n_int(h->observe_calls);
    } else {
        auto it = h->props.find(std::string(name));
        if (it != h->props.end()) {
            if (!node_copy(out, &it->second, false))
                throw std::bad_alloc();
            return 0;
        }
        if (const std::string *v = find_option(h, name)) {
            *out = n_str(v->c_str());
            return 0;
        }
        return MPV_ERROR_PROPERTY_NOT_FOUND;
    }
    return 0;
}

// The text form of a value, or false when it has none.
bool value_text(const mpv_node &v, std::string *out)
{
    char buf[64];
    switch (fmt_of(&v)) {
    case MPV_FORMAT_STRING:
    case MPV_FORMAT_OSD_STRING:
        if (!v.u.string)
            return false;
        *out = v.u.string;
        return true;
    case MPV_FORMAT_FLAG:
        *out = v.u.flag ? "yes" : "no";
        return true;
    case MPV_FORMAT_INT64:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.u.int64));
        *out = buf;
        return true;
    case MPV_FORMAT_DOUBLE:
        std::snprintf(buf, sizeof buf, "%f", v.u.double_);
        *out = buf;
        return true;
    default:
        return false;
    }
}

// Converts an internal value into the caller's format at data.
int deliver(const mpv_node &v, mpv_format fmt, void *data)
{
    const int vf = fmt_of(&v);
    const bool is_text = vf == MPV_FORMAT_STRING || vf == MPV_FORMAT_OSD_STRING;
    switch (fmt) {
    case MPV_FORMAT_NODE:
        return node_copy(static_cast<mpv_node *>(data), &v, true) ? 0 : MPV_ERROR_NOMEM;
    case MPV_FORMAT_STRING:
    case MPV_FORMAT_OSD_STRING: {
        std::string text;
        if (!value_text(v, &text))
            return MPV_ERROR_PROPERTY_FORMAT;
        char *p = block_strdup(text.c_str(), true);
        if (!p)
            return MPV_ERROR_NOMEM;
        *static_cast<char **>(data) = p;
        return 0;
    }
    case MPV_FORMAT_FLAG:
        if (vf == MPV_FORMAT_FLAG) {
            *static_cast<int *>(data) = v.u.flag;
            return 0;
        }
        if (is_text && v.u.string && (!std::strcmp(v.u.string, "yes") || !std::strcmp(v.u.string, "no"))) {
            *static_cast<int *>(data) = !std::strcmp(v.u.string, "yes");
            return 0;
        }
        return MPV_ERROR_PROPERTY_FORMAT;
    case MPV_FORMAT_INT64: {
        if (vf == MPV_FORMAT_INT64) {
            *static_cast<int64_t *>(data) = v.u.int64;
            return 0;
        }
        int64_t i = 0;
        if (is_text && parse_dec_i64(v.u.string, &i)) {
            *static_cast<int64_t *>(data) = i;
            return 0;
        }
        return MPV_ERROR_PROPERTY_FORMAT;
    }
    case MPV_FORMAT_DOUBLE:
        if (vf == MPV_FORMAT_DOUBLE) {
            *static_cast<double *>(data) = v.u.double_;
            return 0;
        }
        if (vf == MPV_FORMAT_INT64) {
            *static_cast<double *>(data) = double(v.u.int64);
            return 0;
        }
        if (is_text && v.u.string && *v.u.string) {
            char *end = nullptr;
            double d = std::strtod(v.u.string, &end);
            if (!*end) {
                *static_cast<double *>(data) = d;
                return 0;
            }
        }
        return MPV_ERROR_PROPERTY_FORMAT;
    default:
        return MPV_ERROR_PROPERTY_FORMAT;
    }
}

// "standin-fail/CODE": true with the code.
bool fail_property(const char *name, int *code)
{
    if (!starts_with(name, "standin-fail/"))
        return false;
    int64_t c = 0;
    *code = parse_i64(name + 13, &c) && c >= INT_MIN && c <= INT_MAX ? int(c) : MPV_ERROR_INVALID_PARAMETER;
    return true;
}

int get_property(mpv_handle *h, const char *name, mpv_format fmt, void *data)
{
    if (null_handle(h) || !name || !data)
        return MPV_ERROR_INVALID_PARAMETER;
    int code = 0;
    if (fail_property(name, &code))
        return code;
    node_holder v;
    {
        std::lock_guard<std::mutex> lk(h->mx);
        int r = lookup_property(h, name, &v.n);
        if (r < 0)
            return r;
    }
    return deliver(v.n, fmt, data);
}

void property_changed(mpv_handle *h, const std::string &name);

// Stores an internal value under name and records it as the last set.
int store_property(mpv_handle *h, const char *name, mpv_node &v, int format, bool via_string, bool record)
{
    std::lock_guard<std::mutex> lk(h->mx);
    if (record) {
        mpv_node copy{};
        if (!node_copy(&copy, &v, false))
            return MPV_ERROR_NOMEM;
        node_free(&h->last_set_value);
        h->last_set_value = copy;
        h->last_set_name = name;
        h->last_set_format = format;
        h->last_set_via_string = via_string;
        h->has_last_set = true;
    }
    auto [it, fresh] = h->props.try_emplace(name, mpv_node{});
    if (!fresh)
        node_free(&it->second);
    it->second = v; // taken: the caller's holder is emptied below
    v = mpv_node{};
    property_changed(h, name);
    return 0;
}

int set_property_checks(mpv_handle *h, const char *name)
{
    if (null_handle(h) || !name)
        return MPV_ERROR_INVALID_PARAMETER;
    int code = 0;
    if (fail_property(name, &code))
        return code;
    if (starts_with(name, "standin-"))
        return MPV_ERROR_PROPERTY_UNAVAILABLE;
    return 0;
}

// ---- Commands ----------------------------------------------------------------

constexpr const char *k_real_commands[] = {
    "loadfile", "loadlist", "seek", "revert-seek", "set", "add", "cycle", "cycle-values", "multiply",
    "stop", "quit", "quit-watch-later", "frame-step", "frame-back-step", "playlist-next",
    "playlist-prev", "playlist-play-index", "playlist-clear", "playlist-remove", "playlist-move",
    "playlist-shuffle", "playlist-unshuffle", "show-text", "show-progress", "print-text",
    "expand-text", "expand-path", "screenshot", "screenshot-to-file", "screenshot-raw", "sub-add",
    "sub-remove", "sub-reload", "sub-step", "sub-seek", "audio-add", "audio-remove", "audio-reload",
    "video-add", "video-remove", "video-reload", "rescan-external-files", "keypress", "keydown",
    "keyup", "keybind", "script-message", "script-message-to", "script-binding", "ab-loop",
    "drop-buffers", "af", "vf", "write-watch-later-config", "delete-watch-later-config",
    "change-list", "overlay-add", "overlay-remove", "osd-overlay", "run", "subprocess", "ignore",
    "mouse", "apply-profile", "load-script", "dump-cache",
};

bool is_real_command(const std::string &w)
{
    for (const char *c : k_real_commands)
        if (w == c)
            return true;
    return false;
}

void wake(mpv_handle *h)
{
    std::lock_guard<std::mutex> lk(h->wake_mx);
    if (h->wakeup_cb) {
        h->wakeup_calls.fetch_add(1);
        h->wakeup_cb(h->wakeup_ctx);
    }
}

int queue_events(mpv_handle *h, std::initializer_list<queued_event> evs)
{
    if (h->events.size() + evs.size() > k_max_events)
        return MPV_ERROR_EVENT_QUEUE_FULL;
    for (auto &e : evs)
        h->events.push_back(e);
    if (evs.size() > 0)
        wake(h);
    return 0;
}

// The value of property `name` in an observed format, as an internal node
// (NONE when it cannot be given).  Called with h->mx held.
std::shared_ptr<mpv_node> observed_value(mpv_handle *h, const std::string &name, int format)
{
    std::shared_ptr<mpv_node> out(new mpv_node{}, [](mpv_node *n) {
        node_free(n);
        delete n;
    });
    out->format = MPV_FORMAT_NONE;
    if (format == MPV_FORMAT_NONE)
        return out;
    node_holder v;
    int fail = 0;
    if (fail_property(name.c_str(), &fail) || lookup_property(h, name, &v.n) < 0)
        return out;
    switch (format) {
    case MPV_FORMAT_NODE:
        node_copy(out.get(), &v.n, false);
        break;
    case MPV_FORMAT_STRING:
    case MPV_FORMAT_OSD_STRING: {
        std::string text;
        if (value_text(v.n, &text))
            *out = n_str(text.c_str());
        break;
    }
    case MPV_FORMAT_FLAG: {
        int f = 0;
        if (deliver(v.n, MPV_FORMAT_FLAG, &f) == 0)
            *out = n_flag(f);
        break;
    }
    case MPV_FORMAT_INT64: {
        int64_t i = 0;
        if (deliver(v.n, MPV_FORMAT_INT64, &i) == 0)
            *out = n_int(i);
        break;
    }
    case MPV_FORMAT_DOUBLE: {
        double d = 0;
        if (deliver(v.n, MPV_FORMAT_DOUBLE, &d) == 0)
            *out = n_double(d);
        break;
    }
    default:
        break;
    }
    return out;
}

queued_event property_event(mpv_handle *h, const observed_property &o)
{
    queued_event e;
    e.id = MPV_EVENT_PROPERTY_CHANGE;
    e.prop_name = o.name;
    e.reply = o.reply;
    e.prop_format = o.format;
    e.prop_value = observed_value(h, o.name, o.format);
    return e;
}

// Queues a change event for each observation of `name`.  Called with h->mx
// held.
void property_changed(mpv_handle *h, const std::string &name)
{
    bool any = false;
    for (const auto &o : h->observed) {
        if (o.name != name || h->events.size() >= k_max_events)
            continue;
        h->events.push_back(property_event(h, o));
        any = true;
    }
    if (any)
        wake(h);
}

void event_thread_main(mpv_handle *h, int64_t count, int64_t interval_ms, int id)
{
    for (int64_t i = 0; i < count; i++) {
        {
            std::unique_lock<std::mutex> lk(h->ev_thr_mx);
            if (i > 0 && interval_ms > 0)
                h->ev_thr_cv.wait_for(lk, std::chrono::milliseconds(interval_ms),
                                      [h] { return h->ev_thr_stopping; });
            if (h->ev_thr_stopping)
                return;
        }
        std::lock_guard<std::mutex> lk(h->mx);
        queued_event e;
        e.id = id;
        queue_events(h, {e});
    }
}

queued_event ev(int id, int reason = 0)
{
    queued_event e;
    e.id = id;
    e.reason = reason;
    return e;
}

// Runs a stand-in command word.  Called with h->mx held.
int run_command(mpv_handle *h, const std::vector<std::string> &w)
{
    const std::string &cmd = w[0];
    const size_t argc = w.size() - 1;
    auto arg = [&](size_t i) { return i <= argc ? w[i].c_str() : nullptr; };
    render_shared &rs = *h->rs;

    if (cmd == "standin-queue-event") {
        if (argc < 1 || argc > 3)
            return MPV_ERROR_INVALID_PARAMETER;
        queued_event e;
        int64_t v = 0;
        if (w[1] == "null") {
            if (argc != 1)
                return MPV_ERROR_INVALID_PARAMETER;
            e.null_event = true;
        } else {
            if (!parse_range(arg(1), INT_MIN, INT_MAX, &v))
                return MPV_ERROR_INVALID_PARAMETER;
            e.id = int(v);
            if (argc >= 2 && w[2] == "nodata") {
                if (argc != 2)
                    return MPV_ERROR_INVALID_PARAMETER;
                e.nodata = true;
            } else if (argc >= 2) {
                if (!parse_range(arg(2), INT_MIN, INT_MAX, &v))
                    return MPV_ERROR_INVALID_PARAMETER;
                e.reason = int(v);
                if (argc == 3) {
                    if (!parse_range(arg(3), INT_MIN, INT_MAX, &v))
                        return MPV_ERROR_INVALID_PARAMETER;
                    e.error = int(v);
                }
            }
        }
        return queue_events(h, {e});
    }
    if (cmd == "standin-queue-events") {
        int64_t id = 0, count = 0;
        if (argc != 2 || !parse_range(arg(1), INT_MIN, INT_MAX, &id) ||
            !parse_range(arg(2), 0, int64_t(k_max_events), &count))
            return MPV_ERROR_INVALID_PARAMETER;
        if (h->events.size() + size_t(count) > k_max_events)
            return MPV_ERROR_EVENT_QUEUE_FULL;
        for (int64_t i = 0; i < count; i++)
            h->events.push_back(ev(int(id)));
        return 0;
    }
    if (cmd == "standin-event-thread") {
        int64_t count = 0, interval = 0, id = MPV_EVENT_PLAYBACK_RESTART;
        if (argc < 1 || argc > 3 || !parse_range(arg(1), 0, 1000000, &count) ||
            (argc >= 2 && !parse_range(arg(2), 0, 60000, &interval)) ||
            (argc >= 3 && !parse_range(arg(3), INT_MIN, INT_MAX, &id)))
            return MPV_ERROR_INVALID_PARAMETER;
        std::lock_guard<std::mutex> lk(h->ev_thr_mx);
        if (!h->ev_thr_stopping)
            h->ev_threads.emplace_back(event_thread_main, h, count, interval, int(id));
        return 0;
    }
    if (cmd == "standin-clear-events") {
        h->events.clear();
        return 0;
    }
    if (cmd == "standin-error") {
        int64_t code = 0;
        if (argc != 1 || !parse_range(arg(1), INT_MIN, INT_MAX, &code))
            return MPV_ERROR_INVALID_PARAMETER;
        return int(code);
    }
    if (cmd == "standin-fail-render" || cmd == "standin-render-delay" || cmd == "standin-frames-always") {
        int64_t v = 0;
        bool ok = argc == 1;
        if (ok && cmd == "standin-fail-render")
            ok = parse_range(arg(1), -1, INT64_MAX, &v);
        else if (ok && cmd == "standin-render-delay")
            ok = parse_range(arg(1), 0, 60000, &v);
        else if (ok)
            ok = parse_range(arg(1), 0, 1, &v);
        if (!ok)
            return MPV_ERROR_INVALID_PARAMETER;
        std::lock_guard<std::mutex> lk(rs.mx);
        if (cmd == "standin-fail-render")
            rs.fail_render = v;
        else if (cmd == "standin-render-delay")
            rs.render_delay_ms = v;
        else
            rs.frames_always = v != 0;
        return 0;
    }
    if (cmd == "standin-frame") {
        int64_t n = 1;
        if (argc > 1 || (argc == 1 && !parse_range(arg(1), 0, INT32_MAX, &n)))
            return MPV_ERROR_INVALID_PARAMETER;
        if (h->renders.empty())
            return MPV_ERROR_UNINITIALIZED;
        for (auto *rc : h->renders)
            rc->pending.fetch_add(n);
        return 0;
    }
    if (cmd == "standin-update") {
        int64_t n = 1, interval = 0;
        bool with_frame = true;
        if (argc == 3 && std::string(arg(3)) == "noframe")
            with_frame = false;
        else if (argc > 2)
            return MPV_ERROR_INVALID_PARAMETER;
        if ((argc >= 1 && !parse_range(arg(1), 0, 1000000, &n)) ||
            (argc >= 2 && !parse_range(arg(2), 0, 60000, &interval)))
            return MPV_ERROR_INVALID_PARAMETER;
        if (h->renders.empty())
            return MPV_ERROR_UNINITIALIZED;
        for (auto *rc : h->renders) {
            std::lock_guard<std::mutex> lk(rc->thr_mx);
            if (rc->stopping)
                continue;
            rc->threads.emplace_back(update_thread_main, rc, n, interval, with_frame);
        }
        return 0;
    }
    if (starts_with(cmd, "standin-") || !is_real_command(cmd))
        return MPV_ERROR_INVALID_PARAMETER;

    if (cmd == "loadfile") {
        if (argc < 1)
            return MPV_ERROR_INVALID_PARAMETER;
        return queue_events(h, {ev(MPV_EVENT_START_FILE), ev(MPV_EVENT_FILE_LOADED),
                                ev(MPV_EVENT_VIDEO_RECONFIG), ev(MPV_EVENT_PLAYBACK_RESTART)});
    }
    if (cmd == "seek") {
        if (argc < 1)
            return MPV_ERROR_INVALID_PARAMETER;
        return queue_events(h, {ev(MPV_EVENT_SEEK), ev(MPV_EVENT_PLAYBACK_RESTART)});
    }
    if (cmd == "stop")
        return queue_events(h, {ev(MPV_EVENT_END_FILE, MPV_END_FILE_REASON_STOP), ev(MPV_EVENT_IDLE)});
    if (cmd == "quit")
        return queue_events(h, {ev(MPV_EVENT_SHUTDOWN)});
    if (cmd == "set") {
        if (argc != 2)
            return MPV_ERROR_INVALID_PARAMETER;
        if (starts_with(w[1], "standin-"))
            return MPV_ERROR_PROPERTY_UNAVAILABLE;
        mpv_node v = n_str(arg(2));
        auto [it, fresh] = h->props.try_emplace(w[1], mpv_node{});
        if (!fresh)
            node_free(&it->second);
        it->second = v;
        property_changed(h, w[1]);
        return 0;
    }
    return 0;
}

// ---- Rendering -----------------------------------------------------------------

struct render_args {
    const int *size = nullptr;
    const char *format = nullptr;
    const size_t *stride = nullptr;
    void *pointer = nullptr;
    bool has_pointer = false;
    const int *block = nullptr;
    const mpv_opengl_fbo *fbo = nullptr;
    bool skip = false;
};

bool read_render_args(mpv_render_param *params, render_args *a)
{
    for (int i = 0; i < 4096; i++) {
        const mpv_render_param &p = params[i];
        switch (p.type) {
        case MPV_RENDER_PARAM_INVALID:
            return true;
        case MPV_RENDER_PARAM_SW_SIZE:
            a->size = static_cast<const int *>(p.data);
            break;
        case MPV_RENDER_PARAM_SW_FORMAT:
            a->format = static_cast<const char *>(p.data);
            break;
        case MPV_RENDER_PARAM_SW_STRIDE:
            a->stride = static_cast<const size_t *>(p.data);
            break;
        case MPV_RENDER_PARAM_SW_POINTER:
            a->pointer = p.data;
            a->has_pointer = true;
            break;
        case MPV_RENDER_PARAM_SKIP_RENDERING:
            a->skip = p.data && *static_cast<const int *>(p.data) != 0;
            break;
        case MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME:
            a->block = static_cast<const int *>(p.data);
            break;
        case MPV_RENDER_PARAM_OPENGL_FBO:
            a->fbo = static_cast<const mpv_opengl_fbo *>(p.data);
            break;
        default:
            break;
        }
    }
    return false; // no terminator within reason
}

int render_sw(const render_args &a)
{
    if (!a.size || !a.format || !a.stride || !a.pointer)
        return MPV_ERROR_INVALID_PARAMETER;
    const int w = a.size[0], hgt = a.size[1];
    const size_t stride = *a.stride;
    if (w <= 0 || hgt <= 0 || stride < size_t(w) * 4 || stride % 4 != 0 ||
        reinterpret_cast<uintptr_t>(a.pointer) % 4 != 0)
        return MPV_ERROR_INVALID_PARAMETER;
    // Where red, green, blue and the fourth byte go in each pixel.
    static const struct {
        const char *name;
        int r, g, b, x;
    } layouts[] = {{"rgb0", 0, 1, 2, 3}, {"rgba", 0, 1, 2, 3}, {"bgr0", 2, 1, 0, 3},
                   {"0rgb", 1, 2, 3, 0}, {"0bgr", 3, 2, 1, 0}};
    const auto *layout = std::find_if(std::begin(layouts), std::end(layouts),
                                      [&](const auto &l) { return !std::strcmp(l.name, a.format); });
    if (layout == std::end(layouts))
        return MPV_ERROR_INVALID_PARAMETER;
    auto *base = static_cast<uint8_t *>(a.pointer);
    for (int y = 0; y < hgt; y++) {
        uint8_t *row = base + size_t(y) * stride;
        for (int x = 0; x < w; x++) {
            uint8_t px[4];
            standin_pixel(x, y, px);
            uint8_t *out = row + size_t(x) * 4;
            out[layout->r] = px[0];
            out[layout->g] = px[1];
            out[layout->b] = px[2];
            out[layout->x] = px[3];
        }
    }
    return 0;
}

int render(mpv_render_context *rc, mpv_render_param *params)
{
    render_shared &rs = *rc->rs;
    busy_guard busy(rc); // first, so a counted call is already marked busy
    rs.render_calls.fetch_add(1);
    render_args a;
    if (!read_render_args(params, &a))
        return MPV_ERROR_INVALID_PARAMETER;
    bool fail = false;
    int64_t delay = 0;
    {
        std::lock_guard<std::mutex> lk(rs.mx);
        rs.has_last_render = true;
        rs.lr_w = a.size ? a.size[0] : a.fbo ? a.fbo->w : -1;
        rs.lr_h = a.size ? a.size[1] : a.fbo ? a.fbo->h : -1;
        rs.lr_stride = a.stride ? int64_t(*a.stride) : -1;
        rs.lr_format = rc->gl ? "opengl" : a.format ? a.format : "";
        rs.lr_block = a.block ? *a.block : -1;
        rs.lr_mod64 = a.has_pointer ? int64_t(reinterpret_cast<uintptr_t>(a.pointer) % 64) : -1;
        if (rs.fail_render != 0) {
            fail = true;
            if (rs.fail_render > 0)
                rs.fail_render--;
        }
        delay = rs.render_delay_ms;
    }
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (fail)
        return -1;
    if (rc->gl)
        return a.size || a.pointer ? MPV_ERROR_INVALID_PARAMETER : standin_gl_render(rc->gl_get_proc_address, rc->gl_ctx, params);
    // As libmpv: a skipped frame needs no target, whatever the API.
    return a.skip ? 0 : render_sw(a);
}

const char *const k_error_texts[21] = {
    "success",
    "event queue full",
    "memory allocation failed",
    "core not uninitialized",
    "invalid parameter",
    "option not found",
    "option format not supported",
    "option could not be set",
    "property not found",
    "property format not supported",
    "property unavailable",
    "property access failed",
    "command failed",
    "loading failed",
    "audio output init failed",
    "video output init failed",
    "nothing to play",
    "unknown file format",
    "unsupported",
    "not implemented",
    "generic error",
};

mpv_event g_null_handle_event{}; // what mpv_wait_event(NULL) answers: NONE

} // namespace

// ---- Exported entry points ---------------------------------------------------

STANDIN_EXPORT unsigned long mpv_client_api_version(void)
{
    const char *v = std::getenv("BRIX_STANDIN_API_VERSION");
    if (v)
        return std::strtoul(v, nullptr, 0);
    return 0x20005ul;
}

STANDIN_EXPORT const char *mpv_error_string(int error)
{
    if (error == -999)
        return nullptr;
    if (error <= 0 && error >= -20)
        return k_error_texts[-error];
    if (error == -998)
        return "d\xe9j\xe0 vu\r\n\xff";
    return "unknown error";
}

STANDIN_EXPORT void mpv_free(void *data)
{
    block_free(data);
}

STANDIN_EXPORT void mpv_free_node_contents(mpv_node *node)
{
    if (node)
        node_free(node);
}

STANDIN_EXPORT mpv_handle *mpv_create(void)
{
    const char *fail = std::getenv("BRIX_STANDIN_FAIL_CREATE");
    if (fail && *fail && std::strcmp(fail, "0") != 0)
        return nullptr;
    g_create_calls.fetch_add(1);
    try {
        auto *h = new mpv_handle();
        g_live_handles.fetch_add(1);
        return h;
    } catch (...) {
        return nullptr;
    }
}

STANDIN_EXPORT int mpv_initialize(mpv_handle *ctx)
{
    if (null_handle(ctx))
        return MPV_ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lk(ctx->mx);
    int code = failure_code(find_option(ctx, "standin-fail-initialize"), -1);
    if (code < 0)
        return code;
    ctx->initialized = true;
    return 0;
}

STANDIN_EXPORT void mpv_terminate_destroy(mpv_handle *ctx)
{
    if (!ctx)
        return;
    std::vector<std::thread> ev_threads;
    {
        std::lock_guard<std::mutex> lk(ctx->ev_thr_mx);
        ctx->ev_thr_stopping = true;
        ev_threads.swap(ctx->ev_threads);
    }
    ctx->ev_thr_cv.notify_all();
    for (auto &t : ev_threads)
        if (t.joinable())
            t.join();
    std::vector<mpv_render_context *> left;
    {
        std::lock_guard<std::mutex> lk(ctx->mx);
        left.swap(ctx->renders);
        for (auto *rc : left)
            rc->owner = nullptr;
    }
    if (!left.empty())
        g_destroy_with_contexts.fetch_add(1);
    for (auto *rc : left) {
        try {
            stop_threads(rc);
        } catch (...) {
        }
    }
    delete ctx;
    g_live_handles.fetch_sub(1);
}

STANDIN_EXPORT int mpv_set_option_string(mpv_handle *ctx, const char *name, const char *data)
{
    if (null_handle(ctx) || !name || !data)
        return MPV_ERROR_INVALID_PARAMETER;
    try {
        std::lock_guard<std::mutex> lk(ctx->mx);
        ctx->option_calls++;
        for (auto &o : ctx->options) {
            if (o.first == name) {
                o.second = data;
                return 0;
            }
        }
        ctx->options.emplace_back(name, data);
        return 0;
    } catch (...) {
        return MPV_ERROR_NOMEM;
    }
}

STANDIN_EXPORT int mpv_command(mpv_handle *ctx, const char **args)
{
    if (null_handle(ctx) || !args)
        return MPV_ERROR_INVALID_PARAMETER;
    try {
        std::vector<std::string> words;
        for (size_t i = 0; args[i]; i++)
            words.emplace_back(args[i]);
        std::lock_guard<std::mutex> lk(ctx->mx);
        ctx->command_calls++;
        ctx->last_command = words;
        if (words.empty())
            return MPV_ERROR_INVALID_PARAMETER;
        return run_command(ctx, words);
    } catch (...) {
        return MPV_ERROR_NOMEM;
    }
}

STANDIN_EXPORT int mpv_set_property(mpv_handle *ctx, const char *name, mpv_format format, void *data)
{
    try {
        int r = set_property_checks(ctx, name);
        if (r != 0)
            return r;
        if (!data)
            return MPV_ERROR_INVALID_PARAMETER;
        node_holder v;
        switch (format) {
        case MPV_FORMAT_FLAG:
            v.n = n_flag(*static_cast<int *>(data));
            break;
        case MPV_FORMAT_INT64:
            v.n = n_int(*static_cast<int64_t *>(data));
            break;
        case MPV_FORMAT_DOUBLE:
            v.n = n_double(*static_cast<double *>(data));
            break;
        case MPV_FORMAT_STRING: {
            const char *s = *static_cast<const char *const *>(data);
            if (!s)
                return MPV_ERROR_INVALID_PARAMETER;
            v.n = n_str(s);
            break;
        }
        case MPV_FORMAT_NODE:
            if (!node_copy(&v.n, static_cast<const mpv_node *>(data), false))
                return MPV_ERROR_NOMEM;
            break;
        default:
            return MPV_ERROR_PROPERTY_FORMAT;
        }
        return store_property(ctx, name, v.n, format, false, true);
    } catch (...) {
        return MPV_ERROR_NOMEM;
    }
}

STANDIN_EXPORT int mpv_set_property_string(mpv_handle *ctx, const char *name, const char *data)
{
    try {
        int r = set_property_checks(ctx, name);
        if (r != 0)
            return r;
        if (!data)
            return MPV_ERROR_INVALID_PARAMETER;
        node_holder v;
        v.n = n_str(data);
        return store_property(ctx, name, v.n, MPV_FORMAT_STRING, true, true);
    } catch (...) {
        return MPV_ERROR_NOMEM;
    }
}

STANDIN_EXPORT int mpv_get_property(mpv_handle *ctx, const char *name, mpv_format format, void *data)
{
    try {
        return get_property(ctx, name, format, data);
    } catch (...) {
        return MPV_ERROR_NOMEM;
    }
}

STANDIN_EXPORT char *mpv_get_property_string(mpv_handle *ctx, const char *name)
{
    try {
        char *s = nullptr;
        return get_property(ctx, name, MPV_FORMAT_STRING, &s) >= 0 ? s : nullptr;
    } catch (...) {
        return nullptr;
    }
}

STANDIN_EXPORT mpv_event *mpv_wait_event(mpv_handle *ctx, double timeout)
{
    (void)timeout;
    if (null_handle(ctx))
        return &g_null_handle_event;
    std::lock_guard<std::mutex> lk(ctx->mx);
    ctx->current = mpv_event{};
    ctx->current_end = mpv_event_end_file{};
    ctx->current_prop = mpv_event_property{};
    ctx->current_prop_source = queued_event{};
    block_free(ctx->current_string);
    ctx->current_string = nullptr;
    if (ctx->events.empty()) {
        ctx->current.event_id = MPV_EVENT_NONE;
        return &ctx->current;
    }
    queued_event e = ctx->events.front();
    ctx->events.pop_front();
    if (e.null_event)
        return nullptr;
    // Ids and reasons beyond the C enums are stored as ints, never loaded as
    // the enum types here.
    static_assert(sizeof(mpv_event_id) == sizeof(int) && sizeof(mpv_end_file_reason) == sizeof(int), "int enums");
    std::memcpy(&ctx->current.event_id, &e.id, sizeof e.id);
    if (e.id == MPV_EVENT_END_FILE && !e.nodata) {
        std::memcpy(&ctx->current_end.reason, &e.reason, sizeof e.reason);
        ctx->current_end.error = e.error;
        ctx->current.data = &ctx->current_end;
    }
    if (e.id == MPV_EVENT_PROPERTY_CHANGE && !e.prop_value && !e.nodata) {
        // Queued by standin-queue-event: a change nobody asked for.
        ctx->current_prop.name = "standin-unasked";
        ctx->current.data = &ctx->current_prop;
    }
    if (e.id == MPV_EVENT_PROPERTY_CHANGE && e.prop_value) {
        ctx->current_prop_source = e;
        mpv_event_property &prop = ctx->current_prop;
        const mpv_node &v = *ctx->current_prop_source.prop_value;
        prop.name = ctx->current_prop_source.prop_name.c_str();
        prop.format = MPV_FORMAT_NONE;
        prop.data = nullptr;
        ctx->current.reply_userdata = e.reply;
        if (fmt_of(&v) != MPV_FORMAT_NONE) {
            std::memcpy(&prop.format, &e.prop_format, sizeof e.prop_format);
            switch (e.prop_format) {
            case MPV_FORMAT_NODE:
                prop.data = const_cast<mpv_node *>(&v);
                break;
            case MPV_FORMAT_STRING:
            case MPV_FORMAT_OSD_STRING:
                ctx->current_string = block_strdup(v.u.string, false);
                prop.data = &ctx->current_string;
                break;
            case MPV_FORMAT_FLAG:
                ctx->current_flag = v.u.flag;
                prop.data = &ctx->current_flag;
                break;
            case MPV_FORMAT_INT64:
                ctx->current_int = v.u.int64;
                prop.data = &ctx->current_int;
                break;
            case MPV_FORMAT_DOUBLE:
                ctx->current_double = v.u.double_;
                prop.data = &ctx->current_double;
                break;
            default:
                prop.format = MPV_FORMAT_NONE;
                break;
            }
        }
        ctx->current.data = &prop;
    }
    return &ctx->current;
}

STANDIN_EXPORT int mpv_render_context_create(mpv_render_context **res, mpv_handle *mpv, mpv_render_param *params)
{
    if (!res || null_handle(mpv) || !params)
        return MPV_ERROR_INVALID_PARAMETER;
    try {
        const char *api = nullptr;
        const mpv_opengl_init_params *gl = nullptr;
        for (int i = 0; i < 4096 && params[i].type != MPV_RENDER_PARAM_INVALID; i++) {
            if (params[i].type == MPV_RENDER_PARAM_API_TYPE)
                api = static_cast<const char *>(params[i].data);
            else if (params[i].type == MPV_RENDER_PARAM_OPENGL_INIT_PARAMS)
                gl = static_cast<const mpv_opengl_init_params *>(params[i].data);
        }
        int64_t delay_ms = 0;
        {
            std::lock_guard<std::mutex> lk(mpv->mx);
            const std::string *d = find_option(mpv, "standin-render-context-delay");
            if (d)
                delay_ms = std::strtoll(d->c_str(), nullptr, 10);
        }
        if (delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(delay_ms, 60000)));
        std::lock_guard<std::mutex> lk(mpv->mx);
        if (!mpv->initialized)
            return MPV_ERROR_UNINITIALIZED;
        int code = failure_code(find_option(mpv, "standin-fail-render-context"), MPV_ERROR_UNSUPPORTED);
        if (code < 0)
            return code;
        const bool is_sw = api && !std::strcmp(api, MPV_RENDER_API_TYPE_SW);
        const bool is_gl = api && !std::strcmp(api, MPV_RENDER_API_TYPE_OPENGL);
        if (!is_sw && !is_gl)
            return MPV_ERROR_NOT_IMPLEMENTED;
        if (is_gl && (!gl || !gl->get_proc_address))
            return MPV_ERROR_INVALID_PARAMETER;
        auto rc = std::make_unique<mpv_render_context>();
        rc->owner = mpv;
        rc->rs = mpv->rs;
        rc->gl = is_gl;
        if (is_gl) {
            rc->gl_get_proc_address = gl->get_proc_address;
            rc->gl_ctx = gl->get_proc_address_ctx;
        }
        mpv->renders.push_back(rc.get());
        g_live_contexts.fetch_add(1);
        *res = rc.release();
        return 0;
    } catch (...) {
        return MPV_ERROR_NOMEM;
    }
}

STANDIN_EXPORT void mpv_render_context_set_update_callback(mpv_render_context *ctx, mpv_render_update_fn callback,
                                                           void *callback_ctx)
{
    if (!ctx)
        return;
    std::lock_guard<std::mutex> lk(ctx->cb_mx);
    ctx->cb = callback;
    ctx->cb_ctx = callback_ctx;
    ctx->cb_set.store(callback != nullptr);
}

STANDIN_EXPORT uint64_t mpv_render_context_update(mpv_render_context *ctx)
{
    if (null_handle(ctx))
        return 0;
    render_shared &rs = *ctx->rs;
    busy_guard busy(ctx);
    rs.update_calls.fetch_add(1);
    bool always = false;
    {
        std::lock_guard<std::mutex> lk(rs.mx);
        always = rs.frames_always;
    }
    if (always)
        return MPV_RENDER_UPDATE_FRAME;
    int64_t n = ctx->pending.load();
    while (n > 0 && !ctx->pending.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0 ? MPV_RENDER_UPDATE_FRAME : 0;
}

STANDIN_EXPORT int mpv_render_context_render(mpv_render_context *ctx, mpv_render_param *params)
{
    if (null_handle(ctx) || !params)
        return MPV_ERROR_INVALID_PARAMETER;
    try {
        return render(ctx, params);
    } catch (...) {
        return MPV_ERROR_NOMEM;
    }
}

#if !defined(BRIX_STANDIN_OMIT_REPORT_SWAP)
STANDIN_EXPORT void mpv_render_context_report_swap(mpv_render_context *ctx)
{
    if (!ctx)
        return;
    ctx->rs->report_swaps.fetch_add(1);
    busy_guard busy(ctx);
}
#endif

STANDIN_EXPORT void mpv_render_context_free(mpv_render_context *ctx)
{
    if (!ctx)
        return;
    try {
        stop_threads(ctx);
        if (mpv_handle *h = ctx->owner) {
            std::lock_guard<std::mutex> lk(h->mx);
            auto &v = h->renders;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (*it == ctx) {
                    v.erase(it);
                    break;
                }
            }
        }
    } catch (...) {
    }
    delete ctx;
    g_live_contexts.fetch_sub(1);
}

#if !defined(BRIX_STANDIN_OMIT_OPTIONAL)
STANDIN_EXPORT int mpv_observe_property(mpv_handle *ctx, uint64_t reply_userdata, const char *name, mpv_format format)
{
    if (null_handle(ctx) || !name)
        return MPV_ERROR_INVALID_PARAMETER;
    int code = 0;
    if (fail_property(name, &code))
        return code;
    int f = 0;
    std::memcpy(&f, &format, sizeof f);
    switch (f) {
    case MPV_FORMAT_NONE:
    case MPV_FORMAT_STRING:
    case MPV_FORMAT_OSD_STRING:
    case MPV_FORMAT_FLAG:
    case MPV_FORMAT_INT64:
    case MPV_FORMAT_DOUBLE:
    case MPV_FORMAT_NODE:
        break;
    default:
        return MPV_ERROR_PROPERTY_FORMAT;
    }
    try {
        std::lock_guard<std::mutex> lk(ctx->mx);
        if (ctx->events.size() >= k_max_events)
            return MPV_ERROR_EVENT_QUEUE_FULL;
        ctx->observed.push_back(observed_property{reply_userdata, name, f});
        ctx->observe_calls++;
        ctx->events.push_back(property_event(ctx, ctx->observed.back()));
        wake(ctx);
        return 0;
    } catch (...) {
        return MPV_ERROR_NOMEM;
    }
}

STANDIN_EXPORT void mpv_set_wakeup_callback(mpv_handle *ctx, void (*cb)(void *d), void *d)
{
    if (null_handle(ctx))
        return;
    std::lock_guard<std::mutex> lk(ctx->wake_mx);
    ctx->wakeup_cb = cb;
    ctx->wakeup_ctx = d;
}
#endif
