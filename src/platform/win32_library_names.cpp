// Where libmpv is looked for on Windows.
#include "platform/platform.h"

const char *const brix_mpv_dir_names[] = {"libmpv-2.dll", "mpv-2.dll", "libmpv.dll", nullptr};

const char *const brix_mpv_candidates[] = {
    "libmpv-2.dll",
    "mpv-2.dll",
    "libmpv.dll",
    "C:\\msys64\\ucrt64\\bin\\libmpv-2.dll",
    "C:\\msys64\\mingw64\\bin\\libmpv-2.dll",
    nullptr,
};
