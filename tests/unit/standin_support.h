// What the native tests that drive the module against the stand-in libmpv
// share: waiting on a condition with a deadline, the stand-in's process-wide
// counts of what is still alive, and a scratch directory per test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "player/mpv_loader.h"

// Calls `cond` until it is true or `seconds` have passed; its last answer.
template <class F>
bool wait_until(F cond, double seconds = 10.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return cond();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// The stand-in's process-wide counts, read through a throwaway handle (which
// is not counted in the answer).
struct live_counts {
    int64_t handles, contexts, nodes;
    bool operator==(const live_counts &) const = default;
};

inline live_counts process_live() {
    mpv_handle *probe = g_mpv.mpv_create();
    live_counts c{-1, -1, -1};
    g_mpv.mpv_get_property(probe, "standin-live-handles", MPV_FORMAT_INT64, &c.handles);
    g_mpv.mpv_get_property(probe, "standin-live-render-contexts", MPV_FORMAT_INT64, &c.contexts);
    g_mpv.mpv_get_property(probe, "standin-live-nodes", MPV_FORMAT_INT64, &c.nodes);
    g_mpv.mpv_terminate_destroy(probe);
    c.handles -= 1;
    return c;
}

// An empty directory named after the running test and this process.
inline std::filesystem::path fresh_test_dir(const std::string &prefix) {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto dir = std::filesystem::temp_directory_path() /
               (prefix + info->name() + "-" + std::to_string(static_cast<long>(getpid())));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}
