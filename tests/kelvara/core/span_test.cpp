#include "kelvara/core/span.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/span_json.hpp"
#include "support/error_message.hpp"

namespace kelvara::core {
namespace {

using kelvara_test::message_of;

// ---- construction -------------------------------------------------------

TEST(SpanConstruction, EmptySpansAreInsertionPoints) {
    const Span at_three(3, 3);
    EXPECT_TRUE(at_three.is_empty());
    EXPECT_EQ(at_three.length(), 0);
    EXPECT_TRUE(Span(0, 0).is_empty());
    EXPECT_EQ(Span(2, 7).length(), 5);
    EXPECT_FALSE(Span(2, 7).is_empty());
}

struct RangeCase {
    std::int64_t start;
    std::int64_t end;
    const char* message;
};

class SpanRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(SpanRange, RefusesWithTheRangeMessage) {
    const auto& c = GetParam();
    EXPECT_EQ(message_of<ValueError>([&] { Span(c.start, c.end); }), c.message);
}

INSTANTIATE_TEST_SUITE_P(Table, SpanRange,
                         ::testing::Values(RangeCase{-1, 2, "invalid span: start=-1 end=2"},
                                           RangeCase{5, 3, "invalid span: start=5 end=3"},
                                           RangeCase{2, -1, "invalid span: start=2 end=-1"}));

enum Column { first_column = 4, second_column = 9 };
enum class Offset : std::uint8_t { seven = 7 };

TEST(SpanConstruction, TakesIntegerKindsAsPlainIntegers) {
    EXPECT_EQ(Span(first_column, second_column), Span(4, 9));
    EXPECT_EQ(Span(Offset::seven, Offset::seven), Span(7, 7));
    EXPECT_EQ(Span(std::size_t{2}, short{3}), Span(2, 3));
}

TEST(SpanConstruction, RefusesOffsetsBeyondWhatASpanHolds) {
    const auto huge = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(message_of<ValueError>([&] { Span(std::uint64_t{1}, huge); }),
              "invalid span: start=1 end=18446744073709551615");
}

// Booleans and fractional numbers do not compile as offsets at all.
static_assert(!std::is_constructible_v<Span, bool, bool>);
static_assert(!std::is_constructible_v<Span, int, bool>);
static_assert(!std::is_constructible_v<Span, double, int>);
static_assert(std::is_constructible_v<Span, long, unsigned>);

// ---- loose values (JSON) --------------------------------------------------

struct TupleCase {
    const char* json;
    const char* message;  // nullptr: accepted
    std::int64_t start = 0;
    std::int64_t end = 0;
};

class SpanFromTuple : public ::testing::TestWithParam<TupleCase> {};

TEST_P(SpanFromTuple, AcceptsGenuineIntegerPairsOnly) {
    const auto& c = GetParam();
    const Json value = Json::parse(c.json);
    if (c.message == nullptr) {
        EXPECT_EQ(span_from_tuple(value), Span(c.start, c.end));
    } else {
        EXPECT_EQ(message_of<ValueError>([&] { span_from_tuple(value); }), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpanFromTuple,
    ::testing::Values(
        TupleCase{"[4, 7]", nullptr, 4, 7}, TupleCase{"[0, 0]", nullptr, 0, 0},
        TupleCase{"[3.9, 5]", "span offsets must be integers, not float; got start=3.9 end=5"},
        TupleCase{"[3.0, 5]", "span offsets must be integers, not float; got start=3.0 end=5"},
        TupleCase{"[1, 1e2]", "span offsets must be integers, not float; got start=1 end=100.0"},
        TupleCase{"[true, 3]", "span offsets must be integers, not bool; got start=True end=3"},
        TupleCase{"[0, true]", "span offsets must be integers, not bool; got start=0 end=True"},
        TupleCase{"[true, true]",
                  "span offsets must be integers, not bool; got start=True end=True"},
        // The start is converted first, so its kind is the one reported.
        TupleCase{"[1.5, false]",
                  "span offsets must be integers, not float; got start=1.5 end=False"},
        TupleCase{"[\"3\", 4]", "span offsets must be integers, not str; got start='3' end=4"},
        TupleCase{"[null, 3]", "span offsets must be integers, not NoneType; got start=None end=3"},
        TupleCase{"[[1], 3]", "span offsets must be integers, not list; got start=[1] end=3"},
        TupleCase{"[{}, 3]", "span offsets must be integers, not dict; got start={} end=3"},
        // Offsets are checked after conversion, with the range message.
        TupleCase{"[5, 3]", "invalid span: start=5 end=3"},
        TupleCase{"[-1, 2]", "invalid span: start=-1 end=2"},
        TupleCase{"[0, 18446744073709551615]", "invalid span: start=0 end=18446744073709551615"},
        TupleCase{"[4]", "span must be a 2-element sequence; got [4]"},
        TupleCase{"[4, 7, 9]", "span must be a 2-element sequence; got [4, 7, 9]"},
        TupleCase{"[]", "span must be a 2-element sequence; got []"},
        TupleCase{"{\"start\": 1, \"end\": 2}",
                  "span must be a 2-element sequence; got {'start': 1, 'end': 2}"},
        TupleCase{"null", "span must be a 2-element sequence; got None"},
        TupleCase{"\"47\"", "span must be a 2-element sequence; got '47'"}));

TEST(SpanFromValues, AppliesTheSameRulesAsThePairForm) {
    EXPECT_EQ(span_from_values(Json(2), Json(5)), Span(2, 5));
    EXPECT_EQ(message_of<ValueError>([] { span_from_values(Json(true), Json(true)); }),
              "span offsets must be integers, not bool; got start=True end=True");
}

TEST(SpanFromTuple, RoundTripsThePairForm) {
    for (const Span& s : {Span(0, 0), Span(3, 9), Span(12, 12)}) {
        EXPECT_EQ(span_from_tuple(span_to_json(s)), s);
        const auto [start, end] = s.to_tuple();
        EXPECT_EQ(span_from_tuple(Json::array({start, end})), s);
    }
}

// ---- relations ------------------------------------------------------------

struct RelationCase {
    Span a;
    Span b;
    bool a_contains_b;
    bool overlaps;
};

class SpanRelations : public ::testing::TestWithParam<RelationCase> {};

TEST_P(SpanRelations, ContainsAndOverlaps) {
    const auto& c = GetParam();
    EXPECT_EQ(c.a.contains(c.b), c.a_contains_b);
    EXPECT_EQ(c.a.overlaps(c.b), c.overlaps);
    EXPECT_EQ(c.b.overlaps(c.a), c.overlaps) << "overlaps must be symmetric";
}

INSTANTIATE_TEST_SUITE_P(Table, SpanRelations,
                         ::testing::Values(RelationCase{Span(2, 5), Span(2, 5), true, true},
                                           RelationCase{Span(2, 5), Span(2, 2), true, false},
                                           RelationCase{Span(2, 5), Span(5, 5), true, false},
                                           RelationCase{Span(2, 5), Span(4, 6), false, true},
                                           RelationCase{Span(2, 5), Span(5, 8), false, false},
                                           RelationCase{Span(2, 5), Span(3, 3), true, true},
                                           RelationCase{Span(3, 3), Span(3, 3), true, false},
                                           RelationCase{Span(3, 3), Span(3, 4), false, false},
                                           RelationCase{Span(3, 5), Span(3, 3), true, false},
                                           RelationCase{Span(2, 3), Span(3, 3), true, false}));

TEST(SpanMerge, CoversTheGapAndCommutes) {
    EXPECT_EQ(Span(2, 3).merge(Span(7, 9)), Span(2, 9));
    EXPECT_EQ(Span(7, 9).merge(Span(2, 3)), Span(2, 9));
    EXPECT_EQ(Span(4, 4).merge(Span(4, 4)), Span(4, 4));
}

TEST(SpanShift, MovesBothEndsAndValidatesAgain) {
    EXPECT_EQ(Span(1, 4).shift(-1), Span(0, 3));
    EXPECT_EQ(Span(1, 4).shift(10), Span(11, 14));
    EXPECT_EQ(message_of<ValueError>([] { Span(1, 4).shift(-2); }), "invalid span: start=-1 end=2");
    EXPECT_THROW(Span(1, std::numeric_limits<std::int64_t>::max()).shift(1), ValueError);
}

TEST(MergeSpans, BoundsEveryItem) {
    EXPECT_EQ(merge_spans({}), std::nullopt);
    EXPECT_EQ(merge_spans({Span(4, 6)}), Span(4, 6));
    EXPECT_EQ(merge_spans({Span(2, 3), Span(0, 1), Span(5, 6)}), Span(0, 6));
}

TEST(SpanValue, EqualityHashAndPrintedForm) {
    EXPECT_EQ(Span(3, 5), Span(3, 5));
    EXPECT_NE(Span(3, 5), Span(3, 6));
    std::unordered_set<Span> set{Span(3, 5), Span(3, 5), Span(5, 3 + 2)};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(Span(3, 5).to_string(), "Span(start=3, end=5)");
    EXPECT_EQ(span_to_json(Span(3, 5)), Json::parse("[3, 5]"));
}

// An optional span answers every question as std::optional<Span> holding the
// same value does, whichever way it was given its value.
TEST(OptionalSpan, ReadsAsTheStandardOptional) {
    const std::optional<Span> cases[] = {
        std::nullopt,
        Span(0, 0),
        Span(3, 5),
        Span(OptionalSpan::max_offset, OptionalSpan::max_offset),
        Span(0, OptionalSpan::max_offset),
    };
    for (const std::optional<Span>& expected : cases) {
        SCOPED_TRACE(expected ? expected->to_string() : "none");
        const OptionalSpan held(expected);
        OptionalSpan assigned = Span(7, 9);
        assigned = expected;
        for (const OptionalSpan& span : {held, assigned}) {
            EXPECT_EQ(span.has_value(), expected.has_value());
            EXPECT_EQ(static_cast<bool>(span), expected.has_value());
            EXPECT_EQ(std::optional<Span>(span), expected);
            EXPECT_TRUE(span == expected);
            EXPECT_EQ(span == std::nullopt, !expected.has_value());
            EXPECT_EQ(span.value_or(Span(1, 2)), expected.value_or(Span(1, 2)));
            if (expected) {
                EXPECT_EQ(*span, *expected);
                EXPECT_EQ(span->end(), expected->end());
                EXPECT_EQ(span.value(), *expected);
                EXPECT_TRUE(span == *expected);
            } else {
                EXPECT_THROW(static_cast<void>(span.value()), std::bad_optional_access);
            }
        }
    }
}

// Held in half a span's room: two 32-bit offsets, none among them.
static_assert(sizeof(OptionalSpan) == 8);

// Two optional spans are equal exactly when the standard optionals of the
// same values are, and so are an optional span and a span or an optional.
TEST(OptionalSpan, ComparesAsTheStandardOptional) {
    const std::int64_t top = OptionalSpan::max_offset;
    const std::optional<Span> values[] = {
        std::nullopt,   Span(0, 0),         Span(0, 1),   Span(1, 1),       Span(0, top),
        Span(top, top), Span(top - 1, top), Span(1, top), Span(0, top - 1),
    };
    for (const std::optional<Span>& a : values) {
        for (const std::optional<Span>& b : values) {
            SCOPED_TRACE((a ? a->to_string() : "none") + " vs " + (b ? b->to_string() : "none"));
            const OptionalSpan held_a(a);
            const OptionalSpan held_b(b);
            EXPECT_EQ(held_a == held_b, a == b);
            EXPECT_EQ(held_a != held_b, a != b);
            EXPECT_EQ(held_a == b, a == b);
            if (b) {
                EXPECT_EQ(held_a == *b, a == *b);
            }
        }
    }
}

// A span with an offset past 32 bits is refused where it is given, with the
// message a span gives offsets it cannot hold, whichever way it comes; what
// was held before stays.
TEST(OptionalSpan, RefusesSpansPastItsOffsets) {
    struct Case {
        std::int64_t start;
        std::int64_t end;
        const char* message;
    };
    const std::int64_t top = OptionalSpan::max_offset;
    const Case cases[] = {
        {0, top + 1, "invalid span: start=0 end=4294967296"},
        {top, top + 1, "invalid span: start=4294967295 end=4294967296"},
        {top + 1, top + 1, "invalid span: start=4294967296 end=4294967296"},
        {0, std::numeric_limits<std::int64_t>::max(),
         "invalid span: start=0 end=9223372036854775807"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Span span(c.start, c.end);
        const std::optional<Span> optional = span;
        EXPECT_EQ(message_of<ValueError>([&] { static_cast<void>(OptionalSpan(span)); }),
                  c.message);
        EXPECT_EQ(message_of<ValueError>([&] { static_cast<void>(OptionalSpan(optional)); }),
                  c.message);
        for (const OptionalSpan& before : {OptionalSpan(), OptionalSpan(Span(2, 3))}) {
            OptionalSpan assigned = before;
            EXPECT_EQ(message_of<ValueError>([&] { assigned = span; }), c.message);
            EXPECT_TRUE(assigned == before);
            EXPECT_EQ(message_of<ValueError>([&] { assigned = optional; }), c.message);
            EXPECT_TRUE(assigned == before);
        }
    }
}

TEST(OptionalSpan, EqualityResetAndNone) {
    const OptionalSpan none;
    EXPECT_FALSE(none.has_value());
    EXPECT_TRUE(none == OptionalSpan(std::nullopt));
    EXPECT_FALSE(none == Span(0, 0));
    EXPECT_TRUE(OptionalSpan(Span(2, 4)) == OptionalSpan(Span(2, 4)));
    EXPECT_FALSE(OptionalSpan(Span(2, 4)) == OptionalSpan(Span(2, 5)));
    EXPECT_FALSE(OptionalSpan(Span(0, 0)) == none);
    OptionalSpan span = Span(1, 3);
    span.reset();
    EXPECT_TRUE(span == none);
    span = Span(4, 4);
    EXPECT_TRUE(span == Span(4, 4));
    span = std::nullopt;
    EXPECT_FALSE(span.has_value());
}

}  // namespace
}  // namespace kelvara::core
