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

bool brix_utf8_valid(const char *s, std::size_t n) {
    const auto *b = reinterpret_cast<const unsigned char *>(s);
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = b[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        // The allowed range of the second byte depends on the first: this
        // rules out overlong forms (C0, C1, E0 80..9F, F0 80..8F), the
        // surrogates (ED A0..BF) and code points above U+10FFFF (F4 90..,
        // F5..).
        std::size_t len;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < len) return false;
        if (b[i + 1] < lo || b[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; k++)
            if (b[i + k] < 0x80 || b[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

emacs_value brix_make_str(emacs_env *env, const char *s) {
    if (!s) return env->intern(env, "nil");
    const std::size_t n = std::strlen(s);
    if (brix_utf8_valid(s, n)) return env->make_string(env, s, static_cast<ptrdiff_t>(n));
    // Not UTF-8: the host's make_string would refuse it (or, for some
    // overlong forms, change the bytes).  utf-8-unix, not utf-8, so that
    // CR LF stays two characters.
    emacs_value args[] = {env->make_unibyte_string(env, s, static_cast<ptrdiff_t>(n)),
                          env->intern(env, "utf-8-unix")};
    return env->funcall(env, env->intern(env, "decode-coding-string"), 2, args);
}
