// Faults injected below the Lisp functions, through the test host and the
// allocation seams: memory running out for the pixel or output buffer, and
// every host operation failing in turn in every function.  Each call must
// answer its failure value (or leave the host's error pending), keep the
// player's buffers as they were, leak nothing the stand-in hands out, and
// leave the player usable.  The sanitizer builds judge memory on top.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frames/encoders.h"
#include "frames/render_sw.h"
#include "platform/platform.h"
#include "player/mpv_loader.h"
#include "player/player.h"
#include "standin_support.h"
#include "test_host.h"

extern "C" int emacs_module_init(struct emacs_runtime *runtime);

namespace {

using brix_host::host;
namespace fs = std::filesystem;

bool g_fail_pixels = false;
bool g_fail_out = false;
void *pixels_alloc(std::size_t size, std::size_t align) {
    return g_fail_pixels ? nullptr : brix_aligned_alloc(size, align);
}
void *out_malloc(std::size_t size) { return g_fail_out ? nullptr : std::malloc(size); }

class Faults : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(brix_mpv_try_load_one(BRIX_TEST_STANDIN)); }

    void SetUp() override {
        g_fail_pixels = g_fail_out = false;
        brix_pixels_alloc = pixels_alloc;
        g_out_malloc = out_malloc;
        before_ = process_live();
        h_ = std::make_unique<host>();
        ASSERT_EQ(emacs_module_init(h_->runtime()), 0);
        dir_ = fresh_test_dir("brix-faults-");
    }

    void TearDown() override {
        h_.reset();  // collects every player left
        brix_pixels_alloc = brix_aligned_alloc;
        g_out_malloc = std::malloc;
        EXPECT_EQ(process_live(), before_) << "a handle, render context or node outlived its player";
        fs::remove_all(dir_);
    }

    emacs_value create() {
        emacs_value p = h_->call("brix-video-mpv--native-create", {});
        EXPECT_FALSE(h_->is_nil(p));
        return p;
    }
    static brix_mpv_player *record(emacs_value p) { return static_cast<brix_mpv_player *>(host::obj(p)->ptr); }
    emacs_value i(intmax_t n) { return h_->integer(n); }
    std::string call(const std::string &fn, std::vector<emacs_value> args) {
        return h_->print(h_->call("brix-video-mpv--native-" + fn, std::move(args)));
    }

    std::unique_ptr<host> h_;
    fs::path dir_;
    live_counts before_{};
};

// ---- Buffers that cannot grow -------------------------------------------------

TEST_F(Faults, PixelOrOutputBufferThatCannotGrowKeepsTheOldOneAndSmallerFramesWork) {
    const std::string file = (dir_ / "f.tif").string();
    struct Case {
        const char *what;
        bool *seam;
    };
    const Case seams[] = {{"pixel buffer", &g_fail_pixels}, {"output buffer", &g_fail_out}};
    // Each function, at a size whose buffers are larger than the first call's.
    struct Fn {
        const char *name;
        std::function<std::vector<emacs_value>(emacs_value, int, int)> args;
    };
    const Fn fns[] = {
        {"render-tiff", [&](emacs_value p, int w, int h) { return std::vector{p, i(w), i(h)}; }},
        {"render-ppm", [&](emacs_value p, int w, int h) { return std::vector{p, i(w), i(h)}; }},
        {"render-raw", [&](emacs_value p, int w, int h) { return std::vector{p, i(w), i(h), h_->nil()}; }},
        {"render-tiff-file",
         [&](emacs_value p, int w, int h) { return std::vector{p, h_->str(file), i(w), i(h)}; }},
    };
    for (const Case &c : seams) {
        for (const Fn &fn : fns) {
            SCOPED_TRACE(std::string(c.what) + ", " + fn.name);
            emacs_value p = create();
            brix_mpv_player *r = record(p);
            ASSERT_NE(call(fn.name, fn.args(p, 64, 32)), "nil");
            uint8_t *pixels = r->buffers.pixels, *out = r->buffers.out_buf;
            std::size_t pixels_cap = r->buffers.pixels_cap, out_cap = r->buffers.out_cap;
            fs::remove(file);

            *c.seam = true;
            EXPECT_EQ(call(fn.name, fn.args(p, 640, 320)), "nil");
            EXPECT_EQ(h_->pending(), "");
            EXPECT_FALSE(fs::exists(file)) << "no file for a frame that was not made";
            // The buffer that could not grow is as it was (the pixel buffer
            // grows first, so with the output buffer failing it has grown).
            if (c.seam == &g_fail_pixels) {
                EXPECT_EQ(r->buffers.pixels, pixels);
                EXPECT_EQ(r->buffers.pixels_cap, pixels_cap);
            }
            EXPECT_EQ(r->buffers.out_buf, out);
            EXPECT_EQ(r->buffers.out_cap, out_cap);
            // Smaller frames fit in what is there: no allocation needed.
            EXPECT_NE(call(fn.name, fn.args(p, 33, 17)), "nil");
            *c.seam = false;
            EXPECT_NE(call(fn.name, fn.args(p, 640, 320)), "nil") << "works again once memory is back";
            call("destroy", {p});
        }
    }
}

TEST_F(Faults, WorkerWhoseBuffersCannotGrowSkipsFramesAndRecovers) {
    emacs_value p = create();
    std::string prefix = (dir_ / "r").string();
    auto command = [&](std::vector<const char *> words) {
        words.push_back(nullptr);
        return g_mpv.mpv_command(record(p)->mpv, words.data());
    };
    auto renders = [&] {
        int64_t v = -1;
        g_mpv.mpv_get_property(record(p)->mpv, "standin-render-calls", MPV_FORMAT_INT64, &v);
        return v;
    };
    auto wait_renders = [&](int64_t n) { return wait_until([&] { return renders() >= n; }); };
    g_fail_out = true;  // set before the worker exists: it only reads the seam
    ASSERT_EQ(call("async-start", {p, h_->str(prefix), i(32), i(16)}), "t");
    ASSERT_EQ(command({"standin-update", "1"}), 0);
    ASSERT_TRUE(wait_renders(1));
    // Resize passes are the worker's own: each one draws once.
    ASSERT_EQ(call("async-resize", {p, i(16), i(8)}), "t");
    ASSERT_TRUE(wait_renders(2));
    EXPECT_EQ(call("async-take", {p}), "nil") << "no frame could be encoded";
    call("destroy", {p});
    EXPECT_FALSE(fs::exists(prefix + "-0.tif"));
}

// ---- Every host operation failing in every function ------------------------------

constexpr const char *k_ops[] = {
    "copy_string_contents", "eq", "extract_float", "extract_integer", "funcall", "get_user_finalizer",
    "get_user_ptr", "intern", "is_not_nil", "make_float", "make_integer", "make_string",
    "make_unibyte_string", "make_user_ptr", "type_of",
};

TEST_F(Faults, EachHostOperationFailingInEachFunction) {
    const std::string file = (dir_ / "h.tif").string();
    // Valid arguments for each function; P is replaced by a fresh player.
    struct Fn {
        const char *name;
        std::function<std::vector<emacs_value>(emacs_value)> args;
    };
    std::vector<Fn> fns = {
        {"available-p", [&](emacs_value) { return std::vector<emacs_value>{}; }},
        {"version", [&](emacs_value) { return std::vector<emacs_value>{}; }},
        {"create", [&](emacs_value) { return std::vector{h_->list({h_->cons(h_->str("ao"), h_->str("null"))})}; }},
        {"gpu-available-p", [&](emacs_value) { return std::vector<emacs_value>{}; }},
        {"create-gpu", [&](emacs_value) { return std::vector<emacs_value>{}; }},
        {"gpu-configure",
         [&](emacs_value p) {
             return std::vector{p, h_->nil(), i(0), i(0), i(100), i(100), h_->nil(), i(0), i(0), i(50), i(50), h_->t()};
         }},
        {"gpu-redraw", [&](emacs_value p) { return std::vector{p}; }},
        {"gpu-frame-count", [&](emacs_value p) { return std::vector{p}; }},
        {"gpu-snapshot-tiff-file", [&](emacs_value p) { return std::vector{p, h_->str(file), i(8), i(8)}; }},
        {"destroy", [&](emacs_value p) { return std::vector{p}; }},
        {"command", [&](emacs_value p) { return std::vector{p, h_->list({h_->str("standin-queue-event"), h_->str("7")})}; }},
        {"set-property", [&](emacs_value p) { return std::vector{p, h_->str("volume"), h_->flt(50.5)}; }},
        {"get-property", [&](emacs_value p) { return std::vector{p, h_->str("standin-node/array")}; }},
        {"poll-events", [&](emacs_value p) { return std::vector{p}; }},
        {"frame-ready-p", [&](emacs_value p) { return std::vector{p}; }},
        {"render-ppm", [&](emacs_value p) { return std::vector{p, i(8), i(8)}; }},
        {"render-tiff", [&](emacs_value p) { return std::vector{p, i(8), i(8)}; }},
        {"render-tiff-file", [&](emacs_value p) { return std::vector{p, h_->str(file), i(8), i(8)}; }},
        {"async-start", [&](emacs_value p) { return std::vector{p, h_->str((dir_ / "a").string()), i(8), i(8), i(30)}; }},
        {"async-resize", [&](emacs_value p) { return std::vector{p, i(8), i(8)}; }},
        {"async-take", [&](emacs_value p) { return std::vector{p}; }},
        {"render-canvas", [&](emacs_value p) { return std::vector{p, p, p, p}; }},
        {"render-raw", [&](emacs_value p) { return std::vector{p, i(8), i(8), h_->sym("gray")}; }},
    };
    ASSERT_EQ(fns.size(), 23u);
    for (const Fn &fn : fns) {
        for (const char *op : k_ops) {
            for (int count : {1, 1000}) {
                SCOPED_TRACE(std::string(fn.name) + " with " + op + " failing " + std::to_string(count) + "x");
                emacs_value p = create();
                // A worker with a frame for the ring functions to see.
                if (std::string(fn.name).rfind("async-", 0) == 0 && std::string(fn.name) != "async-start") {
                    ASSERT_EQ(call("async-start", {p, h_->str((dir_ / "w").string()), i(8), i(8)}), "t");
                    const char *words[] = {"standin-update", "1", nullptr};
                    g_mpv.mpv_command(record(p)->mpv, words);
                    wait_until([&] { return fs::exists(dir_ / "w-0.tif"); }, 2.0);
                }
                std::vector<emacs_value> args = fn.args(p);
                h_->fail(op, count);
                emacs_value result = h_->call("brix-video-mpv--native-" + std::string(fn.name), args);
                h_->fail(op, 0);
                (void)result;  // whatever it is, the host turns a pending error into a signal
                h_->clear_pending();
                // The player is still whole: it draws, and it goes away cleanly.
                if (std::string(fn.name) != "destroy" && std::string(fn.name).rfind("async-", 0) != 0) {
                    EXPECT_EQ(call("render-ppm", {p, i(4), i(4)}).substr(0, 1), "\"") << "player still draws";
                }
                call("destroy", {p});
                h_->collect(p);
                EXPECT_EQ(h_->pending(), "");
            }
        }
        // Whatever the failures made (players from create, for instance) goes
        // with the collector.
        h_.reset();
        EXPECT_EQ(process_live(), before_) << fn.name;
        h_ = std::make_unique<host>();
        ASSERT_EQ(emacs_module_init(h_->runtime()), 0);
    }
}

}  // namespace
