/*
 * Writes a caller-named picture file with one open, one fwrite and a checked close.
 */
#include "frames/whole_file.h"

#include <cstdio>

#include "platform/platform.h"

bool brix_write_whole_file(const char *utf8_path, const uint8_t *bytes, std::size_t size) {
    std::FILE *f = brix_fopen_wb(utf8_path);
    if (!f) return false;
    std::size_t written = std::fwrite(bytes, 1, size, f);
    // Buffered bytes can fail only at close, so its result counts too.
    int closed = std::fclose(f);
    return written == size && closed == 0;
}
