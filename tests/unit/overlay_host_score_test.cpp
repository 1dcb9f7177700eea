// Host window choice: the score and the rules that pick among candidates.
#include <gtest/gtest.h>

#include "overlay/rules/host_score.h"

namespace {

// Builds a candidate with only client size and outer position set; value-initialising leaves every
// flag false, so each test sets just the flags it means to score.
brix_host_window win(int32_t cw, int32_t ch, int32_t ox = 0, int32_t oy = 0) {
    brix_host_window w{};
    w.client_width = cw;
    w.client_height = ch;
    w.outer_x = ox;
    w.outer_y = oy;
    return w;
}

// Turns a small integer into a distinct opaque pointer so picks can be compared by identity; the
// pointer is never dereferenced.
void *handle(int n) { return reinterpret_cast<void *>(static_cast<uintptr_t>(n)); }

// Hints for an 800x600 client at 100,50 with the last field false; win(800, 600, 100, 50) matches
// them exactly and scores 0.
const brix_host_hints sized{100, 50, 800, 600, false};
const brix_host_hints none{};

}  // namespace

TEST(OverlayHostScore, WeighsSizeTwicePositionAndAddsKindTitleFocus) {
    brix_host_window exact = win(800, 600, 100, 50);
    EXPECT_EQ(brix_host_score(sized, exact), 0.0);

    // 10 px of position weigh as much as 5 px of size.
    EXPECT_EQ(brix_host_score(sized, win(805, 600, 100, 50)),
              brix_host_score(sized, win(800, 600, 110, 50)));
    // A height 5 px short scores 10, so each pixel of size costs 2, while the 10 px position shift
    // on the next line also scores 10, one per pixel.
    EXPECT_EQ(brix_host_score(sized, win(800, 595, 100, 50)), 10.0);
    EXPECT_EQ(brix_host_score(sized, win(800, 600, 100, 40)), 10.0);

    brix_host_window w = exact;
    w.child_or_owned = true;
    // A kind mismatch costs 500 in either direction: an owned window against plain hints, or a
    // plain window against child hints.
    EXPECT_EQ(brix_host_score(sized, w), 500.0);
    brix_host_hints child_hint = sized;
    child_hint.child = true;
    EXPECT_EQ(brix_host_score(child_hint, w), 0.0);
    EXPECT_EQ(brix_host_score(child_hint, exact), 500.0);

    w = exact;
    w.title_matches = true;
    // A matching title subtracts 1000, more than the kind penalty, so a titled window can win
    // despite poor geometry.
    EXPECT_EQ(brix_host_score(sized, w), -1000.0);

    // Foreground or active gains 5 once, not twice.
    w = exact;
    w.foreground = true;
    EXPECT_EQ(brix_host_score(sized, w), -5.0);
    w.active = true;
    EXPECT_EQ(brix_host_score(sized, w), -5.0);
    w.foreground = false;
    EXPECT_EQ(brix_host_score(sized, w), -5.0);
}

TEST(OverlayHostScore, ZeroSizeHintOnOneAxisStillCounts) {
    // Only the width is hinted. For win(800, 300) the width matches, the hinted height 0 is 300
    // off and costs 2 x 300 = 600, and the position 0,0 matches.
    brix_host_hints h{0, 0, 800, 0, false};
    EXPECT_TRUE(brix_host_hints_have_size(h));
    EXPECT_EQ(brix_host_score(h, win(800, 300)), 600.0);
    EXPECT_FALSE(brix_host_hints_have_size(none));
    EXPECT_FALSE(brix_host_hints_have_size(brix_host_hints{5, 5, -1, 0, true}));
}

TEST(OverlayHostScore, ClientAreaOf15NeverQualifies16Does) {
    // Each axis needs at least 16 px, and zero or negative sizes are refused; the bound holds with
    // and without hints, and a refused window leaves the pick empty.
    struct {
        int32_t w, h;
        bool ok;
    } cases[] = {{15, 100, false}, {100, 15, false}, {16, 16, true}, {0, 0, false}, {-20, 40, false}};
    for (auto c : cases) {
        EXPECT_EQ(brix_host_size_qualifies(c.w, c.h), c.ok) << c.w << "x" << c.h;
        for (const brix_host_hints *h : {&sized, &none}) {
            // A fresh pick per case, so found_any and best reflect only this one offer.
            brix_host_pick pick;
            brix_host_pick_init(&pick);
            EXPECT_EQ(brix_host_offer(&pick, *h, win(c.w, c.h), handle(1)), c.ok);
            EXPECT_EQ(pick.found_any, c.ok);
            EXPECT_EQ(pick.best, c.ok ? handle(1) : nullptr);
        }
    }
}

TEST(OverlayHostScore, ScoredSearchKeepsBestAndFirstOnTies) {
    brix_host_pick pick;
    brix_host_pick_init(&pick);
    // The first qualifying window is always taken, however bad.
    EXPECT_TRUE(brix_host_offer(&pick, sized, win(20, 20, 9000, 9000), handle(1)));
    // 10 px too wide scores 20. The next window has 10 px extra height, also 20, and a tie keeps
    // the earlier window; 21 px of y shift scores 21 and loses.
    EXPECT_TRUE(brix_host_offer(&pick, sized, win(810, 600, 100, 50), handle(2)));
    EXPECT_FALSE(brix_host_offer(&pick, sized, win(800, 610, 100, 50), handle(3)));  // tie
    EXPECT_FALSE(brix_host_offer(&pick, sized, win(800, 600, 100, 71), handle(4)));  // worse
    EXPECT_EQ(pick.best, handle(2));

    // 300 px off in x costs 300 and the title takes off 1000, for -700.
    brix_host_window titled = win(800, 600, 400, 50);  // 300 px off, but its title matches
    titled.title_matches = true;
    EXPECT_TRUE(brix_host_offer(&pick, sized, titled, handle(5)));
    brix_host_window owned = titled;  // perfect geometry and title, wrong kind
    owned.outer_x = 100;
    owned.child_or_owned = true;
    // The owned copy scores 0 - 1000 + 500 = -500, worse than -700, so handle 5 stays.
    EXPECT_FALSE(brix_host_offer(&pick, sized, owned, handle(6)));
    EXPECT_EQ(pick.best, handle(5));
    EXPECT_EQ(pick.best_score, -700.0);
}

TEST(OverlayHostScore, ForegroundBreaksAnOtherwiseEqualTie) {
    brix_host_pick pick;
    brix_host_pick_init(&pick);
    // Both windows are 2 px off in y and score 2; foreground brings the second one to -3.
    brix_host_offer(&pick, sized, win(800, 600, 100, 52), handle(1));
    brix_host_window fg = win(800, 600, 100, 52);
    fg.foreground = true;
    EXPECT_TRUE(brix_host_offer(&pick, sized, fg, handle(2)));
    EXPECT_EQ(pick.best, handle(2));
}

TEST(OverlayHostScore, WithoutHintsFirstWinsUnlessActiveOrForeground) {
    brix_host_pick pick;
    brix_host_pick_init(&pick);
    // Without size hints nothing is scored: the first qualifying window is taken, later ones are
    // not however large, and best_score stays at 1e18.
    EXPECT_TRUE(brix_host_offer(&pick, none, win(100, 100), handle(1)));
    EXPECT_FALSE(brix_host_offer(&pick, none, win(800, 600), handle(2)));
    EXPECT_EQ(pick.best, handle(1));
    EXPECT_EQ(pick.best_score, 1e18);  // no scoring without hints

    brix_host_window active = win(50, 50);
    active.active = true;
    // An active or foreground window displaces the current pick, and a later one displaces it
    // again; a plain window after them does not.
    EXPECT_TRUE(brix_host_offer(&pick, none, active, handle(3)));
    brix_host_window fg = win(50, 50);
    fg.foreground = true;
    EXPECT_TRUE(brix_host_offer(&pick, none, fg, handle(4)));  // the last such wins
    EXPECT_FALSE(brix_host_offer(&pick, none, win(50, 50), handle(5)));
    EXPECT_EQ(pick.best, handle(4));
}

TEST(OverlayHostScore, TitleFitCutsBetweenCharacters) {
    // 'a' x 510, then a surrogate pair straddling the 511-unit limit.
    std::u16string s(510, u'a');
    s += u"\U0001F600";
    EXPECT_EQ(s.size(), 512u);
    // The emoji takes units 510 and 511, so a cut at 511 would keep only its high half; the result
    // drops back to 510.
    EXPECT_EQ(brix_utf16_fit(s.data(), s.size(), BRIX_TITLE_UNITS - 1), 510u);

    // A pair that ends exactly at the limit is kept whole.
    std::u16string t(509, u'a');
    t += u"\U0001F600";
    t += u"bc";
    // Here the pair fills units 509 and 510, so the first 511 units end just after its low half
    // and all are kept.
    EXPECT_EQ(brix_utf16_fit(t.data(), t.size(), 511), 511u);

    std::u16string shortish(40, u'x');
    EXPECT_EQ(brix_utf16_fit(shortish.data(), shortish.size(), 511), 40u);
    std::u16string plain(600, u'\u00e9');
    // U+00E9 is a single unit, so the cut lands exactly on the limit; a limit of 0 yields 0.
    EXPECT_EQ(brix_utf16_fit(plain.data(), plain.size(), 511), 511u);
    EXPECT_EQ(brix_utf16_fit(plain.data(), plain.size(), 0), 0u);
}
