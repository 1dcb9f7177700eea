// UTF-8 <-> UTF-16 conversion for the Windows backends.
#pragma once

#include <cstddef>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// A freshly malloc'd UTF-16 copy of a UTF-8 string, or NULL (no memory, or
// invalid UTF-8 when `strict`; otherwise invalid bytes become U+FFFD).  The
// caller frees it with free().  Paths are converted strictly: a path with
// replaced bytes would name another file.
wchar_t *brix_utf8_to_wide(const char *utf8, bool strict = true);

// Writes the UTF-8 form of a NUL-terminated UTF-16 string into buf (cap
// bytes, NUL-terminated).  Returns false when it does not fit or is invalid.
bool brix_wide_to_utf8(const wchar_t *wide, char *buf, std::size_t cap);
