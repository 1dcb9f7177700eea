// The wake-up pipe below the Lisp functions: the platform's non-blocking
// writes (a full pipe, a reader gone), the coalescing of bytes, and writers
// on several threads racing the close (for the sanitizer builds).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "player/node_copy.h"
#include "module/node_to_lisp.h"
#include "player/player.h"

namespace {

struct pipe_pair {
    int read_fd = -1;
    int write_fd = -1;
    pipe_pair() {
        int fds[2];
        if (pipe(fds) == 0) {
            read_fd = fds[0];
            write_fd = fds[1];
        }
    }
    ~pipe_pair() {
        if (read_fd >= 0) close(read_fd);
    }
    // Bytes waiting now, read without blocking.
    int drain() const {
        int flags = fcntl(read_fd, F_GETFL);
        fcntl(read_fd, F_SETFL, flags | O_NONBLOCK);
        char buf[4096];
        int total = 0;
        for (;;) {
            ssize_t n = read(read_fd, buf, sizeof buf);
            if (n <= 0) break;
            total += static_cast<int>(n);
        }
        return total;
    }
};

TEST(WakeupPipe, FullPipeAnswersFullAndNeverBlocks) {
    pipe_pair pp;
    ASSERT_GE(pp.read_fd, 0);
    brix_pipe p;
    brix_pipe_clear(&p);
    ASSERT_TRUE(brix_pipe_adopt(&p, pp.write_fd));
    int written = 0;
    brix_pipe_result r = brix_pipe_result::written;
    while (written < (1 << 22) && (r = brix_pipe_write_byte(&p)) == brix_pipe_result::written) written++;
    EXPECT_EQ(r, brix_pipe_result::full);
    EXPECT_GT(written, 0);
    EXPECT_EQ(pp.drain(), written);
    EXPECT_EQ(brix_pipe_write_byte(&p), brix_pipe_result::written);
    brix_pipe_close(&p);
    EXPECT_FALSE(brix_pipe_held(&p));
    EXPECT_EQ(brix_pipe_write_byte(&p), brix_pipe_result::closed);
}

TEST(WakeupPipe, ReaderGoneAnswersClosedWithoutSigpipe) {
    pipe_pair pp;
    ASSERT_GE(pp.read_fd, 0);
    brix_pipe p;
    brix_pipe_clear(&p);
    ASSERT_TRUE(brix_pipe_adopt(&p, pp.write_fd));
    close(pp.read_fd);
    pp.read_fd = -1;
    // The default action of SIGPIPE would end this process here.
    EXPECT_EQ(brix_pipe_write_byte(&p), brix_pipe_result::closed);
    brix_pipe_close(&p);
    EXPECT_FALSE(brix_pipe_adopt(&p, -1));
}

struct player_holder {
    brix_mpv_player *p = brix_mpv_player_alloc();
    ~player_holder() {
        brix_mpv_notify_stop(p);
        brix_mpv_teardown(p);
        brix_mpv_player_release(p);
    }
};

TEST(WakeupPipe, NotifyCoalescesUntilTaken) {
    pipe_pair pp;
    player_holder h;
    ASSERT_NE(h.p, nullptr);
    ASSERT_TRUE(brix_pipe_adopt(&h.p->notify, pp.write_fd));
    for (int i = 0; i < 100; i++) brix_mpv_notify(h.p);
    EXPECT_EQ(pp.drain(), 1);
    brix_mpv_notify_taken(h.p);
    brix_mpv_notify(h.p);
    brix_mpv_notify(h.p);
    EXPECT_EQ(pp.drain(), 1);
}

// Writers on several threads (as libmpv's threads and the ring's worker)
// while the Emacs thread takes the news and finally closes the pipe.
TEST(WakeupPipe, WritersRaceTakesAndTheClose) {
    pipe_pair pp;
    player_holder h;
    ASSERT_NE(h.p, nullptr);
    ASSERT_TRUE(brix_pipe_adopt(&h.p->notify, pp.write_fd));
    std::atomic<bool> go{true};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; t++)
        writers.emplace_back([&] {
            while (go.load()) brix_mpv_notify(h.p);
        });
    // At least 2000 rounds, and on a loaded machine until the writers ran.
    int bytes = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < 2000 || (bytes == 0 && std::chrono::steady_clock::now() < deadline); i++) {
        brix_mpv_notify_taken(h.p);
        bytes += pp.drain();
    }
    // The close right after a take, with no read between: a writer may be
    // writing just then.
    brix_mpv_notify_taken(h.p);
    brix_mpv_notify_stop(h.p);
    for (int i = 0; i < 1000; i++) brix_mpv_notify_taken(h.p);
    go.store(false);
    for (auto &w : writers) w.join();
    EXPECT_GT(bytes, 0);
    EXPECT_FALSE(brix_pipe_held(&h.p->notify));
}

TEST(NodeClone, CopiesEveryShapeAndDropsMalformedParts) {
    char key_a[] = "a", key_b[] = "b", text[] = "text";
    unsigned char raw[3] = {0, 0xff, 7};
    mpv_byte_array ba{raw, sizeof raw};
    mpv_node inner[3] = {};
    inner[0].format = MPV_FORMAT_STRING;
    inner[0].u.string = text;
    inner[1].format = MPV_FORMAT_BYTE_ARRAY;
    inner[1].u.ba = &ba;
    inner[2].format = MPV_FORMAT_NODE_ARRAY;  // a null list: becomes NONE
    char *keys[3] = {key_a, key_b, key_a};
    mpv_node_list list{3, inner, keys};
    mpv_node src{};
    src.format = MPV_FORMAT_NODE_MAP;
    src.u.list = &list;

    mpv_node copy{};
    brix_mpv_node_clone(&copy, &src);
    ASSERT_EQ(copy.format, MPV_FORMAT_NODE_MAP);
    ASSERT_EQ(copy.u.list->num, 3);
    EXPECT_NE(copy.u.list->values, inner);
    EXPECT_STREQ(copy.u.list->keys[1], "b");
    EXPECT_NE(copy.u.list->values[0].u.string, text);
    EXPECT_STREQ(copy.u.list->values[0].u.string, "text");
    ASSERT_EQ(copy.u.list->values[1].format, MPV_FORMAT_BYTE_ARRAY);
    EXPECT_EQ(std::memcmp(copy.u.list->values[1].u.ba->data, raw, sizeof raw), 0);
    EXPECT_EQ(copy.u.list->values[2].format, MPV_FORMAT_NONE);
    brix_mpv_node_clone_free(&copy);
    EXPECT_EQ(copy.format, MPV_FORMAT_NONE);
}

}  // namespace
