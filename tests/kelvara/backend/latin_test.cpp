// Latin words, the running-English rule and the letter-sign warning.
#include "kelvara/backend/latin.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "kelvara/backend/dispatch.hpp"
#include "kelvara/core/text.hpp"
#include "text_fixtures.hpp"

namespace kb = kelvara::backend;
namespace ir = kelvara::ir;
using namespace kelvara_test::text;

namespace {

using Nodes = std::vector<std::shared_ptr<const ir::InlineNode>>;

// The caller's loop of the running-English rule over a node sequence; the
// cells of the node at `index` are returned.
std::vector<BrailleCell> run_sequence(const Nodes& nodes, std::size_t index,
                                      const cfg::BrailleProfile& profile,
                                      kelvara::core::BackendContext& ctx) {
    bool active = false;
    bool after_digit = false;
    std::vector<BrailleCell> wanted;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        ctx.options.english_run_active = active;
        ctx.options.english_run_after_digit = after_digit;
        std::vector<BrailleCell> cells;
        if (nodes[i]->kind() == ir::InlineKind::latin_word) {
            cells = kb::translate_latin(static_cast<const ir::LatinWord&>(*nodes[i]), ctx, profile);
        }
        if (i == index) wanted = cells;
        const auto role = kb::english_run_role(*nodes[i]);
        if (role == "letter") {
            active = true;
            after_digit = false;
        } else if (role == "break") {
            active = after_digit = false;
        } else if (kb::english_run_is_digit_run(*nodes[i])) {
            after_digit = true;
        }
    }
    ctx.options.english_run_active = ctx.options.english_run_after_digit = false;
    return wanted;
}

std::shared_ptr<const ir::InlineNode> L(const char* s) {
    return std::make_shared<ir::LatinWord>(s);
}
std::shared_ptr<const ir::InlineNode> S() { return std::make_shared<ir::Space>(" "); }
std::shared_ptr<const ir::InlineNode> N(const char* s) { return std::make_shared<ir::Number>(s); }
std::shared_ptr<const ir::InlineNode> P(const char* s) { return std::make_shared<ir::Punct>(s); }
std::shared_ptr<const ir::InlineNode> W(const char* s) { return std::make_shared<ir::Word>(s); }

// Bare cells in the small profile: a=1 b=12 c=14 d=145 e=15 ... ; [L]=56,
// [C]=6, [G]=46, Greek capitals 6-46.
TEST(TranslateLatin, SignsOfSingleWords) {
    const auto profile = make_profile(small_fields());
    struct Case {
        const char* surface;
        const char* dots;
    } cases[] = {
        {"hab", "56-125-1-12"},
        {"Hab", "6-125-1-12"},
        {"CAB", "6-6-14-1-12"},
        {"Cab", "6-14-1-12"},
        {"A", "6-1"},
        {"DaD", "6-145-1-6-145"},
        {"aBc", "56-1-6-12-14"},
        {"ABc", "6-1-6-12-14"},
        {"αβ", "46-1-12"},
        {"ΑΒ", "6-46-1-12"},
        {"'da", "3-56-145-1"},
        // A run of capitals that ends the word takes the doubled sign
        // (NetBIOS, iOS); one that lowercase follows keeps a sign per letter.
        {"aBCD", "56-1-6-6-12-14-145"},
        {"CaBC", "6-14-1-6-6-12-14"},
        {"aBCd", "56-1-6-12-6-14-145"},
        {"aB", "56-1-6-12"},
        // Digits inside a word: the number sign, then the letter sign again.
        {"a1b", "56-1-3456-1-56-12"},
        {"a12", "56-1-3456-1-12"},
        {"a1B2", "56-1-3456-1-6-12-3456-12"},
        {"d'a", "56-145-3-1"},
        {"", ""},
    };
    for (const Case& c : cases) {
        auto ctx = make_ctx();
        EXPECT_EQ(dots_text(kb::translate_latin(ir::LatinWord(c.surface), ctx, *profile)), c.dots)
            << c.surface;
        EXPECT_TRUE(ctx.warnings->empty()) << c.surface;
    }
}

TEST(TranslateLatin, OptionsAndPathsTakeTheSignInFront) {
    auto fields = small_fields();
    fields.punctuation.insert_or_assign("-", cfg::Cells{{3, 6}});
    fields.punctuation.insert_or_assign("/", cfg::Cells{{3, 4}});
    fields.punctuation.insert_or_assign("*", cfg::Cells{{1, 6}});
    fields.punctuation.insert_or_assign(".", cfg::Cells{{4, 6}});
    fields.punctuation.insert_or_assign("~", cfg::Cells{{4, 5}});
    const auto profile = make_profile(fields);
    struct Case {
        const char* surface;
        const char* dots;
    } cases[] = {
        // The sign of the small first letter goes in front of the hyphens or
        // the slash (--help, /etc); a capital's stays at its letter (-W).
        {"--ab", "56-36-36-1-12"},
        {"/ab/c", "56-34-1-12-34-14"},
        {"-A", "36-6-1"},
        // A path or a file pattern opens with the sign whatever follows its
        // marks; a capital after them keeps its own sign too.
        {"/Ab", "56-34-6-1-12"},
        {"~/Ab", "56-45-34-6-1-12"},
        {"./Ab", "56-46-34-6-1-12"},
        {"*.ab", "56-16-46-1-12"},
        {"*.A", "56-16-46-6-1"},
        // A hyphen inside the word keeps its place.
        {"a-b", "56-1-36-12"},
    };
    for (const Case& c : cases) {
        auto ctx = make_ctx();
        EXPECT_EQ(dots_text(kb::translate_latin(ir::LatinWord(c.surface), ctx, *profile)), c.dots)
            << c.surface;
        EXPECT_TRUE(ctx.warnings->empty()) << c.surface;
    }
}

TEST(TranslateLatin, RolesSpansAndSourcesOfAllCaps) {
    const auto profile = make_profile(small_fields());
    auto ctx = make_ctx();
    EXPECT_EQ(trace_text(kb::translate_latin(ir::LatinWord("CAB", Span(4, 7)), ctx, *profile)),
              "latin_letter@4,5:C latin_letter@4,5:C latin_letter@4,5:C latin_letter@5,6:A "
              "latin_letter@6,7:B");
    EXPECT_EQ(trace_text(kb::translate_latin(ir::LatinWord("ab"), ctx, *profile)),
              "latin_letter:a latin_letter:a latin_letter:b");
}

// Full-width letters are looked up as their ASCII forms and keep their own
// text as the cells' source; ill-formed bytes stand as U+FFFD and do not
// disturb the letters around them.
TEST(TranslateLatin, FullWidthLettersAndIllFormedBytes) {
    const auto profile = make_profile(small_fields());
    struct Case {
        const char* surface;
        const char* dots;
    } cases[] = {
        {"\uff21\uff42", "6-1-12"},             // Ａｂ
        {"\uff41\uff22", "56-1-6-12"},          // ａＢ
        {"\uff23\uff21\uff22", "6-6-14-1-12"},  // ＣＡＢ, a word of capitals
        {"a\uff11b", "56-1-3456-1-56-12"},      // a１b: the digit folds too
    };
    for (const Case& c : cases) {
        auto ctx = make_ctx();
        EXPECT_EQ(dots_text(kb::translate_latin(ir::LatinWord(c.surface), ctx, *profile)), c.dots)
            << c.surface;
        EXPECT_TRUE(ctx.warnings->empty()) << c.surface;
    }
    auto ctx = make_ctx();
    EXPECT_EQ(trace_text(kb::translate_latin(ir::LatinWord("\uff21b", Span(2, 4)), ctx, *profile)),
              "latin_letter@2,3:\uff21 latin_letter@2,3:\uff21 latin_letter@3,4:b");

    const std::string broken =
        "a\xFF"
        "b";
    const std::string dots = dots_text(kb::translate_latin(ir::LatinWord(broken), ctx, *profile));
    EXPECT_EQ(dots.substr(0, 5), "56-1-") << dots;
    EXPECT_EQ(dots.substr(dots.size() - 3), "-12") << dots;
    const std::string trace =
        trace_text(kb::translate_latin(ir::LatinWord(broken, Span(0, 3)), ctx, *profile));
    EXPECT_NE(trace.find("@1,2:\ufffd"), std::string::npos) << trace;
    EXPECT_NE(trace.find("latin_letter@2,3:b"), std::string::npos) << trace;
}

// A profile whose word sign is more than the capital sign (the foreign-letter
// sign 5-6 of Japanese braille): a word of capitals takes its own word sign,
// a capital inside a word the capital sign alone.
TEST(TranslateLatin, ProfileWordSignsOfCapitals) {
    auto fields = small_fields();
    fields.math_structures.insert_or_assign("letter_prefix.latin_upper", cfg::Cells{{5, 6}, {6}});
    fields.math_structures.insert_or_assign("letter_prefix.latin_caps_word",
                                            cfg::Cells{{5, 6}, {6}, {6}});
    fields.math_structures.insert_or_assign("letter_prefix.latin_upper_inside", cfg::Cells{{6}});
    fields.punctuation.insert_or_assign(")", cfg::Cells{{2, 3, 5, 6}});
    fields.punctuation.insert_or_assign("-", cfg::Cells{{3, 6}});
    const auto profile = make_profile(fields);
    struct Case {
        const char* surface;
        const char* dots;
    } cases[] = {
        {"CD", "56-6-6-14-145"},
        {"Cab", "56-6-14-1-12"},
        {"DaD", "56-6-145-1-6-145"},
        {"aBc", "56-1-6-12-14"},
        {"hab", "56-125-1-12"},
        // A run of capitals that ends the word doubles the capital sign
        // alone, not the whole opening sign (iOS, NetBIOS).
        {"iBC", "56-24-6-6-12-14"},
        {"DaCAB", "56-6-145-1-6-6-14-1-12"},
        // The doubled sign holds to the word's end, so closing brackets
        // after the capitals leave it standing (Example(RBE)); a letter
        // after them does not.
        {"aBC)", "56-1-6-6-12-14-2356"},
        {"aBC))", "56-1-6-6-12-14-2356-2356"},
        {"aBC)d", "56-1-6-12-6-14-2356-145"},
        {"aB)", "56-1-6-12-2356"},
        // Words of capitals joined by hyphens are a word of capitals
        // (DNS-SD): the word sign once, held across the hyphens; a part of
        // one capital leaves each capital its own sign.
        {"CD-AB", "56-6-6-14-145-36-1-12"},
        {"CD-AB-DC", "56-6-6-14-145-36-1-12-36-145-14"},
        {"CD-A", "56-6-14-6-145-36-6-1"},
        {"C-AB", "56-6-14-36-6-6-1-12"},
    };
    for (const Case& c : cases) {
        auto ctx = make_ctx();
        EXPECT_EQ(dots_text(kb::translate_latin(ir::LatinWord(c.surface), ctx, *profile)), c.dots)
            << c.surface;
        EXPECT_TRUE(ctx.warnings->empty()) << c.surface;
    }
}

// A capital the profile has no cell for is reported and kept as a blank, in
// a word of capitals as in any other word.
TEST(TranslateLatin, UnwritableCapitalWarns) {
    auto fields = small_fields();
    cfg::DotsTable upper;
    for (const auto& [letter, cell] : *fields.latin_letters.find("upper")) {
        if (letter != "Q") upper.insert_or_assign(letter, cell);
    }
    fields.latin_letters.insert_or_assign("upper", upper);
    const auto profile = make_profile(fields);
    for (const char* surface : {"AQB", "Qa"}) {
        auto ctx = make_ctx();
        const auto cells = kb::translate_latin(ir::LatinWord(surface, Span(0, 3)), ctx, *profile);
        EXPECT_FALSE(ctx.warnings->empty()) << surface;
        bool blank_for_q = false;
        for (const auto& cell : cells) {
            if (cell.source_text() == std::optional<std::string>("Q"))
                blank_for_q = cell.role() == std::optional<std::string>("unknown");
        }
        EXPECT_TRUE(blank_for_q) << surface;
    }
}

// An accented letter the profile has no cell for is its base letter with a
// warning naming it; one the profile writes keeps its own cell; a letter
// with no base letter (ß) stays a reported unknown.
TEST(TranslateLatin, AccentedLettersWithoutACellAreTheirBaseLetter) {
    auto fields = small_fields();
    cfg::DotsTable lower = *fields.latin_letters.find("lower");
    lower.insert_or_assign("\u00FC", cfg::CellMask{1, 2, 5, 6});  // ü
    fields.latin_letters.insert_or_assign("lower", lower);
    const auto profile = make_profile(fields);
    struct Case {
        const char* surface;
        const char* dots;
        std::vector<std::string> warned;
    } cases[] = {
        {"caf\u00E9", "56-14-1-124-15", {"\u00E9"}},
        {"\u00C7a", "6-14-1", {"\u00C7"}},
        {"d\u00FC", "56-145-1256", {}},
        {"d\u00E9j\u00E0", "56-145-15-245-1", {"\u00E9", "\u00E0"}},
    };
    for (const Case& c : cases) {
        auto ctx = make_ctx();
        EXPECT_EQ(
            dots_text(kb::translate_latin(ir::LatinWord(c.surface, Span(0, 4)), ctx, *profile)),
            c.dots)
            << c.surface;
        std::vector<std::string> warned;
        for (const auto& w : *ctx.warnings) {
            EXPECT_EQ(w.code, "LATIN_ACCENT_DROPPED") << c.surface;
            warned.push_back(w.surface.value_or(""));
        }
        EXPECT_EQ(warned, c.warned) << c.surface;
    }
}

TEST(TranslateLatin, RunningEnglishDropsTheLowercaseSignUntilDigits) {
    const auto profile = make_profile(small_fields());
    struct Case {
        Nodes nodes;
        std::size_t index;
        const char* dots;
    } cases[] = {
        {{L("ab"), S(), L("de")}, 2, "145-15"},
        {{L("Ab"), S(), L("De")}, 2, "6-145-15"},
        {{L("ab"), S(), L("CAB")}, 2, "6-6-14-1-12"},
        {{L("ab"), S(), N("42"), S(), L("de")}, 4, "56-145-15"},
        {{L("ab"), P(","), S(), L("de")}, 3, "145-15"},
        {{L("ab"), S(), W("你好"), S(), L("de")}, 4, "56-145-15"},
        {{N("4"), L("de")}, 1, "56-145-15"},
        {{L("ab"), S(), L("αβ")}, 2, "46-1-12"},
    };
    for (const Case& c : cases) {
        auto ctx = make_ctx();
        EXPECT_EQ(dots_text(run_sequence(c.nodes, c.index, *profile, ctx)), c.dots) << c.index;
    }
}

// A word met again (with a span, under a profile that a shared pointer
// owns) is copied from what this thread kept: its cells must be the cells
// written anew for it, moved to its own span, in each state of a running
// passage. A profile that no shared pointer owns keeps nothing, so its
// cells are the ones written anew.
TEST(TranslateLatin, WordsMetAgainAreTheCellsWrittenAnew) {
    auto inside = small_fields();
    inside.math_structures.insert_or_assign("letter_prefix.latin_upper", cfg::Cells{{5, 6}, {6}});
    inside.math_structures.insert_or_assign("letter_prefix.latin_upper_inside", cfg::Cells{{6}});
    inside.math_structures.insert_or_assign("letter_prefix.latin_caps_word_inside",
                                            cfg::Cells{{6}, {6}});
    const char* const surfaces[] = {"hab", "Hab",   "CAB", "aBCD", "iBC",  "-v",  "x86",
                                    "a1b", "DaCAB", "Cab", "αβ",   "ＡＢ", "'da", "Ab12"};
    struct State {
        bool active;
        bool after_digit;
    } const states[] = {{false, false}, {true, false}, {true, true}};
    for (const cfg::BrailleProfileFields& fields : {small_fields(), inside}) {
        const auto owned = make_profile(fields);
        const cfg::BrailleProfile unowned(fields);
        for (const char* surface : surfaces) {
            const auto length = static_cast<std::int64_t>(kelvara::core::cp_length(surface));
            for (const State& state : states) {
                for (const std::int64_t start : {0, 7, 0, 1000}) {
                    const ir::LatinWord word(surface, Span(start, start + length));
                    auto ctx = make_ctx();
                    ctx.options.english_run_active = state.active;
                    ctx.options.english_run_after_digit = state.after_digit;
                    auto fresh_ctx = make_ctx();
                    fresh_ctx.options = ctx.options;
                    const auto wanted = kb::translate_latin(word, fresh_ctx, unowned);
                    const auto cells = kb::translate_latin(word, ctx, *owned);
                    ASSERT_FALSE(wanted.empty()) << surface;
                    EXPECT_EQ(trace_text(cells), trace_text(wanted))
                        << surface << " at " << start << " active " << state.active;
                    EXPECT_TRUE(cells == wanted) << surface << " at " << start;
                    EXPECT_EQ(ctx.warnings->size(), fresh_ctx.warnings->size()) << surface;
                }
            }
        }
    }
}

// The copy a block takes of a kept word is the cells translate_latin
// writes for it at its own span; a word not met in that state, or under
// that profile, is not copied.
TEST(TranslateLatin, KeptWordsAreCopiedIntoPlace) {
    const auto profile = make_profile(small_fields());
    const auto other = make_profile(small_fields());
    auto ctx = make_ctx();
    const ir::LatinWord first("Hab", Span(2, 5));
    const ir::LatinWord again("Hab", Span(40, 43));
    std::vector<BrailleCell> out;
    EXPECT_FALSE(kb::append_kept_latin(out, first, ctx, *profile));
    EXPECT_TRUE(out.empty());
    kb::translate_latin(first, ctx, *profile);
    out.push_back(BrailleCell::from_mask(1));
    ASSERT_TRUE(kb::append_kept_latin(out, again, ctx, *profile));
    std::vector<BrailleCell> wanted{BrailleCell::from_mask(1)};
    for (const BrailleCell& cell : kb::translate_latin(again, ctx, *profile))
        wanted.push_back(cell);
    EXPECT_EQ(trace_text(out), trace_text(wanted));
    EXPECT_TRUE(out == wanted);
    // Another state of a running passage, another profile, no span.
    auto running = make_ctx();
    running.options.english_run_active = true;
    std::vector<BrailleCell> none;
    EXPECT_FALSE(kb::append_kept_latin(none, again, running, *profile));
    EXPECT_FALSE(kb::append_kept_latin(none, again, ctx, *other));
    EXPECT_FALSE(kb::append_kept_latin(none, ir::LatinWord("Hab"), ctx, *profile));
    EXPECT_TRUE(none.empty());
}

// A word that warns is written anew each time it is met, so that every
// occurrence reports itself at its own place.
TEST(TranslateLatin, AWordThatWarnsWarnsAtEachOccurrence) {
    auto fields = small_fields();
    fields.math_structures = {};
    const auto profile = make_profile(fields);
    auto ctx = make_ctx();
    for (const std::int64_t start : {0, 5, 0}) {
        const std::size_t before = ctx.warnings->size();
        EXPECT_EQ(dots_text(kb::translate_latin(ir::LatinWord("had", Span(start, start + 3)), ctx,
                                                *profile)),
                  "125-1-145");
        ASSERT_EQ(ctx.warnings->size(), before + 1);
        EXPECT_EQ(ctx.warnings->warnings().back().span, Span(start, start + 1));
    }
    const auto accents = make_profile(small_fields());
    for (const std::int64_t start : {2, 9}) {
        auto accent_ctx = make_ctx();
        kb::translate_latin(ir::LatinWord("caf\u00E9", Span(start, start + 4)), accent_ctx,
                            *accents);
        ASSERT_EQ(accent_ctx.warnings->size(), 1u);
        EXPECT_EQ(accent_ctx.warnings->warnings()[0].span, Span(start + 3, start + 4));
    }
}

TEST(LetterSignWarning, MissingClassSigns) {
    auto fields = small_fields();
    fields.math_structures = {};
    const auto profile = make_profile(fields);

    auto ctx = make_ctx();
    EXPECT_EQ(dots_text(kb::translate_latin(ir::LatinWord("had", Span(0, 3)), ctx, *profile)),
              "125-1-145");
    ASSERT_EQ(ctx.warnings->size(), 1u);
    const auto& w = ctx.warnings->warnings()[0];
    EXPECT_EQ(w.code, "LATIN_CASE_SIGN_MISSING");
    EXPECT_EQ(w.message,
              "profile small defines no letter_prefix.latin_lower structure; the letter 'h' "
              "renders as a bare cell, so its case / script information is lost");
    EXPECT_EQ(w.surface, "h");
    EXPECT_EQ(w.span, Span(0, 1));
    EXPECT_EQ(w.source, "backend.latin");

    // Inside a stretch the suppressed sign is not a loss.
    auto stretch = make_ctx();
    stretch.options.english_run_active = true;
    EXPECT_EQ(dots_text(kb::translate_latin(ir::LatinWord("had"), stretch, *profile)), "125-1-145");
    EXPECT_TRUE(stretch.warnings->empty());

    auto caps = make_ctx();
    EXPECT_EQ(dots_text(kb::translate_latin(ir::LatinWord("CAB"), caps, *profile)), "14-1-12");
    ASSERT_EQ(caps.warnings->size(), 1u);
    EXPECT_EQ(caps.warnings->warnings()[0].surface, "C");

    auto none = make_ctx();
    kb::warn_letter_prefix_missing("7", std::nullopt, none, *profile);
    kb::warn_letter_prefix_missing("'", std::nullopt, none, *profile);
    kb::warn_letter_prefix_missing("a", std::nullopt, none, *make_profile(small_fields()));
    EXPECT_TRUE(none.warnings->empty());
}

TEST(EnglishRun, RolesOfNodeKinds) {
    EXPECT_EQ(kb::english_run_role(ir::LatinWord("CPU")), "letter");
    EXPECT_EQ(kb::english_run_role(ir::Space(" ")), "carry");
    EXPECT_EQ(kb::english_run_role(ir::Punct(",")), "carry");
    EXPECT_EQ(kb::english_run_role(ir::Number("4")), "carry");
    EXPECT_EQ(kb::english_run_role(ir::Word("你")), "break");
    EXPECT_EQ(kb::english_run_role(ir::Date()), "break");
    EXPECT_EQ(kb::english_run_role(ir::Connector()), "break");
    EXPECT_EQ(kb::english_run_role(ir::CodeInline("x")), "break");
    EXPECT_TRUE(kb::english_run_is_digit_run(ir::Number("4")));
    EXPECT_FALSE(kb::english_run_is_digit_run(ir::Date()));
    EXPECT_FALSE(kb::english_run_is_digit_run(ir::Punct(".")));
}

}  // namespace

// A character no table writes inside a word leaves its note there; the
// letter after it takes its sign again, as after a note between words, in a
// running passage as outside one, or it would read as an initial or a kana.
TEST(TranslateLatin, ALetterAfterANoteInsideAWordTakesItsSignAgain) {
    const auto profile = make_profile(small_fields());
    for (const bool running : {false, true}) {
        auto ctx = make_ctx();
        ctx.options.english_run_active = running;
        const auto cells =
            kb::translate_latin(ir::LatinWord("a\u2603b", Span(0, 3)), ctx, *profile);
        std::vector<BrailleCell> of_b;
        bool noted = false;
        for (const auto& cell : cells) {
            if (cell.source_text() == std::optional<std::string>("b")) of_b.push_back(cell);
            noted = noted || cell.role() == std::optional<std::string>("unknown");
        }
        EXPECT_TRUE(noted) << running;
        EXPECT_EQ(dots_text(of_b), "56-12") << running;
        EXPECT_FALSE(ctx.warnings->empty()) << running;
    }
}
