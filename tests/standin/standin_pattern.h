// The picture the stand-in libmpv draws in its software renderer, shared with
// the tests that check what the module makes of it.  Every colour byte
// depends on both x and y, the three colour bytes differ from one another at
// almost every pixel (so a swapped channel order shows), and byte 3 is junk
// that varies, so a test can prove it never reaches any output.
#pragma once
#include <cstdint>

inline void standin_pixel(int x, int y, uint8_t out[4])
{
    const unsigned ux = static_cast<unsigned>(x), uy = static_cast<unsigned>(y);
    out[0] = static_cast<uint8_t>((ux * 3u + uy * 7u) & 255u);
    out[1] = static_cast<uint8_t>((ux * 5u + uy * 2u + 64u) & 255u);
    out[2] = static_cast<uint8_t>(((ux ^ (uy * 3u)) + 128u) & 255u);
    out[3] = static_cast<uint8_t>((0xA5u ^ ux ^ (uy << 1)) & 255u);
}
