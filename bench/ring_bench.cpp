// The native half of the frame ring benchmark (scripts/ring-bench.sh runs it,
// then the Emacs half, scripts/ring-bench.el).
//
//   brix_bench_ring bare W H SECONDS   libmpv's bare software render loop on an
//                                      unpaced lavfi source: frames per second
//   brix_bench_ring write DIR ROUNDS   rewriting twelve 1080p TIFF names with
//                                      fopen "wb" against brix_write_file_reuse
//
// Output lines are "key value" pairs that the scripts read.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "frames/encoders.h"
#include "frames/render_sw.h"
#include "platform/platform.h"
#include "player/mpv_loader.h"
#include "player/player.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A wake-up flag guarded by its mutex, set by libmpv's update callback and cleared by the render
// loop.
struct wakeup {
    std::mutex m;
    std::condition_variable cv;
    bool flag = false;
};

// Only signals; all rendering happens in the loop of `bare`.
void on_update(void *ctx) {
    auto *w = static_cast<wakeup *>(ctx);
    std::lock_guard<std::mutex> lk(w->m);
    w->flag = true;
    w->cv.notify_one();
}

// Renders every frame libmpv hands out, as fast as it hands them out, the
// way the ring's worker does but without encoding or writing anything.
int bare(int w, int h, double seconds) {
    if (!brix_mpv_ensure_loaded(nullptr)) {
        std::puts("error libmpv-not-found");
        return 1;
    }
    brix_mpv_player *p = brix_mpv_player_alloc();
    p->mpv = brix_mpv_init_handle(nullptr, 0, "auto-copy");
    if (!p->mpv) return 1;
    // Untimed playback presents frames without waiting for their time, so only decoding and
    // rendering limit the rate.
    g_mpv.mpv_set_property_string(p->mpv, "untimed", "yes");
    g_mpv.mpv_set_property_string(p->mpv, "ao", "null");
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    // Software rendering: frames land in the player's buffers in memory.
    if (g_mpv.mpv_render_context_create(&p->render, p->mpv, params) < 0) return 1;
    wakeup wk;
    g_mpv.mpv_render_context_set_update_callback(p->render, on_update, &wk);
    // 1000 frames a second for 600 s: more frames than any run can draw.
    std::string url = "av://lavfi:testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                      ":rate=1000:duration=600";
    const char *cmd[] = {"loadfile", url.c_str(), nullptr};
    g_mpv.mpv_command(p->mpv, cmd);

    long frames = 0;
    // The first 10 frames are warm-up; the clock starts at the tenth and only later frames count:
    // 1010 frames after 5 s is 1000 / 5 = 200 fps.
    const long warmup = 10;
    clock_type::time_point t0{}, end{};
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(wk.m);
            wk.cv.wait_for(lk, std::chrono::milliseconds(100), [&] { return wk.flag; });
            wk.flag = false;
        }
        if (!(g_mpv.mpv_render_context_update(p->render) & MPV_RENDER_UPDATE_FRAME)) continue;
        std::size_t stride = 0;
        // A frame that fails to render is neither counted nor retried.
        if (!brix_mpv_render_sw(&g_mpv, p->render, &p->buffers, w, h, &stride)) continue;
        if (++frames == warmup) {
            t0 = clock_type::now();
            end = t0 + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
        }
        if (frames > warmup && clock_type::now() >= end) break;
    }
    // Measured after the break, so the span runs slightly past `seconds`.
    double elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
    std::printf("bare_fps %.2f\n", static_cast<double>(frames - warmup) / elapsed);
    brix_mpv_teardown(p);
    brix_mpv_player_release(p);
    return 0;
}

// True only when every byte was written and the close succeeded; the file is closed after a short
// write too.
bool write_wb(const char *path, const void *data, std::size_t size) {
    std::FILE *f = brix_fopen_wb(path);
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Sorts a copy; for an even count it takes the upper middle value: four values give index 2.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int write_compare(const std::string &dir, int rounds) {
    const int32_t w = 1920, h = 1080;
    const std::size_t size = brix_tiff_size(w, h);
    std::vector<uint8_t> data(size);
    brix_write_tiff_header(data.data(), w, h);
    // Bytes from 128 on get a varying fill; those before keep what brix_write_tiff_header wrote.
    for (std::size_t i = 128; i < size; i++) data[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    std::vector<std::string> names;
    for (int s = 0; s < 12; s++) names.push_back(dir + "/bench-" + std::to_string(s) + ".tif");
    // All twelve files exist before timing, so both methods always rewrite names already on disk.
    for (auto &n : names)
        if (!write_wb(n.c_str(), data.data(), size)) {
            std::printf("error cannot-write %s\n", n.c_str());
            return 1;
        }
    std::vector<double> wb, reuse;
    for (int r = 0; r < rounds; r++) {
        // Alternate the methods round by round so that drift hits both.
        for (int m = 0; m < 2; m++) {
            // Even rounds run fopen "wb" first, odd rounds brix_write_file_reuse first.
            bool use_reuse = (r + m) % 2 == 1;
            for (auto &n : names) {
                // Differs from round to round, so no rewrite stores the bytes the file already
                // holds.
                data[200] = static_cast<uint8_t>(r);  // every rewrite changes bytes
                auto t0 = clock_type::now();
                bool ok = use_reuse ? brix_write_file_reuse(n.c_str(), data.data(), size)
                                    : write_wb(n.c_str(), data.data(), size);
                double ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
                // A failed write ends the comparison with 1 and leaves the files in place.
                if (!ok) return 1;
                (use_reuse ? reuse : wb).push_back(ms);
            }
        }
    }
    for (auto &n : names) brix_remove_file(n.c_str());
    std::printf("write_bytes %zu\n", size);
    std::printf("write_wb_ms_median %.3f\n", median(wb));
    std::printf("write_reuse_ms_median %.3f\n", median(reuse));
    double swb = 0, sre = 0;
    for (double x : wb) swb += x;
    for (double x : reuse) sre += x;
    std::printf("write_wb_ms_mean %.3f\n", swb / static_cast<double>(wb.size()));
    std::printf("write_reuse_ms_mean %.3f\n", sre / static_cast<double>(reuse.size()));
    return 0;
}

}  // namespace

// Any other argument count or mode prints the usage and returns 2.
int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], "bare") == 0)
        return bare(std::atoi(argv[2]), std::atoi(argv[3]), std::atof(argv[4]));
    if (argc == 4 && std::strcmp(argv[1], "write") == 0) return write_compare(argv[2], std::atoi(argv[3]));
    std::fputs("usage: brix_bench_ring bare W H SECONDS | write DIR ROUNDS\n", stderr);
    return 2;
}
