// Times each encoder at each kernel level against a memcpy of the same
// source frame, then prints every time as a ratio of that memcpy.
//
// Sizes: 1280x720, 1920x1080, 3840x2160, source rows at the renderer's
// stride (W * 4 rounded up to 64).  Output buffers are allocated before
// timing, as they are after a player's first frame.  Each benchmark runs
// several times and the fastest run counts, by the thread's CPU time: on a
// shared machine, wall time mostly measures the other processes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frames/encoders.h"
#include "platform/platform.h"

namespace {

struct Size {
    int32_t w, h;
};
constexpr Size k_sizes[] = {{1280, 720}, {1920, 1080}, {3840, 2160}};

std::string size_name(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// One source frame per size, shared by all benchmarks of that size.
struct Frame {
    std::size_t stride = 0;
    uint8_t *pixels = nullptr;
    uint8_t *copy = nullptr;  // memcpy's destination
    brix_frame_buffers player{};
};

Frame &frame_for(Size s) {
    static std::map<int64_t, Frame *> frames;
    Frame *&f = frames[int64_t(s.w) << 32 | uint32_t(s.h)];
    if (!f) {
        f = new Frame;
        f->stride = (std::size_t(s.w) * 4 + 63) & ~std::size_t(63);
        const std::size_t bytes = f->stride * std::size_t(s.h);
        f->pixels = static_cast<uint8_t *>(brix_aligned_alloc(bytes, 64));
        f->copy = static_cast<uint8_t *>(brix_aligned_alloc(bytes, 64));
        if (!f->pixels || !f->copy) std::abort();
        uint32_t x = 12345;
        for (std::size_t i = 0; i < bytes; ++i) {
            x = x * 1664525u + 1013904223u;
            f->pixels[i] = static_cast<uint8_t>(x >> 24);
        }
        std::memset(f->copy, 0, bytes);
        f->player.pixels = f->pixels;
        // The largest output (TIFF) up front: timing never includes growth.
        if (!brix_mpv_grow_out(&f->player, brix_tiff_size(s.w, s.h))) std::abort();
        std::memset(f->player.out_buf, 0, f->player.out_cap);
    }
    return *f;
}

enum class Enc { tiff, ppm, raw_rgb, raw_gray };
const char *enc_name(Enc e) {
    switch (e) {
    case Enc::tiff: return "tiff";
    case Enc::ppm: return "ppm";
    case Enc::raw_rgb: return "raw rgb";
    case Enc::raw_gray: return "raw gray";
    }
    return "?";
}

const char *level_name(brix_simd l) {
    switch (l) {
    case brix_simd::portable: return "portable";
    case brix_simd::ssse3: return "ssse3";
    case brix_simd::avx2: return "avx2";
    }
    return "?";
}

void bm_memcpy(benchmark::State &state, Size s) {
    Frame &f = frame_for(s);
    const std::size_t bytes = std::size_t(s.w) * s.h * 4;
    for (auto _ : state) {
        std::memcpy(f.copy, f.pixels, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// `level` < 0: the dispatched default, as the module runs.
void bm_encode(benchmark::State &state, Size s, Enc e, int level) {
    Frame &f = frame_for(s);
    brix_simd want = level < 0 ? brix_simd_best() : static_cast<brix_simd>(level);
    if (!brix_simd_force(want)) {
        state.SkipWithError("level not supported");
        return;
    }
    std::size_t size = 0;
    bool ok = true;
    for (auto _ : state) {
        switch (e) {
        case Enc::tiff: ok &= brix_mpv_pack_rgb24_tiff(&f.player, f.pixels, f.stride, s.w, s.h, &size); break;
        case Enc::ppm: ok &= brix_mpv_pack_ppm(&f.player, f.stride, s.w, s.h, &size); break;
        case Enc::raw_rgb: ok &= brix_mpv_pack_raw(&f.player, f.stride, s.w, s.h, false, &size); break;
        case Enc::raw_gray: ok &= brix_mpv_pack_raw(&f.player, f.stride, s.w, s.h, true, &size); break;
        }
        benchmark::DoNotOptimize(f.player.out_buf);
        benchmark::ClobberMemory();
    }
    if (!ok) state.SkipWithError("encoder failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * s.w * s.h * 4);
}

// Which table cell each registered benchmark fills.
struct Cell {
    std::string row;  // "memcpy" or "<encoder> <level>"
    int col;          // index into k_sizes
};
std::map<std::string, Cell> g_cells;

// Console output as usual, and the fastest repetition of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> best;  // row -> seconds per size

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            auto it = g_cells.find(r.run_name.function_name);
            if (it == g_cells.end()) continue;
            std::vector<double> &row = best[it->second.row];
            row.resize(std::size(k_sizes), 0.0);
            double t = r.cpu_accumulated_time / double(r.iterations);
            double &cell = row[it->second.col];
            if (cell == 0.0 || t < cell) cell = t;
        }
    }
};

void print_ratios(const RatioReporter &rep, const std::vector<std::string> &rows) {
    auto mc = rep.best.find("memcpy");
    if (mc == rep.best.end()) return;
    std::printf("\nCPU time as a ratio of memcpy of the source frame (W*H*4 bytes), fastest run each:\n");
    std::printf("%-20s", "");
    for (Size s : k_sizes) std::printf("%12s", size_name(s).c_str());
    std::printf("\n%-20s", "memcpy (ms)");
    for (double t : mc->second) std::printf("%12.3f", t * 1e3);
    std::printf("\n");
    for (const std::string &row : rows) {
        auto it = rep.best.find(row);
        if (it == rep.best.end()) continue;
        std::printf("%-20s", row.c_str());
        for (std::size_t c = 0; c < std::size(k_sizes); ++c) {
            double base = mc->second[c], t = it->second[c];
            if (base > 0 && t > 0) std::printf("%12.2f", t / base);
            else std::printf("%12s", "-");
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<int> levels;
    for (brix_simd l : {brix_simd::portable, brix_simd::ssse3, brix_simd::avx2})
        if (static_cast<int>(l) <= static_cast<int>(brix_simd_best())) levels.push_back(static_cast<int>(l));
    levels.push_back(-1);

    std::vector<std::string> rows;
    for (Enc e : {Enc::tiff, Enc::ppm, Enc::raw_rgb, Enc::raw_gray})
        for (int l : levels)
            rows.push_back(std::string(enc_name(e)) + " " +
                           (l < 0 ? std::string("auto(") + level_name(brix_simd_best()) + ")"
                                  : level_name(static_cast<brix_simd>(l))));

    for (int c = 0; c < int(std::size(k_sizes)); ++c) {
        const Size s = k_sizes[c];
        // memcpy before and after this size's encoders; the faster counts.
        for (const char *pass : {"a", "b"}) {
            std::string name = "memcpy/" + size_name(s) + "/" + pass;
            g_cells[name] = {"memcpy", c};
            auto *b = benchmark::RegisterBenchmark(name.c_str(), bm_memcpy, s);
            b->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(false);
            if (pass[0] == 'a') {
                std::size_t r = 0;
                for (Enc e : {Enc::tiff, Enc::ppm, Enc::raw_rgb, Enc::raw_gray})
                    for (int l : levels) {
                        std::string en = std::string(enc_name(e)) + "/" +
                                         (l < 0 ? "auto" : level_name(static_cast<brix_simd>(l))) + "/" +
                                         size_name(s);
                        g_cells[en] = {rows[r++], c};
                        benchmark::RegisterBenchmark(en.c_str(), bm_encode, s, e, l)
                            ->Unit(benchmark::kMicrosecond)
                            ->Repetitions(5);
                    }
            }
        }
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    print_ratios(rep, rows);
    benchmark::Shutdown();
    return 0;
}
