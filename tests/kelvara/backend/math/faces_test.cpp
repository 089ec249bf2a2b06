// Characters that carry their type face: the face and base Unicode gives
// them, and the braille of each against the same letter in the same face
// given by markup (mathvariant, as the LaTeX and Office Math readers write
// it), for every character of the two blocks.
#include "kelvara/backend/math/faces.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/backend/math/handlers/leaf_fixtures.hpp"
#include "kelvara/core/text.hpp"

namespace {

namespace m = kelvara::backend::math;
using namespace kelvara_test::math_leaves;

struct FaceCase {
    char32_t cp;
    const char* variant;  // nullptr: no styled character
    char32_t base;
};

std::string hex(char32_t cp) {
    char out[16];
    std::snprintf(out, sizeof out, "U+%04X", static_cast<unsigned>(cp));
    return out;
}

TEST(MathFaces, CharactersSplitIntoTheirFaceAndBase) {
    const std::vector<FaceCase> cases = {
        // the alphanumeric block, one letter of each face
        {0x1D400, "bold", U'A'},                    // 𝐀 bold capital A
        {0x1D41B, "bold", U'b'},                    // 𝐛 bold small b
        {0x1D44E, "italic", U'a'},                  // 𝑎 italic small a
        {0x1D468, "bold-italic", U'A'},             // 𝑨 bold italic capital A
        {0x1D49C, "script", U'A'},                  // 𝒜 script capital A
        {0x1D4D0, "bold-script", U'A'},             // 𝓐 bold script capital A
        {0x1D504, "fraktur", U'A'},                 // 𝔄 fraktur capital A
        {0x1D56C, "bold-fraktur", U'A'},            // 𝕬 bold fraktur capital A
        {0x1D538, "double-struck", U'A'},           // 𝔸 double-struck capital A
        {0x1D5A0, "sans-serif", U'A'},              // 𝖠 sans-serif capital A
        {0x1D5D4, "bold-sans-serif", U'A'},         // 𝗔 sans-serif bold capital A
        {0x1D608, "sans-serif-italic", U'A'},       // 𝘈 sans-serif italic capital A
        {0x1D63C, "sans-serif-bold-italic", U'A'},  // 𝘼 sans-serif bold italic capital A
        {0x1D670, "monospace", U'A'},               // 𝙰 monospace capital A
        {0x1D6A8, "bold", U'\u0391'},               // 𝚨 bold capital alpha
        {0x1D6FC, "italic", U'\u03B1'},             // 𝛼 italic small alpha
        {0x1D7CE, "bold", U'0'},                    // 𝟎 bold digit zero
        {0x1D7D8, "double-struck", U'0'},           // 𝟘 double-struck digit zero
        {0x1D7F6, "monospace", U'0'},               // 𝟶 monospace digit zero
        // the letterlike block: number sets, script and black-letter capitals
        {0x2102, "double-struck", U'C'},  // ℂ
        {0x2115, "double-struck", U'N'},  // ℕ
        {0x2119, "double-struck", U'P'},  // ℙ
        {0x211A, "double-struck", U'Q'},  // ℚ
        {0x211D, "double-struck", U'R'},  // ℝ
        {0x2124, "double-struck", U'Z'},  // ℤ
        {0x2146, "double-struck", U'd'},  // ⅆ double-struck italic small d
        {0x210B, "script", U'H'},         // ℋ
        {0x2112, "script", U'L'},         // ℒ
        {0x2131, "script", U'F'},         // ℱ
        {0x2113, "script", U'l'},         // ℓ
        {0x211C, "fraktur", U'R'},        // ℜ real part
        {0x2111, "fraktur", U'I'},        // ℑ imaginary part
        {0x212D, "fraktur", U'C'},        // ℭ
        {0x210C, "fraktur", U'H'},        // ℌ
        {0x210E, "italic", U'h'},         // ℎ Planck constant, the italic h
        // no face: symbols of their own, a hole of the block, plain letters
        {0x2118, nullptr, 0},   // ℘ Weierstrass p
        {0x2135, nullptr, 0},   // ℵ alef
        {0x210F, nullptr, 0},   // ℏ h-bar
        {0x2139, nullptr, 0},   // ℹ information source
        {0x2100, nullptr, 0},   // ℀ account of (three characters)
        {0x2122, nullptr, 0},   // ™
        {0x1D455, nullptr, 0},  // unassigned: the italic h's slot
        {U'A', nullptr, 0},
        {U'\u03B1', nullptr, 0},
        {0x4E2D, nullptr, 0},
    };
    for (const FaceCase& c : cases) {
        const std::optional<m::StyledChar> got = m::styled_char(c.cp);
        if (c.variant == nullptr) {
            EXPECT_FALSE(got.has_value()) << hex(c.cp) << " " << got->variant;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << hex(c.cp);
        EXPECT_EQ(got->variant, c.variant) << hex(c.cp);
        EXPECT_EQ(got->base, c.base) << hex(c.cp);
    }
}

TEST(MathFaces, TextIsStyledOnlyWhenEveryCharacterIsOfOneFace) {
    const std::optional<m::StyledText> word = m::styled_text("\U0001D49C\U0001D49E");  // 𝒜𝒞
    ASSERT_TRUE(word.has_value());
    EXPECT_EQ(word->variant, "script");
    EXPECT_EQ(word->base, "AC");
    EXPECT_FALSE(m::styled_text("").has_value());
    EXPECT_FALSE(m::styled_text("x\u211D").has_value());               // a plain letter
    EXPECT_FALSE(m::styled_text("\U0001D431\U0001D49C").has_value());  // bold, then script
}

// <mi>c</mi> and the same letter in its face by markup, or <mn> for a digit.
std::string styled_mathml(char32_t cp) {
    const std::string tag = (cp >= 0x1D7CE && cp <= 0x1D7FF) ? "mn" : "mi";
    return "<math><" + tag + ">" + kelvara::core::to_utf8(cp) + "</" + tag + "></math>";
}

std::string markup_mathml(const m::StyledChar& styled) {
    const std::string tag = (styled.base >= U'0' && styled.base <= U'9') ? "mn" : "mi";
    return "<math><" + tag + " mathvariant=\"" + std::string(styled.variant) + "\">" +
           kelvara::core::to_utf8(styled.base) + "</" + tag + "></math>";
}

// Every styled character of both blocks is written as its face by markup
// would be, warning for warning, and never as an unknown cell.
TEST(MathFaces, EveryStyledCharacterIsWrittenAsItsFaceByMarkup) {
    for (const char* name : {"cn_current", "cn_ncb"}) {
        const auto profile = cfg::load_profile(name);
        int letters = 0;
        for (const auto& [first, last] :
             {std::pair<char32_t, char32_t>{0x2100, 0x214F}, {0x1D400, 0x1D7FF}}) {
            for (char32_t cp = first; cp <= last; ++cp) {
                const std::optional<m::StyledChar> styled = m::styled_char(cp);
                if (!styled) continue;
                const MathRun by_char = run_math(*profile, styled_mathml(cp));
                const MathRun by_markup = run_math(*profile, markup_mathml(*styled));
                EXPECT_EQ(dots_text(by_char.cells), dots_text(by_markup.cells))
                    << name << " " << hex(cp);
                EXPECT_EQ(warning_codes(by_char), warning_codes(by_markup))
                    << name << " " << hex(cp);
                if (profile->letter_class(kelvara::core::to_utf8(styled->base))) {
                    ++letters;
                    EXPECT_EQ(warning_codes(by_char).find("MATH_UNKNOWN"), std::string::npos)
                        << name << " " << hex(cp) << ": " << warning_codes(by_char);
                }
            }
        }
        // 13 faces of 52 Latin letters, less the letterlike holes, and Greek.
        EXPECT_GT(letters, 600) << name;
    }
}

// On the small profile (letters a to j as the digits, see leaf_fixtures.hpp):
// a face with a sign takes it, the plain faces take
// none and warn of nothing, any other face is the plain letter with the
// face warning; a styled letter inside a word keeps its face.
TEST(MathFaces, LettersOfAFaceTakeTheFacesSignOrItsWarning) {
    const auto profile = leaf_profile();
    struct Case {
        const char* mathml;
        const char* dots;
        const char* codes;
    };
    const std::vector<Case> cases = {
        // 𝐀𝐛: capital sign, bold sign, a; small sign, bold sign, b
        {"<math><mi>\U0001D400\U0001D41B</mi></math>", "6-2456-1-56-2456-12", ""},
        // 𝑎 italic: the plain letter
        {"<math><mi>\U0001D44E</mi></math>", "56-1", ""},
        // ℎ the Planck constant: the plain h (125)
        {"<math><mi>\u210E</mi></math>", "56-125", ""},
        // 𝒜 and ℌ: the plain capital, and the face named in a warning
        {"<math><mi>\U0001D49C</mi></math>", "6-1", "MATH_TYPEFACE_UNSUPPORTED"},
        {"<math><mi>\u210C</mi></math>", "6-125", "MATH_TYPEFACE_UNSUPPORTED"},
        // 𝑨 bold italic is bold: italic is the plain face
        {"<math><mi>\U0001D468</mi></math>", "6-2456-1", ""},
        // 𝟐 a bold digit is the digit; the tables give the bold sign to
        // letters only, so the face lost is warned as a letter's is
        {"<math><mn>\U0001D7D0</mn></math>", "3456-12", "MATH_TYPEFACE_UNSUPPORTED"},
        // a script capital inside a word: the word behind the function sign,
        // the capital plain with its own sign
        {"<math><mi>a\u2131</mi></math>", "456-56-1-6-124", "MATH_TYPEFACE_UNSUPPORTED"},
        // ℘ has no face: still an unknown cell
        {"<math><mi>\u2118</mi></math>", "0", "MATH_UNKNOWN_IDENTIFIER"},
    };
    for (const Case& c : cases) {
        const MathRun run = run_math(*profile, c.mathml);
        EXPECT_EQ(dots_text(run.cells), c.dots) << c.mathml;
        EXPECT_EQ(warning_codes(run), c.codes) << c.mathml;
    }
    const MathRun script = run_math(*profile, "<math><mi>\U0001D49C</mi></math>");
    ASSERT_EQ(script.warnings.size(), 1U);
    EXPECT_NE(script.warnings.front().message.find("script"), std::string::npos);
}

}  // namespace
