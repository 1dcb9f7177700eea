// Conversions between Lisp values and native strings and numbers.
//
// All of them call the host and so run only on the Emacs thread, inside a
// call from Lisp.  None clears a pending non-local exit: when the host
// signals, the error stays pending and reaches the Lisp caller when the
// calling function returns.  Callers test brix_failed after reading their
// arguments and return at once when one of them signalled.
//
// Any call into Lisp (funcall, and so brix_make_str) can run arbitrary Lisp:
// a garbage collection there runs finalizers, advice runs, and either may
// destroy a player.  Whoever holds a player tests it again afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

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

// True when the n bytes at s are well-formed UTF-8 in the strict sense: no
// overlong forms, no surrogates, nothing above U+10FFFF, no stray or missing
// continuation bytes.  Every such text is one the host's make_string takes
// and gives back byte for byte.  Any thread.
bool brix_utf8_valid(const char *s, std::size_t n);

// A Lisp string of a NUL-terminated text from libmpv, or nil for NULL.  The
// bytes are kept: valid UTF-8 becomes ordinary text; anything else (libmpv's
// strings need not be UTF-8) is decoded with `decode-coding-string' and
// utf-8-unix, so that invalid bytes become raw-byte characters and
// (encode-coding-string S 'utf-8-unix) gives the original bytes back.  That
// decoding calls into Lisp: see above.
emacs_value brix_make_str(emacs_env *env, const char *s);

// True when a non-local exit is pending (an argument failed to convert, or
// a Lisp call signalled or threw).
inline bool brix_failed(emacs_env *env) {
    return env->non_local_exit_check(env) != emacs_funcall_exit_return;
}

// Small conveniences used across the module.
inline emacs_value brix_nil(emacs_env *env) { return env->intern(env, "nil"); }
inline emacs_value brix_t(emacs_env *env) { return env->intern(env, "t"); }
inline emacs_value brix_bool(emacs_env *env, bool b) { return b ? brix_t(env) : brix_nil(env); }

// The integer argument narrowed to its low 32 bits, as sizes and rates are read.
inline int32_t brix_extract_i32(emacs_env *env, emacs_value v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(env->extract_integer(env, v))));
}
