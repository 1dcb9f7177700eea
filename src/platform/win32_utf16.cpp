/*
 * Converts between UTF-8 and NUL-terminated UTF-16 through the Win32 conversion calls, counting
 * the terminator in each size.
 */
#include "platform/win32_utf16.h"

#include <cstdlib>

wchar_t *brix_utf8_to_wide(const char *utf8, bool strict) {
    if (!utf8) return nullptr;
    const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    // With a length of -1 the count includes the NUL, so the second call must write exactly n
    // units or the copy is dropped.
    int n = MultiByteToWideChar(CP_UTF8, flags, utf8, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    auto *w = static_cast<wchar_t *>(std::malloc(static_cast<std::size_t>(n) * sizeof(wchar_t)));
    if (!w) return nullptr;
    if (MultiByteToWideChar(CP_UTF8, flags, utf8, -1, w, n) != n) {
        std::free(w);
        return nullptr;
    }
    return w;
}

bool brix_wide_to_utf8(const wchar_t *wide, char *buf, std::size_t cap) {
    if (cap == 0) return false;
    buf[0] = '\0';
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, buf,
                                static_cast<int>(cap), nullptr, nullptr);
    // Too small a buffer fails the whole call; buf is reset so no partial text is read.
    if (n <= 0) {
        buf[0] = '\0';
        return false;
    }
    return true;
}
