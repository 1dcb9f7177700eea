// Teardown racing the other threads of a software player, thousands of
// times: libmpv's thread calling the render-update callback (the stand-in's
// "standin-update" thread), and the frame worker in the middle of a frame.
// The checks here are coarse (nothing left alive in the stand-in, no ring
// file left); the sanitizer builds judge the interleavings themselves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "player/mpv_loader.h"
#include "player/player.h"
#include "standin_support.h"
#include "test_host.h"

extern "C" int emacs_module_init(struct emacs_runtime *runtime);

namespace {

using brix_host::host;
namespace fs = std::filesystem;

// Rounds of each loop; BRIX_THREADS_ROUNDS scales them for a soak.
int rounds(int base) {
    const char *s = std::getenv("BRIX_THREADS_ROUNDS");
    int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : base;
}

class ThreadsTeardown : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(brix_mpv_try_load_one(BRIX_TEST_STANDIN)); }

    void SetUp() override {
        ASSERT_EQ(emacs_module_init(h_.runtime()), 0);
        dir_ = fresh_test_dir("brix-threads-");
        before_ = process_live();
    }

    void TearDown() override {
        EXPECT_EQ(process_live(), before_) << "a handle, render context or node outlived its player";
        std::error_code ec;
        EXPECT_TRUE(fs::is_empty(dir_, ec)) << "a ring file outlived its player";
        fs::remove_all(dir_);
    }

    emacs_value create() {
        emacs_value player = h_.call("brix-video-mpv--native-create", {});
        EXPECT_FALSE(h_.is_nil(player));
        return player;
    }

    static brix_mpv_player *record(emacs_value player) {
        return static_cast<brix_mpv_player *>(host::obj(player)->ptr);
    }

    static int command(emacs_value player, std::vector<const char *> words) {
        words.push_back(nullptr);
        return g_mpv.mpv_command(record(player)->mpv, words.data());
    }

    static int64_t prop(emacs_value player, const char *name) {
        int64_t v = -1;
        g_mpv.mpv_get_property(record(player)->mpv, name, MPV_FORMAT_INT64, &v);
        return v;
    }

    emacs_value start(emacs_value player, int i, int w = 8, int h = 8) {
        std::string prefix = (dir_ / ("r" + std::to_string(i))).string();
        return h_.call("brix-video-mpv--native-async-start",
                       {player, h_.str(prefix), h_.integer(w), h_.integer(h)});
    }

    // Ends a player one of the two ways Lisp can: destroy, or dropping it to
    // the garbage collector (whose finalizer runs the same teardown).
    void end(emacs_value player, int i) {
        if (i % 2) h_.call("brix-video-mpv--native-destroy", {player});
        h_.collect(player);
    }

    host h_;
    fs::path dir_;
    live_counts before_{};
};

TEST_F(ThreadsTeardown, UpdateCallbacksRacingTeardown) {
    // libmpv's thread fires callbacks back to back while the Emacs thread
    // tears the player down at once, with and without a frame worker that
    // the callbacks wake.
    const int n = rounds(1500);
    for (int i = 0; i < n; i++) {
        emacs_value player = create();
        ASSERT_EQ(command(player, {"standin-update", "200", "0"}), 0);
        if (i % 3 == 0) ASSERT_EQ(h_.print(start(player, i)), "t");
        if (i % 5 == 0) std::this_thread::yield();
        end(player, i);
    }
}

TEST_F(ThreadsTeardown, WakeupsRacingPollsAndTeardown) {
    // libmpv's wake-ups (the stand-in's event thread) and the ring's frames
    // write to the wake-up pipe while the Emacs thread polls, takes, swaps
    // the pipe and tears the player down.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    h_.channel_fd = fds[1];
    const int n = rounds(300);
    for (int i = 0; i < n; i++) {
        emacs_value player = create();
        emacs_value pipe_process = h_.str("pipe");
        ASSERT_EQ(h_.print(h_.call("brix-video-mpv--native-notify", {player, pipe_process})), "t");
        ASSERT_EQ(command(player, {"standin-event-thread", "1000", "0"}), 0);
        if (i % 2 == 0) {
            ASSERT_EQ(h_.print(start(player, i)), "t");
            ASSERT_EQ(command(player, {"standin-update", "100", "0"}), 0);
        }
        for (int k = 0; k < i % 4; k++) {
            h_.call("brix-video-mpv--native-poll-events", {player});
            h_.call("brix-video-mpv--native-async-take", {player});
            char buf[256];
            (void)!read(fds[0], buf, sizeof buf);
        }
        if (i % 3 == 0) h_.call("brix-video-mpv--native-notify", {player, pipe_process});
        end(player, i);
    }
    h_.channel_fd = -1;
    close(fds[0]);
    close(fds[1]);
}

TEST_F(ThreadsTeardown, CallbacksRacingAsyncStart) {
    // The callback reads async_on without the lock while async-start sets
    // it up: whatever it sees, it must meet an initialised lock.
    const int n = rounds(1000);
    for (int i = 0; i < n; i++) {
        emacs_value player = create();
        ASSERT_EQ(command(player, {"standin-update", "100", "0"}), 0);
        ASSERT_EQ(h_.print(start(player, i)), "t");
        h_.call("brix-video-mpv--native-async-take", {player});
        end(player, i);
    }
}

TEST_F(ThreadsTeardown, TeardownWhileTheWorkerIsInTheMiddleOfAFrame) {
    // Each render sleeps a little, so the teardown finds the worker inside
    // libmpv's render call, or in the encoder or the file write just after.
    const int n = rounds(1000);
    for (int i = 0; i < n; i++) {
        emacs_value player = create();
        ASSERT_EQ(command(player, {"standin-render-delay", i % 4 ? "1" : "0"}), 0);
        ASSERT_EQ(h_.print(start(player, i, 64 + i % 7, 48)), "t");
        // Callbacks go on until the teardown frees the render context, so the
        // worker always has a next frame however late it runs.
        ASSERT_EQ(command(player, {"standin-update", "1000000", "1"}), 0);
        ASSERT_TRUE(wait_until([&] { return prop(player, "standin-render-calls") >= 1 + i % 3; }));
        if (i % 2) {
            h_.call("brix-video-mpv--native-async-resize", {player, h_.integer(32), h_.integer(24 + i % 5)});
            h_.call("brix-video-mpv--native-async-take", {player});
        }
        end(player, i);
    }
}

TEST_F(ThreadsTeardown, ResizesAndTakesFromEmacsWhileFramesArrive) {
    // The Emacs thread works the ring's lock as hard as it can while the
    // callback thread and the worker use it; every take names a file of the
    // ring that exists while the player lives.
    emacs_value player = create();
    ASSERT_EQ(h_.print(start(player, 0, 40, 30)), "t");
    ASSERT_EQ(command(player, {"standin-update", "1000", "1"}), 0);
    int takes = 0;
    for (int i = 0; prop(player, "standin-callbacks") < 1000; i++) {
        if (i % 64 == 0)
            ASSERT_EQ(h_.print(h_.call("brix-video-mpv--native-async-resize",
                                       {player, h_.integer(16 + i % 50), h_.integer(16 + i % 30)})),
                      "t");
        std::vector<emacs_value> got = h_.items(h_.call("brix-video-mpv--native-async-take", {player}));
        if (got.empty()) continue;
        ++takes;
        ASSERT_TRUE(fs::exists(host::obj(got[1])->text)) << host::obj(got[1])->text;
    }
    EXPECT_GT(takes, 0);
    end(player, 1);
}

}  // namespace
