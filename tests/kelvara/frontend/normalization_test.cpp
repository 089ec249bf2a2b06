#include "kelvara/frontend/normalization.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/inline_math.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/segmentation.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/plugin/context.hpp"
#include "support/error_message.hpp"

namespace kelvara::frontend {
namespace {

using core::Segment;
using core::SegmentKind;
using core::Span;

Segment seg(SegmentKind type, std::string surface, std::optional<Span> span = std::nullopt) {
    return Segment{.type = type, .surface = std::move(surface), .span = span};
}

std::string span_text(const std::optional<Span>& span) {
    if (!span) return "";
    return "@" + std::to_string(span->start()) + "-" + std::to_string(span->end());
}

// One item as "Kind:surface@start-end" (segments as "seg/type:surface...").
std::string show(const NormalizedItem& item) {
    if (const auto* s = std::get_if<Segment>(&item)) {
        return "seg/" + std::string(core::to_string(s->type)) + ":" + s->surface +
               span_text(s->span);
    }
    const auto& node = *std::get<ir::InlinePtr>(item);
    std::string out = std::string(node.class_name()) + ":" + node.surface + span_text(node.span);
    if (const auto* math = dynamic_cast<const ir::MathInline*>(&node))
        out += " src=" + math->source;
    return out;
}

std::vector<std::string> show_all(const std::vector<NormalizedItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(show(item));
    return out;
}

std::vector<std::string> run(std::string_view text) {
    return show_all(normalize(segment_text(text)));
}

const ir::InlineNode& node_at(const std::vector<NormalizedItem>& items, std::size_t i) {
    return *std::get<ir::InlinePtr>(items.at(i));
}

TEST(Normalize, EmptyGivesEmpty) { EXPECT_TRUE(normalize({}).empty()); }

TEST(Normalize, FullDateWithComponentReadingsAndRemainder) {
    const std::vector<Segment> input = segment_text("2026年5月17日去了");
    const std::vector<Segment> copy = input;
    const auto items = normalize(input);
    EXPECT_EQ(input, copy);  // the caller's segments are untouched
    ASSERT_EQ(items.size(), 2u);
    const auto& date = dynamic_cast<const ir::Date&>(node_at(items, 0));
    EXPECT_EQ(date.surface, "2026年5月17日");
    EXPECT_EQ(date.span, Span(0, 10));
    const std::vector<ir::DateComponent> expected = {
        {"2026", Span(0, 4), "年", Span(4, 5), "nian2"},
        {"5", Span(5, 6), "月", Span(6, 7), "yue4"},
        {"17", Span(7, 9), "日", Span(9, 10), "ri4"}};
    EXPECT_EQ(date.components, expected);
    EXPECT_EQ(show(items[1]), "seg/hanzi_text:去了@10-12");
}

struct TextCase {
    const char* text;
    std::vector<std::string> expected;
};

class NormalizeText : public ::testing::TestWithParam<TextCase> {};

TEST_P(NormalizeText, PromotesWhatItRecognizes) {
    EXPECT_EQ(run(GetParam().text), GetParam().expected) << GetParam().text;
}

// run() hands over segments it is done with, which normalize moves from;
// segments the caller keeps give the same items and stay as they were.
TEST_P(NormalizeText, GivesTheSameItemsFromSegmentsTheCallerKeeps) {
    const std::vector<Segment> input = segment_text(GetParam().text);
    const std::vector<Segment> copy = input;
    EXPECT_EQ(show_all(normalize(input)), GetParam().expected) << GetParam().text;
    EXPECT_EQ(input, copy) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeText,
    ::testing::Values(
        TextCase{"2026年", {"Date:2026年@0-5"}}, TextCase{"2026年17日", {"Date:2026年17日@0-8"}},
        TextCase{
            "5月17日",
            {"Number:5@0-1", "seg/hanzi_text:月@1-2", "Number:17@2-4", "seg/hanzi_text:日@4-5"}},
        TextCase{"2026年5号", {"Date:2026年@0-5", "Number:5@5-6", "seg/hanzi_text:号@6-7"}},
        TextCase{"2026年5月17日去了", {"Date:2026年5月17日@0-10", "seg/hanzi_text:去了@10-12"}},
        TextCase{"2026年月", {"Date:2026年@0-5", "seg/hanzi_text:月@5-6"}},
        TextCase{"2026 年", {"Number:2026@0-4", "Space: @4-5", "seg/hanzi_text:年@5-6"}},
        TextCase{"3年级", {"Date:3年@0-2", "seg/hanzi_text:级@2-3"}},
        TextCase{"3.5米", {"Number:3.5@0-3", "seg/hanzi_text:米@3-4"}},
        TextCase{"1,234,567.89", {"Number:1,234,567.89@0-12"}}, TextCase{"——", {"Punct:——@0-2"}},
        TextCase{"———", {"Punct:——@0-2", "Punct:—@2-3"}},
        TextCase{"————", {"Punct:——@0-2", "Punct:——@2-4"}}, TextCase{"—", {"Punct:—@0-1"}},
        TextCase{"— —", {"Punct:—@0-1", "Space: @1-2", "Punct:—@2-3"}},
        TextCase{"他——你", {"seg/hanzi_text:他@0-1", "Punct:——@1-3", "seg/hanzi_text:你@3-4"}},
        TextCase{"他──你", {"seg/hanzi_text:他@0-1", "Punct:──@1-3", "seg/hanzi_text:你@3-4"}},
        TextCase{"──他──", {"Punct:──@0-2", "seg/hanzi_text:他@2-3", "Punct:──@3-5"}},
        TextCase{"─", {"Punct:─@0-1"}},
        TextCase{"───", {"Punct:─@0-1", "Punct:─@1-2", "Punct:─@2-3"}},
        TextCase{"────", {"Punct:─@0-1", "Punct:─@1-2", "Punct:─@2-3", "Punct:─@3-4"}},
        TextCase{"─ ─", {"Punct:─@0-1", "Space: @1-2", "Punct:─@2-3"}},
        TextCase{"……", {"Punct:……@0-2"}}, TextCase{"…", {"Punct:…@0-1"}},
        TextCase{"………", {"Punct:……@0-2", "Punct:…@2-3"}},
        TextCase{"—…", {"Punct:—@0-1", "Punct:…@1-2"}},
        TextCase{"$1+1=2$", {"MathInline:$1+1=2$@0-7 src=latex"}},
        TextCase{"$x^2$", {"MathInline:$x^2$@0-5 src=latex"}},
        TextCase{"$ <math><mi>x</mi></math>$",
                 {"MathInline:$ <math><mi>x</mi></math>$@0-26 src=mathml"}},
        TextCase{"It costs $5 and $6 now",
                 {"LatinWord:It@0-2", "Space: @2-3", "LatinWord:costs@3-8", "Space: @8-9",
                  "Punct:$@9-10", "Number:5@10-11", "Space: @11-12", "LatinWord:and@12-15",
                  "Space: @15-16", "Punct:$@16-17", "Number:6@17-18", "Space: @18-19",
                  "LatinWord:now@19-22"}},
        TextCase{"/həˈləʊ/", {"PhoneticInline:həˈləʊ@1-7"}},
        TextCase{"[həˈləʊ]", {"PhoneticInline:həˈləʊ@1-7"}}, TextCase{"αβ", {"LatinWord:αβ@0-2"}},
        TextCase{"\u200B", {"Unknown:\u200B@0-1"}},
        TextCase{"x-1", {"LatinWord:x@0-1", "MathInline:-@1-2 src=mathml", "Number:1@2-3"}}));

TEST(Normalize, BareOperatorsCarryTheirMathmlTree) {
    for (const auto& [op, mo] : std::vector<std::pair<std::string, std::string>>{
             {"-", "\u2212"}, {"+", "+"}, {"\u2208", "\u2208"}}) {
        const auto items = normalize({seg(SegmentKind::math_op, op, Span(0, 1))});
        const auto& math = dynamic_cast<const ir::MathInline&>(node_at(items, 0));
        EXPECT_EQ(math.surface, op);
        EXPECT_EQ(math.source, "mathml");
        ASSERT_TRUE(math.tree);
        EXPECT_EQ(math.tree->tag, "math");
        EXPECT_TRUE(math.tree->attributes.empty());
        ASSERT_EQ(math.tree->children.size(), 1u);
        EXPECT_EQ(math.tree->children[0]->tag, "mo");
        EXPECT_EQ(math.tree->children[0]->text, mo);
    }
}

TEST(Normalize, OperatorsOfOneKindShareOneTree) {
    // A long run of operators must not build one MathML tree per character.
    const auto items = normalize(segment_text("+-+-/"));
    ASSERT_EQ(items.size(), 5u);
    auto tree_at = [&](std::size_t i) {
        return dynamic_cast<const ir::MathInline&>(node_at(items, i)).tree;
    };
    EXPECT_EQ(tree_at(0), tree_at(2));
    EXPECT_EQ(tree_at(1), tree_at(3));
    EXPECT_NE(tree_at(0), tree_at(1));
    EXPECT_NE(tree_at(0), tree_at(4));
    EXPECT_EQ(tree_at(1)->children.at(0)->text, "\u2212");
    EXPECT_EQ(tree_at(4)->children.at(0)->text, "/");
    // Each node keeps its own surface and span.
    EXPECT_EQ(show(items[2]), "MathInline:+@2-3 src=mathml");
}

TEST(Normalize, CommonMarksAtOneOffsetAreOneNodeAcrossLeaves) {
    // Two leaves with a full-width comma at offset 1: one node serves both,
    // and it outlives the items it came with. A rarer mark, a mark further
    // in than the shared offsets and a doubled mark are nodes of their own.
    ir::InlinePtr kept;
    {
        const auto a = normalize({seg(SegmentKind::punct, "，", Span(1, 2))});
        const auto b = normalize(
            {seg(SegmentKind::punct, "，", Span(1, 2)), seg(SegmentKind::punct, "。", Span(1, 2))});
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(&node_at(a, 0), &node_at(b, 0));
        EXPECT_NE(&node_at(b, 0), &node_at(b, 1));
        EXPECT_EQ(node_at(b, 1), ir::Punct("。", Span(1, 2)));
        kept = std::get<ir::InlinePtr>(a[0]);
    }
    EXPECT_EQ(*kept, ir::Punct("，", Span(1, 2)));
    const struct {
        std::string surface;
        Span span;
    } own[] = {
        {"〔", Span(1, 2)},
        {"，", Span(5000, 5001)},
        {"——", Span(1, 3)},
    };
    for (const auto& c : own) {
        const auto one = normalize({seg(SegmentKind::punct, c.surface, c.span)});
        const auto two = normalize({seg(SegmentKind::punct, c.surface, c.span)});
        ASSERT_EQ(one.size(), 1u) << c.surface;
        ASSERT_EQ(two.size(), 1u) << c.surface;
        EXPECT_NE(&node_at(one, 0), &node_at(two, 0)) << c.surface;
        EXPECT_EQ(node_at(one, 0), ir::Punct(c.surface, c.span)) << c.surface;
    }
}

TEST(Normalize, BlanksOfOneSpaceAtOneOffsetAreOneNodeAcrossLeaves) {
    // Two leaves with a blank at offset 3: one node serves both, and it
    // outlives the items it came with. A tab, two spaces, an ideographic
    // space, a blank further in than the shared offsets and a spanless blank
    // are nodes of their own.
    ir::InlinePtr kept;
    {
        const auto a = normalize({seg(SegmentKind::space, " ", Span(3, 4))});
        const auto b = normalize(
            {seg(SegmentKind::space, " ", Span(3, 4)), seg(SegmentKind::space, " ", Span(4, 5))});
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(&node_at(a, 0), &node_at(b, 0));
        EXPECT_NE(&node_at(b, 0), &node_at(b, 1));
        EXPECT_EQ(node_at(b, 1), ir::Space(" ", Span(4, 5)));
        kept = std::get<ir::InlinePtr>(a[0]);
    }
    EXPECT_EQ(*kept, ir::Space(" ", Span(3, 4)));
    const struct {
        std::string surface;
        std::optional<Span> span;
    } own[] = {
        {"\t", Span(3, 4)},      {"  ", Span(3, 5)},  {"\u3000", Span(3, 4)},
        {" ", Span(5000, 5001)}, {" ", std::nullopt},
    };
    for (const auto& c : own) {
        const auto one = normalize({seg(SegmentKind::space, c.surface, c.span)});
        const auto two = normalize({seg(SegmentKind::space, c.surface, c.span)});
        ASSERT_EQ(one.size(), 1u) << c.surface;
        ASSERT_EQ(two.size(), 1u) << c.surface;
        EXPECT_NE(&node_at(one, 0), &node_at(two, 0)) << c.surface;
        EXPECT_EQ(node_at(one, 0), ir::Space(c.surface, c.span)) << c.surface;
    }
}

TEST(Normalize, TaggedIslandDecodesToDialectAndPayload) {
    const std::string island = core::inline_math::wrap("latex", "x^2");
    const auto items = normalize(segment_text("a" + island));
    ASSERT_EQ(items.size(), 2u);
    const auto& math = dynamic_cast<const ir::MathInline&>(node_at(items, 1));
    EXPECT_EQ(math.surface, "x^2");
    EXPECT_EQ(math.source, "latex");
    EXPECT_FALSE(math.tree);
    EXPECT_EQ(math.span, Span(1, 1 + static_cast<std::int64_t>(core::cp_length(island))));
}

TEST(Normalize, StrayIslandSeparatorDegradesToUnknownWithWarning) {
    const std::string text = "a$\x1dx$b";
    const auto segs = segment_text(text);
    core::FrontendContext ctx("cn_current");
    std::vector<NormalizedItem> items;
    ASSERT_NO_THROW(items = normalize(segs, &ctx));
    ASSERT_EQ(items.size(), 3u);
    const auto& unknown = dynamic_cast<const ir::Unknown&>(node_at(items, 1));
    EXPECT_EQ(unknown.surface, "$\x1dx$");
    EXPECT_EQ(unknown.span, Span(1, 5));
    EXPECT_EQ(unknown.reason, "malformed tagged inline-math island: '$\\x1dx$'");
    ASSERT_EQ(ctx.warnings->size(), 1u);
    const auto& warning = ctx.warnings->warnings()[0];
    EXPECT_EQ(warning.code, "MATH_INLINE_PARSE_FAILED");
    EXPECT_EQ(warning.message,
              "inline math parse failed: ValueError(\"malformed tagged inline-math island: "
              "'$\\\\x1dx$'\")");
    EXPECT_EQ(warning.surface, "$\x1dx$");
    // Without a context the island still degrades, silently.
    EXPECT_NO_THROW(normalize(segs));
}

TEST(Normalize, StrayIslandUnderStrictModeRaisesTheStrictError) {
    core::FrontendContext ctx("cn_current", {.mode = core::RunMode::strict});
    EXPECT_THROW(normalize(segment_text("$\x1d$"), &ctx), core::StrictModeError);
}

TEST(Normalize, SpanlessSegmentsStaySpanless) {
    // A marker segment without a span is never split: no date.
    const auto no_split = normalize(
        {seg(SegmentKind::digit_run, "2026", Span(0, 4)), seg(SegmentKind::hanzi_text, "年级")});
    EXPECT_EQ(show_all(no_split),
              (std::vector<std::string>{"Number:2026@0-4", "seg/hanzi_text:年级"}));
    // Span-less digits: the date has no span, its marker span is kept.
    const auto items = normalize(
        {seg(SegmentKind::digit_run, "2026"), seg(SegmentKind::hanzi_text, "年", Span(4, 5))});
    const auto& date = dynamic_cast<const ir::Date&>(node_at(items, 0));
    EXPECT_FALSE(date.span);
    EXPECT_EQ(date.components.at(0).marker_span, Span(4, 5));
    EXPECT_FALSE(date.components.at(0).digits_span);
    // A dash pair with a span-less half has no span; a span-less phonetic run neither.
    EXPECT_EQ(show_all(normalize(
                  {seg(SegmentKind::punct, "—", Span(0, 1)), seg(SegmentKind::punct, "—")})),
              (std::vector<std::string>{"Punct:——"}));
    EXPECT_EQ(show_all(normalize({seg(SegmentKind::phonetic_inline, "/ə/")})),
              (std::vector<std::string>{"PhoneticInline:ə"}));
}

TEST(Normalize, BadSpansOfHandBuiltSegmentsAreRefusedBySpan) {
    // The delimiters of a phonetic run need two characters of span.
    EXPECT_EQ(kelvara_test::message_of<core::ValueError>(
                  [] { normalize({seg(SegmentKind::phonetic_inline, "/ə/", Span(3, 4))}); }),
              "invalid span: start=4 end=3");
    // A marker split at the very top of the offset range is refused, not wrapped.
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(kelvara_test::message_of<core::ValueError>([&] {
                  normalize({seg(SegmentKind::digit_run, "1", Span(0, 1)),
                             seg(SegmentKind::hanzi_text, "年", Span(top, top))});
              }),
              "invalid span: start=9223372036854775807 end=9223372036854775808");
}

TEST(Normalize, UnknownCarriesNoReason) {
    const auto items = normalize({seg(SegmentKind::unknown, "\u200B", Span(0, 1))});
    const auto& unknown = dynamic_cast<const ir::Unknown&>(node_at(items, 0));
    EXPECT_EQ(unknown.surface, "\u200B");
    EXPECT_EQ(unknown.span, Span(0, 1));
    EXPECT_FALSE(unknown.reason);
}

TEST(Normalize, UnknownTypesAndHanziPassOnAsTheSameSegments) {
    const std::vector<Segment> input = {seg(SegmentKind::hanzi_text, "中文", Span(0, 2)),
                                        seg(SegmentKind::ja_text, "私は", Span(2, 4))};
    const auto items = normalize(input);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::get<Segment>(items[0]), input[0]);
    EXPECT_EQ(std::get<Segment>(items[1]), input[1]);
}

TEST(Normalize, ManyDatesInOneParagraphStayLinear) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "1年2月3日去";
    const auto items = normalize(segment_text(text));
    EXPECT_EQ(items.size(), 40000u);
    EXPECT_EQ(show(items[0]), "Date:1年2月3日@0-6");
    EXPECT_EQ(show(items[1]), "seg/hanzi_text:去@6-7");
}

}  // namespace
}  // namespace kelvara::frontend
