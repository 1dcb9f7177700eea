// What every family of Lisp functions needs of a player's Lisp side: the
// record behind a Lisp value, a player made from a constructor's options
// alist, and the Lisp object of a new player.  Emacs thread only.
#pragma once

#include <cstddef>

#include <emacs-module.h>

#include "player/player.h"

// The record behind a Lisp value, or NULL when the value is a user pointer
// that is not one of this module's players.  A value that is no user pointer
// leaves the host's wrong-type-argument pending and gives NULL.
brix_mpv_player *brix_mpv_get_player(emacs_env *env, emacs_value v);

// Reads the options alist args[0] (when nargs > 0 and it is not nil) before
// anything else, so that an entry that is no string ends the constructor
// before libmpv is called, then calls `open` with the options.  NULL on
// failure (with the host's error pending when an entry was no string).
brix_mpv_player *brix_mpv_player_from_lisp(emacs_env *env, ptrdiff_t nargs, emacs_value *args,
                                           brix_mpv_player *(*open)(const brix_mpv_option *,
                                                                    std::size_t));

// The Lisp object of a newly built player.  When the host gives none (an
// error is pending, for example an option that was no string), the player
// is discarded and nil returned: the caller gets the error, and nothing is
// left behind.
emacs_value brix_mpv_player_object(emacs_env *env, brix_mpv_player *p);
