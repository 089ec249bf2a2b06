// Accents: the base, then per present side (under first) the direction
// marker and the accent's cells; vector marks in their single form over one
// letter and their double form over two or more. Test profile markers:
// accent.over 1567, accent.under 2567, arrow single 257 / double 257 258,
// bar single 37 / double 37 38; "~" is an accent symbol 2358.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/backend/math/handlers/handlers.hpp"
#include "kelvara/backend/math/handlers/leaf_fixtures.hpp"
#include "kelvara/backend/math/struct_fixtures.hpp"

namespace {

using namespace kelvara_test::math_struct;
namespace mh = kelvara::backend::math::handlers;
using Expect = std::vector<std::string>;

const Expect OVER = {"1567 math_accent_prefix"};
const Expect UNDER = {"2567 math_accent_prefix"};
const Expect ARROW1 = {"257 math_accent"};
const Expect ARROW2 = {"257 math_accent", "258 math_accent"};
const Expect BAR1 = {"37 math_accent"};
const Expect BAR2 = {"37 math_accent", "38 math_accent"};
const Expect V = {"56 math_identifier", "1236 math_identifier"};
const Expect X = {"56 math_identifier", "1346 math_identifier"};

Translation accent(const char* mathml) {
    static const auto profile = struct_profile();
    return run_with(*profile, mathml, [](auto& cells, auto& mctx, const auto& elem) {
        mh::emit_accent(cells, mctx, elem);
    });
}

struct Case {
    const char* name;
    const char* mathml;
    Expect expected;
};

TEST(Accents, MarkersAndForms) {
    const std::vector<Case> cases = {
        {"vector v: the single arrow", "<mover><mi>v</mi><mo>\u2192</mo></mover>",
         join({V, OVER, ARROW1})},
        {"segment AB: the double arrow",
         "<mover><mrow><mi>A</mi><mi>B</mi></mrow><mo>\u2192</mo></mover>",
         join({{"6 math_identifier", "1 math_identifier", "12 math_identifier"}, OVER, ARROW2})},
        {"two Greek letters count two",
         "<mover><mrow><mi>\u03B1</mi><mi>\u03B2</mi></mrow><mo>\u00AF</mo></mover>",
         join({{"46 math_identifier", "1 math_identifier", "12 math_identifier"}, OVER, BAR2})},
        {"overbar marked with a kind, accent=false: still an accent, single form",
         "<mover accent=\"false\"><mi>x</mi><mo>\u00AF</mo></mover>", join({X, OVER, BAR1})},
        {"an accent symbol without a mark kind writes its own cells",
         "<mover><mi>x</mi><mo>~</mo></mover>", join({X, OVER, {"2358 math_accent"}})},
        {"both sides: under first, then over",
         "<munderover><mi>x</mi><mo>~</mo><mo>\u2192</mo></munderover>",
         join({X, UNDER, {"2358 math_accent"}, OVER, ARROW1})},
        {"the side's character found in its subtree",
         "<mover accent=\"true\"><mi>x</mi><mrow><mo>\u2192</mo></mrow></mover>",
         join({X, OVER, ARROW1})},
        {"two characters on one side: one marker, both characters",
         "<mover><mi>x</mi><mo>~\u2192</mo></mover>",
         join({X, OVER, {"2358 math_accent"}, ARROW1})},
        {"an empty side writes nothing, not even the marker",
         "<mover accent=\"true\"><mi>x</mi><mo> </mo></mover>", X},
        {"a missing base writes only the side", "<mover/>", {}},
    };
    for (const Case& c : cases) {
        const Translation r = accent(c.mathml);
        EXPECT_EQ(r.described(), c.expected) << c.name;
        EXPECT_TRUE(r.warnings.empty()) << c.name;
    }
}

TEST(Accents, DigitsDoNotCountAsLetters) {
    // x with subscript 1 is one letter: the single form. The script's own
    // cells belong to the script handler, so only the accent's tail is read.
    const Expect got =
        accent("<mover><msub><mi>x</mi><mn>1</mn></msub><mo>\u2192</mo></mover>").described();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(Expect(got.end() - 2, got.end()), join({OVER, ARROW1}));
    // A number alone counts no letter.
    EXPECT_EQ(accent("<mover><mn>12</mn><mo>\u2192</mo></mover>").described(),
              join({{"3456 number_sign", "1 math_digit", "12 math_digit"}, OVER, ARROW1}));
}

TEST(Accents, UnmappedDiacriticWarnsAndLeavesAPlaceholder) {
    // The caron is an accent by character although the profile has no cells.
    const Translation r = accent("<mover><mi>x</mi><mo>\u02C7</mo></mover>");
    EXPECT_EQ(r.described(), join({X, OVER, {"- unknown"}}));
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].code, "MATH_UNKNOWN_SYMBOL");
    EXPECT_EQ(r.warnings[0].message, "no braille mapping for accent character '\u02C7'");
    EXPECT_EQ(r.warnings[0].surface, "\u02C7");
    EXPECT_EQ(r.warnings[0].source, "backend.math");
    EXPECT_EQ(r.cells.back().source_text(), "\u02C7");
}

TEST(Accents, EmptySidesKeepTheBaseLetterRunOpen) {
    const auto profile = struct_profile();
    // x under an empty accent, then y: y continues x's run without a sign;
    // after a written accent the marker has ended the run.
    auto emit_then_y = [](auto& cells, auto& mctx, const auto& row) {
        const auto kids = kelvara::backend::math::child_elements(row);
        mh::emit_accent(cells, mctx, *kids[0]);
        kelvara::backend::math::emit_element(cells, mctx, *kids[1]);
    };
    EXPECT_EQ(
        run_with(*profile, "<mrow><mover accent=\"true\"><mi>x</mi><mo/></mover><mi>y</mi></mrow>",
                 emit_then_y)
            .described(),
        join({X, {"13456 math_identifier"}}));
    EXPECT_EQ(
        run_with(*profile, "<mrow><mover><mi>x</mi><mo>~</mo></mover><mi>y</mi></mrow>",
                 emit_then_y)
            .described(),
        join({X, OVER, {"2358 math_accent"}, {"56 math_identifier", "13456 math_identifier"}}));
}

TEST(Accents, LeafAndMarkTests) {
    const auto profile = struct_profile();
    struct LeafCase {
        const char* mathml;
        bool leaf;
        bool mark;
    };
    const std::vector<LeafCase> cases = {
        {"<mo>~</mo>", true, false},             // symbol role "accent"
        {"<mo> ~ </mo>", true, false},           // trimmed
        {"<mi>\u02C7</mi>", true, false},        // fixed diacritic
        {"<mo>^</mo>", true, false},             // fixed diacritic
        {"<mo>\u0302</mo>", true, false},        // combining circumflex
        {"<mo>\u2192</mo>", false, true},        // a relation with a mark kind
        {"<mo>\u00AF</mo>", true, true},         // both
        {"<mo>~~</mo>", false, false},           // two characters
        {"<mo>~<mi>x</mi></mo>", false, false},  // a child element
        {"<mn>~</mn>", false, false},            // neither mo nor mi
        {"<mo>+</mo>", false, false},
    };
    for (const LeafCase& c : cases) {
        run_with(*profile, c.mathml, [&](auto&, auto& mctx, const auto& node) {
            EXPECT_EQ(mh::is_accent_leaf(mctx, &node), c.leaf) << c.mathml;
            EXPECT_EQ(mh::is_accent_mark_node(mctx, &node), c.mark) << c.mathml;
            EXPECT_FALSE(mh::is_accent_leaf(mctx, nullptr));
            EXPECT_FALSE(mh::is_accent_mark_node(mctx, nullptr));
        });
    }
}

TEST(Accents, AccentCharLookupChain) {
    auto fields = struct_fields();
    fields.punctuation.insert_or_assign("'", kelvara::core::config::Cells{mask_of({3})});
    fields.punctuation.insert_or_assign("\uFF07", kelvara::core::config::Cells{mask_of({3})});
    const auto profile = std::make_shared<const kelvara::core::config::BrailleProfile>(fields);
    auto chars = [&](const char* ch, bool multi) {
        return run_with(*profile, "<mrow/>", [&](auto& cells, auto& mctx, const auto&) {
            mh::emit_accent_char(cells, mctx, ch, multi);
        });
    };
    EXPECT_EQ(chars("\u2192", false).described(), ARROW1);
    EXPECT_EQ(chars("\u2192", true).described(), ARROW2);
    // A symbol without a mark kind has one form.
    EXPECT_EQ(chars("\u2032", true).described(), (Expect{"3568 math_accent"}));
    // A letter: its class sign and its cell.
    EXPECT_EQ(chars("a", false).described(), (Expect{"56 math_accent", "1 math_accent"}));
    // Prose punctuation, but never a full-width form.
    EXPECT_EQ(chars("'", false).described(), (Expect{"3 math_accent"}));
    const Translation fullwidth = chars("\uFF07", false);
    EXPECT_EQ(fullwidth.described(), (Expect{"- unknown"}));
    EXPECT_EQ(fullwidth.warnings.size(), 1u);
}

TEST(Accents, NumberSignIsDueAfterAnAccent) {
    const auto profile = struct_profile();
    const Translation r =
        run_with(*profile, "<mrow><mover><mi>x</mi><mo>~</mo></mover><mn>2</mn></mrow>",
                 [](auto& cells, auto& mctx, const auto& row) {
                     const auto kids = kelvara::backend::math::child_elements(row);
                     mctx.need_number_sign = false;
                     mh::emit_accent(cells, mctx, *kids[0]);
                     kelvara::backend::math::emit_element(cells, mctx, *kids[1]);
                 });
    EXPECT_EQ(r.described(),
              join({X, OVER, {"2358 math_accent"}, {"3456 number_sign", "12 math_digit"}}));
}

TEST(Accents, ShippedProfiles) { kelvara_test::math_leaves::run_case_file("accents.txt"); }

}  // namespace
