// Private-font glyphs: font names, Symbol and MT Extra positions, MathType's
// own codes, typefaces and the bounded degradation list.
#include "kelvara/frontend/math/adapters/mtef_fonts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

namespace mtef = kelvara::frontend::math::adapters::mtef;
using mtef::FontKind;

TEST(MtefFonts, NormalisesFontNames) {
    EXPECT_EQ(mtef::normalise_font_name(std::nullopt), "");
    EXPECT_EQ(mtef::normalise_font_name(" Symbol "), "symbol");
    EXPECT_EQ(mtef::normalise_font_name("Symbol MT"), "symbolmt");
    EXPECT_EQ(mtef::normalise_font_name("mt  extra"), "mtextra");
    EXPECT_EQ(mtef::normalise_font_name("MT\u00A0Extra"), "mtextra");

    EXPECT_EQ(mtef::font_kind("SYMBOL"), FontKind::symbol);
    EXPECT_EQ(mtef::font_kind("symbol mt"), FontKind::symbol);
    EXPECT_EQ(mtef::font_kind("MTExtra"), FontKind::mtextra);
    EXPECT_EQ(mtef::font_kind("Euclid Symbol"), std::nullopt);
    EXPECT_EQ(mtef::font_kind(std::nullopt), std::nullopt);
}

TEST(MtefFonts, TranslatesFontPositions) {
    struct Case {
        long position;
        std::optional<std::string> font;
        std::optional<char32_t> expected;
    };
    const Case cases[] = {
        {0x61, "Symbol", U'\u03B1'},
        {0xF061, "Symbol", U'\u03B1'},
        {0xF061, "MT Extra", std::nullopt},
        {0x61, "MT Extra", U'\u21A6'},
        {0x3F, "Symbol", U'?'},
        {0x60, "Symbol", std::nullopt},
        {0xBD, "Symbol", std::nullopt},
        {0xE6, "Symbol", std::nullopt},
        {0xF3, "Symbol", std::nullopt},
        {0x100, "Symbol", std::nullopt},
        {-1, "Symbol", std::nullopt},
        {0xF100, "Symbol", std::nullopt},
        {0x61, std::nullopt, std::nullopt},
        {0x61, "Times New Roman", std::nullopt},
        {0x61, "Euclid Symbol", std::nullopt},
        {0x61, "symbol mt", U'\u03B1'},
        {0x61, "SYMBOL", U'\u03B1'},
        {0x20, "Symbol", U' '},
        {0x20, "MT Extra", U' '},
        // Where MathType's readers expect a plain character.
        {0x27, "Symbol", U'\u220D'},
        {0x7E, "Symbol", U'~'},
        {0xA0, "Symbol", U'\u20AC'},
        {0xA4, "Symbol", U'/'},
        {0xB7, "Symbol", U'\u2219'},
        {0xBC, "Symbol", U'\u22EF'},
        {0xD2, "Symbol", U'\u00AE'},
        {0xE4, "Symbol", U'\u2122'},
        {0xE1, "Symbol", U'\u27E8'},
        {0xF1, "Symbol", U'\u27E9'},
        {0x44, "Symbol", U'\u0394'},
        {0x57, "Symbol", U'\u03A9'},
        {0x6D, "Symbol", U'\u03BC'},
        {0xF0, "Symbol", std::nullopt},
        {0x7F, "Symbol", std::nullopt},
        {0xFA, "MT Extra", U'\u00A6'},
        {0x54, "MT Extra", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mtef::translate_font_position(c.position, c.font), c.expected)
            << std::hex << c.position << " " << c.font.value_or("(none)");
    }
}

TEST(MtefFonts, SymbolAndMtExtraTablesHoldTheirEntryCounts) {
    int symbol = 0;
    int extra = 0;
    for (long p = 0; p < 256; ++p) {
        symbol += mtef::translate_font_position(p, "Symbol").has_value() ? 1 : 0;
        extra += mtef::translate_font_position(p, "MT Extra").has_value() ? 1 : 0;
    }
    EXPECT_EQ(symbol, 164);
    EXPECT_EQ(extra, 79);
    int codes = 0;
    for (long v = 0xE000; v <= 0xF8FF; ++v) codes += mtef::mtcode_pua(v).has_value() ? 1 : 0;
    EXPECT_EQ(codes, 135);
}

TEST(MtefFonts, KnowsMathTypeCodes) {
    EXPECT_EQ(mtef::mtcode_pua(0xE90C), U'\u2286');
    EXPECT_EQ(mtef::mtcode_pua(0xED02), U'\U0001D6A5');
    EXPECT_EQ(mtef::mtcode_pua(0xEF82), U'\u2A0F');
    EXPECT_EQ(mtef::mtcode_pua(0xE900), std::nullopt);
    EXPECT_TRUE(mtef::is_mtcode_spacing(0xEF00));
    EXPECT_TRUE(mtef::is_mtcode_spacing(0xEF08));
    EXPECT_FALSE(mtef::is_mtcode_spacing(0xEF09));

    EXPECT_TRUE(mtef::is_pua(0xE000));
    EXPECT_TRUE(mtef::is_pua(0xF8FF));
    EXPECT_FALSE(mtef::is_pua(0xDFFF));
    EXPECT_FALSE(mtef::is_pua(0xF900));
    EXPECT_FALSE(mtef::is_pua(0xF0000));
}

TEST(MtefFonts, ResolvesTypefaces) {
    mtef::FontEnv env;
    env.explicit_fonts[2] = "Courier";
    env.explicit_fonts[3] = "symbol mt";
    EXPECT_EQ(env.resolve_typeface(0), std::nullopt);
    EXPECT_EQ(env.resolve_typeface(3), std::nullopt);
    EXPECT_EQ(env.resolve_typeface(4), "Symbol");
    EXPECT_EQ(env.resolve_typeface(5), "Symbol");
    EXPECT_EQ(env.resolve_typeface(6), "Symbol");
    EXPECT_EQ(env.resolve_typeface(11), "MT Extra");
    EXPECT_EQ(env.resolve_typeface(-2), "Courier");
    EXPECT_EQ(env.resolve_typeface(-5), std::nullopt);
    EXPECT_EQ(mtef::translate_font_position(0x61, env.resolve_typeface(-3)), U'\u03B1');
}

TEST(MtefFonts, KeepsTenDegradationsAndOneMarker) {
    mtef::FontEnv env;
    for (int i = 1; i <= 12; ++i) env.note_degradation("reason " + std::to_string(i));
    ASSERT_EQ(env.degradations.size(), 11U);
    EXPECT_EQ(env.degradations[0], "reason 1");
    EXPECT_EQ(env.degradations[9], "reason 10");
    EXPECT_EQ(env.degradations[10], "(more degradations not recorded)");
}

}  // namespace
