// Script clusters: the worked examples, fed as run text with positions.
#include <gtest/gtest.h>

#include "kelvara/core/inline_math.hpp"
#include "kelvara/input/docx/blocks.hpp"

namespace {

namespace docx = kelvara::input::docx;
using docx::Vert;
using Buf = std::vector<std::pair<std::string, Vert>>;

std::string island(std::string_view payload, std::string_view source = "script_cluster") {
    return kelvara::core::inline_math::wrap(source, payload);
}

constexpr Vert N = Vert::none;
constexpr Vert SUP = Vert::super;
constexpr Vert SUB = Vert::sub;

TEST(DocxClustersTest, WorkedExamples) {
    struct Case {
        Buf buf;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{{"x", N}, {"2", SUP}}, island("x^{2}")},
        {{{"H", N}, {"2", SUB}, {"O", N}}, island("H_{2}O")},
        {{{"a", N}, {"1", SUB}, {"2", SUB}}, island("a_{12}")},
        {{{"x", N}, {"1", SUB}, {"2", SUP}}, island("x_{1}^{2}")},
        {{{"Fe", N}, {"3+", SUP}}, island("Fe^{3+}")},
        {{{"(a+b)", N}, {"2", SUP}}, island("(a+b)^{2}")},
        {{{"x", N}, {"2", SUP}, {"+y", N}, {"2", SUP}}, island("x^{2}+y^{2}")},
        {{{"x", N}, {"2", SUP}, {" + y", N}, {"2", SUP}},
         island("x^{2}") + " + " + island("y^{2}")},
        {{{"E=mc", N}, {"2", SUP}}, "E=" + island("mc^{2}")},
        {{{"1", N}, {"st", SUP}}, island("1^{st}")},
        {{{"漢字", N}, {"1", SUP}}, "漢字" + island("^{1}")},
        {{{"x ", N}, {"2", SUP}}, "x " + island("^{2}")},
        {{{"2", SUP}, {" note", N}}, island("^{2}") + " note"},
        {{{"1", SUP}, {" ", SUP}, {"2", SUP}}, island("^{1}") + " " + island("^{2}")},
        {{{"x", N}, {"2", SUB}, {"=", N}}, island("x_{2}") + "="},
        {{{"漢", N}, {"字", SUP}}, "漢" + island("^{字}")},
        {{{"cost $5 and x", N}}, "cost $5 and x"},
        {{{"a$", SUP}}, island("^{a$}")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(docx::render_text_with_scripts(c.buf, false), c.expected) << c.expected;
    }
    EXPECT_EQ(docx::render_text_with_scripts({{"H", N}, {"2", SUB}, {"O", N}}, true),
              island("H_{2}O", "script_cluster_chem"));
}

docx::ParagraphToken text(std::string t, Vert v = N) {
    return {.kind = docx::ParagraphToken::Kind::text, .text = std::move(t), .vert = v};
}
docx::ParagraphToken math(std::string t) {
    return {.kind = docx::ParagraphToken::Kind::math, .text = std::move(t)};
}
docx::ParagraphToken block(kelvara::ir::BlockPtr b) {
    return {.kind = docx::ParagraphToken::Kind::block, .block = std::move(b)};
}

TEST(DocxClustersTest, CoalescingSplitsAtBlocksAndGuardsAdjacentIslands) {
    const std::string eq = kelvara::core::inline_math::wrap("omml", "<m:oMath/>");
    auto picture = std::make_shared<kelvara::ir::ImageAlt>();

    auto pairs = docx::coalesce_script_clusters({text("x"), math(eq), text("2", SUP)});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].text, "x" + eq + " " + island("^{2}"));

    pairs = docx::coalesce_script_clusters({math(eq), math(eq)});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].text, eq + " " + eq);

    pairs = docx::coalesce_script_clusters({text("cost $"), math(eq)});
    EXPECT_EQ(pairs[0].text, "cost $ " + eq);

    pairs = docx::coalesce_script_clusters(
        {text("x"), text("2", SUP), block(picture), text("y"), text("3", SUP)});
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].text, island("x^{2}"));
    EXPECT_EQ(pairs[1].text, "");
    EXPECT_EQ(pairs[1].block, picture);
    EXPECT_EQ(pairs[2].text, island("y^{3}"));

    pairs = docx::coalesce_script_clusters({block(picture)});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].block, picture);
    EXPECT_TRUE(docx::coalesce_script_clusters({}).empty());
    EXPECT_TRUE(docx::coalesce_script_clusters({text(""), math("")}).empty());
}

TEST(DocxClustersTest, ClusterCharacters) {
    for (const char32_t ch : {U'a', U'Z', U'7', U'+', U'-', U'(', U')', U'[', U']'}) {
        EXPECT_TRUE(docx::is_cluster_char(ch)) << static_cast<int>(ch);
    }
    for (const char32_t ch : {U' ', U'=', U'^', U'{', U'\u00b2', U'\uff21', U'\u00e9', U'\u6f22'}) {
        EXPECT_FALSE(docx::is_cluster_char(ch)) << static_cast<int>(ch);
    }
}

}  // namespace
