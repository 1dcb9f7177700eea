// The runner shared by the Windows test programs, and their file helpers.
#include "wintest.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>

namespace {

// The registered cases form a singly linked list in registration order.
wintest_case *g_first = nullptr;
// Points at the `next` field that the next case fills (at first, at g_first itself), so each new
// case is appended in constant time without walking the list.
wintest_case **g_tail = &g_first;
// These flags hold for the current case only: main clears them before each case, and wintest_fail
// and wintest_skip set them.
bool g_failed = false;
bool g_skipped = false;

// With no arguments, every case runs. Otherwise a case runs only if its name exactly equals one of
// the arguments.
bool selected(const char *name, int argc, char **argv) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

// Deletes files and subdirectories depth first, then the directory itself. Every failure is
// ignored, so a missing directory is not an error.
void remove_tree(const std::wstring &dir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = fd.cFileName;
            if (n == L"." || n == L"..") continue;
            std::wstring p = dir + L"\\" + n;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(p);
            else
                DeleteFileW(p.c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}

// Creates every missing directory along `dir`.
bool make_dirs(const std::wstring &dir) {
    // Starting at 3 steps past a drive prefix such as "Z:\". Each prefix that ends before a
    // backslash is created, and then the whole path: "Z:\t\a" creates "Z:\t" and then "Z:\t\a".
    for (std::size_t i = 3; i <= dir.size(); i++) {
        if (i == dir.size() || dir[i] == L'\\') {
            std::wstring part = dir.substr(0, i);
            // An existing directory counts as success, so reusing a directory is fine.
            if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                return false;
        }
    }
    return true;
}

}  // namespace

// Each registrar appends its case at the tail, and main runs the cases in the order the registrars
// ran.
wintest_registrar::wintest_registrar(wintest_case *c) {
    *g_tail = c;
    g_tail = &c->next;
}

void wintest_fail(const char *file, int line, const std::string &what) {
    // Only the part after the last '/' is printed; a path with only backslashes is printed whole.
    const char *base = std::strrchr(file, '/');
    std::printf("  %s:%d: %s\n", base ? base + 1 : file, line, what.c_str());
    g_failed = true;
}

void wintest_skip(const std::string &why) {
    std::printf("  skipped: %s\n", why.c_str());
    g_skipped = true;
}

bool wintest_case_failed() { return g_failed; }

std::wstring wintest_widen(const std::string &utf8) {
    // A length of -1 makes the count include the terminating null. The second call fills it, and
    // the resize drops it, so "" gives n = 1 and an empty result.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
    w.resize(static_cast<std::size_t>(n - 1));
    return w;
}

std::string wintest_narrow(const std::wstring &wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<std::size_t>(n - 1));
    return s;
}

std::wstring wintest_env_path(const char *var) {
    wchar_t buf[4096];
    std::wstring wvar = wintest_widen(var);
    DWORD n = GetEnvironmentVariableW(wvar.c_str(), buf, 4096);
    // A result of 0 means the variable is unset or empty. A result of 4096 or more means the
    // buffer was too small.
    if (n == 0 || n >= 4096) {
        wintest_fail(__FILE__, __LINE__, std::string("environment variable ") + var + " is not set");
        return {};
    }
    std::wstring p(buf, n);
    for (wchar_t &c : p)
        if (c == L'/') c = L'\\';
    // A path rooted at a slash gets drive Z:, so "/tmp/x" becomes "Z:\tmp\x".
    if (!p.empty() && p[0] == L'\\') p = L"Z:" + p;
    return p;
}

std::wstring wintest_fresh_dir(const std::wstring &name) {
    std::wstring root = wintest_env_path("BRIX_WINTEST_TMP");
    // wintest_env_path has already recorded the failure.
    if (root.empty()) return {};
    std::wstring dir = root + L"\\" + name;
    // Clearing the directory first means every call starts from an empty directory.
    remove_tree(dir);
    if (!make_dirs(dir)) {
        wintest_fail(__FILE__, __LINE__, "cannot create " + wintest_narrow(dir));
        return {};
    }
    return dir;
}

bool wintest_copy(const std::wstring &from, const std::wstring &to) {
    return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

bool wintest_write_text(const std::wstring &path, const std::string &text) {
    // CREATE_ALWAYS truncates an existing file. Share mode 0 keeps other opens out while it is
    // written.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
    // A short write counts as a failure.
    return ok && written == text.size();
}

int main(int argc, char **argv) {
    // Plain "\n" line ends, so the summary line reads the same as on Linux.
    _setmode(_fileno(stdout), _O_BINARY);
    // Unbuffered output shows each line at once, even if a case ends the process.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    int passed = 0, failed = 0, skipped = 0;
    for (wintest_case *c = g_first; c; c = c->next) {
        if (!selected(c->name, argc, argv)) continue;
        g_failed = false;
        g_skipped = false;
        std::printf("[ RUN  ] %s\n", c->name);
        // The case reports only through wintest_fail and wintest_skip; the flags are read
        // afterwards.
        c->fn();
        if (g_failed) {
            failed++;
            std::printf("[ FAIL ] %s\n", c->name);
        } else if (g_skipped) {
            skipped++;
            std::printf("[ SKIP ] %s\n", c->name);
        } else {
            passed++;
            std::printf("[   OK ] %s\n", c->name);
        }
    }
    if (skipped)
        std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    else
        std::printf("%d passed, %d failed\n", passed, failed);
    // The run fails on any failure, and also when nothing ran, for example when a name argument
    // matches no case.
    return failed ? 1 : (passed + skipped == 0 ? 1 : 0);
}
