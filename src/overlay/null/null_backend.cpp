// The overlay on systems without a window-system backend yet: no window can
// host an overlay, so none is ever made.  Only the entries the front end
// calls before a record exists are filled.
#include "overlay/overlay.h"

namespace {

bool available() { return false; }

brix_mpv_gpu *make() { return nullptr; }

const brix_overlay_backend brix_null_backend = {
    .available = available,
    .make = make,
};

}  // namespace

const brix_overlay_backend *brix_overlay_platform() { return &brix_null_backend; }
