// Argument conversions of the overlay's Lisp functions.
#pragma once

#include <emacs-module.h>

// The optional window id of gpu-configure as a window handle: nil gives
// none; an integer is the handle's value (negative: none); anything else is
// read as a string with strtoull in base 0 (a value that does not copy as a
// string gives none, with the host's error pending).
void *brix_gpu_window_hint(emacs_env *env, emacs_value v);
