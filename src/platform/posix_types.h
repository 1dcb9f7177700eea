// Storage of the platform objects on Linux and other POSIX systems.
#pragma once

#include <pthread.h>

struct brix_thread {
    pthread_t id;
    bool valid;
    void (*fn)(void *);
    void *arg;
};

struct brix_lock {
    pthread_mutex_t m;
};

// The write end of a wake-up pipe; fd -1 when none is held.
struct brix_pipe {
    int fd;
};

struct brix_cond {
    pthread_cond_t c;  // uses CLOCK_MONOTONIC, so timed waits ignore clock changes
};

// File names of the module's own directory are limited by PATH_MAX.
constexpr std::size_t brix_module_path_limit = 4096;
constexpr std::size_t brix_module_path_bytes = 4096;
