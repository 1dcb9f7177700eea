// Test build of the module that knows no place to find libmpv: with it, a
// test can show what the module does on a machine without libmpv, although
// this one has it installed system-wide.
#include "platform/platform.h"

const char *const brix_mpv_dir_names[] = {nullptr};
const char *const brix_mpv_candidates[] = {nullptr};
