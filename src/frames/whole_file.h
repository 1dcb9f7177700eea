// Writing a picture file the caller named (render-tiff-file, the overlay's
// snapshot).
#pragma once

#include <cstddef>
#include <cstdint>

// Opens the UTF-8 path as fopen(path, "wb") does and writes the bytes with
// one fwrite.  True only when every byte was written and the close
// succeeded; a failed file is not removed.
bool brix_write_whole_file(const char *utf8_path, const uint8_t *bytes, std::size_t size);
