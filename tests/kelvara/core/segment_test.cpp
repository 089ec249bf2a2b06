#include "kelvara/core/segment.hpp"

#include <gtest/gtest.h>

namespace kelvara::core {
namespace {

TEST(Segment, SpanIsAbsentUnlessGiven) {
    const Segment segment{.type = "hanzi_text", .surface = "\xE4\xB8\xAD\xE6\x96\x87"};
    EXPECT_EQ(segment.type, "hanzi_text");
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

INSTANTIATE_TEST_SUITE_P(
    Table, SegmentValue,
    ::testing::Values(
        SegmentEquality{{"latin", "abc", Span(0, 3)}, {"latin", "abc", Span(0, 3)}, true},
        SegmentEquality{{"latin", "abc", std::nullopt}, {"latin", "abc", std::nullopt}, true},
        SegmentEquality{{"latin", "abc", std::nullopt}, {"latin", "abc", Span(0, 0)}, false},
        SegmentEquality{{"latin", "abc", Span(0, 3)}, {"latin", "abc", Span(1, 4)}, false},
        SegmentEquality{{"latin", "abc", Span(0, 3)}, {"digits", "abc", Span(0, 3)}, false},
        SegmentEquality{{"latin", "abc", Span(0, 3)}, {"latin", "abd", Span(0, 3)}, false}));

TEST(Segment, FieldsMayBeReassigned) {
    Segment segment{.type = "ja_text", .surface = "x"};
    segment.span = Span(4, 5);
    segment.type = "kanji";
    EXPECT_EQ(segment, (Segment{.type = "kanji", .surface = "x", .span = Span(4, 5)}));
}

}  // namespace
}  // namespace kelvara::core
