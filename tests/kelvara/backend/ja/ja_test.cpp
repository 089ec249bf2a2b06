// The kana braille backend: mora splitting, table lookup, the gaps it reports,
// date markers, and the shipped profile's kana braille as data.
#include "kelvara/backend/ja/ja.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kelvara/backend/dispatch.hpp"
#include "kelvara/backend/language.hpp"
#include "kelvara/backend/text_fixtures.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/ir/inline.hpp"
#include "support/case_file.hpp"

namespace ja = kelvara::backend::ja;
namespace ir = kelvara::ir;
namespace core = kelvara::core;
using namespace kelvara_test::text;

namespace {

// A small kana table: カ, ガ (two cells), キョ, ウ, ッ, ー, ン, ファ, and the
// single-character mora ニ and チ of the date marker 日.
std::shared_ptr<const cfg::BrailleProfile> kana_profile() {
    cfg::BrailleProfileFields f = small_fields("ja-JP");
    cfg::CellTable kana;
    kana.insert_or_assign("\u30ab", cfg::Cells{{1, 6}});
    kana.insert_or_assign("\u30ac", cfg::Cells{{5}, {1, 6}});
    kana.insert_or_assign("\u30ad\u30e7", cfg::Cells{{4}, {2, 4, 6}});
    kana.insert_or_assign("\u30a6", cfg::Cells{{1, 4}});
    kana.insert_or_assign("\u30c3", cfg::Cells{{2}});
    kana.insert_or_assign("\u30fc", cfg::Cells{{2, 5}});
    kana.insert_or_assign("\u30f3", cfg::Cells{{3, 5, 6}});
    kana.insert_or_assign("\u30d5\u30a1", cfg::Cells{{2, 6}, {1, 3, 6}});
    kana.insert_or_assign("\u30cb", cfg::Cells{{1, 2, 3}});
    kana.insert_or_assign("\u30c1", cfg::Cells{{1, 2, 3, 5}});
    kana.insert_or_assign("\u30b3", cfg::Cells{{2, 4, 6}});
    kana.insert_or_assign("\u30a2", cfg::Cells{});
    cfg::OrderedMap<cfg::CellTable> tables;
    tables.insert_or_assign("kana", std::move(kana));
    f.lang_tables.insert_or_assign("ja", std::move(tables));
    return make_profile(std::move(f));
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "|") + p;
    return out;
}

// ---- mora and katakana ----------------------------------------------------------

TEST(SplitMora, SmallKanaBindToTheCharacterBefore) {
    struct Case {
        const char* reading;
        const char* mora;
    };
    const Case cases[] = {
        {"", ""},
        {"\u304d\u3087\u3046", "\u30ad\u30e7|\u30a6"},                // きょう
        {"\u30d5\u30a1\u30f3", "\u30d5\u30a1|\u30f3"},                // ファン
        {"\u30ad\u30e3\u30a1", "\u30ad\u30e3|\u30a1"},                // キャァ
        {"\u30ac\u30c3\u30b3\u30fc", "\u30ac|\u30c3|\u30b3|\u30fc"},  // ガッコー
        {"\u30e3\u30a2", "\u30e3|\u30a2"},                            // ャア
        {"\u30c3\u30e3", "\u30c3\u30e3"},                             // ッャ binds
        {"\u30fc\u30a3", "\u30fc\u30a3"},                             // ーィ binds
        {"A\u30e7", "A\u30e7"},                                       // non-kana binds
        {"\u30ab\u30c3\u30ab", "\u30ab|\u30c3|\u30ab"},               // ッ never binds
        {"\u30ab\u30f5\u30f6\u30ee", "\u30ab|\u30f5|\u30f6|\u30ee"},  // ヵヶヮ never bind
        {"\u30a6\u30a5\u30a5\u30a5", "\u30a6\u30a5|\u30a5|\u30a5"},   // ウゥゥゥ: one each
        {"\u30ae\u30e3\u30a1\u30a1", "\u30ae\u30e3|\u30a1|\u30a1"},   // ギャァァ
    };
    for (const Case& c : cases) EXPECT_EQ(joined(ja::split_mora(c.reading)), c.mora) << c.reading;
}

TEST(ToKatakana, ShiftsExactlyTheHiraganaRange) {
    // ぁ and ゖ are the ends of the range; ゝ ゞ ゟ, the long mark, katakana,
    // combining marks and other text pass unchanged.
    EXPECT_EQ(ja::to_katakana(std::string_view("\u3041\u3096")), "\u30a1\u30f6");
    EXPECT_EQ(ja::to_katakana(std::string_view("\u309d\u309e\u309f\u30fc\u30ab\u3099x\u6f22")),
              "\u309d\u309e\u309f\u30fc\u30ab\u3099x\u6f22");
    EXPECT_EQ(ja::to_katakana(std::string_view("\u3072\u3089\u304c\u306a")),
              "\u30d2\u30e9\u30ac\u30ca");
}

// ---- words ----------------------------------------------------------------------

TEST(TranslateWord, SpellsEachMoraFromTheTable) {
    const auto profile = kana_profile();
    const auto ctx = make_ctx();
    // ガッコー: a two-cell entry, then one cell per mora; every cell carries
    // the word's span and its mora.
    const auto cells = ja::translate_word(
        ir::Word("\u5b66\u6821", core::Span(3, 5), std::string("\u30ac\u30c3\u30b3\u30fc")), ctx,
        *profile);
    EXPECT_EQ(dots_text(cells), "5-16-2-246-25");
    EXPECT_EQ(trace_text(cells),
              "ja_kana@3,5:\u30ac ja_kana@3,5:\u30ac ja_kana@3,5:\u30c3 ja_kana@3,5:\u30b3 "
              "ja_kana@3,5:\u30fc");
    EXPECT_EQ(codes(*ctx.warnings), "");
}

// A word met again is written as it was the first time, at its own span:
// the cells a thread keeps of a word move with it, are not copied onto a
// span of another length, nor read under another profile, and a word that
// warned warns again.
TEST(TranslateWord, AWordMetAgainIsWrittenAtItsOwnSpan) {
    const auto profile = kana_profile();
    const std::string gakkou = "\u30ac\u30c3\u30b3\u30fc";  // ガッコー
    const std::string vaka = "\u30f4\u30a1\u30ab";          // ヴァカ: ヴァ is missing
    struct Case {
        const char* surface;
        std::string reading;
        core::Span span;
        const char* trace;
        const char* warnings;
    };
    const Case cases[] = {
        {"\u5b66\u6821", gakkou, core::Span(3, 5),
         "ja_kana@3,5:\u30ac ja_kana@3,5:\u30ac ja_kana@3,5:\u30c3 ja_kana@3,5:\u30b3 "
         "ja_kana@3,5:\u30fc",
         ""},
        {"\u5b66\u6821", gakkou, core::Span(40, 42),
         "ja_kana@40,42:\u30ac ja_kana@40,42:\u30ac ja_kana@40,42:\u30c3 ja_kana@40,42:\u30b3 "
         "ja_kana@40,42:\u30fc",
         ""},
        // The same surface under a span of another length (a source text
        // that the surface stands for).
        {"\u5b66\u6821", gakkou, core::Span(7, 10),
         "ja_kana@7,10:\u30ac ja_kana@7,10:\u30ac ja_kana@7,10:\u30c3 ja_kana@7,10:\u30b3 "
         "ja_kana@7,10:\u30fc",
         ""},
        {"\u5b66\u6821", gakkou, core::Span(0, 2),
         "ja_kana@0,2:\u30ac ja_kana@0,2:\u30ac ja_kana@0,2:\u30c3 ja_kana@0,2:\u30b3 "
         "ja_kana@0,2:\u30fc",
         ""},
        {"\u30f4\u30a1\u30ab", vaka, core::Span(0, 3),
         "unknown@0,3:\u30f4\u30a1 ja_kana@0,3:\u30ab", "UNKNOWN_KANA"},
        {"\u30f4\u30a1\u30ab", vaka, core::Span(5, 8),
         "unknown@5,8:\u30f4\u30a1 ja_kana@5,8:\u30ab", "UNKNOWN_KANA"},
    };
    for (const Case& c : cases) {
        const auto ctx = make_ctx();
        EXPECT_EQ(
            trace_text(ja::translate_word(ir::Word(c.surface, c.span, c.reading), ctx, *profile)),
            c.trace)
            << c.surface << " at " << c.span.start();
        EXPECT_EQ(codes(*ctx.warnings), c.warnings) << c.surface << " at " << c.span.start();
    }
    // Another profile whose table writes カ otherwise reads the word anew.
    cfg::BrailleProfileFields f = small_fields("ja-JP");
    cfg::CellTable kana;
    kana.insert_or_assign("\u30ab", cfg::Cells{{1}});
    cfg::OrderedMap<cfg::CellTable> tables;
    tables.insert_or_assign("kana", std::move(kana));
    f.lang_tables.insert_or_assign("ja", std::move(tables));
    const auto other = make_profile(std::move(f));
    for (const auto* p : {profile.get(), other.get(), profile.get()}) {
        const auto ctx = make_ctx();
        EXPECT_EQ(dots_text(ja::translate_word(
                      ir::Word("\u30ab", core::Span(2, 3), std::string("\u30ab")), ctx, *p)),
                  p == profile.get() ? "16" : "1");
    }
}

TEST(TranslateWord, HiraganaAndCombiningMarksAreLookedUpAsKatakana) {
    const auto profile = kana_profile();
    const auto ctx = make_ctx();
    // きょう, and カ followed by the combining voiced mark (read as ガ).
    EXPECT_EQ(trace_text(ja::translate_japanese("\u4eca\u65e5", std::string("\u304d\u3087\u3046"),
                                                core::Span(0, 2), ctx, *profile)),
              "ja_kana@0,2:\u30ad\u30e7 ja_kana@0,2:\u30ad\u30e7 ja_kana@0,2:\u30a6");
    EXPECT_EQ(dots_text(ja::translate_japanese("g", std::string("\u30ab\u3099"), core::Span(0, 1),
                                               ctx, *profile)),
              "5-16");
    EXPECT_EQ(codes(*ctx.warnings), "");
}

TEST(TranslateWord, AnEmptySurfaceGivesNothingEvenWithoutReading) {
    const auto profile = kana_profile();
    const auto ctx = make_ctx();
    EXPECT_TRUE(ja::translate_japanese("", std::nullopt, core::Span(0, 0), ctx, *profile).empty());
    EXPECT_TRUE(
        ja::translate_japanese("", std::string("\u30ab"), std::nullopt, ctx, *profile).empty());
    EXPECT_EQ(codes(*ctx.warnings), "");
}

TEST(TranslateWord, NoReadingGivesOneUnknownCellPerCharacter) {
    const auto profile = kana_profile();
    for (const std::optional<std::string>& reading :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        const auto ctx = make_ctx();
        const auto cells =
            ja::translate_japanese("\u6f22\u5b57", reading, core::Span(3, 5), ctx, *profile);
        EXPECT_EQ(dots_text(cells), "0-0");
        EXPECT_EQ(trace_text(cells), "unknown@3,4:\u6f22 unknown@4,5:\u5b57");
        ASSERT_EQ(ctx.warnings->size(), 1u);
        const auto& w = *ctx.warnings->begin();
        EXPECT_EQ(w.code, "MISSING_READING");
        EXPECT_EQ(w.message, "no kana reading for '\u6f22\u5b57'");
        EXPECT_EQ(w.surface, std::optional<std::string>("\u6f22\u5b57"));
        EXPECT_EQ(w.span, std::optional<core::Span>(core::Span(3, 5)));
        EXPECT_EQ(w.source, std::optional<std::string>("backend.ja"));
    }
    // Without a span the cells carry none.
    const auto ctx = make_ctx();
    EXPECT_EQ(trace_text(ja::translate_japanese("\u6f22\u5b57", std::nullopt, std::nullopt, ctx,
                                                *profile)),
              "unknown:\u6f22 unknown:\u5b57");
}

TEST(TranslateWord, AMissingMoraIsOneUnknownCellAndOneWarningEachTime) {
    const auto profile = kana_profile();
    const auto ctx = make_ctx();
    // ヴァ is missing twice: no fallback to ヴ and ァ, one warning per mora.
    const std::string reading = "\u30f4\u30a1\u30ab\u30f4\u30a1";
    const auto cells = ja::translate_japanese("\u30f4\u30a1\u30ab\u30f4\u30a1", reading,
                                              core::Span(0, 5), ctx, *profile);
    EXPECT_EQ(trace_text(cells),
              "unknown@0,5:\u30f4\u30a1 ja_kana@0,5:\u30ab unknown@0,5:\u30f4\u30a1");
    EXPECT_EQ(codes(*ctx.warnings), "UNKNOWN_KANA UNKNOWN_KANA");
    const auto& w = *ctx.warnings->begin();
    EXPECT_EQ(w.message,
              "no braille cell for mora '\u30f4\u30a1' (in '\u30f4\u30a1\u30ab\u30f4\u30a1' / "
              "'\u30f4\u30a1\u30ab\u30f4\u30a1')");
    EXPECT_EQ(w.surface, std::optional<std::string>("\u30f4\u30a1"));
    EXPECT_EQ(w.source, std::optional<std::string>("backend.ja"));
}

TEST(TranslateWord, TheMessageQuotesTheNormalisedHiraganaReading) {
    const auto profile = kana_profile();
    const auto ctx = make_ctx();
    // The mora is quoted in katakana, the reading as normalised (hiragana).
    (void)ja::translate_japanese("\u3079", std::string("\u3078\u3099"), core::Span(0, 1), ctx,
                                 *profile);
    ASSERT_EQ(ctx.warnings->size(), 1u);
    EXPECT_EQ(ctx.warnings->begin()->message,
              "no braille cell for mora '\u30d9' (in '\u3079' / '\u3079')");
}

TEST(TranslateWord, WhatCannotBeWrittenIsTheCellWithoutDots) {
    // Each character without a reading and each mora without a cell is one
    // cell without dots and role "unknown" (never the full cell, which is the
    // kana me), whatever the profile's math structures hold; the warnings
    // name what is missing.
    cfg::BrailleProfileFields f = small_fields("ja-JP");
    cfg::CellTable kana;
    kana.insert_or_assign("\u30ab", cfg::Cells{{1, 6}});
    cfg::OrderedMap<cfg::CellTable> tables;
    tables.insert_or_assign("kana", std::move(kana));
    f.lang_tables.insert_or_assign("ja", std::move(tables));
    f.math_structures.insert_or_assign("placeholder.unknown", cfg::Cells{{1, 2, 3, 4, 5, 6}});
    const auto profile = make_profile(std::move(f));
    struct Case {
        std::string surface;
        std::optional<std::string> reading;
        std::string dots;
        std::string trace;
        std::string codes;
    };
    const std::vector<Case> cases = {
        {"\u6f22\u5b57", std::nullopt, "0-0", "unknown@0,1:\u6f22 unknown@1,2:\u5b57",
         "MISSING_READING"},
        {"\u30ab\u30f4", std::string("\u30ab\u30f4"), "16-0",
         "ja_kana@0,2:\u30ab unknown@0,2:\u30f4", "UNKNOWN_KANA"},
    };
    for (const Case& c : cases) {
        const auto ctx = make_ctx();
        const auto cells =
            ja::translate_japanese(c.surface, c.reading, core::Span(0, 2), ctx, *profile);
        EXPECT_EQ(dots_text(cells), c.dots) << c.surface;
        EXPECT_EQ(trace_text(cells), c.trace) << c.surface;
        EXPECT_EQ(codes(*ctx.warnings), c.codes) << c.surface;
    }
}

TEST(TranslateWord, AnEmptyEntryWritesNothingAndReportsNothing) {
    const auto profile = kana_profile();
    const auto ctx = make_ctx();
    EXPECT_EQ(dots_text(ja::translate_japanese("\u30a2\u30ab", std::string("\u30a2\u30ab"),
                                               core::Span(0, 2), ctx, *profile)),
              "16");
    EXPECT_EQ(codes(*ctx.warnings), "");
}

TEST(TranslateWord, WithoutAKanaTableEveryMoraIsUnknown) {
    const auto profile = make_profile(small_fields("ja-JP"));
    const auto ctx = make_ctx();
    EXPECT_EQ(dots_text(ja::translate_japanese("\u30ab\u30ca", std::string("\u30ab\u30ca"),
                                               core::Span(0, 2), ctx, *profile)),
              "0-0");
    EXPECT_EQ(codes(*ctx.warnings), "UNKNOWN_KANA UNKNOWN_KANA");
}

TEST(TranslateWord, StrictModeTurnsAGapIntoAnError) {
    const auto profile = kana_profile();
    const auto ctx = make_ctx("strict");
    EXPECT_THROW(
        (void)ja::translate_japanese("\u6f22", std::nullopt, core::Span(0, 1), ctx, *profile),
        core::StrictModeError);
}

TEST(CharSpan, IsUnclippedAndAbsentWithoutAParent) {
    EXPECT_EQ(ja::char_span(std::nullopt, 3), std::nullopt);
    EXPECT_EQ(ja::char_span(core::Span(2, 3), 4), std::optional<core::Span>(core::Span(6, 7)));
}

// ---- date markers ---------------------------------------------------------------

TEST(DateMarker, ConnectorOnlyWhereTheMarkerWouldReadAsADigit) {
    const auto profile = kana_profile();
    struct Case {
        ir::DateComponent component;
        const char* trace;
        const char* dots;
        const char* codes;
    };
    const Case cases[] = {
        {{.digits = "17", .digits_span = core::Span(0, 2), .marker = std::nullopt}, "", "", ""},
        {{.digits = "17",
          .digits_span = core::Span(0, 2),
          .marker = "\u65e5",
          .marker_span = core::Span(2, 3),
          .reading = "\u30cb\u30c1"},
         "ja_kana@2,3:\u30cb ja_kana@2,3:\u30c1",
         "123-1235",
         ""},
        // A marker whose first cell a digit shares (ウ is the cell of 3).
        {{.digits = "17",
          .digits_span = core::Span(0, 2),
          .marker = "\u65e5",
          .marker_span = core::Span(2, 3),
          .reading = "\u30a6\u30ab"},
         "connector@2,2: ja_kana@2,3:\u30a6 ja_kana@2,3:\u30ab",
         "36-14-16",
         ""},
        {{.digits = "",
          .marker = "\u65e5",
          .marker_span = core::Span(2, 3),
          .reading = "\u30cb\u30c1"},
         "ja_kana@2,3:\u30cb ja_kana@2,3:\u30c1",
         "123-1235",
         ""},
        {{.digits = "17", .marker = "\u65e5", .marker_span = core::Span(2, 3)},
         "unknown@2,3:\u65e5",
         "0",
         "MISSING_READING"},
        {{.digits = "5", .marker = "\u65e5", .reading = "\u30cb\u30c1"},
         "ja_kana:\u30cb ja_kana:\u30c1",
         "123-1235",
         ""},
    };
    for (const Case& c : cases) {
        const auto ctx = make_ctx();
        const auto cells = ja::translate_date_marker(c.component, ctx, *profile);
        EXPECT_EQ(trace_text(cells), c.trace);
        EXPECT_EQ(dots_text(cells), c.dots);
        EXPECT_EQ(codes(*ctx.warnings), c.codes);
    }
}

// ---- the registry entry ---------------------------------------------------------

TEST(JaBackend, TheRegistryEntryForwardsBothOperations) {
    const auto profile = kana_profile();
    const auto backend = kelvara::backend::language_backend_registry().get("ja");
    const auto ctx = make_ctx();
    const ir::Word word("\u304b", core::Span(1, 2), std::string("\u30ab"));
    EXPECT_EQ(trace_text(backend->translate_word(word, ctx, *profile)),
              trace_text(ja::translate_word(word, ctx, *profile)));
    const ir::DateComponent day{.digits = "1",
                                .marker = "\u65e5",
                                .marker_span = core::Span(1, 2),
                                .reading = "\u30cb\u30c1"};
    EXPECT_EQ(trace_text(backend->translate_date_marker(day, ctx, *profile)),
              trace_text(ja::translate_date_marker(day, ctx, *profile)));
}

// ---- the shipped profile, as data -----------------------------------------------

struct DataCase {
    int line = 0;
    std::string profile{}, word{}, reading{}, expected{};
};

std::vector<DataCase> read_cases() {
    std::vector<DataCase> cases;
    for (auto& row : kelvara_test::read_line_cases(
             std::filesystem::path(KELVARA_TEST_DATA) / "backend" / "ja" / "kana_cells.txt",
             {.separator = "", .min_fields = 4, .max_fields = 4})) {
        cases.push_back({.line = row.line,
                         .profile = std::move(row.fields[0]),
                         .word = std::move(row.fields[1]),
                         .reading = std::move(row.fields[2]),
                         .expected = std::move(row.fields[3])});
    }
    return cases;
}

cfg::ProfilePtr shipped(const std::string& name) {
    static std::map<std::string, cfg::ProfilePtr> cache;
    auto found = cache.find(name);
    if (found == cache.end()) found = cache.emplace(name, cfg::load_profile(name)).first;
    return found->second;
}

TEST(ShippedKanaBraille, EveryCaseOfTheDataFile) {
    const auto cases = read_cases();
    ASSERT_GT(cases.size(), 150u);
    for (const DataCase& c : cases) {
        const auto ctx = make_ctx("strict");
        const auto length = static_cast<std::int64_t>(kelvara::core::to_u32(c.word).size());
        const auto cells = ja::translate_japanese(c.word, c.reading, core::Span(0, length), ctx,
                                                  *shipped(c.profile));
        EXPECT_EQ(dots_text(cells), c.expected) << "line " << c.line << ": " << c.word;
    }
}

TEST(ShippedKanaBraille, EveryTableEntryHasAOneMoraCase) {
    std::set<std::string> covered;
    for (const DataCase& c : read_cases()) {
        if (c.word == c.reading && ja::split_mora(c.reading).size() == 1) covered.insert(c.word);
    }
    const auto& table = shipped("ja_current")->lang_table("kana");
    ASSERT_FALSE(table.empty());
    for (const auto& [mora, cells] : table) {
        EXPECT_TRUE(covered.count(mora)) << "no expectation for " << mora;
        EXPECT_FALSE(cells.empty()) << mora;
    }
}

TEST(ShippedKanaBraille, ConnectorAndNumbersFollowJapaneseBraille) {
    const auto profile = shipped("ja_current");
    EXPECT_EQ(profile->connector, (cfg::CellMask{3, 6}));
    EXPECT_EQ(profile->number_sign, (cfg::CellMask{3, 4, 5, 6}));
    ASSERT_NE(profile->digits.find("1"), nullptr);
    EXPECT_EQ(*profile->digits.find("1"), (cfg::CellMask{1}));
    EXPECT_EQ(*profile->digits.find("0"), (cfg::CellMask{2, 4, 5}));
    // Date: 17日 reads ジューシチニチ; ニ is no digit cell, so 日 follows the
    // digits without the connector.
    const auto ctx = make_ctx("strict");
    const ir::DateComponent day{.digits = "17",
                                .digits_span = core::Span(0, 2),
                                .marker = "\u65e5",
                                .marker_span = core::Span(2, 3),
                                .reading = "\u30cb\u30c1"};
    EXPECT_EQ(dots_text(ja::translate_date_marker(day, ctx, *profile)), "123-1235");
}

}  // namespace
