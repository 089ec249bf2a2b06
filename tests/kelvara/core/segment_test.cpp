#include "kelvara/core/segment.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kelvara::core {
namespace {

TEST(Segment, SpanIsAbsentUnlessGiven) {
    const Segment segment{.type = SegmentKind::hanzi_text, .surface = "\xE4\xB8\xAD\xE6\x96\x87"};
    EXPECT_EQ(segment.type, SegmentKind::hanzi_text);
    EXPECT_FALSE(segment.span.has_value());
}

struct SegmentEquality {
    Segment a;
    Segment b;
    bool equal;
};

class SegmentValue : public ::testing::TestWithParam<SegmentEquality> {};

TEST_P(SegmentValue, ComparesAllThreeFields) {
    EXPECT_EQ(GetParam().a == GetParam().b, GetParam().equal);
}

constexpr SegmentKind LATIN = SegmentKind::latin_text;
constexpr SegmentKind DIGITS = SegmentKind::digit_run;

INSTANTIATE_TEST_SUITE_P(
    Table, SegmentValue,
    ::testing::Values(
        SegmentEquality{{LATIN, "abc", Span(0, 3)}, {LATIN, "abc", Span(0, 3)}, true},
        SegmentEquality{{LATIN, "abc", std::nullopt}, {LATIN, "abc", std::nullopt}, true},
        SegmentEquality{{LATIN, "abc", std::nullopt}, {LATIN, "abc", Span(0, 0)}, false},
        SegmentEquality{{LATIN, "abc", Span(0, 3)}, {LATIN, "abc", Span(1, 4)}, false},
        SegmentEquality{{LATIN, "abc", Span(0, 3)}, {DIGITS, "abc", Span(0, 3)}, false},
        SegmentEquality{{LATIN, "abc", Span(0, 3)}, {LATIN, "abd", Span(0, 3)}, false}));

TEST(Segment, FieldsMayBeReassigned) {
    Segment segment{.type = SegmentKind::ja_text, .surface = "x"};
    segment.span = Span(4, 5);
    segment.type = SegmentKind::hanzi_text;
    EXPECT_EQ(segment,
              (Segment{.type = SegmentKind::hanzi_text, .surface = "x", .span = Span(4, 5)}));
}

// Kinds by name: the names the frontends declare and messages print.
struct KindName {
    SegmentKind kind;
    const char* name;
};

class SegmentKindNames : public ::testing::TestWithParam<KindName> {};

TEST_P(SegmentKindNames, NameAndKindMapBothWays) {
    EXPECT_EQ(to_string(GetParam().kind), GetParam().name);
    EXPECT_EQ(segment_kind_from_string(GetParam().name), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SegmentKindNames,
    ::testing::Values(
        KindName{SegmentKind::hanzi_text, "hanzi_text"}, KindName{SegmentKind::ja_text, "ja_text"},
        KindName{SegmentKind::digit_run, "digit_run"},
        KindName{SegmentKind::latin_text, "latin_text"},
        KindName{SegmentKind::greek_text, "greek_text"}, KindName{SegmentKind::space, "space"},
        KindName{SegmentKind::unknown, "unknown"}, KindName{SegmentKind::math_op, "math_op"},
        KindName{SegmentKind::punct, "punct"}, KindName{SegmentKind::math_inline, "math_inline"},
        KindName{SegmentKind::phonetic_inline, "phonetic_inline"}));

TEST(SegmentKindNames, EveryNameIsDistinctAndOthersAreRefused) {
    const std::set<std::string_view> names(SEGMENT_KIND_NAMES.begin(), SEGMENT_KIND_NAMES.end());
    EXPECT_EQ(names.size(), SEGMENT_KIND_NAMES.size());
    for (const char* name : {"", "Hanzi_text", "hanzi_text ", "hanzi", "word", "math"}) {
        EXPECT_FALSE(segment_kind_from_string(name).has_value()) << name;
    }
    // Usable where a constant is needed.
    static_assert(segment_kind_from_string("punct") == SegmentKind::punct);
    static_assert(to_string(SegmentKind::space) == "space");
}

}  // namespace
}  // namespace kelvara::core
