// Checks the stand-in libmpv against its documented steering interface, so
// that the module's tests can trust what it reports.  Loads the library named
// by argv[1] the way the module does (at run time, by entry-point name).
// With "--noswap" it checks instead that the library lacks
// mpv_render_context_report_swap and exports the other 19.
#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

#include "standin_pattern.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts failed checks across the whole run. CHECK adds to it, and so does the symbol loop in
// main. main turns any non-zero count into exit status 1.
int g_failures = 0;

// A failed condition is reported with its file, line and source text, and the run continues, so
// one run lists every failure. The do/while(0) wrapper makes the macro act as one statement after
// an unbraced if or for.
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                             \
            g_failures++;                                                                                              \
        }                                                                                                              \
    } while (0)

// Holds one pointer per entry point, each typed with decltype of the header's declaration so that
// every call is type-checked. main fills it with a raw memcpy of the dlsym results. The field
// order must therefore match k_names entry for entry, and the struct must hold exactly these 20
// pointers.
struct api {
    decltype(&::mpv_client_api_version) client_api_version;
    decltype(&::mpv_error_string) error_string;
    decltype(&::mpv_free) free;
    decltype(&::mpv_free_node_contents) free_node_contents;
    decltype(&::mpv_create) create;
    decltype(&::mpv_initialize) initialize;
    decltype(&::mpv_terminate_destroy) terminate_destroy;
    decltype(&::mpv_set_option_string) set_option_string;
    decltype(&::mpv_command) command;
    decltype(&::mpv_set_property) set_property;
    decltype(&::mpv_set_property_string) set_property_string;
    decltype(&::mpv_get_property) get_property;
    decltype(&::mpv_get_property_string) get_property_string;
    decltype(&::mpv_wait_event) wait_event;
    decltype(&::mpv_render_context_create) rc_create;
    decltype(&::mpv_render_context_set_update_callback) rc_set_update_callback;
    decltype(&::mpv_render_context_update) rc_update;
    decltype(&::mpv_render_context_render) rc_render;
    decltype(&::mpv_render_context_report_swap) rc_report_swap;
    decltype(&::mpv_render_context_free) rc_free;
} m;

// The exported names that main looks up, in the same order as the fields of api. Index 18 is
// mpv_render_context_report_swap, the one entry the --noswap mode expects to be absent.
const char *const k_names[20] = {
    "mpv_client_api_version", "mpv_error_string", "mpv_free", "mpv_free_node_contents", "mpv_create",
    "mpv_initialize", "mpv_terminate_destroy", "mpv_set_option_string", "mpv_command", "mpv_set_property",
    "mpv_set_property_string", "mpv_get_property", "mpv_get_property_string", "mpv_wait_event",
    "mpv_render_context_create", "mpv_render_context_set_update_callback", "mpv_render_context_update",
    "mpv_render_context_render", "mpv_render_context_report_swap", "mpv_render_context_free",
};

// Busy-waits, yielding between polls, until cond holds or ms milliseconds pass. It returns false
// on timeout. Callers use it for counters that the library's own thread changes.
template <class F>
bool wait_until(F cond, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// words is taken by value so the terminating nullptr that mpv_command needs can be appended
// without touching the caller's list. An empty list becomes an array holding only nullptr.
int cmd(mpv_handle *h, std::vector<const char *> words)
{
    words.push_back(nullptr);
    return m.command(h, words.data());
}

int64_t get_int(mpv_handle *h, const char *name)
{
    int64_t v = INT64_MIN;
    if (m.get_property(h, name, MPV_FORMAT_INT64, &v) < 0)
        return INT64_MIN;
    return v;
}

// A null result becomes "<null>", so comparisons never dereference null. The string is released
// through the library's own free, which keeps its live-node count balanced.
std::string get_str(mpv_handle *h, const char *name)
{
    char *s = m.get_property_string(h, name);
    std::string r = s ? s : "<null>";
    m.free(s);
    return r;
}

// Does a linear search over the keys, skipping null keys (see the map-null-key case). It returns
// null for a non-map or a null list. The returned pointer lives inside n and is only valid until
// n's contents are freed.
const mpv_node *map_get(const mpv_node &n, const char *key)
{
    if (n.format != MPV_FORMAT_NODE_MAP || !n.u.list)
        return nullptr;
    for (int i = 0; i < n.u.list->num; i++)
        if (n.u.list->keys[i] && !std::strcmp(n.u.list->keys[i], key))
            return &n.u.list->values[i];
    return nullptr;
}

// Options are applied before initialize, in the given order. A failed create or option is counted
// but the handle is still returned, possibly null.
mpv_handle *make_handle(std::vector<std::pair<const char *, const char *>> opts = {})
{
    mpv_handle *h = m.create();
    CHECK(h);
    for (auto &o : opts)
        CHECK(m.set_option_string(h, o.first, o.second) == 0);
    return h;
}

// The parameter array ends with an INVALID entry, as the render API requires. On failure it
// returns null (or whatever rc holds) after counting the failure.
mpv_render_context *make_sw(mpv_handle *h)
{
    mpv_render_param p[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_SW)},
                            {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_context *rc = nullptr;
    CHECK(m.rc_create(&rc, h, p) == 0 && rc);
    return rc;
}

int render(mpv_render_context *rc, int w, int h, size_t stride, void *px, const char *fmt = "rgb0",
           const int *block = nullptr)
{
    int size[2] = {w, h};
    std::vector<mpv_render_param> p = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                       {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char *>(fmt)},
                                       {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                       {MPV_RENDER_PARAM_SW_POINTER, px}};
    if (block)
        p.push_back({MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, const_cast<int *>(block)});
    p.push_back({MPV_RENDER_PARAM_INVALID, nullptr});
    return m.rc_render(rc, p.data());
}

void check_version_and_errors()
{
    // The environment variable overrides the reported version. It is unset again so that later
    // checks see the default value.
    unsetenv("BRIX_STANDIN_API_VERSION");
    CHECK(m.client_api_version() == 131077ul);
    setenv("BRIX_STANDIN_API_VERSION", "0x10064", 1);
    CHECK(m.client_api_version() == 0x10064ul);
    unsetenv("BRIX_STANDIN_API_VERSION");

    // Codes 0 down to -20 must each give a distinct, non-empty text: 21 codes give 21 set entries.
    // Beyond that range, -21 and positive codes give "unknown error", while -999 must give null.
    std::set<std::string> texts;
    for (int c = 0; c >= -20; c--) {
        const char *t = m.error_string(c);
        CHECK(t && *t);
        if (t)
            texts.insert(t);
    }
    CHECK(texts.size() == 21);
    CHECK(!std::strcmp(m.error_string(0), "success"));
    CHECK(!std::strcmp(m.error_string(-4), "invalid parameter"));
    CHECK(!std::strcmp(m.error_string(-21), "unknown error"));
    CHECK(!std::strcmp(m.error_string(7), "unknown error"));
    CHECK(m.error_string(-999) == nullptr);
    // Both free functions must accept null without effect.
    m.free(nullptr);
    m.free_node_contents(nullptr);
}

void check_handles_and_options()
{
    // While this variable is set, create must return null. It is unset straight away so later
    // handles work.
    setenv("BRIX_STANDIN_FAIL_CREATE", "1", 1);
    CHECK(m.create() == nullptr);
    unsetenv("BRIX_STANDIN_FAIL_CREATE");

    // hwdec is given twice. The later value wins, but the key keeps its first position, so the
    // option map has 3 entries in the order vo, hwdec, keep-open.
    mpv_handle *h = make_handle({{"vo", "libmpv"}, {"hwdec", "auto"}, {"keep-open", "yes"}, {"hwdec", "no"}});
    // The live-handle count spans every handle in the library, so h2 raises it by one and
    // destroying h2 brings it back.
    const int64_t live = get_int(h, "standin-live-handles");
    CHECK(live >= 1);
    mpv_handle *h2 = make_handle();
    CHECK(get_int(h, "standin-live-handles") == live + 1);
    m.terminate_destroy(h2);
    CHECK(get_int(h, "standin-live-handles") == live);

    CHECK(get_str(h, "hwdec") == "no");
    mpv_node opts{};
    CHECK(m.get_property(h, "standin-options", MPV_FORMAT_NODE, &opts) == 0);
    CHECK(opts.format == MPV_FORMAT_NODE_MAP && opts.u.list->num == 3);
    if (opts.format == MPV_FORMAT_NODE_MAP && opts.u.list->num == 3) {
        CHECK(!std::strcmp(opts.u.list->keys[0], "vo") && !std::strcmp(opts.u.list->keys[1], "hwdec"));
        CHECK(!std::strcmp(opts.u.list->values[1].u.string, "no"));
    }
    m.free_node_contents(&opts);
    CHECK(m.initialize(h) == 0);
    // Zero live nodes after freeing opts shows that free_node_contents released every block of the
    // option map.
    CHECK(get_int(h, "standin-live-nodes") == 0);
    m.terminate_destroy(h);

    // "yes" makes initialize return -1, and a number makes it return that number. The ternary
    // picks -15 for "-15" because strcmp against "yes" is non-zero.
    for (const char *v : {"yes", "-15"}) {
        mpv_handle *f = make_handle({{"standin-fail-initialize", v}});
        CHECK(m.initialize(f) == (std::strcmp(v, "yes") ? -15 : -1));
        m.terminate_destroy(f);
    }
    // Destroying a null handle must be accepted.
    m.terminate_destroy(nullptr);
}

void check_commands_and_events()
{
    mpv_handle *h = make_handle();
    CHECK(m.initialize(h) == 0);
    // With timeout 0 and an empty queue, wait_event returns an event with MPV_EVENT_NONE rather
    // than null or blocking.
    CHECK(m.wait_event(h, 0)->event_id == MPV_EVENT_NONE);

    // words is sized to 64 before any c_str pointer is taken, so no reallocation can invalidate
    // ptrs.
    std::vector<std::string> words(64);
    std::vector<const char *> ptrs;
    for (int i = 0; i < 64; i++) {
        words[size_t(i)] = i ? "w" + std::to_string(i) : "show-text";
        ptrs.push_back(words[size_t(i)].c_str());
    }
    CHECK(cmd(h, ptrs) == 0);
    CHECK(get_int(h, "standin-last-command-length") == 64);
    mpv_node lc{};
    CHECK(m.get_property(h, "standin-last-command", MPV_FORMAT_NODE, &lc) == 0);
    CHECK(lc.format == MPV_FORMAT_NODE_ARRAY && lc.u.list->num == 64 &&
          !std::strcmp(lc.u.list->values[63].u.string, "w63"));
    m.free_node_contents(&lc);

    // Unknown commands, an empty command and a non-numeric standin-error argument all give
    // INVALID_PARAMETER. A numeric standin-error returns its own number.
    CHECK(cmd(h, {"no-such-command"}) == MPV_ERROR_INVALID_PARAMETER);
    CHECK(cmd(h, {"standin-bogus"}) == MPV_ERROR_INVALID_PARAMETER);
    CHECK(cmd(h, {}) == MPV_ERROR_INVALID_PARAMETER);
    CHECK(cmd(h, {"standin-error", "-12"}) == -12);
    CHECK(cmd(h, {"standin-error", "x"}) == MPV_ERROR_INVALID_PARAMETER);
    CHECK(cmd(h, {"standin-frame"}) == MPV_ERROR_UNINITIALIZED); // no render context yet
    CHECK(cmd(h, {"set", "pause", "yes"}) == 0);
    int flag = -1;
    CHECK(m.get_property(h, "pause", MPV_FORMAT_FLAG, &flag) == 0 && flag == 1);

    // Events come back in order with the given end-file data.
    CHECK(cmd(h, {"loadfile", "x.mkv"}) == 0);
    // The arguments are the event id, then the end-file reason and error. "nodata" queues the
    // event with null data, and "null" queues a slot for which wait_event returns null.
    CHECK(cmd(h, {"standin-queue-event", "7", "4", "-13"}) == 0);
    CHECK(cmd(h, {"standin-queue-event", "7", "nodata"}) == 0);
    CHECK(cmd(h, {"standin-queue-event", "null"}) == 0);
    CHECK(cmd(h, {"standin-queue-event", "7"}) == 0);
    CHECK(cmd(h, {"seek", "10"}) == 0);
    CHECK(cmd(h, {"stop"}) == 0);
    CHECK(cmd(h, {"quit"}) == 0);
    CHECK(cmd(h, {"standin-queue-event", "7", "x"}) == MPV_ERROR_INVALID_PARAMETER);
    // Expected event ids in queue order: first the events from loadfile, then the queued ones,
    // then those from seek, stop and quit. -1 marks the null slot, and the closing 0 shows that
    // the queue drained and that the rejected "x" command queued nothing.
    const int ids[] = {6, 8, 17, 21, 7, 7, -1, 7, 20, 21, 7, 11, 1, 0};
    for (int id : ids) {
        mpv_event *e = m.wait_event(h, 0);
        if (id < 0) {
            CHECK(e == nullptr);
            continue;
        }
        CHECK(e && int(e->event_id) == id);
    }
    CHECK(get_int(h, "standin-queued-events") == 0);
    // Again, looking at the end-file data this time.
    CHECK(cmd(h, {"standin-queue-event", "7", "4", "-13"}) == 0);
    CHECK(cmd(h, {"standin-queue-event", "7", "nodata"}) == 0);
    CHECK(cmd(h, {"standin-queue-event", "7", "3"}) == 0);
    // Each event's data is read in the order queued. A given reason and error come back as given,
    // "nodata" gives null data, and a reason alone gives error 0.
    mpv_event *e = m.wait_event(h, 0);
    auto *ef = static_cast<mpv_event_end_file *>(e->data);
    CHECK(ef && ef->reason == 4 && ef->error == -13);
    CHECK(m.wait_event(h, 0)->data == nullptr);
    ef = static_cast<mpv_event_end_file *>(m.wait_event(h, 0)->data);
    CHECK(ef && ef->reason == 3 && ef->error == 0);

    // 130 events are queued by a single command. The clear command drops them all, so the next
    // wait sees none.
    CHECK(cmd(h, {"standin-queue-events", "20", "130"}) == 0);
    CHECK(get_int(h, "standin-queued-events") == 130);
    CHECK(cmd(h, {"standin-clear-events"}) == 0);
    CHECK(m.wait_event(h, 0)->event_id == MPV_EVENT_NONE);
    // This function makes 22 command calls, 7 of them rejected. The count exceeds 20 only if
    // rejected calls are counted as well.
    CHECK(get_int(h, "standin-command-calls") > 20);
    m.terminate_destroy(h);
}

void check_properties()
{
    // An option set before initialize is readable as a property. It converts to int64 and double
    // but not to flag.
    mpv_handle *h = make_handle({{"speed-opt", "42"}});
    CHECK(m.initialize(h) == 0);
    const int64_t nodes0 = get_int(h, "standin-live-nodes");

    int64_t i = 0;
    CHECK(m.get_property(h, "speed-opt", MPV_FORMAT_INT64, &i) == 0 && i == 42);
    double d = 0;
    CHECK(m.get_property(h, "speed-opt", MPV_FORMAT_DOUBLE, &d) == 0 && d == 42.0);
    int flag = 0;
    CHECK(m.get_property(h, "speed-opt", MPV_FORMAT_FLAG, &flag) == MPV_ERROR_PROPERTY_FORMAT);
    CHECK(m.get_property(h, "nothing-here", MPV_FORMAT_INT64, &i) == MPV_ERROR_PROPERTY_NOT_FOUND);
    CHECK(m.get_property_string(h, "nothing-here") == nullptr);
    // No set has happened yet on this handle, so the last-set record is unavailable.
    CHECK(m.get_property(h, "standin-last-set", MPV_FORMAT_NODE, &i) == MPV_ERROR_PROPERTY_UNAVAILABLE);
    // A "standin-fail/N" name makes both get and set return N.
    CHECK(m.get_property(h, "standin-fail/-10", MPV_FORMAT_INT64, &i) == -10);
    int64_t seven = 7;
    CHECK(m.set_property(h, "standin-fail/-11", MPV_FORMAT_INT64, &seven) == -11);
    // The library's counters are read-only, and writing one gives PROPERTY_UNAVAILABLE.
    CHECK(m.set_property(h, "standin-live-handles", MPV_FORMAT_INT64, &seven) == MPV_ERROR_PROPERTY_UNAVAILABLE);

    // Each case is set with its own format and then read back two ways: as text, and through the
    // last-set record, which must show that format, via "typed", and a value node of the same
    // format. A double prints with six decimals, so 2.5 reads "2.500000".
    struct typed_case {
        const char *name;
        mpv_format fmt;
        void *data;
        const char *as_text;
    };
    int yes = 1;
    int64_t big = -5;
    double half = 2.5;
    const char *text = "hello";
    typed_case cases[] = {
        {"p-flag", MPV_FORMAT_FLAG, &yes, "yes"},
        {"p-int", MPV_FORMAT_INT64, &big, "-5"},
        {"p-double", MPV_FORMAT_DOUBLE, &half, "2.500000"},
        {"p-string", MPV_FORMAT_STRING, &text, "hello"},
    };
    for (auto &c : cases) {
        CHECK(m.set_property(h, c.name, c.fmt, c.data) == 0);
        CHECK(get_str(h, c.name) == c.as_text);
        mpv_node ls{};
        CHECK(m.get_property(h, "standin-last-set", MPV_FORMAT_NODE, &ls) == 0);
        const mpv_node *fmt = map_get(ls, "format"), *via = map_get(ls, "via"), *val = map_get(ls, "value");
        CHECK(fmt && fmt->u.int64 == c.fmt);
        CHECK(via && !std::strcmp(via->u.string, "typed"));
        CHECK(val && int(val->format) == int(c.fmt));
        m.free_node_contents(&ls);
    }
    // int64 widens to double on read, but a double is refused as int64. OSD_STRING is refused as
    // an input format.
    CHECK(m.get_property(h, "p-int", MPV_FORMAT_INT64, &i) == 0 && i == -5);
    CHECK(m.get_property(h, "p-int", MPV_FORMAT_DOUBLE, &d) == 0 && d == -5.0);
    CHECK(m.get_property(h, "p-double", MPV_FORMAT_INT64, &i) == MPV_ERROR_PROPERTY_FORMAT);
    CHECK(m.get_property(h, "p-flag", MPV_FORMAT_FLAG, &flag) == 0 && flag == 1);
    CHECK(m.set_property(h, "p-bad", MPV_FORMAT_OSD_STRING, &text) == MPV_ERROR_PROPERTY_FORMAT);

    // A string set is recorded with via "string" and format STRING. The text "no" then reads back
    // as flag 0.
    CHECK(m.set_property_string(h, "p-str", "no") == 0);
    CHECK(m.get_property(h, "p-str", MPV_FORMAT_FLAG, &flag) == 0 && flag == 0);
    mpv_node ls{};
    CHECK(m.get_property(h, "standin-last-set", MPV_FORMAT_NODE, &ls) == 0);
    const mpv_node *via = map_get(ls, "via"), *name = map_get(ls, "name");
    CHECK(via && !std::strcmp(via->u.string, "string"));
    CHECK(name && !std::strcmp(name->u.string, "p-str"));
    CHECK(map_get(ls, "format") && map_get(ls, "format")->u.int64 == MPV_FORMAT_STRING);
    m.free_node_contents(&ls);

    // A stored node comes back intact.
    mpv_node map{};
    CHECK(m.get_property(h, "standin-node/map", MPV_FORMAT_NODE, &map) == 0);
    CHECK(m.set_property(h, "p-node", MPV_FORMAT_NODE, &map) == 0);
    m.free_node_contents(&map);
    CHECK(m.get_property(h, "p-node", MPV_FORMAT_NODE, &map) == 0);
    CHECK(map.format == MPV_FORMAT_NODE_MAP && map.u.list->num == 3 && map_get(map, "third") &&
          map_get(map, "third")->u.double_ == 3.5);
    m.free_node_contents(&map);

    // The catalogue: each case has its shape, and every block is given back.
    struct shape {
        const char *name;
        int format;
        // Also holds -1 for the array-negative case, whose count itself is negative.
        int num; // list count or byte size, -2 when not a list/bytes
    };
    // Prebuilt nodes are read as "standin-node/NAME". "deep" nests 200 single-element arrays
    // around an int64 42, while "deep/3000" is also accepted and "deep/0" is not found.
    const shape shapes[] = {
        {"none", MPV_FORMAT_NONE, -2},          {"string", MPV_FORMAT_STRING, -2},
        {"string-null", MPV_FORMAT_STRING, -2}, {"osd-string", MPV_FORMAT_OSD_STRING, -2},
        {"flag-true", MPV_FORMAT_FLAG, -2},     {"flag-false", MPV_FORMAT_FLAG, -2},
        {"flag-two", MPV_FORMAT_FLAG, -2},      {"int64", MPV_FORMAT_INT64, -2},
        {"int64-min", MPV_FORMAT_INT64, -2},    {"int64-max", MPV_FORMAT_INT64, -2},
        {"double", MPV_FORMAT_DOUBLE, -2},      {"double-inf", MPV_FORMAT_DOUBLE, -2},
        {"double-nan", MPV_FORMAT_DOUBLE, -2},  {"node", MPV_FORMAT_NODE, -2},
        {"array", MPV_FORMAT_NODE_ARRAY, 3},    {"array-empty", MPV_FORMAT_NODE_ARRAY, 0},
        {"array-negative", MPV_FORMAT_NODE_ARRAY, -1}, {"array-null-list", MPV_FORMAT_NODE_ARRAY, -2},
        {"map", MPV_FORMAT_NODE_MAP, 3},        {"map-empty", MPV_FORMAT_NODE_MAP, 0},
        {"map-null-key", MPV_FORMAT_NODE_MAP, 2}, {"map-false-flag", MPV_FORMAT_NODE_MAP, 1},
        {"map-none-value", MPV_FORMAT_NODE_MAP, 1}, {"bytes", MPV_FORMAT_BYTE_ARRAY, 5},
        {"bytes-empty", MPV_FORMAT_BYTE_ARRAY, 0}, {"bytes-null-data", MPV_FORMAT_BYTE_ARRAY, 4},
        {"bytes-null", MPV_FORMAT_BYTE_ARRAY, -2}, {"bad-format", 42, -2},
        {"deep", MPV_FORMAT_NODE_ARRAY, 1},     {"deep/3000", MPV_FORMAT_NODE_ARRAY, 1},
    };
    // For each case: read the node, check its format and count, then check its special pointers.
    // Live nodes must rise above nodes0 while an allocating case is held, and fall back to exactly
    // nodes0 after free_node_contents, which must also reset the format to NONE.
    for (const shape &s : shapes) {
        std::string prop = std::string("standin-node/") + s.name;
        mpv_node n{};
        int r = m.get_property(h, prop.c_str(), MPV_FORMAT_NODE, &n);
        CHECK(r == 0);
        if (r != 0) {
            std::fprintf(stderr, "  case %s\n", s.name);
            continue;
        }
        // The format is copied as raw bytes into an int, so the out-of-range value 42 compares
        // without passing through the enum type.
        int fmt = 0; // read as an int: 42 is no mpv_format value
        std::memcpy(&fmt, &n.format, sizeof fmt);
        CHECK(fmt == s.format);
        if (s.num != -2 && (s.format == MPV_FORMAT_NODE_ARRAY || s.format == MPV_FORMAT_NODE_MAP))
            CHECK(n.u.list && n.u.list->num == s.num);
        if (s.num != -2 && s.format == MPV_FORMAT_BYTE_ARRAY)
            CHECK(n.u.ba && int(n.u.ba->size) == s.num);
        if (!std::strcmp(s.name, "string-null") || !std::strcmp(s.name, "array-null-list") ||
            !std::strcmp(s.name, "bytes-null"))
            CHECK(n.u.string == nullptr); // the one pointer of the union is NULL
        if (!std::strcmp(s.name, "bytes-null-data"))
            CHECK(n.u.ba->data == nullptr);
        if (!std::strcmp(s.name, "bytes-empty"))
            CHECK(n.u.ba->data != nullptr);
        if (!std::strcmp(s.name, "bytes")) {
            auto *b = static_cast<const unsigned char *>(n.u.ba->data);
            CHECK(b[0] == 0x00 && b[2] == 0xFF && b[4] == 0x80);
        }
        if (!std::strcmp(s.name, "int64"))
            CHECK(n.u.int64 == -9007199254740993LL);
        if (!std::strcmp(s.name, "int64-min"))
            CHECK(n.u.int64 == INT64_MIN);
        if (!std::strcmp(s.name, "map-null-key"))
            CHECK(n.u.list->keys[0] == nullptr && !std::strcmp(n.u.list->keys[1], "b"));
        if (!std::strcmp(s.name, "array")) {
            const mpv_node_list *l = n.u.list;
            CHECK(l->values[0].format == MPV_FORMAT_INT64 && l->values[1].format == MPV_FORMAT_STRING &&
                  l->values[2].format == MPV_FORMAT_NODE_MAP && l->values[2].u.list->num == 1);
        }
        if (!std::strcmp(s.name, "deep")) {
            int depth = 0;
            const mpv_node *c = &n;
            while (c->format == MPV_FORMAT_NODE_ARRAY) {
                depth++;
                c = &c->u.list->values[0];
            }
            CHECK(depth == 200 && c->format == MPV_FORMAT_INT64 && c->u.int64 == 42);
        }
        // The exempt cases are the scalar formats and the null-pointer cases, which hold no
        // allocation and so need not raise the count.
        CHECK(get_int(h, "standin-live-nodes") > nodes0 || s.format == MPV_FORMAT_NONE ||
              s.format == MPV_FORMAT_FLAG || s.format == MPV_FORMAT_INT64 || s.format == MPV_FORMAT_DOUBLE ||
              s.format == MPV_FORMAT_NODE || s.format == 42 || !std::strcmp(s.name, "string-null") ||
              !std::strcmp(s.name, "array-null-list") || !std::strcmp(s.name, "bytes-null"));
        m.free_node_contents(&n);
        CHECK(n.format == MPV_FORMAT_NONE);
        CHECK(get_int(h, "standin-live-nodes") == nodes0);
    }
    mpv_node n{};
    CHECK(m.get_property(h, "standin-node/no-such", MPV_FORMAT_NODE, &n) == MPV_ERROR_PROPERTY_NOT_FOUND);
    CHECK(m.get_property(h, "standin-node/deep/0", MPV_FORMAT_NODE, &n) == MPV_ERROR_PROPERTY_NOT_FOUND);

    // The string is compared byte for byte. Reading a string allocates one block, which stays
    // counted among live nodes until mpv_free returns the count to nodes0.
    char *s = m.get_property_string(h, "standin-node/string");
    CHECK(s && !std::strcmp(s, "caf\xc3\xa9 \xe2\x9c\x93"));
    CHECK(get_int(h, "standin-live-nodes") == nodes0 + 1);
    m.free(s);
    CHECK(get_int(h, "standin-live-nodes") == nodes0);
    // Any free of a pointer the library did not hand out would show here.
    CHECK(get_int(h, "standin-bad-frees") == 0);
    m.terminate_destroy(h);
}

std::atomic<int> g_callbacks{0};
// ctx is the counter registered with the callback. The library calls this from its own thread,
// hence the atomic add.
void on_update(void *ctx)
{
    static_cast<std::atomic<int> *>(ctx)->fetch_add(1);
}

void check_render()
{
    mpv_handle *h = make_handle();
    mpv_render_context *rc = nullptr;
    mpv_render_param sw[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>("sw")}, {MPV_RENDER_PARAM_INVALID, nullptr}};
    // A render context cannot be made before initialize, and an unknown API type is refused after
    // it.
    CHECK(m.rc_create(&rc, h, sw) == MPV_ERROR_UNINITIALIZED);
    CHECK(m.initialize(h) == 0);
    mpv_render_param bad[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>("vulkan")}, {MPV_RENDER_PARAM_INVALID, nullptr}};
    CHECK(m.rc_create(&rc, h, bad) < 0);
    const int64_t ctx0 = get_int(h, "standin-live-render-contexts");
    rc = make_sw(h);
    CHECK(get_int(h, "standin-live-render-contexts") == ctx0 + 1);

    // The pattern lands in the first w*4 bytes of each row; padding is left alone.
    const int w = 17, hgt = 5;
    const size_t stride = 128;
    std::vector<uint8_t> px(stride * hgt, 0xEE);
    const int block = 0;
    CHECK(render(rc, w, hgt, stride, px.data(), "rgb0", &block) == 0);
    bool same = true;
    for (int y = 0; y < hgt; y++) {
        for (int x = 0; x < w; x++) {
            uint8_t want[4];
            standin_pixel(x, y, want);
            same = same && !std::memcmp(&px[size_t(y) * stride + size_t(x) * 4], want, 4);
        }
        for (size_t b = size_t(w) * 4; b < stride; b++)
            same = same && px[size_t(y) * stride + b] == 0xEE;
    }
    CHECK(same);
    mpv_node lr{};
    CHECK(m.get_property(h, "standin-last-render", MPV_FORMAT_NODE, &lr) == 0);
    CHECK(map_get(lr, "w")->u.int64 == 17 && map_get(lr, "h")->u.int64 == 5 &&
          map_get(lr, "stride")->u.int64 == 128 && !std::strcmp(map_get(lr, "format")->u.string, "rgb0") &&
          map_get(lr, "block")->u.int64 == 0);
    m.free_node_contents(&lr);
    CHECK(render(rc, w, hgt, stride, px.data(), "rgba") == 0);
    CHECK(get_int(h, "standin-last-render") == INT64_MIN); // a map is not an int
    {
        mpv_node l2{};
        CHECK(m.get_property(h, "standin-last-render", MPV_FORMAT_NODE, &l2) == 0);
        CHECK(map_get(l2, "block")->u.int64 == -1);
        m.free_node_contents(&l2);
    }

    // The other layouts put the same colours in their own order.
    {
        // r, g and b give the byte offset within a pixel where colour bytes 0, 1 and 2 of
        // standin_pixel must land. The check uses pixel (3,2), at 2*128+3*4 = 268 bytes.
        const struct {
            const char *fmt;
            int r, g, b;
        } layouts[] = {{"bgr0", 2, 1, 0}, {"0rgb", 1, 2, 3}, {"0bgr", 3, 2, 1}};
        for (const auto &l : layouts) {
            CHECK(render(rc, w, hgt, stride, px.data(), l.fmt) == 0);
            uint8_t want[4];
            standin_pixel(3, 2, want);
            const uint8_t *got = px.data() + 2 * stride + 3 * 4;
            CHECK(got[l.r] == want[0] && got[l.g] == want[1] && got[l.b] == want[2]);
        }
    }
    // A skipped frame needs no target.
    {
        int one = 1;
        mpv_render_param skip[] = {{MPV_RENDER_PARAM_SKIP_RENDERING, &one},
                                   {MPV_RENDER_PARAM_INVALID, nullptr}};
        // A skip request with no size, format, stride or pointer still succeeds.
        CHECK(m.rc_render(rc, skip) == 0);
    }

    // Invalid software parameters.
    CHECK(render(rc, w, hgt, stride, px.data(), "yuv420p") == MPV_ERROR_INVALID_PARAMETER);
    CHECK(render(rc, w, hgt, 64, px.data()) == MPV_ERROR_INVALID_PARAMETER);
    CHECK(render(rc, 0, hgt, stride, px.data()) == MPV_ERROR_INVALID_PARAMETER);
    CHECK(render(rc, w, hgt, stride, nullptr) == MPV_ERROR_INVALID_PARAMETER);
    CHECK(render(rc, w, hgt, 130, px.data()) == MPV_ERROR_INVALID_PARAMETER);

    // Failing renders: N times, then forever until 0.
    CHECK(cmd(h, {"standin-fail-render", "2"}) == 0);
    CHECK(render(rc, w, hgt, stride, px.data()) == -1);
    CHECK(render(rc, w, hgt, stride, px.data()) == -1);
    CHECK(render(rc, w, hgt, stride, px.data()) == 0);
    CHECK(cmd(h, {"standin-fail-render", "-1"}) == 0);
    for (int k = 0; k < 3; k++)
        CHECK(render(rc, w, hgt, stride, px.data()) == -1);
    CHECK(cmd(h, {"standin-fail-render", "0"}) == 0);
    CHECK(render(rc, w, hgt, stride, px.data()) == 0);
    const int64_t calls = get_int(h, "standin-render-calls");
    // The count includes the 5 rejected renders: 2 + 3 layouts + 1 skip + 5 invalid + 3 + 3 + 1 =
    // 18.
    CHECK(calls == 18);  // 14, and the three other layouts and a skip
    m.rc_report_swap(rc);
    CHECK(get_int(h, "standin-report-swaps") == 1);

    // Pending frames, one per update call; frames-always.
    CHECK(m.rc_update(rc) == 0);
    CHECK(cmd(h, {"standin-frame", "2"}) == 0);
    CHECK(m.rc_update(rc) == MPV_RENDER_UPDATE_FRAME);
    CHECK(m.rc_update(rc) == MPV_RENDER_UPDATE_FRAME);
    CHECK(m.rc_update(rc) == 0);
    CHECK(cmd(h, {"standin-frames-always", "1"}) == 0);
    CHECK(m.rc_update(rc) == MPV_RENDER_UPDATE_FRAME && m.rc_update(rc) == MPV_RENDER_UPDATE_FRAME);
    CHECK(cmd(h, {"standin-frames-always", "0"}) == 0);
    CHECK(m.rc_update(rc) == 0);
    CHECK(get_int(h, "standin-update-calls") == 7);

    // Update callbacks from the stand-in's thread stop once detached.
    std::atomic<int> count{0};
    // The library's thread is asked to fire three callbacks, then a long run. Once at least six
    // have arrived, the callback is detached, and the total seen at that moment must never grow
    // again.
    m.rc_set_update_callback(rc, on_update, &count);
    int flag = 0;
    CHECK(m.get_property(h, "standin-update-callback-set", MPV_FORMAT_FLAG, &flag) == 0 && flag == 1);
    CHECK(cmd(h, {"standin-update", "3"}) == 0);
    CHECK(wait_until([&] { return count.load() == 3; }));
    CHECK(cmd(h, {"standin-update", "100000", "1"}) == 0);
    CHECK(wait_until([&] { return count.load() >= 6; }));
    m.rc_set_update_callback(rc, nullptr, nullptr);
    const int seen = count.load();
    CHECK(get_int(h, "standin-pending-frames") >= 6);

    // Overlapping calls on one context are counted.
    CHECK(cmd(h, {"standin-render-delay", "300"}) == 0);
    std::thread slow([&] { render(rc, w, hgt, stride, px.data()); });
    CHECK(wait_until([&] { return get_int(h, "standin-render-calls") == calls + 1; }));
    m.rc_update(rc);
    slow.join();
    CHECK(get_int(h, "standin-render-overlaps") == 1);
    CHECK(cmd(h, {"standin-render-delay", "0"}) == 0);

    // Since freeing joins the update thread, an unchanged count proves that no callback ran after
    // detaching.
    m.rc_free(rc); // joins the long-running update thread
    CHECK(count.load() == seen);
    CHECK(get_int(h, "standin-live-render-contexts") == ctx0);
    CHECK(get_int(h, "standin-render-contexts") == 0);

    // A GL context records its calls; free after the handle is safe.
    mpv_opengl_init_params gp{[](void *, const char *) -> void * { return nullptr; }, nullptr};
    mpv_render_param gl[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>("opengl")},
                             {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gp},
                             {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_context *grc = nullptr;
    CHECK(m.rc_create(&grc, h, gl) == 0 && grc);
    mpv_opengl_fbo fbo{0, 640, 360, 0};
    mpv_render_param gr[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo}, {MPV_RENDER_PARAM_INVALID, nullptr}};
    CHECK(m.rc_render(grc, gr) == 0);
    CHECK(m.get_property(h, "standin-last-render", MPV_FORMAT_NODE, &lr) == 0);
    CHECK(map_get(lr, "w")->u.int64 == 640 && !std::strcmp(map_get(lr, "format")->u.string, "opengl"));
    m.free_node_contents(&lr);
    const int64_t misuse = get_int(h, "standin-destroy-with-live-contexts");
    // probe is made before h is destroyed so that the library's counters can still be read
    // afterwards. Destroying h while grc is live raises the misuse count, and grc is freed only
    // after that.
    mpv_handle *probe = make_handle();
    m.terminate_destroy(h);
    CHECK(get_int(probe, "standin-destroy-with-live-contexts") == misuse + 1);
    m.rc_free(grc);
    CHECK(get_int(probe, "standin-live-render-contexts") == ctx0);

    // Render-context creation steered to fail.
    for (const char *v : {"yes", "-15"}) {
        // "yes" makes render-context creation give UNSUPPORTED, and a number makes it give that
        // number. initialize is unaffected.
        mpv_handle *f = make_handle({{"standin-fail-render-context", v}});
        CHECK(m.initialize(f) == 0);
        mpv_render_context *x = nullptr;
        CHECK(m.rc_create(&x, f, sw) == (std::strcmp(v, "yes") ? -15 : MPV_ERROR_UNSUPPORTED));
        m.terminate_destroy(f);
    }
    m.terminate_destroy(probe);
}

} // namespace

int main(int argc, char **argv)
{
    // Exit status 2 means a usage or loading problem, 1 means failed checks, and 0 means success.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LIBRARY [--noswap]\n", argv[0]);
        return 2;
    }
    // RTLD_NOW resolves every symbol at load time. RTLD_LOCAL keeps the library's symbols out of
    // the global namespace, so they are reached only through dlsym.
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    // --noswap is recognised only as the second argument.
    const bool noswap = argc > 2 && !std::strcmp(argv[2], "--noswap");
    void *slots[20];
    for (int i = 0; i < 20; i++) {
        slots[i] = dlsym(lib, k_names[i]);
        // want is false only for report_swap in --noswap mode. A mismatch is reported both ways:
        // missing when wanted, exported when not.
        const bool want = !(noswap && i == 18);
        if ((slots[i] != nullptr) != want) {
            std::fprintf(stderr, "%s: %s\n", k_names[i], want ? "missing" : "exported but should not be");
            g_failures++;
        }
    }
    // --noswap mode ends after the symbol check. A normal run stops here too if any symbol is
    // missing, before m would be filled with nulls.
    if (noswap || g_failures)
        return g_failures ? 1 : 0;
    // The 20 dlsym addresses are copied into api's fields in k_names order. The static_assert ties
    // the struct's size to the slot array.
    static_assert(sizeof(m) == sizeof(slots));
    std::memcpy(&m, slots, sizeof(m));

    check_version_and_errors();
    check_handles_and_options();
    check_commands_and_events();
    check_properties();
    check_render();

    // After every check has destroyed its handles, this fresh handle must be the only live one,
    // with no nodes left unfreed and no bad frees across the whole run.
    mpv_handle *h = m.create();
    CHECK(get_int(h, "standin-live-handles") == 1);
    CHECK(get_int(h, "standin-live-nodes") == 0);
    CHECK(get_int(h, "standin-bad-frees") == 0);
    m.terminate_destroy(h);
    if (g_failures)
        std::fprintf(stderr, "%d check(s) failed\n", g_failures);
    return g_failures ? 1 : 0;
}
