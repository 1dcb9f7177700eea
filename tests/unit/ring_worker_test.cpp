// The frame worker on real threads against the stand-in libmpv, whose own
// thread fires the render-update callback: frames reach the ring files, takes
// see them, failures skip frames, and the teardown stops the worker whether
// it is waiting, in the middle of a frame, or stuck past the teardown's wait.
// Written to be run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frames/ring_exit.h"
#include "platform/platform.h"
#include "player/mpv_loader.h"
#include "player/player.h"
#include "standin_support.h"
#include "test_host.h"

extern "C" int emacs_module_init(struct emacs_runtime *runtime);

namespace {

using brix_host::host;
namespace fs = std::filesystem;

class RingWorker : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(brix_mpv_try_load_one(BRIX_TEST_STANDIN)); }

    void SetUp() override {
        ASSERT_EQ(emacs_module_init(h_.runtime()), 0);
        dir_ = fresh_test_dir("brix-ring-");
        prefix_ = (dir_ / "v").string();
        player_ = h_.call("brix-video-mpv--native-create", {});
        ASSERT_FALSE(h_.is_nil(player_));
        p_ = static_cast<brix_mpv_player *>(host::obj(player_)->ptr);
    }

    void TearDown() override { fs::remove_all(dir_); }

    int command(std::vector<const char *> words) {
        words.push_back(nullptr);
        return g_mpv.mpv_command(p_->mpv, words.data());
    }

    int64_t prop(const char *name) {
        int64_t v = -1;
        g_mpv.mpv_get_property(p_->mpv, name, MPV_FORMAT_INT64, &v);
        return v;
    }

    emacs_value start(int w, int h, emacs_value fps = nullptr) {
        std::vector<emacs_value> args{player_, h_.str(prefix_), h_.integer(w), h_.integer(h)};
        if (fps) args.push_back(fps);
        return h_.call("brix-video-mpv--native-async-start", args);
    }

    // (SLOT PATH FRAMES) of a take, or an empty vector for nil.
    std::vector<emacs_value> take() {
        return h_.items(h_.call("brix-video-mpv--native-async-take", {player_}));
    }

    // One announced frame at a time, each drawn before the next comes.
    void frame_by_frame(int n) {
        for (int i = 1; i <= n; i++) {
            ASSERT_EQ(command({"standin-update", "1"}), 0);
            ASSERT_TRUE(wait_until([&] { return prop("standin-render-calls") == i; })) << i;
        }
    }

    uint64_t frames() {
        brix_lock_enter(&p_->ring->lock);
        uint64_t n = p_->ring->frames;
        brix_lock_leave(&p_->ring->lock);
        return n;
    }

    int ring_files() {
        int n = 0;
        for (int s = 0; s < 12; s++) n += fs::exists(prefix_ + "-" + std::to_string(s) + ".tif");
        return n;
    }

    host h_;
    fs::path dir_;
    std::string prefix_;
    emacs_value player_ = nullptr;
    brix_mpv_player *p_ = nullptr;
};

TEST_F(RingWorker, FramesReachTheRingAndTakesNameCompleteFiles) {
    ASSERT_EQ(h_.print(start(64, 48)), "t");
    EXPECT_TRUE(take().empty()) << "nothing drawn yet";
    // Frames one at a time: wake-ups that arrive while the worker is busy
    // merge into one pass, so a burst would not give one frame per callback.
    // Takes come while the worker writes; each path is a whole TIFF of the
    // size asked.
    int64_t last_frames = 0;
    int takes = 0;
    auto try_take = [&] {
        auto t = take();
        if (t.empty()) return;
        EXPECT_EQ(t.size(), 3u);
        std::string path = host::obj(t[1])->text;
        EXPECT_EQ(path, prefix_ + "-" + std::to_string(host::obj(t[0])->i) + ".tif");
        EXPECT_EQ(fs::file_size(path), 64u * 48 * 3 + 128) << path;
        EXPECT_GT(host::obj(t[2])->i, last_frames);
        last_frames = host::obj(t[2])->i;
        takes++;
    };
    for (uint64_t i = 1; i <= 30; i++) {
        ASSERT_EQ(command({"standin-update", "1"}), 0);
        if (i % 3 == 0) try_take();
        ASSERT_TRUE(wait_until([&] { return frames() == i; })) << "frame " << i;
    }
    try_take();
    EXPECT_EQ(last_frames, 30);
    EXPECT_GE(takes, 1);
    EXPECT_TRUE(take().empty()) << "no new frame since the last take";
    EXPECT_EQ(prop("standin-render-overlaps"), 0);
    EXPECT_EQ(prop("standin-render-calls"), 30);

    EXPECT_EQ(h_.print(start(8, 8)), "t") << "a second start changes nothing";
    ASSERT_EQ(command({"standin-update", "1"}), 0);
    std::vector<emacs_value> t;
    ASSERT_TRUE(wait_until([&] { return !(t = take()).empty(); }));
    EXPECT_EQ(fs::file_size(host::obj(t[1])->text), 64u * 48 * 3 + 128);

    h_.call("brix-video-mpv--native-destroy", {player_});
    EXPECT_EQ(ring_files(), 0);
}

TEST_F(RingWorker, HandedOutFilesAreNotRewrittenUntilTwoLaterTakes) {
    ASSERT_EQ(h_.print(start(32, 16)), "t");
    ASSERT_EQ(command({"standin-update", "400", "1"}), 0);
    struct handed {
        std::string path;
        timespec mtime;
    };
    std::vector<handed> seen;  // distinct slots handed out, newest last
    auto mtime_of = [](const std::string &path) {
        struct stat st {};
        stat(path.c_str(), &st);
        return st.st_mtim;
    };
    auto same = [](timespec a, timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    ASSERT_TRUE(wait_until([&] {
        auto t = take();
        if (!t.empty()) {
            std::string path = host::obj(t[1])->text;
            if (seen.empty() || seen.back().path != path) seen.push_back({path, mtime_of(path)});
        }
        // The two slots last handed out are still as they were handed out.
        for (std::size_t i = seen.size() >= 2 ? seen.size() - 2 : 0; i < seen.size(); i++)
            EXPECT_TRUE(same(mtime_of(seen[i].path), seen[i].mtime)) << seen[i].path;
        return prop("standin-callbacks") == 400;
    }, 30));
    EXPECT_GE(seen.size(), 3u);
}

TEST_F(RingWorker, FailedRendersAndMissingDirectorySkipFrames) {
    ASSERT_EQ(command({"standin-fail-render", "2"}), 0);
    ASSERT_EQ(h_.print(start(16, 16)), "t");
    frame_by_frame(3);
    ASSERT_TRUE(wait_until([&] { return !take().empty(); }));
    EXPECT_EQ(frames(), 1u) << "two failed renders wrote nothing";
    h_.call("brix-video-mpv--native-destroy", {player_});

    // A prefix in a directory that does not exist: every frame fails.
    player_ = h_.call("brix-video-mpv--native-create", {});
    p_ = static_cast<brix_mpv_player *>(host::obj(player_)->ptr);
    prefix_ = (dir_ / "missing" / "v").string();
    ASSERT_EQ(h_.print(start(16, 16)), "t");
    frame_by_frame(5);
    EXPECT_TRUE(take().empty());
    h_.call("brix-video-mpv--native-destroy", {player_});
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(RingWorker, ResizeDrawsOnceWithoutANewFrame) {
    ASSERT_EQ(h_.print(start(16, 16)), "t");
    ASSERT_EQ(command({"standin-update", "1"}), 0);
    ASSERT_TRUE(wait_until([&] { return !take().empty(); }));
    EXPECT_EQ(h_.print(h_.call("brix-video-mpv--native-async-resize", {player_, h_.integer(0), h_.integer(9)})),
              "nil");
    EXPECT_EQ(h_.print(h_.call("brix-video-mpv--native-async-resize", {player_, h_.integer(40), h_.integer(8193)})),
              "nil");
    ASSERT_EQ(h_.print(h_.call("brix-video-mpv--native-async-resize", {player_, h_.integer(40), h_.integer(30)})),
              "t");
    std::vector<emacs_value> t;
    ASSERT_TRUE(wait_until([&] { return !(t = take()).empty(); }));
    EXPECT_EQ(host::obj(t[2])->i, 2);
    EXPECT_EQ(fs::file_size(host::obj(t[1])->text), 40u * 30 * 3 + 128);
    EXPECT_EQ(prop("standin-render-calls"), 2);
}

TEST_F(RingWorker, TeardownStopsAWorkerThatIsWaitingOrPacing) {
    // FPS 1: after the first frame the worker sits in its pacing wait.
    ASSERT_EQ(h_.print(start(16, 16, h_.integer(1))), "t");
    ASSERT_EQ(command({"standin-update", "5", "1"}), 0);
    ASSERT_TRUE(wait_until([&] { return !take().empty(); }));
    auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return prop("standin-callbacks") == 5; }));
    // Below 10 fps a frame waits at most 100 ms: the rate limit lets at most
    // one more frame through per 100 ms since the first.
    auto elapsed = std::chrono::steady_clock::now() - first;
    EXPECT_LE(frames(), 2u + static_cast<uint64_t>(elapsed / std::chrono::milliseconds(100)))
        << "the rate limit holds back the next frames";
    auto t0 = std::chrono::steady_clock::now();
    h_.call("brix-video-mpv--native-destroy", {player_});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << "a stop ends the pacing wait";
    EXPECT_EQ(ring_files(), 0);
}

TEST_F(RingWorker, TeardownWaitsForAFrameInProgress) {
    ASSERT_EQ(command({"standin-render-delay", "300"}), 0);
    ASSERT_EQ(h_.print(start(16, 16)), "t");
    ASSERT_EQ(command({"standin-update", "1"}), 0);
    ASSERT_TRUE(wait_until([&] { return prop("standin-render-calls") == 1; }));
    int64_t before = process_live().handles;
    h_.call("brix-video-mpv--native-destroy", {player_});
    EXPECT_EQ(process_live().handles, before - 1) << "released by the teardown itself";
    EXPECT_EQ(ring_files(), 0) << "the frame finished during the wait was removed too";
}

TEST_F(RingWorker, StuckWorkerTakesOverTheReleases) {
    // A render that outlasts the teardown's 4 s wait: the teardown returns,
    // and the worker releases the player's objects and files when it ends.
    ASSERT_EQ(command({"standin-render-delay", "5500"}), 0);
    ASSERT_EQ(h_.print(start(16, 16)), "t");
    ASSERT_EQ(command({"standin-update", "1"}), 0);
    ASSERT_TRUE(wait_until([&] { return prop("standin-render-calls") == 1; }));
    int64_t before = process_live().handles;
    h_.call("brix-video-mpv--native-destroy", {player_});
    EXPECT_EQ(h_.print(take().empty() ? h_.nil() : h_.t()), "nil") << "closed player";
    EXPECT_EQ(process_live().handles, before) << "still held by the worker";
    h_.collect(player_);  // the record outlives the Lisp object while the worker runs
    ASSERT_TRUE(wait_until([&] { return process_live().handles == before - 1; }, 10));
    ASSERT_TRUE(wait_until([&] { return ring_files() == 0; }, 5));
}

TEST_F(RingWorker, ExitHandlerStopsTheWorkerAndRemovesTheFiles) {
    // What runs at process exit, run here: the worker ends, its files go,
    // and the record stays whole for the teardown that may still come.
    ASSERT_EQ(h_.print(start(16, 16)), "t");
    frame_by_frame(3);
    ASSERT_GT(ring_files(), 0);
    brix_ring_exit_run();
    EXPECT_FALSE(brix_thread_valid(&p_->ring->worker)) << "joined";
    EXPECT_EQ(ring_files(), 0);
    EXPECT_EQ(p_->async_on.load(), 1) << "nothing released";
    // Nothing listed any more: a second run does nothing.
    brix_ring_exit_run();
    int64_t before = process_live().handles;
    h_.call("brix-video-mpv--native-destroy", {player_});
    EXPECT_EQ(process_live().handles, before - 1);
    EXPECT_EQ(ring_files(), 0);
}

TEST_F(RingWorker, ExitHandlerLeavesDestroyedPlayersAlone) {
    ASSERT_EQ(h_.print(start(16, 16)), "t");
    frame_by_frame(1);
    h_.call("brix-video-mpv--native-destroy", {player_});
    h_.collect(player_);  // the record is freed: the handler must not see it
    brix_ring_exit_run();
    EXPECT_EQ(ring_files(), 0);
}

}  // namespace
