/*
 * Scores candidate host windows and keeps the best. A backend calls brix_host_pick_init once, then
 * brix_host_offer for each candidate; the pick holds the choice, its score and whether any window
 * passed the size floor.
 */
#include "overlay/rules/host_score.h"

#include <cmath>

bool brix_host_size_qualifies(int32_t client_width, int32_t client_height) {
    return client_width >= BRIX_HOST_MIN_CLIENT && client_height >= BRIX_HOST_MIN_CLIENT;
}

bool brix_host_hints_have_size(const brix_host_hints &hints) {
    return hints.width > 0 || hints.height > 0;
}

double brix_host_score(const brix_host_hints &hints, const brix_host_window &w) {
    // Hints of 800x600 at (100,100) against a window of 800x620 at (110,100) give 2*20 + 10 = 50;
    // a matching title brings it to -950.
    double score = 2.0 * std::fabs(w.client_width - hints.width) +
                   2.0 * std::fabs(w.client_height - hints.height) +
                   std::fabs(w.outer_x - hints.x) + std::fabs(w.outer_y - hints.y);
    if (w.child_or_owned != hints.child) score += 500.0;
    if (w.title_matches) score -= 1000.0;
    if (w.foreground || w.active) score -= 5.0;
    return score;
}

void brix_host_pick_init(brix_host_pick *pick) {
    pick->best = nullptr;
    // Any finite score beats this, so the first sized candidate always wins.
    pick->best_score = 1e18;
    pick->found_any = false;
}

bool brix_host_offer(brix_host_pick *pick, const brix_host_hints &hints,
                     const brix_host_window &w, void *window) {
    if (!brix_host_size_qualifies(w.client_width, w.client_height)) return false;
    pick->found_any = true;
    if (!brix_host_hints_have_size(hints)) {
        // Without a size to compare, the first window stays unless a later
        // one is where the user is working.
        if (pick->best && !w.active && !w.foreground) return false;
        pick->best = window;
        return true;
    }
    double score = brix_host_score(hints, w);
    // A NaN score also fails this test and is never chosen.
    if (!(score < pick->best_score)) return false;  // ties keep the earlier window
    pick->best_score = score;
    pick->best = window;
    return true;
}
