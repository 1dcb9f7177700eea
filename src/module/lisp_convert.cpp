#include "module/lisp_convert.h"

#include <cstdlib>
#include <cstring>

double brix_extract_num(emacs_env *env, emacs_value v) {
    emacs_value type = env->type_of(env, v);
    if (env->eq(env, type, env->intern(env, "float"))) return env->extract_float(env, v);
    if (env->eq(env, type, env->intern(env, "integer")))
        return static_cast<double>(env->extract_integer(env, v));
    return 0.0;
}

namespace {

// The copy, with the byte count copy_string_contents reported (NUL included).
char *copy_sized(emacs_env *env, emacs_value v, ptrdiff_t *len) {
    *len = 0;
    if (!env->copy_string_contents(env, v, nullptr, len)) return nullptr;
    if (*len <= 0) return nullptr;
    auto *buf = static_cast<char *>(std::malloc(static_cast<size_t>(*len)));
    if (!buf) return nullptr;
    if (!env->copy_string_contents(env, v, buf, len)) {
        std::free(buf);
        return nullptr;
    }
    return buf;
}

}  // namespace

char *brix_copy_lisp_string(emacs_env *env, emacs_value v) {
    ptrdiff_t len;
    return copy_sized(env, v, &len);
}

char *brix_copy_lisp_path(emacs_env *env, emacs_value v) {
    ptrdiff_t len;
    char *buf = copy_sized(env, v, &len);
    if (buf && std::strlen(buf) + 1 != static_cast<size_t>(len)) {
        std::free(buf);
        return nullptr;
    }
    return buf;
}

emacs_value brix_make_str(emacs_env *env, const char *s) {
    if (!s) return env->intern(env, "nil");
    return env->make_string(env, s, static_cast<ptrdiff_t>(std::strlen(s)));
}
