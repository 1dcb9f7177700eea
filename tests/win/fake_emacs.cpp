/*
 * Implements the fake host: one fake_emacs object owns a runtime record and an environment whose
 * private_members both point back to it, so each callback recovers the fake from the env it is
 * given. Every value the module makes is a fake_value appended to the arena, and an emacs_value is
 * simply a pointer to one. Symbols go through a single map, so pointer comparison serves as both
 * eq and the nil test. funcall only records defalias calls into functions and order, and
 * fake_emacs_call later dispatches through those records.
 */
#include "fake_emacs.h"

#include <cstring>
#include <deque>
#include <map>

namespace {

enum class kind { symbol, integer, floating, string, function };

struct fake_value {
    kind k;
    std::string text;  // symbol name or string contents
    intmax_t i = 0;
    double d = 0.0;
    emacs_function fn = nullptr;
    ptrdiff_t min_arity = 0;
    ptrdiff_t max_arity = 0;
};

}  // namespace

struct fake_emacs {
    emacs_runtime runtime{};
    emacs_env env{};
    // The arena only grows, and push_back on a deque keeps existing elements in place, so every
    // emacs_value handed out stays valid until the fake is deleted.
    std::deque<fake_value> arena;  // deque: values never move
    std::map<std::string, fake_value *> symbols;
    std::map<std::string, fake_value *> functions;  // defalias'd
    // Holds each name once, at the position of its first binding; rebinding replaces the function
    // in functions but keeps its place here.
    std::vector<std::string> order;
};

namespace {

// Valid because fake_emacs_new stores the fake's own address in env.private_members.
fake_emacs *self(emacs_env *env) { return reinterpret_cast<fake_emacs *>(env->private_members); }
fake_value *val(emacs_value v) { return reinterpret_cast<fake_value *>(v); }
emacs_value ref(fake_value *v) { return reinterpret_cast<emacs_value>(v); }

fake_value *add(fake_emacs *fe, fake_value v) {
    fe->arena.push_back(std::move(v));
    return &fe->arena.back();
}

// Interning the same name twice returns the same pointer, which is what e_is_not_nil and
// fake_emacs_is_symbol rely on.
emacs_value intern_in(fake_emacs *fe, const char *name) {
    auto it = fe->symbols.find(name);
    if (it != fe->symbols.end()) return ref(it->second);
    fake_value *s = add(fe, fake_value{kind::symbol, name});
    fe->symbols.emplace(name, s);
    return ref(s);
}

emacs_env *get_environment(emacs_runtime *rt) {
    return &reinterpret_cast<fake_emacs *>(rt->private_members)->env;
}

emacs_value e_intern(emacs_env *env, const char *name) { return intern_in(self(env), name); }

emacs_value e_make_function(emacs_env *env, ptrdiff_t min_arity, ptrdiff_t max_arity,
                            emacs_value (*fn)(emacs_env *, ptrdiff_t, emacs_value *, void *) EMACS_NOEXCEPT,
                            const char *, void *) {
    fake_value f{kind::function};
    f.fn = fn;
    f.min_arity = min_arity;
    f.max_arity = max_arity;
    return ref(add(self(env), std::move(f)));
}

// Only a defalias call with exactly a symbol and a module function is honoured: it is recorded and
// the symbol is returned.
emacs_value e_funcall(emacs_env *env, emacs_value function, ptrdiff_t nargs, emacs_value *args) {
    fake_emacs *fe = self(env);
    fake_value *f = val(function);
    if (f->k == kind::symbol && f->text == "defalias" && nargs == 2 &&
        val(args[0])->k == kind::symbol && val(args[1])->k == kind::function) {
        const std::string &name = val(args[0])->text;
        if (!fe->functions.count(name)) fe->order.push_back(name);
        fe->functions[name] = val(args[1]);
        return args[0];
    }
    // Anything else the module asks the host to call is outside this fake.
    return intern_in(fe, "fake-emacs--unsupported-call");
}

emacs_value e_type_of(emacs_env *env, emacs_value v) {
    switch (val(v)->k) {
    case kind::symbol: return intern_in(self(env), "symbol");
    case kind::integer: return intern_in(self(env), "integer");
    case kind::floating: return intern_in(self(env), "float");
    case kind::string: return intern_in(self(env), "string");
    case kind::function: return intern_in(self(env), "module-function");
    }
    // Reached only if k holds a value outside the enumeration.
    return intern_in(self(env), "symbol");
}

// Any value other than the one interned nil counts as non-nil, including integer 0.
bool e_is_not_nil(emacs_env *env, emacs_value v) { return v != intern_in(self(env), "nil"); }
bool e_eq(emacs_env *, emacs_value a, emacs_value b) { return a == b; }

// A value that is not an integer reads as 0 instead of signalling an error.
intmax_t e_extract_integer(emacs_env *, emacs_value v) {
    return val(v)->k == kind::integer ? val(v)->i : 0;
}

emacs_value e_make_integer(emacs_env *env, intmax_t n) {
    fake_value v{kind::integer};
    v.i = n;
    return ref(add(self(env), std::move(v)));
}

double e_extract_float(emacs_env *, emacs_value v) {
    return val(v)->k == kind::floating ? val(v)->d : 0.0;
}

emacs_value e_make_float(emacs_env *env, double d) {
    fake_value v{kind::floating};
    v.d = d;
    return ref(add(self(env), std::move(v)));
}

// Lengths count the terminating NUL. For "abc": a null buf sets *len to 4 and returns true; *len
// of 3 sets it to 4 and returns false; *len of 4 or more copies 4 bytes.
bool e_copy_string_contents(emacs_env *, emacs_value v, char *buf, ptrdiff_t *len) {
    if (val(v)->k != kind::string) return false;
    const std::string &s = val(v)->text;
    ptrdiff_t need = static_cast<ptrdiff_t>(s.size()) + 1;
    if (!buf) {
        *len = need;
        return true;
    }
    if (*len < need) {
        *len = need;
        return false;
    }
    std::memcpy(buf, s.c_str(), static_cast<std::size_t>(need));
    *len = need;
    return true;
}

emacs_value e_make_string(emacs_env *env, const char *str, ptrdiff_t len) {
    // Copies exactly len bytes, so embedded NULs are kept; unibyte strings share this path.
    return ref(add(self(env), fake_value{kind::string, std::string(str, static_cast<std::size_t>(len))}));
}

emacs_funcall_exit e_non_local_exit_check(emacs_env *) { return emacs_funcall_exit_return; }

}  // namespace

fake_emacs *fake_emacs_new() {
    auto *fe = new fake_emacs;
    fe->runtime.size = sizeof(emacs_runtime);
    fe->runtime.private_members = reinterpret_cast<emacs_runtime_private *>(fe);
    fe->runtime.get_environment = get_environment;
    emacs_env &e = fe->env;
    e.size = sizeof(emacs_env);
    e.private_members = reinterpret_cast<emacs_env_private *>(fe);
    e.intern = e_intern;
    e.make_function = e_make_function;
    e.funcall = e_funcall;
    e.type_of = e_type_of;
    e.is_not_nil = e_is_not_nil;
    e.eq = e_eq;
    e.extract_integer = e_extract_integer;
    e.make_integer = e_make_integer;
    e.extract_float = e_extract_float;
    e.make_float = e_make_float;
    e.copy_string_contents = e_copy_string_contents;
    e.make_string = e_make_string;
    e.make_unibyte_string = e_make_string;
    e.non_local_exit_check = e_non_local_exit_check;
    return fe;
}

void fake_emacs_free(fake_emacs *fe) { delete fe; }

emacs_runtime *fake_emacs_runtime(fake_emacs *fe) { return &fe->runtime; }
emacs_env *fake_emacs_env(fake_emacs *fe) { return &fe->env; }

std::vector<fake_binding> fake_emacs_bindings(fake_emacs *fe) {
    std::vector<fake_binding> out;
    for (const std::string &name : fe->order) {
        // The entry always exists, since order only gains names that e_funcall also stored in
        // functions.
        fake_value *f = fe->functions[name];
        out.push_back({name, f->min_arity, f->max_arity});
    }
    return out;
}

emacs_value fake_emacs_call(fake_emacs *fe, const char *name, std::initializer_list<emacs_value> args,
                            bool *called) {
    *called = false;
    auto it = fe->functions.find(name);
    if (it == fe->functions.end()) return nullptr;
    fake_value *f = it->second;
    auto n = static_cast<ptrdiff_t>(args.size());
    // A negative max_arity means no upper bound. With min 1 and max -2, three arguments pass; with
    // min 2 and max 2, one argument is refused.
    if (n < f->min_arity || (f->max_arity >= 0 && n > f->max_arity)) return nullptr;
    // Copied because the function takes a non-const argument array.
    std::vector<emacs_value> argv(args);
    *called = true;
    // The data pointer is null because e_make_function discards the data it was given.
    return f->fn(&fe->env, n, argv.data(), nullptr);
}

emacs_value fake_emacs_string(fake_emacs *fe, const std::string &utf8) {
    return e_make_string(&fe->env, utf8.c_str(), static_cast<ptrdiff_t>(utf8.size()));
}

emacs_value fake_emacs_intern(fake_emacs *fe, const char *name) { return intern_in(fe, name); }

bool fake_emacs_is_symbol(fake_emacs *fe, emacs_value v, const char *name) {
    // A null v, such as a refused fake_emacs_call result, never matches.
    return v && v == intern_in(fe, name);
}

bool fake_emacs_integer(emacs_value v, intmax_t *out) {
    if (!v || val(v)->k != kind::integer) return false;
    *out = val(v)->i;
    return true;
}
