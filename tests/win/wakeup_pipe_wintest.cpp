// The wake-up pipe's Windows side, run in this process: a C runtime pipe
// (what Emacs's open_channel hands out) taken as a handle of our own, writes
// that never block on a full pipe, and a reader gone.
#include <fcntl.h>
#include <io.h>

#include "platform/platform.h"
#include "wintest.h"

namespace {

// Bytes waiting in the pipe now, read without blocking.
int drain(int read_fd) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(read_fd));
    int total = 0;
    for (;;) {
        DWORD avail = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) || avail == 0) break;
        char buf[4096];
        DWORD n = 0;
        if (!ReadFile(h, buf, avail < sizeof buf ? avail : sizeof buf, &n, nullptr) || n == 0) break;
        total += static_cast<int>(n);
    }
    return total;
}

WINTEST(full_pipe_answers_full_and_never_blocks) {
    int fds[2];
    CHECK(_pipe(fds, 4096, _O_BINARY) == 0);
    brix_pipe p;
    brix_pipe_clear(&p);
    CHECK(brix_pipe_adopt(&p, fds[1]));  // takes and closes the C runtime descriptor
    int written = 0;
    brix_pipe_result r = brix_pipe_result::written;
    while (written < (1 << 20) && (r = brix_pipe_write_byte(&p)) == brix_pipe_result::written) written++;
    CHECK(r == brix_pipe_result::full);
    CHECK(written > 0);
    CHECK_EQ(drain(fds[0]), written);
    CHECK(brix_pipe_write_byte(&p) == brix_pipe_result::written);
    CHECK_EQ(drain(fds[0]), 1);
    brix_pipe_close(&p);
    CHECK(!brix_pipe_held(&p));
    CHECK(brix_pipe_write_byte(&p) == brix_pipe_result::closed);
    _close(fds[0]);
}

WINTEST(reader_gone_answers_closed) {
    int fds[2];
    CHECK(_pipe(fds, 4096, _O_BINARY) == 0);
    brix_pipe p;
    brix_pipe_clear(&p);
    CHECK(brix_pipe_adopt(&p, fds[1]));
    _close(fds[0]);
    CHECK(brix_pipe_write_byte(&p) == brix_pipe_result::closed);
    brix_pipe_close(&p);
    CHECK(!brix_pipe_adopt(&p, -1));
}

}  // namespace
