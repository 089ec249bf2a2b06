#include "kelvara/frontend/ja/segmentation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/ir/document.hpp"
#include "kelvara/plugin/context.hpp"

namespace {

using namespace kelvara;
using core::Segment;
using core::SegmentKind;
using core::Span;
using frontend::ja::ja_segment;

std::vector<Segment> cut(const std::string& text, std::optional<Span> span = std::nullopt) {
    const ir::Paragraph block(ir::BlockFields{.text = text, .span = span});
    return ja_segment(block);
}

// "kind:surface@start-end" per segment, joined by " | ".
std::string show(const std::vector<Segment>& segments) {
    std::string out;
    for (const auto& s : segments) {
        if (!out.empty()) out += " | ";
        out += std::string(core::to_string(s.type)) + ":" + s.surface;
        if (s.span)
            out += '@' + std::to_string(s.span->start()) + "-" + std::to_string(s.span->end());
    }
    return out;
}

TEST(JaSegment, KeepsKanaAndKanjiTogetherBetweenOtherSegments) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"私はABC", "ja_text:私は@0-2 | latin_text:ABC@2-5"},
        {"東京へ行く", "ja_text:東京へ行く@0-5"},
        {"カード", "ja_text:カード@0-3"},
        {"コーヒー・ブレイク", "ja_text:コーヒー@0-4 | punct:・@4-5 | ja_text:ブレイク@5-9"},
        // The kanji repeat stays in the run of the word it repeats; with no
        // word before it in the run it is a mark of its own.
        {"人々が", "ja_text:人々が@0-3"},
        {"各々一覧", "ja_text:各々一覧@0-4"},
        {"々が", "punct:々@0-1 | ja_text:が@1-2"},
        {"A々々", "latin_text:A@0-1 | punct:々@1-2 | punct:々@2-3"},
        {"あゝヽ", "ja_text:あ@0-1 | punct:ゝ@1-2 | punct:ヽ@2-3"},
        {"ｱｲ", "punct:ｱ@0-1 | punct:ｲ@1-2"},
        {"二〇二六年", "ja_text:二〇二六年@0-5"},
        {"わたし\u3000あなた", "ja_text:わたし@0-3 | space:\u3000@3-4 | ja_text:あなた@4-7"},
        // The separator comes out as segment_text writes it.
        {"３．５キロ", "digit_run:３.５@0-3 | ja_text:キロ@3-5"},
        {"3あめ", "digit_run:3@0-1 | ja_text:あめ@1-3"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(cut(c.text)), c.expected) << c.text;
}

TEST(JaSegment, WordInParenthesesAfterCapitalsIsAWordOfItsOwn) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"OS(Linux)", "latin_text:OS@0-2 | punct:(@2-3 | latin_text:Linux@3-8 | punct:)@8-9"},
        {"GNU(Linux)を",
         "latin_text:GNU@0-3 | punct:(@3-4 | latin_text:Linux@4-9 | punct:)@9-10 | "
         "ja_text:を@10-11"},
        {"ASCII(American)",
         "latin_text:ASCII@0-5 | punct:(@5-6 | latin_text:American@6-14 | punct:)@14-15"},
        // Calls of a spreadsheet keep their one computer word: cell
        // references, a single letter, capitals only.
        {"SUM(A1)", "latin_text:SUM(A1)@0-7"},
        {"ABS(x)", "latin_text:ABS(x)@0-6"},
        {"IF(OK)", "latin_text:IF(OK)@0-6"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(cut(c.text)), c.expected) << c.text;
    EXPECT_EQ(show(cut("OS(Linux)", Span(20, 29))),
              "latin_text:OS@20-22 | punct:(@22-23 | latin_text:Linux@23-28 | punct:)@28-29");
}

TEST(JaSegment, InlineMathIslandStaysOneProtectedSegment) {
    const auto segments = cut("かず$x+1$です");
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0], (Segment{SegmentKind::ja_text, "かず", Span(0, 2)}));
    EXPECT_EQ(segments[1].type, SegmentKind::math_inline);
    EXPECT_EQ(segments[1].span, Span(2, 7));
    EXPECT_EQ(segments[2], (Segment{SegmentKind::ja_text, "です", Span(7, 9)}));
}

TEST(JaSegment, EmptyOrAbsentTextGivesNoSegments) {
    EXPECT_TRUE(cut("").empty());
    const ir::Paragraph no_text{ir::BlockFields{}};
    EXPECT_TRUE(ja_segment(no_text).empty());
}

TEST(JaSegment, SpansStartAtTheBlocksOffset) {
    EXPECT_EQ(show(cut("私はABC", Span(10, 15))), "ja_text:私は@10-12 | latin_text:ABC@12-15");
}

TEST(JaSegment, ContextIsNotRead) {
    core::FrontendContext ctx("test");
    ctx.options.ja_analyzer = "kana";
    const ir::Paragraph block(ir::BlockFields{.text = "私はABC"});
    EXPECT_EQ(ja_segment(block, &ctx), ja_segment(block));
}

}  // namespace
