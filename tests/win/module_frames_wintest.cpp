// Software players of the real DLL under wine, through the Lisp functions:
// the stand-in's picture as the module hands it to Lisp (strings and files),
// the frame ring's worker on Win32 threads, locks and condition variables,
// and what the GPU functions answer in a process that has no window at all.
// This program never makes a window, so its first case sees none.
#include <algorithm>
#include <string>
#include <vector>

#include "module_host.h"
#include "wintest.h"

namespace {

std::wstring ring_file(const std::wstring &prefix, int slot) {
    return prefix + L"-" + std::to_wstring(slot) + L".tif";
}

// The file's last write time in milliseconds, or a negative value.
double write_time_ms(const std::wstring &path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d)) return -1;
    ULARGE_INTEGER t;
    t.LowPart = d.ftLastWriteTime.dwLowDateTime;
    t.HighPart = d.ftLastWriteTime.dwHighDateTime;
    return static_cast<double>(t.QuadPart) / 10000.0;
}

struct take {
    bool ok = false;
    intmax_t slot = -1, frames = -1;
    std::string path;
};

take async_take(module_under_test &m, emacs_value player) {
    take t;
    emacs_value r = MOD_CALL(m, "async-take", {player});
    if (m.is_nil(r)) return t;
    std::vector<emacs_value> items = m.host.items(r);
    if (items.size() != 3 || !m.is_integer(items[0], &t.slot) || !m.is_bytes(items[1], &t.path) ||
        !m.is_integer(items[2], &t.frames)) {
        wintest_fail(__FILE__, __LINE__, "async-take gave " + m.host.print(r));
        return t;
    }
    t.ok = true;
    return t;
}

}  // namespace

// With no window in the process there is nothing to host an overlay:
// gpu-available-p is nil and create-gpu makes no mpv instance.
WINTEST(no_window_no_overlay_player) {
    module_under_test *m = shared_module();
    REQUIRE(m);
    emacs_value sw = m->create();
    REQUIRE(!m->is_nil(sw));
    intmax_t live = m->int_property(sw, "standin-live-handles");
    CHECK_EQ(live, 1);
    CHECK(m->is_nil(MOD_CALL(*m, "gpu-available-p", {})));
    CHECK(m->is_nil(MOD_CALL(*m, "create-gpu", {})));
    CHECK(m->is_nil(MOD_CALL(*m, "create-gpu", {m->host.list({m->host.cons(m->host.str("vo"), m->host.str("null"))})})));
    CHECK_EQ(m->int_property(sw, "standin-live-handles"), live);
    CHECK_EQ(m->int_property(sw, "standin-live-render-contexts"), 1);
    CHECK(m->is_t(MOD_CALL(*m, "destroy", {sw})));
}

// The GPU functions on players that have no overlay: a software player and a
// destroyed one.
WINTEST(gpu_functions_refuse_players_without_overlay) {
    module_under_test *m = shared_module();
    REQUIRE(m);
    brix_host::host &h = m->host;
    emacs_value sw = m->create();
    REQUIRE(!m->is_nil(sw));
    std::wstring file = m->dir + L"\\snap.tif";
    for (int round = 0; round < 2; round++) {
        CHECK(m->is_nil(MOD_CALL(*m, "gpu-redraw", {sw})));
        intmax_t n = -1;
        CHECK(m->is_integer(MOD_CALL(*m, "gpu-frame-count", {sw}), &n) && n == 0);
        CHECK(m->is_nil(MOD_CALL(*m, "gpu-snapshot-tiff-file",
                                 {sw, h.str(wintest_narrow(file)), h.integer(8), h.integer(8)})));
        std::vector<emacs_value> conf{sw, h.nil()};
        for (int i = 0; i < 10; i++) conf.push_back(i == 4 ? h.nil() : h.integer(100));
        CHECK(m->is_nil(MOD_CALL(*m, "gpu-configure", conf)));
        CHECK(!file_exists(file));
        CHECK(m->is_t(MOD_CALL(*m, "destroy", {sw})));  // the second round: destroyed
    }
}

// The picture as strings and as a file at an odd size: exactly the
// stand-in's pattern in each encoding, rows top first, byte 3 dropped.
WINTEST(software_frames_are_the_standin_picture_exactly) {
    module_under_test *m = shared_module();
    REQUIRE(m);
    brix_host::host &h = m->host;
    emacs_value p = m->create();
    REQUIRE(!m->is_nil(p));
    const int w = 37, ht = 23;
    std::string bytes;
    CHECK(m->is_bytes(MOD_CALL(*m, "render-tiff", {p, h.integer(w), h.integer(ht)}), &bytes) &&
          bytes == ref_tiff(w, ht));
    CHECK(m->is_bytes(MOD_CALL(*m, "render-ppm", {p, h.integer(w), h.integer(ht)}), &bytes) &&
          bytes == ref_ppm(w, ht));
    CHECK(m->is_bytes(MOD_CALL(*m, "render-raw", {p, h.integer(w), h.integer(ht), h.sym("rgb")}), &bytes) &&
          bytes == ref_rgb(w, ht));
    CHECK(m->is_bytes(MOD_CALL(*m, "render-raw", {p, h.integer(w), h.integer(ht), h.sym("gray")}), &bytes) &&
          bytes == ref_gray(w, ht));
    // A smaller frame after a larger one: the reused buffers hold no rest of it.
    CHECK(m->is_bytes(MOD_CALL(*m, "render-tiff", {p, h.integer(1), h.integer(1)}), &bytes) &&
          bytes == ref_tiff(1, 1));
    CHECK_EQ(bytes.size(), 131u);

    // A file under a directory whose name needs UTF-8.
    std::wstring dir = wintest_fresh_dir(L"fr\u00E4mes \u00E9t\u00E9");
    REQUIRE(!dir.empty());
    std::wstring file = dir + L"\\\u00FCber.tif";
    CHECK(m->is_t(MOD_CALL(*m, "render-tiff-file", {p, h.str(wintest_narrow(file)), h.integer(w), h.integer(ht)})));
    CHECK(read_file(file, &bytes) && bytes == ref_tiff(w, ht));
    // A path that cannot be opened.
    std::wstring missing = dir + L"\\no such dir\\x.tif";
    CHECK(m->is_nil(MOD_CALL(*m, "render-tiff-file", {p, h.str(wintest_narrow(missing)), h.integer(w), h.integer(ht)})));
    CHECK(!file_exists(missing));
    CHECK(m->is_t(MOD_CALL(*m, "destroy", {p})));
    // The file belongs to the caller: destroy leaves it.
    CHECK(file_exists(file));
}

// The ring's worker writes complete TIFF files of the asked size for the
// frames the stand-in announces from its own thread, hands out the newest
// one, draws a resized frame without a new one, and destroy removes every
// ring file and nothing else.
WINTEST(frame_ring_writes_takes_and_removes_its_files) {
    module_under_test *m = shared_module();
    REQUIRE(m);
    brix_host::host &h = m->host;
    std::wstring dir = wintest_fresh_dir(L"ring \u00E9t\u00E9");
    REQUIRE(!dir.empty());
    std::wstring prefix = dir + L"\\v";
    std::wstring bystander = dir + L"\\v-12.tif";  // not a ring slot
    REQUIRE(wintest_write_text(bystander, "keep"));

    emacs_value p = m->create();
    REQUIRE(!m->is_nil(p));
    const int w = 33, ht = 17;
    REQUIRE(m->is_t(MOD_CALL(*m, "async-start", {p, h.str(wintest_narrow(prefix)), h.integer(w), h.integer(ht)})));
    // While the worker runs it alone may use the render context.
    CHECK(m->is_nil(MOD_CALL(*m, "render-tiff", {p, h.integer(w), h.integer(ht)})));
    CHECK(!async_take(*m, p).ok);  // no frame yet

    REQUIRE(m->command(p, {"standin-update", "30", "2"}));
    take first;
    CHECK(wait_until([&] { return (first = async_take(*m, p)).ok; }, 5000));
    REQUIRE(first.ok);
    CHECK(first.slot >= 0 && first.slot < 12);
    CHECK_EQ(first.path, wintest_narrow(ring_file(prefix, static_cast<int>(first.slot))));
    CHECK(first.frames >= 1);
    std::string bytes;
    CHECK(read_file(wintest_widen(first.path), &bytes) && bytes == ref_tiff(w, ht));

    // Thirty frames wrap the ring: every slot gets a file.
    auto all_written = [&] {
        for (int s = 0; s < 12; s++)
            if (!file_exists(ring_file(prefix, s))) return false;
        return true;
    };
    CHECK(wait_until(all_written, 5000));
    take later;
    CHECK(wait_until([&] { return (later = async_take(*m, p)).ok && later.frames >= 12; }, 5000));
    CHECK(later.frames > first.frames);
    tiff_info t;
    CHECK(read_file(wintest_widen(later.path), &bytes) && (t = read_tiff(bytes)).ok && t.width == w &&
          t.height == ht);

    // A resize draws one frame at the new size though nothing new was announced.
    CHECK(wait_until([&] { return m->int_property(p, "standin-callbacks") == 30; }, 5000));
    CHECK(m->is_t(MOD_CALL(*m, "async-resize", {p, h.integer(20), h.integer(9)})));
    take resized;
    CHECK(wait_until([&] {
        take k = async_take(*m, p);
        if (!k.ok) return false;
        std::string b;
        tiff_info ti;
        if (read_file(wintest_widen(k.path), &b) && (ti = read_tiff(b)).ok && ti.width == 20) resized = k;
        return resized.ok;
    }, 5000));
    CHECK(read_file(wintest_widen(resized.path), &bytes) && bytes == ref_tiff(20, 9));

    CHECK(m->is_t(MOD_CALL(*m, "destroy", {p})));
    for (int s = 0; s < 12; s++) CHECK(!file_exists(ring_file(prefix, s)));
    CHECK(file_exists(bystander));
    CHECK(m->is_nil(MOD_CALL(*m, "async-take", {p})));
}

// With a frame rate the worker spaces its frames, however fast the stand-in
// announces them (every 5 ms here); without one it keeps up.  The spacing is
// read from the ring files' write times; the tolerance allows for a slow
// write followed by a fast one.
WINTEST(frame_ring_paces_frames_at_the_given_rate) {
    module_under_test *m = shared_module();
    REQUIRE(m);
    brix_host::host &h = m->host;
    std::wstring dir = wintest_fresh_dir(L"paced");
    REQUIRE(!dir.empty());
    std::wstring prefix = dir + L"\\p";

    emacs_value p = m->create();
    REQUIRE(!m->is_nil(p));
    const int fps = 10;  // 100 ms apart
    double started = now_ms();
    REQUIRE(m->is_t(MOD_CALL(*m, "async-start", {p, h.str(wintest_narrow(prefix)), h.integer(16), h.integer(8), h.integer(fps)})));
    REQUIRE(m->command(p, {"standin-update", "70", "5"}));
    intmax_t frames = 0;
    bool bounded = true;
    // Until the announcements end, and a little beyond.
    wait_until([&] {
        take k = async_take(*m, p);
        if (k.ok) {
            frames = k.frames;
            // Never more frames than the rate allows since the start.
            double limit = 1 + (now_ms() - started) / (1000.0 / fps) + 1;
            if (static_cast<double>(frames) > limit) bounded = false;
        }
        return m->int_property(p, "standin-callbacks") == 70 && now_ms() - started > 500;
    }, 5000);
    CHECK(bounded);
    CHECK(frames >= 3);

    std::vector<double> times;
    for (int s = 0; s < 12; s++) {
        double t = write_time_ms(ring_file(prefix, s));
        if (t >= 0) times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    CHECK(times.size() >= 3);
    double least = 1e9;
    for (size_t i = 1; i < times.size(); i++) least = std::min(least, times[i] - times[i - 1]);
    std::printf("  paced: %d files, least spacing %.1f ms\n", static_cast<int>(times.size()), least);
    CHECK(least >= 60.0);
    CHECK(m->is_t(MOD_CALL(*m, "destroy", {p})));
    for (int s = 0; s < 12; s++) CHECK(!file_exists(ring_file(prefix, s)));

    // Unpaced, the same announcements give frames far closer together.
    emacs_value q = m->create();
    REQUIRE(!m->is_nil(q));
    REQUIRE(m->is_t(MOD_CALL(*m, "async-start", {q, h.str(wintest_narrow(prefix)), h.integer(16), h.integer(8)})));
    REQUIRE(m->command(q, {"standin-update", "70", "5"}));
    intmax_t unpaced = 0;
    wait_until([&] {
        take k = async_take(*m, q);
        if (k.ok) unpaced = k.frames;
        return m->int_property(q, "standin-callbacks") == 70 && unpaced >= 12;
    }, 5000);
    std::printf("  frames: %d paced, %d unpaced\n", static_cast<int>(frames), static_cast<int>(unpaced));
    CHECK(unpaced >= 12);
    CHECK(m->is_t(MOD_CALL(*m, "destroy", {q})));
}

// A collected player with a running worker: the finalizer stops the worker
// and removes its files as destroy does.
WINTEST(finalizer_stops_the_worker_and_removes_its_files) {
    module_under_test *m = shared_module();
    REQUIRE(m);
    brix_host::host &h = m->host;
    std::wstring dir = wintest_fresh_dir(L"collected");
    REQUIRE(!dir.empty());
    std::wstring prefix = dir + L"\\c";
    emacs_value probe = m->create();
    REQUIRE(!m->is_nil(probe));
    intmax_t handles = m->int_property(probe, "standin-live-handles");
    emacs_value p = m->create();
    REQUIRE(!m->is_nil(p));
    REQUIRE(m->is_t(MOD_CALL(*m, "async-start", {p, h.str(wintest_narrow(prefix)), h.integer(8), h.integer(8)})));
    REQUIRE(m->command(p, {"standin-update", "1000", "1"}));
    CHECK(wait_until([&] { return file_exists(ring_file(prefix, 2)); }, 5000));
    h.collect(p);  // while frames still come
    for (int s = 0; s < 12; s++) CHECK(!file_exists(ring_file(prefix, s)));
    CHECK_EQ(m->int_property(probe, "standin-live-handles"), handles);
    CHECK(m->is_t(MOD_CALL(*m, "destroy", {probe})));
}
