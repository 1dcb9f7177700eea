#include "test_host.h"

#include <cstdio>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif
#include <cstring>
#include <utility>

namespace brix_host {

namespace {

struct env_private {
    host *h;
};

host *H(emacs_env *env) { return host::of(env); }
emacs_value V(object *o) { return host::val(o); }
object *O(emacs_value v) { return host::obj(v); }

// Signals wrong-type-argument with data (PREDICATE VALUE) and yields null, so entries returning
// emacs_value can return it directly; the others use the comma operator to return their own zero
// value.
emacs_value wrong_type(host *h, const char *predicate, emacs_value v) {
    h->signal("wrong-type-argument", h->list({h->sym(predicate), v}));
    return nullptr;
}

// ---- the environment's entries --------------------------------------------

emacs_value e_make_global_ref(emacs_env *env, emacs_value v) { return H(env)->begin("make_global_ref") ? v : nullptr; }
// Global references are the values themselves (make_global_ref hands back its argument), so
// freeing one only counts the call.
void e_free_global_ref(emacs_env *env, emacs_value) { H(env)->begin("free_global_ref"); }

// These exit entries read exit_ directly, without begin, so they still work while an exit is
// pending, which is when callers need them.
enum emacs_funcall_exit e_non_local_exit_check(emacs_env *env) { return H(env)->exit_; }
void e_non_local_exit_clear(emacs_env *env) { H(env)->clear_pending(); }
// SYMBOL and DATA are written only when an exit is pending; after a normal return the caller's
// variables stay as they were.
enum emacs_funcall_exit e_non_local_exit_get(emacs_env *env, emacs_value *symbol, emacs_value *data) {
    host *h = H(env);
    if (h->exit_ != emacs_funcall_exit_return) {
        *symbol = h->exit_symbol_;
        *data = h->exit_data_;
    }
    return h->exit_;
}
// The first signal or throw wins: while one is pending a later one is dropped, as in host::signal,
// so a test sees the first failure.
void e_non_local_exit_signal(emacs_env *env, emacs_value symbol, emacs_value data) {
    host *h = H(env);
    if (h->exit_ != emacs_funcall_exit_return) return;
    h->exit_ = emacs_funcall_exit_signal;
    h->exit_symbol_ = symbol;
    h->exit_data_ = data;
}
void e_non_local_exit_throw(emacs_env *env, emacs_value tag, emacs_value value) {
    host *h = H(env);
    if (h->exit_ != emacs_funcall_exit_return) return;
    h->exit_ = emacs_funcall_exit_throw;
    h->exit_symbol_ = tag;
    h->exit_data_ = value;
}

// The function object only holds the callback, its arity bounds and DATA; it is reachable by name
// only after a defalias binds it.
emacs_value e_make_function(emacs_env *env, ptrdiff_t min, ptrdiff_t max,
                            emacs_value (*fn)(emacs_env *, ptrdiff_t, emacs_value *, void *) noexcept,
                            const char *, void *data) {
    host *h = H(env);
    if (!h->begin("make_function")) return nullptr;
    object *o = h->make(kind::function);
    o->fn = fn;
    o->min_arity = min;
    o->max_arity = max;
    o->data = data;
    return V(o);
}

emacs_value e_funcall(emacs_env *env, emacs_value fn, ptrdiff_t nargs, emacs_value *args) {
    host *h = H(env);
    if (!h->begin("funcall")) return nullptr;
    return h->funcall_value(fn, nargs, args);
}

emacs_value e_intern(emacs_env *env, const char *name) {
    host *h = H(env);
    if (!h->begin("intern")) return nullptr;
    return h->sym(name);
}

// Maps each object kind to its Lisp type symbol; the trailing null covers a kind value outside the
// switch.
emacs_value e_type_of(emacs_env *env, emacs_value v) {
    host *h = H(env);
    if (!h->begin("type_of")) return nullptr;
    switch (O(v)->k) {
    case kind::symbol: return h->sym("symbol");
    case kind::integer: return h->sym("integer");
    case kind::floating: return h->sym("float");
    case kind::string: return h->sym("string");
    case kind::cons: return h->sym("cons");
    case kind::user_ptr: return h->sym("user-ptr");
    case kind::function: return h->sym("module-function");
    }
    return nullptr;
}

// Nil is the interned symbol named "nil" (is_nil), so any value that is that symbol counts as nil.
bool e_is_not_nil(emacs_env *env, emacs_value v) {
    host *h = H(env);
    if (!h->begin("is_not_nil")) return false;
    return !h->is_nil(v);
}

// Each make_integer creates a separate object, so identity alone would make equal fixnums differ;
// for example two make_integer(5) results are eq here, while two bignums never are.
bool e_eq(emacs_env *env, emacs_value a, emacs_value b) {
    host *h = H(env);
    if (!h->begin("eq")) return false;
    if (a == b) return true;
    // Fixnums are eq when their values are.
    return O(a)->k == kind::integer && O(b)->k == kind::integer && !O(a)->bignum && !O(b)->bignum &&
           O(a)->i == O(b)->i;
}

// A bignum object carries no value, so extracting it signals overflow-error and yields 0.
intmax_t e_extract_integer(emacs_env *env, emacs_value v) {
    host *h = H(env);
    if (!h->begin("extract_integer")) return 0;
    if (O(v)->k != kind::integer) return (wrong_type(h, "integerp", v), 0);
    if (O(v)->bignum) return (h->signal("overflow-error", h->list({v})), 0);
    return O(v)->i;
}

emacs_value e_make_integer(emacs_env *env, intmax_t n) {
    host *h = H(env);
    if (!h->begin("make_integer")) return nullptr;
    return h->integer(n);
}

double e_extract_float(emacs_env *env, emacs_value v) {
    host *h = H(env);
    if (!h->begin("extract_float")) return 0;
    if (O(v)->k != kind::floating) return (wrong_type(h, "floatp", v), 0.0);
    return O(v)->f;
}

emacs_value e_make_float(emacs_env *env, double d) {
    host *h = H(env);
    if (!h->begin("make_float")) return nullptr;
    return h->flt(d);
}

// With a null BUF only the needed size is reported. A short buffer gets the needed size and
// args-out-of-range: "abc" needs 4, so a LEN of 3 becomes 4 and the call returns false.
bool e_copy_string_contents(emacs_env *env, emacs_value v, char *buf, ptrdiff_t *len) {
    host *h = H(env);
    if (!h->begin("copy_string_contents")) return false;
    if (O(v)->k != kind::string) return (wrong_type(h, "stringp", v), false);
    auto need = static_cast<ptrdiff_t>(O(v)->text.size() + 1);
    if (!buf) {
        *len = need;
        return true;
    }
    if (*len < need) {
        *len = need;
        h->signal("args-out-of-range", h->list({v}));
        return false;
    }
    std::memcpy(buf, O(v)->text.data(), O(v)->text.size());
    // The text is copied without its terminator, so the NUL is written into the last needed byte.
    buf[need - 1] = '\0';
    *len = need;
    return true;
}

emacs_value e_make_string(emacs_env *env, const char *s, ptrdiff_t len) {
    host *h = H(env);
    if (!h->begin("make_string")) return nullptr;
    return h->str(std::string(s, static_cast<size_t>(len)));
}

// The unibyte flag lets tests tell these strings from make_string's; print ignores it.
emacs_value e_make_unibyte_string(emacs_env *env, const char *s, ptrdiff_t len) {
    host *h = H(env);
    if (!h->begin("make_unibyte_string")) return nullptr;
    emacs_value v = h->str(std::string(s, static_cast<size_t>(len)));
    O(v)->unibyte = true;
    return v;
}

// The pointer and finalizer are stored on the object; the finalizer later runs through collect or
// the destructor.
emacs_value e_make_user_ptr(emacs_env *env, void (*fin)(void *) noexcept, void *ptr) {
    host *h = H(env);
    if (!h->begin("make_user_ptr")) return nullptr;
    return h->user_ptr(ptr, fin);
}

void *e_get_user_ptr(emacs_env *env, emacs_value v) {
    host *h = H(env);
    if (!h->begin("get_user_ptr")) return nullptr;
    if (O(v)->k != kind::user_ptr) return (wrong_type(h, "user-ptrp", v), nullptr);
    return O(v)->ptr;
}

void e_set_user_ptr(emacs_env *env, emacs_value v, void *p) {
    host *h = H(env);
    if (!h->begin("set_user_ptr")) return;
    if (O(v)->k != kind::user_ptr) return (void)wrong_type(h, "user-ptrp", v);
    O(v)->ptr = p;
}

void (*e_get_user_finalizer(emacs_env *env, emacs_value v))(void *) noexcept {
    host *h = H(env);
    if (!h->begin("get_user_finalizer")) return nullptr;
    if (O(v)->k != kind::user_ptr) return (wrong_type(h, "user-ptrp", v), nullptr);
    return O(v)->fin;
}

void e_set_user_finalizer(emacs_env *env, emacs_value v, void (*fin)(void *) noexcept) {
    host *h = H(env);
    if (!h->begin("set_user_finalizer")) return;
    if (O(v)->k != kind::user_ptr) return (void)wrong_type(h, "user-ptrp", v);
    O(v)->fin = fin;
}

// Vectors are not modelled: each vec entry signals wrong-type-argument with vectorp when begin
// allows it and returns a zero value.
emacs_value e_vec_get(emacs_env *env, emacs_value v, ptrdiff_t) {
    host *h = H(env);
    if (h->begin("vec_get")) wrong_type(h, "vectorp", v);
    return nullptr;
}
void e_vec_set(emacs_env *env, emacs_value v, ptrdiff_t, emacs_value) {
    host *h = H(env);
    if (h->begin("vec_set")) wrong_type(h, "vectorp", v);
}
ptrdiff_t e_vec_size(emacs_env *env, emacs_value v) {
    host *h = H(env);
    if (h->begin("vec_size")) wrong_type(h, "vectorp", v);
    return 0;
}
// Never asks the module to quit, and process_input always says to continue.
bool e_should_quit(emacs_env *) { return false; }
enum emacs_process_input_result e_process_input(emacs_env *) { return emacs_process_input_continue; }
// Time and big-integer conversions are not supported: they signal a plain error once begin allows
// it.
struct timespec e_extract_time(emacs_env *env, emacs_value v) {
    host *h = H(env);
    if (h->begin("extract_time")) h->signal("error", h->list({v}));
    return {};
}
emacs_value e_make_time(emacs_env *env, struct timespec) {
    host *h = H(env);
    if (h->begin("make_time")) h->signal("error", h->nil());
    return nullptr;
}
bool e_extract_big_integer(emacs_env *env, emacs_value v, int *, ptrdiff_t *, emacs_limb_t *) {
    host *h = H(env);
    if (h->begin("extract_big_integer")) h->signal("error", h->list({v}));
    return false;
}
emacs_value e_make_big_integer(emacs_env *env, int, ptrdiff_t, const emacs_limb_t *) {
    host *h = H(env);
    if (h->begin("make_big_integer")) h->signal("error", h->nil());
    return nullptr;
}
// Function finalizers are not kept: the getter always yields null and the setter does nothing.
void (*e_get_function_finalizer(emacs_env *, emacs_value))(void *) noexcept { return nullptr; }
void e_set_function_finalizer(emacs_env *, emacs_value, void (*)(void *) noexcept) {}
// Fails with an error unless the test set channel_fd to a descriptor. Otherwise it returns a
// duplicate that the caller owns and may close while channel_fd stays open; a failed dup also
// yields -1.
int e_open_channel(emacs_env *env, emacs_value v) {
    host *h = H(env);
    if (!h->begin("open_channel")) return -1;
    if (h->channel_fd < 0) {
        h->signal("error", h->list({v}));
        return -1;
    }
#if defined(_WIN32)
    return _dup(h->channel_fd);
#else
    return dup(h->channel_fd);
#endif
}
void e_make_interactive(emacs_env *, emacs_value, emacs_value) {}

// The runtime's private_members point at the host as the env's do, so both lead to the same env_.
emacs_env *r_get_environment(emacs_runtime *rt) {
    return reinterpret_cast<host *>(rt->private_members)->env();
}

}  // namespace

// Valid only for the env_ of a host, whose private_members the constructor sets to that host.
host *host::of(emacs_env *env) { return reinterpret_cast<host *>(env->private_members); }

// The size fields are set to the full structure sizes, so a module testing them sees every entry
// below as present.
host::host() {
    runtime_.size = sizeof runtime_;
    runtime_.private_members = reinterpret_cast<emacs_runtime_private *>(this);
    runtime_.get_environment = r_get_environment;

    env_.size = sizeof env_;
    env_.private_members = reinterpret_cast<emacs_env_private *>(this);
    env_.make_global_ref = e_make_global_ref;
    env_.free_global_ref = e_free_global_ref;
    env_.non_local_exit_check = e_non_local_exit_check;
    env_.non_local_exit_clear = e_non_local_exit_clear;
    env_.non_local_exit_get = e_non_local_exit_get;
    env_.non_local_exit_signal = e_non_local_exit_signal;
    env_.non_local_exit_throw = e_non_local_exit_throw;
    env_.make_function = e_make_function;
    env_.funcall = e_funcall;
    env_.intern = e_intern;
    env_.type_of = e_type_of;
    env_.is_not_nil = e_is_not_nil;
    env_.eq = e_eq;
    env_.extract_integer = e_extract_integer;
    env_.make_integer = e_make_integer;
    env_.extract_float = e_extract_float;
    env_.make_float = e_make_float;
    env_.copy_string_contents = e_copy_string_contents;
    env_.make_string = e_make_string;
    env_.make_user_ptr = e_make_user_ptr;
    env_.get_user_ptr = e_get_user_ptr;
    env_.set_user_ptr = e_set_user_ptr;
    env_.get_user_finalizer = e_get_user_finalizer;
    env_.set_user_finalizer = e_set_user_finalizer;
    env_.vec_get = e_vec_get;
    env_.vec_set = e_vec_set;
    env_.vec_size = e_vec_size;
    env_.should_quit = e_should_quit;
    env_.process_input = e_process_input;
    env_.extract_time = e_extract_time;
    env_.make_time = e_make_time;
    env_.extract_big_integer = e_extract_big_integer;
    env_.make_big_integer = e_make_big_integer;
    env_.get_function_finalizer = e_get_function_finalizer;
    env_.set_function_finalizer = e_set_function_finalizer;
    env_.open_channel = e_open_channel;
    env_.make_interactive = e_make_interactive;
    env_.make_unibyte_string = e_make_unibyte_string;
}

// Runs every finalizer still pending. fin is cleared before each call, so one already run by
// collect is skipped and none runs twice.
host::~host() {
    for (object &o : arena_)
        if (o.k == kind::user_ptr && o.fin) {
            auto fin = o.fin;
            o.fin = nullptr;
            fin(o.ptr);
        }
}

object *host::make(kind k) {
    arena_.emplace_back();
    arena_.back().k = k;
    return &arena_.back();
}

// Called first by the env entries. The call is counted even when refused, so tests can check that
// it was attempted. While an exit is pending it refuses, as the real API does. A positive
// failures_ count is used up one per call: a count of 2 for make_string makes the next two calls
// signal memory-full and the third succeed.
bool host::begin(const char *op) {
    calls[op]++;
    if (exit_ != emacs_funcall_exit_return) return false;
    auto it = failures_.find(op);
    if (it != failures_.end() && it->second > 0) {
        it->second--;
        signal("memory-full", nil());
        return false;
    }
    return true;
}

// Keeps the first pending exit; the symbol is interned from its name.
void host::signal(const std::string &symbol, emacs_value data) {
    if (exit_ != emacs_funcall_exit_return) return;
    exit_ = emacs_funcall_exit_signal;
    exit_symbol_ = sym(symbol);
    exit_data_ = data;
}

// The name of the pending exit's symbol, or the tag for a throw; empty when nothing is pending.
std::string host::pending() const {
    if (exit_ == emacs_funcall_exit_return) return "";
    return O(exit_symbol_)->text;
}

void host::clear_pending() {
    exit_ = emacs_funcall_exit_return;
    exit_symbol_ = exit_data_ = nullptr;
}

// Symbols are interned, so the same name always gives the same object and eq works by pointer.
emacs_value host::sym(const std::string &name) {
    auto it = symbols_.find(name);
    if (it != symbols_.end()) return V(it->second);
    object *o = make(kind::symbol);
    o->text = name;
    symbols_[name] = o;
    return V(o);
}

emacs_value host::integer(intmax_t n) {
    object *o = make(kind::integer);
    o->i = n;
    return V(o);
}

// An integer flagged as a bignum with no value: extract_integer signals overflow-error on it and
// print shows #<bignum>.
emacs_value host::bignum() {
    object *o = make(kind::integer);
    o->bignum = true;
    return V(o);
}

emacs_value host::flt(double d) {
    object *o = make(kind::floating);
    o->f = d;
    return V(o);
}

emacs_value host::str(const std::string &s) {
    object *o = make(kind::string);
    o->text = s;
    return V(o);
}

emacs_value host::cons(emacs_value a, emacs_value b) {
    object *o = make(kind::cons);
    o->car = O(a);
    o->cdr = O(b);
    return V(o);
}

emacs_value host::list(std::initializer_list<emacs_value> items) {
    return list(std::vector<emacs_value>(items));
}

// Conses from the last item back onto nil: for {a, b}, first cons(b, nil), then cons(a, (b)).
emacs_value host::list(const std::vector<emacs_value> &items) {
    emacs_value l = nil();
    for (auto it = items.rbegin(); it != items.rend(); ++it) l = cons(*it, l);
    return l;
}

emacs_value host::user_ptr(void *p, void (*fin)(void *) noexcept) {
    object *o = make(kind::user_ptr);
    o->ptr = p;
    o->fin = fin;
    return V(o);
}

bool host::is_nil(emacs_value v) const { return O(v)->k == kind::symbol && O(v)->text == "nil"; }

// Stops at the first tail that is not a cons and after 1000000 items, so a dotted list drops its
// tail and a circular one gives a bounded vector.
std::vector<emacs_value> host::items(emacs_value l) const {
    std::vector<emacs_value> out;
    for (object *o = O(l); o && o->k == kind::cons && out.size() < 1000000; o = o->cdr) out.push_back(V(o->car));
    return out;
}

// Stands for the collection of one value: its finalizer runs now, and later collects and the
// destructor skip it.
void host::collect(emacs_value v) {
    object *o = O(v);
    if (o->k != kind::user_ptr || !o->fin) return;
    auto fin = o->fin;
    o->fin = nullptr;
    fin(o->ptr);
}

// {-1, -1} for a name never bound by defalias to a module function.
std::pair<ptrdiff_t, ptrdiff_t> host::arity(const std::string &name) const {
    auto it = functions_.find(name);
    if (it == functions_.end()) return {-1, -1};
    return {it->second->min_arity, it->second->max_arity};
}

// ARGS is taken by value so its data can be handed over as the mutable argument array.
emacs_value host::call(const std::string &name, std::vector<emacs_value> args) {
    auto it = functions_.find(name);
    if (it == functions_.end()) {
        signal("void-function", sym(name));
        return nullptr;
    }
    return funcall_value(V(it->second), static_cast<ptrdiff_t>(args.size()), args.data());
}

// A symbol head is first tried as one of the built-ins below, then looked up among the defaliased
// functions. A function object is then checked against its arity, where a negative maximum means
// no upper bound.
emacs_value host::funcall_value(emacs_value fnv, ptrdiff_t nargs, emacs_value *args) {
    object *fn = O(fnv);
    if (fn->k == kind::symbol) {
        const std::string &name = fn->text;
        auto need = [&](ptrdiff_t n) {
            if (nargs == n) return true;
            signal("wrong-number-of-arguments", list({fnv, integer(nargs)}));
            return false;
        };
        auto is_list = [&](emacs_value v) { return is_nil(v) || O(v)->k == kind::cons; };
        // Every name is recorded in defalias_order, but only a module-function definition is
        // bound.
        if (name == "defalias") {
            if (!need(2)) return nullptr;
            if (O(args[1])->k == kind::function) functions_[O(args[0])->text] = O(args[1]);
            defalias_order.push_back(O(args[0])->text);
            return args[0];
        }
        if (name == "consp") return need(1) ? (O(args[0])->k == kind::cons ? t() : nil()) : nullptr;
        if (name == "car" || name == "cdr") {
            if (!need(1)) return nullptr;
            if (!is_list(args[0])) return wrong_type(this, "listp", args[0]);
            if (is_nil(args[0])) return nil();
            return V(name == "car" ? O(args[0])->car : O(args[0])->cdr);
        }
        if (name == "cons") return need(2) ? cons(args[0], args[1]) : nullptr;
        if (name == "list") return list(std::vector<emacs_value>(args, args + nargs));
        // Strings count bytes. Lists count conses, with circular-list after 10000000. A non-nil
        // tail signals wrong-type: (1 2 . 3) counts 2 and then fails on 3.
        if (name == "length") {
            if (!need(1)) return nullptr;
            if (O(args[0])->k == kind::string) return integer(static_cast<intmax_t>(O(args[0])->text.size()));
            intmax_t n = 0;
            emacs_value l = args[0];
            for (; O(l)->k == kind::cons; l = V(O(l)->cdr))
                if (++n > 10000000) {
                    signal("circular-list", list({args[0]}));
                    return nullptr;
                }
            if (!is_nil(l)) return wrong_type(this, "listp", args[0]);
            return integer(n);
        }
        // Builds a new reversed list instead of relinking the cells, so the argument is left
        // unchanged.
        if (name == "nreverse") {
            if (!need(1)) return nullptr;
            if (!is_list(args[0])) return wrong_type(this, "listp", args[0]);
            return list([&] {
                auto v = items(args[0]);
                return std::vector<emacs_value>(v.rbegin(), v.rend());
            }());
        }
        auto bound = functions_.find(name);
        if (bound == functions_.end()) {
            signal("void-function", fnv);
            return nullptr;
        }
        fn = bound->second;
    }
    if (fn->k != kind::function) {
        signal("invalid-function", fnv);
        return nullptr;
    }
    // For example, min 2 and max -1 accept any count from 2 upwards, while 1 argument signals
    // wrong-number-of-arguments.
    if (nargs < fn->min_arity || (fn->max_arity >= 0 && nargs > fn->max_arity)) {
        signal("wrong-number-of-arguments", list({V(fn), integer(nargs)}));
        return nullptr;
    }
    emacs_value r = fn->fn(&env_, nargs, args, fn->data);
    // A function that signalled or threw yields null whatever it returned.
    if (exit_ != emacs_funcall_exit_return) return nullptr;
    return r;
}

std::string host::print(emacs_value v) const {
    if (!v) return "#<none>";
    object *o = O(v);
    switch (o->k) {
    case kind::symbol: return o->text;
    case kind::integer: return o->bignum ? "#<bignum>" : std::to_string(o->i);
    case kind::floating: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", o->f);
        return buf;
    }
    case kind::string: {
        std::string s = "\"";
        for (char c : o->text) {
            if (c == '"' || c == '\\') s += '\\';
            s += c;
        }
        return s + "\"";
    }
    case kind::cons: {
        std::string s = "(";
        object *c = o;
        // At most 100000 elements are printed, so a circular list ends. A non-nil tail is printed
        // after a dot, as in (1 . 2).
        for (int n = 0; c->k == kind::cons && n < 100000; c = c->cdr, n++) {
            if (n) s += " ";
            s += print(V(c->car));
        }
        if (!(c->k == kind::symbol && c->text == "nil")) s += " . " + print(V(c));
        return s + ")";
    }
    case kind::user_ptr: return "#<user-ptr>";
    case kind::function: return "#<module-function>";
    }
    return "?";
}

}  // namespace brix_host
