// Just enough of an Emacs host to load the module under wine and call its
// Lisp functions: a runtime record and an environment whose values live in
// an arena owned by the fake.  Symbols are interned to one value per name;
// `defalias` called through funcall records the binding; integers, floats
// and strings are stored as they are.  Entries the module has no business
// calling are left null, so such a call fails the test loudly.
//
// Single-threaded, like the real host's environment.
#pragma once

#include <emacs-module.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

struct fake_emacs;

fake_emacs *fake_emacs_new();
void fake_emacs_free(fake_emacs *fe);

emacs_runtime *fake_emacs_runtime(fake_emacs *fe);
emacs_env *fake_emacs_env(fake_emacs *fe);

struct fake_binding {
    std::string name;
    ptrdiff_t min_arity;
    ptrdiff_t max_arity;
};
// Every name bound with defalias, in binding order.
std::vector<fake_binding> fake_emacs_bindings(fake_emacs *fe);

// Calls the function bound to `name`, checking the arity as the host would.
// *called is false when there is no such binding or the count is refused.
emacs_value fake_emacs_call(fake_emacs *fe, const char *name, std::initializer_list<emacs_value> args,
                            bool *called);

// Values for arguments, and readers for results.
emacs_value fake_emacs_string(fake_emacs *fe, const std::string &utf8);
emacs_value fake_emacs_intern(fake_emacs *fe, const char *name);
bool fake_emacs_is_symbol(fake_emacs *fe, emacs_value v, const char *name);
bool fake_emacs_integer(emacs_value v, intmax_t *out);
