// Storage of the platform objects on Windows.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

struct brix_thread {
    HANDLE handle;
    void (*fn)(void *);
    void *arg;
};

struct brix_lock {
    CRITICAL_SECTION cs;
};

// The write end of a wake-up pipe, as a handle of our own; NULL when none.
struct brix_pipe {
    HANDLE h;
};

struct brix_cond {
    CONDITION_VARIABLE cv;
};

// GetModuleFileNameW fills at most MAX_PATH (260) UTF-16 units; a name of 260
// units or more is not used.  As UTF-8 each unit takes at most 3 bytes.
constexpr std::size_t brix_module_path_limit = 260;
constexpr std::size_t brix_module_path_bytes = 260 * 3 + 1;
