// Where libmpv is looked for on Linux: libmpv's soname for client API 2
// first, then the older ones.  Bare names go through the dynamic loader's
// search (LD_LIBRARY_PATH, the cache, the default directories).
#include "platform/platform.h"

const char *const brix_mpv_dir_names[] = {"libmpv.so.2", "libmpv.so.1", "libmpv.so", nullptr};

const char *const brix_mpv_candidates[] = {
    "libmpv.so.2",
    "libmpv.so.1",
    "libmpv.so",
    "/usr/local/lib/libmpv.so.2",
    "/usr/lib/x86_64-linux-gnu/libmpv.so.2",
    nullptr,
};
