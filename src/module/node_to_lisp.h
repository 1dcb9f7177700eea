// An mpv_node tree as Lisp data.
#pragma once

#include <emacs-module.h>

#include "brix_video_mpv.h"
#include "player/node_copy.h"  // BRIX_NODE_MAX_DEPTH: deeper nodes convert to nil

// The Lisp value of `node` (which may be null); only reads the node.
// Strings and map keys become Lisp strings, flags t or nil, numbers integers
// or floats, arrays lists and maps alists (KEY . VALUE), both in libmpv's
// order, byte arrays unibyte strings.  Anything else is nil.
// Emacs thread only.
emacs_value brix_mpv_node_to_lisp(emacs_env *env, const mpv_node *node);
