// The two buffers a frame goes through: the drawn pixels ("rgb0" rows,
// 64-byte aligned) and the encoder's output.  A player keeps one pair for
// the frame functions Lisp calls, each frame ring one for its worker; only
// one thread uses a pair at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct brix_frame_buffers {
    uint8_t *pixels;  // brix_aligned_alloc'd, or null
    std::size_t pixels_cap;
    uint8_t *out_buf;  // malloc'd, or null
    std::size_t out_cap;
};

// Frees both buffers and leaves the pair empty.
void brix_frame_buffers_free(brix_frame_buffers *b);
