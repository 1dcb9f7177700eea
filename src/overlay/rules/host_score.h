// Choosing the window that hosts an overlay, apart from any window system.
//
// A backend enumerates the process's top-level windows, drops those it can
// tell are unusable (another process, hidden and not minimised, an overlay of
// ours, no readable geometry), describes each remaining one in a
// brix_host_window and offers it to a brix_host_pick.  The pick applies the
// size floor, the score and the tie rules, so every backend chooses alike.
#pragma once

#include <cstddef>
#include <cstdint>

// What the caller says about the window it expects (all may be zero).
struct brix_host_hints {
    double x, y;           // outer left and top edge, screen pixels
    double width, height;  // client area size, caller's units
    bool child;            // expected to be owned or a child window
};

// What the backend learnt about one candidate.
struct brix_host_window {
    int32_t client_width, client_height;  // client area, pixels
    int32_t outer_x, outer_y;             // outer rectangle's left and top, screen pixels
    bool child_or_owned;                  // has an owner or the child style
    bool title_matches;                   // its title equals the hinted one
    bool foreground;                      // the system's foreground window
    bool active;                          // the calling thread's active window
};

// A client area smaller than this in either direction cannot host an overlay.
constexpr int32_t BRIX_HOST_MIN_CLIENT = 16;

bool brix_host_size_qualifies(int32_t client_width, int32_t client_height);

// True when the hints carry a size, which switches from "first or active
// window" to scoring.
bool brix_host_hints_have_size(const brix_host_hints &hints);

// Lower is better.  Size differences weigh twice position differences; a
// kind mismatch costs 500, a matching title gains 1000, being the foreground
// (or active) window gains 5.
double brix_host_score(const brix_host_hints &hints, const brix_host_window &w);

// The state of one search.
struct brix_host_pick {
    void *best;         // the chosen window so far, or null
    double best_score;  // its score (only used with size hints)
    bool found_any;     // some window passed every filter
};

void brix_host_pick_init(brix_host_pick *pick);

// Offers a window that passed the backend's filters.  Returns true when it
// became the new choice.
bool brix_host_offer(brix_host_pick *pick, const brix_host_hints &hints,
                     const brix_host_window &w, void *window);

// ---- Titles -----------------------------------------------------------------

// Title buffers hold this many UTF-16 units, the terminator included.
constexpr std::size_t BRIX_TITLE_UNITS = 512;

// How many of the `len` UTF-16 units of `s` to keep so that at most `max`
// remain, cutting only between characters: a surrogate pair is kept whole or
// dropped whole.
template <typename Unit>
constexpr std::size_t brix_utf16_fit(const Unit *s, std::size_t len, std::size_t max) {
    if (len <= max) return len;
    std::size_t n = max;
    if (n == 0) return 0;
    auto last = static_cast<uint16_t>(s[n - 1]);
    if (last >= 0xD800 && last <= 0xDBFF) --n;  // the high half of a pair
    return n;
}
