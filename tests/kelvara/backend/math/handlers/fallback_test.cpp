// Error elements and elements the handler table does not know: one warning,
// one placeholder cell, nothing of the subtree translated.
#include "kelvara/backend/math/dispatch.hpp"
#include "kelvara/backend/math/handlers/handlers.hpp"
#include "kelvara/backend/math/math_fixtures.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/errors.hpp"

namespace kelvara_test::math {
namespace {

namespace m = kelvara::backend::math;
using kelvara::core::WarningLevel;

struct MerrorCase {
    const char* xml;
    const char* code;
    WarningLevel level;
    const char* message;
    std::optional<std::string> surface;  // absent: the warning has none
    const char* cell_text;
};

TEST(MathFallback, ErrorElements) {
    const std::vector<MerrorCase> cases = {
        {"<merror data-reason='bad input'><mtext>x+</mtext></merror>", "MATH_ERROR",
         WarningLevel::error, "<merror>: bad input", "x+", "x+"},
        {"<merror/>", "MATH_ERROR", WarningLevel::error, "<merror>: merror", "", "?"},
        {"<merror data-reason=''>q</merror>", "MATH_ERROR", WarningLevel::error, "<merror>: ", "q",
         "q"},
        {"<merror data-bk-soft='1'>\uFF0C</merror>", "MATH_NONSTANDARD_CHAR", WarningLevel::warn,
         "full-width '\uFF0C' (U+FF0C); use the half-width ','", "\uFF0C", "\uFF0C"},
        {"<merror data-bk-soft='1'>\u00A7</merror>", "MATH_NONSTANDARD_CHAR", WarningLevel::warn,
         "unsupported character '\u00A7'", "\u00A7", "\u00A7"},
        {"<merror data-bk-soft='1'/>", "MATH_NONSTANDARD_CHAR", WarningLevel::warn,
         "unsupported character ''", std::nullopt, "?"},
        {"<merror data-bk-soft='1' data-reason='mtef-private-glyph: font 3 char 0xF8FF'>"
         "<mtext>U+F8FF</mtext></merror>",
         "MTEF_PRIVATE_GLYPH", WarningLevel::warn, "mtef-private-glyph: font 3 char 0xF8FF",
         "U+F8FF", "U+F8FF"},
        {"<merror data-bk-soft='true'>x</merror>", "MATH_ERROR", WarningLevel::error,
         "<merror>: merror", "x", "x"},
        {"<merror data-bk-soft='0' data-reason='r'>x</merror>", "MATH_ERROR", WarningLevel::error,
         "<merror>: r", "x", "x"},
        {"<merror> lead <mtext>a</mtext><mi>b</mi> tail </merror>", "MATH_ERROR",
         WarningLevel::error, "<merror>: merror", "lead ab tail", "lead ab tail"},
        {"<merror><mtext> a</mtext><mi>b </mi></merror>", "MATH_ERROR", WarningLevel::error,
         "<merror>: merror", "ab", "ab"},
    };
    for (const MerrorCase& c : cases) {
        MathFixture fx(small_math_profile(), Span(4, 9));
        fx.mctx.need_number_sign = false;
        fx.mctx.letter_run_class = "latin_lower";
        const auto tree = xml(c.xml);
        m::emit_element(fx.cells, fx.mctx, *tree);
        ASSERT_EQ(fx.backend.warnings->size(), 1u) << c.xml;
        const auto& w = fx.backend.warnings->warnings()[0];
        EXPECT_EQ(w.code, c.code) << c.xml;
        EXPECT_EQ(w.level, c.level) << c.xml;
        EXPECT_EQ(w.message, c.message) << c.xml;
        EXPECT_EQ(w.surface, c.surface) << c.xml;
        EXPECT_EQ(w.span, Span(4, 9)) << c.xml;
        EXPECT_EQ(w.source, "backend.math") << c.xml;
        EXPECT_EQ(trace_text(fx.cells), std::string("unknown@4,9:") + c.cell_text) << c.xml;
        EXPECT_EQ(fx.cells[0].dot_mask(), 0) << c.xml;
        EXPECT_TRUE(fx.mctx.need_number_sign) << c.xml;
        // The error element leaves the letter run open.
        EXPECT_EQ(fx.mctx.letter_run_class, "latin_lower") << c.xml;
    }
}

TEST(MathFallback, UnsupportedElementCarriesItsMarkupCutAt200Characters) {
    // <foo>...</foo> is 11 characters around the text.
    for (const std::size_t total : {std::size_t{200}, std::size_t{201}, std::size_t{250}}) {
        MathFixture fx;
        const std::string body(total - 11, 'x');
        const std::string markup = "<foo>" + body + "</foo>";
        const auto tree = xml(markup);
        m::emit_element(fx.cells, fx.mctx, *tree);
        ASSERT_EQ(fx.backend.warnings->size(), 1u);
        const auto& w = fx.backend.warnings->warnings()[0];
        EXPECT_EQ(w.code, "MATH_UNSUPPORTED_ELEMENT");
        EXPECT_EQ(w.level, WarningLevel::error);
        EXPECT_EQ(w.message, "unsupported math element <foo>");
        if (total <= 200) {
            EXPECT_EQ(w.surface, markup);
        } else {
            EXPECT_EQ(w.surface, markup.substr(0, 200) + "\u2026");
        }
        EXPECT_EQ(trace_text(fx.cells), "unknown:foo");
    }
}

// Only a frame has signs, and only in a profile that gives both: a strike,
// the default long division, and a frame in a profile without the signs
// stay unsupported elements.
TEST(MathFallback, EnclosuresWithoutSignsStayUnsupported) {
    const auto shipped = kelvara::core::config::load_profile("cn_current");
    const std::vector<std::pair<std::shared_ptr<const cfg::BrailleProfile>, std::string>> cases = {
        {shipped, "<menclose notation='updiagonalstrike'><mi>x</mi></menclose>"},
        {shipped, "<menclose><mi>x</mi></menclose>"},
        {small_math_profile(), "<menclose notation='box'><mi>x</mi></menclose>"},
    };
    for (const auto& [profile, markup] : cases) {
        SCOPED_TRACE(markup);
        MathFixture fx(profile);
        m::emit_element(fx.cells, fx.mctx, *xml(markup));
        ASSERT_EQ(fx.backend.warnings->size(), 1u);
        EXPECT_EQ(fx.backend.warnings->warnings()[0].code, "MATH_UNSUPPORTED_ELEMENT");
        EXPECT_EQ(trace_text(fx.cells), "unknown:menclose");
    }
    MathFixture framed(shipped);
    m::emit_element(framed.cells, framed.mctx,
                    *xml("<menclose notation='box'><mi>x</mi></menclose>"));
    EXPECT_EQ(framed.backend.warnings->size(), 0u);
    EXPECT_FALSE(framed.cells.empty());
}

TEST(MathFallback, CutCountsCodePointsNotBytes) {
    MathFixture fx;
    std::string body;
    for (int i = 0; i < 300; ++i) body += "\u6570";
    const auto tree = xml("<foo>" + body + "</foo>");
    m::emit_element(fx.cells, fx.mctx, *tree);
    const auto& surface = fx.backend.warnings->warnings()[0].surface;
    ASSERT_TRUE(surface.has_value());
    std::string expected = "<foo>";
    for (int i = 0; i < 195; ++i) expected += "\u6570";
    EXPECT_EQ(*surface, expected + "\u2026");
}

// A tree built in code may hold text XML cannot carry; the element still
// soft-fails with its tag as the surface instead of the writer's error.
TEST(MathFallback, AnElementTheXmlWriterRefusesStillGetsItsWarning) {
    MathFixture fx(small_math_profile(), Span(1, 2));
    auto elem = kelvara::core::make_element("foo");
    elem->text = std::string("a\x01b");
    m::emit_element(fx.cells, fx.mctx, *elem);
    ASSERT_EQ(fx.backend.warnings->size(), 1u);
    EXPECT_EQ(fx.backend.warnings->warnings()[0].code, "MATH_UNSUPPORTED_ELEMENT");
    EXPECT_EQ(fx.backend.warnings->warnings()[0].surface, "<foo />");
    EXPECT_EQ(trace_text(fx.cells), "unknown@1,2:foo");
}

TEST(MathFallback, TableRowAndCellOutsideATable) {
    MathFixture fx;
    const auto tree = xml("<mtd><mn>1</mn></mtd>");
    m::emit_element(fx.cells, fx.mctx, *tree);
    EXPECT_EQ(fx.backend.warnings->warnings()[0].message, "unsupported math element <mtd>");
    EXPECT_EQ(fx.backend.warnings->warnings()[0].surface, "<mtd><mn>1</mn></mtd>");
    EXPECT_EQ(trace_text(fx.cells), "unknown:mtd");
}

TEST(MathFallback, PlaceholdersSetTheNumberSignLatch) {
    for (const char* text : {"<merror>x</merror>", "<foo/>"}) {
        MathFixture fx;
        fx.mctx.need_number_sign = false;
        const auto tree = xml(text);
        m::emit_element(fx.cells, fx.mctx, *tree);
        EXPECT_TRUE(fx.mctx.need_number_sign) << text;
    }
}

TEST(MathFallback, RunModesActInTheCollector) {
    {
        MathFixture fx(small_math_profile(), std::nullopt, "strict");
        const auto tree = xml("<foo/>");
        EXPECT_THROW(m::emit_element(fx.cells, fx.mctx, *tree), kelvara::core::StrictModeError);
        EXPECT_TRUE(fx.cells.empty());
    }
    {
        MathFixture fx(small_math_profile(), std::nullopt, "lenient");
        const auto tree = xml("<merror>x</merror>");
        m::emit_element(fx.cells, fx.mctx, *tree);
        EXPECT_EQ(fx.backend.warnings->warnings()[0].level, WarningLevel::warn);
        EXPECT_EQ(fx.cells.size(), 1u);
    }
}

}  // namespace
}  // namespace kelvara_test::math
