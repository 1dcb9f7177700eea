// Owned copies of mpv_node trees, for values that must outlive the libmpv
// event they came in (converting them to Lisp runs Lisp, which may destroy
// the handle that owns the event).
#pragma once

#include "brix_video_mpv.h"

// Nested arrays and maps deeper than this are neither copied nor converted
// to Lisp.  libmpv's own nodes are a few levels deep; the bound only keeps a
// malformed tree from exhausting a thread's C stack.
constexpr int BRIX_NODE_MAX_DEPTH = 10000;

// Deep-copies `src` into `dst` with the module's own allocations.  Parts that
// cannot be copied (memory ran out, nesting deeper than BRIX_NODE_MAX_DEPTH,
// a malformed list) become MPV_FORMAT_NONE, which converts to nil.  Any
// thread.
void brix_mpv_node_clone(mpv_node *dst, const mpv_node *src);

// Frees what brix_mpv_node_clone allocated in `node` and leaves it NONE.
void brix_mpv_node_clone_free(mpv_node *node);
