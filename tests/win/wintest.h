// A small check framework for the test programs of the Windows build, which
// run under wine.  Each *_wintest.cpp file is one program: it defines cases
// with WINTEST(name) { ... }, and the shared main (wintest_main.cpp) runs them
// in file order, or only those whose names are given on the command line,
// and ends with the line "N passed, M failed" (", K skipped" when some were).
//
// CHECK records a failure and goes on; REQUIRE records it and leaves the
// case (a case whose later steps make no sense without the condition).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

struct wintest_case {
    const char *name;
    void (*fn)();
    wintest_case *next;
};

struct wintest_registrar {
    wintest_registrar(wintest_case *c);
};

// Failure and skip reports of the running case.
void wintest_fail(const char *file, int line, const std::string &what);
void wintest_skip(const std::string &why);
bool wintest_case_failed();

template <typename T>
std::string wintest_show(const T &v) {
    if constexpr (std::is_same_v<T, std::string>) {
        return "\"" + v + "\"";
    } else if constexpr (std::is_same_v<std::decay_t<T>, const char *> ||
                         std::is_same_v<std::decay_t<T>, char *>) {
        return v ? "\"" + std::string(v) + "\"" : std::string("(null)");
    } else if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        if constexpr (std::is_signed_v<T>)
            return std::to_string(static_cast<long long>(v));
        else
            return std::to_string(static_cast<unsigned long long>(v));
    } else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%p", reinterpret_cast<const void *>(v));
        return buf;
    } else if constexpr (std::is_same_v<T, std::wstring>) {
        std::string out;  // enough to read a path in a failure message
        for (wchar_t c : v) out += c < 128 ? static_cast<char>(c) : '?';
        return "L\"" + out + "\"";
    } else {
        return "(value)";
    }
}

#define WINTEST(name)                                                              \
    static void name();                                                            \
    static wintest_case name##_case{#name, name, nullptr};                         \
    static wintest_registrar name##_registrar{&name##_case};                       \
    static void name()

#define CHECK(cond)                                                                \
    do {                                                                           \
        if (!(cond)) wintest_fail(__FILE__, __LINE__, "CHECK(" #cond ")");          \
    } while (0)

#define REQUIRE(cond)                                                              \
    do {                                                                           \
        if (!(cond)) {                                                             \
            wintest_fail(__FILE__, __LINE__, "REQUIRE(" #cond ")");                \
            return;                                                                \
        }                                                                          \
    } while (0)

#define CHECK_EQ(a, b)                                                             \
    do {                                                                           \
        const auto &wintest_a_ = (a);                                              \
        const auto &wintest_b_ = (b);                                              \
        if (!(wintest_a_ == wintest_b_))                                           \
            wintest_fail(__FILE__, __LINE__,                                       \
                         "CHECK_EQ(" #a ", " #b "): " + wintest_show(wintest_a_) + \
                             " != " + wintest_show(wintest_b_));                   \
    } while (0)

// Leaves the case, counting it as skipped (unless it already failed).
#define WINTEST_SKIP(why)                                                          \
    do {                                                                           \
        wintest_skip(why);                                                         \
        return;                                                                    \
    } while (0)

// ---- Files and paths ----------------------------------------------------------
// Paths are UTF-16 Windows paths.  The build hands the tests Unix paths in
// environment variables; under wine the Unix root is drive Z:.

std::wstring wintest_widen(const std::string &utf8);
std::string wintest_narrow(const std::wstring &wide);

// The Windows path of the file named by a Unix path in environment variable
// `var`; the case fails (empty result) when the variable is unset.
std::wstring wintest_env_path(const char *var);

// A fresh, empty directory for one case: <scratch root>\<name>.  The scratch
// root is $BRIX_WINTEST_TMP (set by the build per test program).
std::wstring wintest_fresh_dir(const std::wstring &name);

bool wintest_copy(const std::wstring &from, const std::wstring &to);
bool wintest_write_text(const std::wstring &path, const std::string &text);
