#include "kelvara/core/config/zh_ncb_tables.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kelvara::core::config;

const Cells kShort{{1, 4, 5}};
const Cells kBoundary{{2, 4, 5}, {3}};

NcbCharOverrides overrides() {
    NcbCharOverrides out;
    // 他: boundary exception with its own spelling
    out.by_char.insert_or_assign(
        "他", CharOverride{.surface = "他",
                           .shorthand = Shorthand{.cells = kShort,
                                                  .boundary_exception = true,
                                                  .boundary_spelling = kBoundary},
                           .keep_tone = false,
                           .pinyin = "ta1"});
    // 的: boundary exception, falls back to the syllable's cells
    out.by_char.insert_or_assign(
        "的", CharOverride{.surface = "的",
                           .shorthand = Shorthand{.cells = kShort,
                                                  .boundary_exception = true,
                                                  .boundary_spelling = std::nullopt},
                           .keep_tone = false,
                           .pinyin = "de0"});
    // 她: always shortens
    out.by_char.insert_or_assign(
        "她", CharOverride{.surface = "她",
                           .shorthand = Shorthand{.cells = kShort,
                                                  .boundary_exception = false,
                                                  .boundary_spelling = kBoundary},
                           .keep_tone = false,
                           .pinyin = std::nullopt});
    // 了: an empty shorthand writes nothing
    out.by_char.insert_or_assign(
        "了", CharOverride{.surface = "了",
                           .shorthand = Shorthand{.cells = {},
                                                  .boundary_exception = false,
                                                  .boundary_spelling = std::nullopt},
                           .keep_tone = false,
                           .pinyin = std::nullopt});
    // 一: keeps its tone, no shorthand
    out.by_char.insert_or_assign(
        "一", CharOverride{
                  .surface = "一", .shorthand = std::nullopt, .keep_tone = true, .pinyin = "yi1"});
    return out;
}

TEST(NcbCharOverrides, EmptyTableAnswersNothing) {
    const NcbCharOverrides empty;
    EXPECT_EQ(empty.shorthand_cells_for("的", true), nullptr);
    EXPECT_EQ(empty.declared_pinyin("的"), nullptr);
    EXPECT_FALSE(empty.should_force_keep_tone("的"));
}

TEST(NcbCharOverrides, BoundaryExceptionWithSpelling) {
    const auto table = overrides();
    ASSERT_NE(table.shorthand_cells_for("他", true), nullptr);
    EXPECT_EQ(*table.shorthand_cells_for("他", true), kBoundary);
    EXPECT_EQ(*table.shorthand_cells_for("他", false), kShort);
    EXPECT_EQ(*table.shorthand_cells_for("他"), kShort);
}

TEST(NcbCharOverrides, BoundaryExceptionWithoutSpellingFallsBack) {
    const auto table = overrides();
    EXPECT_EQ(table.shorthand_cells_for("的", true), nullptr);
    EXPECT_EQ(*table.shorthand_cells_for("的", false), kShort);
}

TEST(NcbCharOverrides, NoBoundaryExceptionIgnoresNextSyllable) {
    const auto table = overrides();
    EXPECT_EQ(*table.shorthand_cells_for("她", true), kShort);
    EXPECT_EQ(*table.shorthand_cells_for("她", false), kShort);
}

TEST(NcbCharOverrides, EmptyShorthandIsNotAbsent) {
    const auto table = overrides();
    ASSERT_NE(table.shorthand_cells_for("了"), nullptr);
    EXPECT_TRUE(table.shorthand_cells_for("了")->empty());
}

TEST(NcbCharOverrides, KeepToneEntryWithoutShorthand) {
    const auto table = overrides();
    EXPECT_EQ(table.shorthand_cells_for("一", true), nullptr);
    EXPECT_TRUE(table.should_force_keep_tone("一"));
    EXPECT_FALSE(table.should_force_keep_tone("他"));
    ASSERT_NE(table.declared_pinyin("一"), nullptr);
    EXPECT_EQ(*table.declared_pinyin("一"), "yi1");
}

TEST(NcbCharOverrides, DeclaredPinyinAsStoredOrAbsent) {
    const auto table = overrides();
    EXPECT_EQ(*table.declared_pinyin("的"), "de0");
    EXPECT_EQ(table.declared_pinyin("她"), nullptr);
    EXPECT_EQ(table.declared_pinyin("我"), nullptr);
}

TEST(NcbCharOverrides, LookupIsByWholeString) {
    const auto table = overrides();
    EXPECT_EQ(table.shorthand_cells_for("他的"), nullptr);
    EXPECT_FALSE(table.should_force_keep_tone("一一"));
}

struct WordCase {
    std::string word;
    std::int64_t index;
    bool expected;
};

class NcbWordOverridesLookup : public ::testing::TestWithParam<WordCase> {};

TEST_P(NcbWordOverridesLookup, FlagAtIndexOrFalse) {
    NcbWordOverrides table;
    table.by_word.insert_or_assign("东西", std::vector<bool>{true, false});
    EXPECT_EQ(table.should_force_keep_tone(GetParam().word, GetParam().index), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, NcbWordOverridesLookup,
                         ::testing::Values(WordCase{"东西", 0, true}, WordCase{"东西", 1, false},
                                           WordCase{"东西", 2, false}, WordCase{"东西", -1, false},
                                           WordCase{"东西", -2, false}, WordCase{"东", 0, false},
                                           WordCase{"南北", 0, false}));

TEST(NcbToneOmission, DefaultsAreEmptyWithBoundaryRuleOn) {
    const NcbToneOmission rule;
    EXPECT_TRUE(rule.by_initial == kelvara::core::JsonValue::object());
    EXPECT_TRUE(rule.zero_initial == kelvara::core::JsonValue::object());
    EXPECT_TRUE(rule.boundary_rule_enabled);
    const NcbExceptions none;
    EXPECT_FALSE(none.tone_omission.has_value());
    EXPECT_FALSE(none.char_overrides.has_value());
    EXPECT_FALSE(none.word_overrides.has_value());
}

TEST(NcbExceptions, EqualityComparesFields) {
    NcbExceptions a;
    a.char_overrides = overrides();
    NcbExceptions b;
    b.char_overrides = overrides();
    EXPECT_EQ(a, b);
    b.tone_omission = NcbToneOmission{};
    EXPECT_FALSE(a == b);
}

}  // namespace
