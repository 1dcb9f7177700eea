// A small stand-in for Emacs's side of the module interface.
//
// It provides the runtime and environment records of emacs-module.h with
// integers, floats, strings, symbols, conses, user pointers, the Lisp
// functions the module calls through funcall, and pending non-local exits,
// so that tests can drive the module where real Emacs cannot be had (the
// Windows build under wine) or cannot be steered (a host operation that
// fails on demand).  It is test code: simple, not fast, never collected
// except when a test asks.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <emacs-module.h>

namespace brix_host {

enum class kind { symbol, integer, floating, string, cons, user_ptr, function };

struct object {
    kind k = kind::symbol;
    std::string text;  // symbol name, or string bytes (UTF-8 or unibyte)
    bool unibyte = false;
    intmax_t i = 0;
    double f = 0;
    object *car = nullptr;
    object *cdr = nullptr;
    void *ptr = nullptr;
    void (*fin)(void *) noexcept = nullptr;
    emacs_value (*fn)(emacs_env *, ptrdiff_t, emacs_value *, void *) noexcept = nullptr;
    ptrdiff_t min_arity = 0, max_arity = 0;
    void *data = nullptr;
    bool bignum = false;  // an integer too large for intmax_t
};

class host {
public:
    host();
    ~host();  // runs the finalizers of user pointers not yet collected
    host(const host &) = delete;
    host &operator=(const host &) = delete;

    emacs_runtime *runtime() { return &runtime_; }
    emacs_env *env() { return &env_; }

    // Values.
    emacs_value sym(const std::string &name);
    emacs_value nil() { return sym("nil"); }
    emacs_value t() { return sym("t"); }
    emacs_value integer(intmax_t n);
    emacs_value bignum();  // an integer that does not fit in 64 bits
    emacs_value flt(double d);
    emacs_value str(const std::string &s);
    emacs_value cons(emacs_value a, emacs_value b);
    emacs_value list(std::initializer_list<emacs_value> items);
    emacs_value list(const std::vector<emacs_value> &items);
    emacs_value user_ptr(void *p, void (*fin)(void *) noexcept);  // "another module's" pointer

    // Calls a function bound with defalias, with the host's arity check.
    emacs_value call(const std::string &name, std::vector<emacs_value> args);
    bool defined(const std::string &name) const { return functions_.count(name) != 0; }
    std::pair<ptrdiff_t, ptrdiff_t> arity(const std::string &name) const;

    // The pending non-local exit: "" when none, else the error symbol.
    std::string pending() const;
    void clear_pending();

    // Runs a user pointer's finalizer as the garbage collector would.
    void collect(emacs_value user_ptr);

    // Makes the next `count` calls of host operation `op` (for example
    // "make_user_ptr" or "copy_string_contents") fail: they signal
    // `memory-full`... as Emacs does when memory runs out.
    void fail(const std::string &op, int count = 1) { failures_[op] = count; }

    // Reading values back.
    static object *obj(emacs_value v) { return reinterpret_cast<object *>(v); }
    static emacs_value val(object *o) { return reinterpret_cast<emacs_value>(o); }
    bool is_nil(emacs_value v) const;
    std::string print(emacs_value v) const;  // a Lisp-like printed form
    std::vector<emacs_value> items(emacs_value list) const;

    // How many times each host operation was called (for "no call made" tests).
    std::map<std::string, int> calls;

    // internal, used by the env trampolines
    static host *of(emacs_env *env);
    bool begin(const char *op);  // false when an exit is pending or op fails now
    void signal(const std::string &symbol, emacs_value data);
    object *make(kind k);
    emacs_value funcall_value(emacs_value fn, ptrdiff_t nargs, emacs_value *args);

    enum emacs_funcall_exit exit_ = emacs_funcall_exit_return;
    emacs_value exit_symbol_ = nullptr;
    emacs_value exit_data_ = nullptr;
    std::map<std::string, object *> symbols_;
    std::map<std::string, object *> functions_;
    std::vector<std::string> defalias_order;  // names in the order they were bound
    // What open_channel answers: a duplicate of this descriptor, or -1 while
    // it is -1 (the test keeps and closes the original).
    int channel_fd = -1;

private:
    emacs_runtime runtime_{};
    emacs_env env_{};
    std::deque<object> arena_;
    std::map<std::string, int> failures_;
};

}  // namespace brix_host
