// Conversions between Lisp values and native strings and numbers.
//
// All of them call the host and so run only on the Emacs thread, inside a
// call from Lisp.  None inspects or clears a pending non-local exit: when the
// host signals, the error stays pending and reaches the Lisp caller when the
// calling function returns.
#pragma once

#include <emacs-module.h>

// A number argument: floats as they are, integers converted to double,
// anything else 0.0 (without signalling).
double brix_extract_num(emacs_env *env, emacs_value v);

// A fresh malloc'd NUL-terminated UTF-8 copy of a Lisp string, owned by the
// caller (free()).  NULL when v is no string (wrong-type-argument pending) or
// memory ran out.  The empty string gives a one-byte buffer.
char *brix_copy_lisp_string(emacs_env *env, emacs_value v);

// As brix_copy_lisp_string, for a file name or path prefix: a string that
// holds a NUL byte gives NULL (no error), since the path the system would open
// is only its part before the NUL, another file than the one named.
char *brix_copy_lisp_path(emacs_env *env, emacs_value v);

// A Lisp string of a NUL-terminated UTF-8 text, or nil for NULL.
emacs_value brix_make_str(emacs_env *env, const char *s);

// Small conveniences used across the module.
inline emacs_value brix_nil(emacs_env *env) { return env->intern(env, "nil"); }
inline emacs_value brix_t(emacs_env *env) { return env->intern(env, "t"); }
inline emacs_value brix_bool(emacs_env *env, bool b) { return b ? brix_t(env) : brix_nil(env); }

// The integer argument narrowed to its low 32 bits, as sizes and rates are read.
inline int32_t brix_extract_i32(emacs_env *env, emacs_value v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(env->extract_integer(env, v))));
}
