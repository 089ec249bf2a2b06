// Chinese word translation: the braille of words in both shipped profiles
// (cases kept as data), every syllable of the language, output that reads
// back one way, traceability, the warnings and placeholders, the shorthand
// step and keep-tone overrides, and date markers.
#include "kelvara/backend/zh/zh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kelvara/backend/zh/ncb.hpp"
#include "kelvara/backend/zh/pinyin_parser.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/zh_ncb_tables.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/plugin/context.hpp"
#include "support/case_file.hpp"
#include "support/test_support.hpp"

namespace {

namespace zh = kelvara::backend::zh;
namespace cfg = kelvara::core::config;
using kelvara::core::BackendContext;
using kelvara::core::Json;
using kelvara::core::Span;
using kelvara::core::WarningCollector;
using kelvara::ir::BrailleCell;
using kelvara::ir::DateComponent;
using kelvara::ir::Word;

cfg::ProfilePtr shipped(const std::string& name) {
    static std::map<std::string, cfg::ProfilePtr> cache;
    auto found = cache.find(name);
    if (found == cache.end()) found = cache.emplace(name, cfg::load_profile(name)).first;
    return found->second;
}

BackendContext context(const std::string& mode = "normal") {
    return BackendContext("test", {.mode = mode});
}

std::string dots_of(const BrailleCell& cell) {
    if (cell.is_blank()) return cell.role() == std::optional<std::string>("unknown") ? "?" : "0";
    std::string out;
    for (int d : cell.dots()) out += std::to_string(d);
    return out;
}

// Cells written as the data file writes them: "-" inside a character, a
// space between characters (told apart by their source spans).
std::string braille_text(const std::vector<BrailleCell>& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += cells[i].source_span() == cells[i - 1].source_span() ? "-" : " ";
        out += dots_of(cells[i]);
    }
    return out;
}

std::vector<BrailleCell> translate(const std::string& profile, const std::string& surface,
                                   const std::optional<std::string>& reading, BackendContext& ctx,
                                   std::optional<Span> span = Span(0, 0)) {
    std::optional<Span> word_span = span;
    if (span && span->start() == 0 && span->end() == 0)
        word_span = Span(0, static_cast<std::int64_t>(kelvara::core::cp_length(surface)));
    return zh::translate_word(Word(surface, word_span, reading), ctx, *shipped(profile));
}

// ---- braille of whole words, from tests/data/backend/zh/words.txt ------------------

struct WordCase {
    int line;
    std::string profile, surface, reading, expected;
};

std::vector<WordCase> word_cases() {
    std::vector<WordCase> out;
    for (auto& row :
         kelvara_test::read_line_cases(kelvara_test::data_dir() / "backend" / "zh" / "words.txt",
                                       {.separator = " | ", .min_fields = 4, .max_fields = 4})) {
        out.push_back({row.line, std::move(row.fields[0]), std::move(row.fields[1]),
                       std::move(row.fields[2]), std::move(row.fields[3])});
    }
    return out;
}

TEST(ChineseWords, EveryListedWordGivesItsBraille) {
    const auto cases = word_cases();
    EXPECT_GE(cases.size(), 40u) << "the case list was cut short";
    for (const auto& c : cases) {
        auto ctx = context();
        const auto cells = translate(c.profile, c.surface, c.reading, ctx);
        EXPECT_EQ(braille_text(cells), c.expected)
            << "words.txt line " << c.line << ": " << c.profile << " " << c.surface << " "
            << c.reading;
        EXPECT_TRUE(ctx.warnings->empty()) << "words.txt line " << c.line;
        // Every cell points at exactly one character of the word.
        for (const auto& cell : cells) {
            ASSERT_TRUE(cell.source_span().has_value()) << c.surface;
            EXPECT_EQ(cell.source_span()->end() - cell.source_span()->start(), 1);
            EXPECT_EQ(kelvara::core::cp_substr(c.surface, cell.source_span()->start(), 1),
                      cell.source_text().value_or(""));
        }
    }
}

// A word met again elsewhere in a text is written with the same dots, each
// cell pointing at its own character where the word now stands: near, far
// (ending at the last offset a node's span holds, so that its last
// characters start past what a cell holds in its own fields, 2^32 - 2) and
// back near again, and without a span.
TEST(ChineseWords, AWordMetAgainIsWrittenWhereItNowStands) {
    const std::int64_t far = -1;
    const auto cases = word_cases();
    for (const std::int64_t place : {std::int64_t{0}, std::int64_t{7}, far, std::int64_t{0}}) {
        for (const auto& c : cases) {
            const auto length = static_cast<std::int64_t>(kelvara::core::cp_length(c.surface));
            const std::int64_t start =
                place == far ? kelvara::core::OptionalSpan::max_offset - length : place;
            auto ctx = context();
            const auto cells =
                translate(c.profile, c.surface, c.reading, ctx, Span(start, start + length));
            EXPECT_EQ(braille_text(cells), c.expected)
                << "words.txt line " << c.line << " at " << start;
            EXPECT_TRUE(ctx.warnings->empty()) << "words.txt line " << c.line;
            for (const auto& cell : cells) {
                ASSERT_TRUE(cell.source_span().has_value()) << c.surface;
                const std::int64_t at = cell.source_span()->start() - start;
                EXPECT_EQ(cell.source_span()->end(), cell.source_span()->start() + 1);
                EXPECT_EQ(kelvara::core::cp_substr(c.surface, static_cast<std::size_t>(at), 1),
                          cell.source_text().value_or(""))
                    << "words.txt line " << c.line << " at " << start;
            }
        }
    }
    for (const auto& c : cases) {
        auto ctx = context();
        for (const auto& cell : translate(c.profile, c.surface, c.reading, ctx, std::nullopt))
            EXPECT_FALSE(cell.has_source_span()) << "words.txt line " << c.line;
    }
}

// A word appended after the cells already there gives the cells
// translate_word gives; when the backend vouches for its cells (a word met
// again, copied from the memo) every cell it appended carries a span. Words
// it cannot vouch for (no span, no surface, no reading, ill-formed bytes,
// beyond U+FFFF, Latin and digits without readings) are checked as before.
TEST(ChineseWords, AWordVouchedForHasASpanOnEveryCell) {
    // A word placed here ends at the last offset a node's span holds: its
    // last characters start past what a cell's own fields hold (2^32 - 2).
    const std::int64_t far = kelvara::core::OptionalSpan::max_offset;
    struct Case {
        std::string surface;
        std::optional<std::string> reading;
    };
    std::vector<Case> cases = {
        {"", "ma1"},
        {"\u91cd\u5e86", std::nullopt},
        {"\u91cd\u5e86", ""},
        {"\xff\u91cd", "a1 zhong4"},
        {"\U00020000\u4e2d", "ke3 zhong1"},
        {"ab", "a b"},
        {"12", "yi1 er4"},
        {"\u4e2d\u56fd", "zhong1 guo2"},
    };
    for (const auto& c : word_cases()) cases.push_back({c.surface, c.reading});
    const auto profile = shipped("cn_current");
    for (const std::optional<Span> start :
         {std::optional<Span>(Span(0, 0)), std::optional<Span>(Span(7, 7)),
          std::optional<Span>(Span(far, far)), std::optional<Span>()}) {
        for (const auto& c : cases) {
            std::optional<Span> span;
            if (start) {
                const auto length = static_cast<std::int64_t>(
                    kelvara::core::cp_length(c.surface, kelvara::core::OnInvalidUtf8::replace));
                const std::int64_t from = std::min(start->start(), far - length);
                span = Span(from, from + length);
            }
            const Word word(c.surface, span, c.reading);
            // Twice: the first may fill the memo, the second reads from it.
            for (int round = 0; round < 2; ++round) {
                auto expected_ctx = context();
                const auto expected = zh::translate_word(word, expected_ctx, *profile);
                auto ctx = context();
                std::vector<BrailleCell> out = {BrailleCell::from_mask(0x01)};
                const bool vouched = zh::append_word(out, word, ctx, *profile);
                ASSERT_EQ(out.size(), expected.size() + 1) << c.surface;
                EXPECT_EQ(std::vector<BrailleCell>(out.begin() + 1, out.end()), expected)
                    << c.surface;
                if (vouched) {
                    for (std::size_t i = 1; i < out.size(); ++i) {
                        EXPECT_TRUE(out[i].has_source_span()) << c.surface << " #" << i;
                    }
                }
                if (!span || c.surface.empty() || !c.reading || c.reading->empty()) {
                    EXPECT_FALSE(vouched) << c.surface;
                }
            }
        }
    }
    // A plain word met again is vouched for.
    auto ctx = context();
    std::vector<BrailleCell> out;
    const Word word("\u4e2d\u56fd", Span(3, 5), "zhong1 guo2");
    (void)zh::append_word(out, word, ctx, *profile);
    EXPECT_TRUE(zh::append_word(out, word, ctx, *profile));
}

// Words met again are copied from a per-thread memo keyed by surface and
// reading: a surface read several ways keeps each reading's own braille,
// however the readings alternate. The same word without a span never goes
// through the memo, so it gives the cells the memo must give back.
TEST(ChineseWords, ASurfaceReadSeveralWaysKeepsEachReadingsBraille) {
    struct Case {
        std::string surface;
        std::optional<std::string> reading;
    };
    const std::vector<Case> cases = {
        {"\u884c", "xing2"},
        {"\u884c", "hang2"},
        {"\u957f", "chang2"},
        {"\u957f", "zhang3"},
        {"\u94f6\u884c", "yin2 hang2"},
        {"\u94f6\u884c", "yin2 xing2"},
        {"\u884c", "xing5"},
        {"", "xing2"},
        {"\u884c", std::nullopt},
        {"\U00020000\u884c", "ke3 xing2"},
        {"\U00020000\u884c", "ke3 hang2"},
        {"\xE8\xA1\u884c", "xing2 hang2"},
        {"ab", "xing2 hang2"},
        {"12", "xing2 hang2"},
        // Readings of one length that differ in a single byte, first, inner or last.
        {"\u94f6\u884c", "yin2 hang2"},
        {"\u94f6\u884c", "yin2 hang4"},
        {"\u94f6\u884c", "yin4 hang2"},
        {"\u94f6\u884c", "yan2 hang2"},
        {"\u884c", "hang3"},
        {"\u884c", "heng2"},
        // Surfaces of one length that differ in a single byte.
        {"\u94f6\u957f", "yin2 chang2"},
        {"\u94f6\u884c\u957f", "yin2 hang2 chang2"},
        {"\u94f6\u884c\u884c", "yin2 hang2 chang2"},
        {"\u884c\u884c\u957f", "yin2 hang2 chang2"},
        {"\u884c\u884c\u884c\u884c\u884c\u884c\u884c\u884c\u884c\u884c\u884c\u884c"
         "\u884c\u884c\u884c\u884c",
         "xing2 xing2 xing2 xing2 xing2 xing2 xing2 xing2 xing2 xing2 xing2 xing2 xing2 "
         "xing2 xing2 xing2"},
        {"\u884c\u884c\u884c\u884c\u884c\u884c\u884c\u884c\u884c\u884c\u884c\u884c"
         "\u884c\u884c\u884c\u884c",
         "xing2 xing2 xing2 xing2 xing2 xing2 xing2 xing2 xing2 xing2 xing2 xing2 xing2 "
         "xing2 xing2 hang2"},
    };
    const auto dots = [](const std::vector<BrailleCell>& cells) {
        std::vector<std::pair<std::uint8_t, std::optional<std::string>>> out;
        for (const auto& cell : cells) out.emplace_back(cell.dot_mask(), cell.role());
        return out;
    };
    for (const std::string profile : {"cn_current", "cn_ncb"}) {
        // Three rounds: the first fills the memo, the others read from it.
        for (int round = 0; round < 3; ++round) {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                const Case& c = cases[i];
                auto ctx = context();
                const auto length = static_cast<std::int64_t>(
                    kelvara::core::cp_length(c.surface, kelvara::core::OnInvalidUtf8::replace));
                const auto kept =
                    translate(profile, c.surface, c.reading, ctx, Span(round, round + length));
                auto plain_ctx = context();
                const auto plain =
                    translate(profile, c.surface, c.reading, plain_ctx, std::nullopt);
                EXPECT_EQ(dots(kept), dots(plain))
                    << profile << " case " << i << " round " << round;
                EXPECT_EQ(ctx.warnings->size(), plain_ctx.warnings->size())
                    << profile << " case " << i << " round " << round;
            }
        }
    }
}

// A word that warns does so wherever it recurs, and in strict mode fails
// every time.
TEST(ChineseWords, AWordThatWarnsWarnsEachTimeItRecurs) {
    for (const std::int64_t start : {0, 3, 0}) {
        auto ctx = context();
        const auto cells =
            translate("cn_current", "\u9a6c\u513f", "ma7 er2", ctx, Span(start, start + 2));
        EXPECT_EQ(braille_text(cells), "? 1235-2");
        ASSERT_EQ(ctx.warnings->size(), 1u);
        EXPECT_EQ(ctx.warnings->warnings()[0].span, Span(start, start + 1));
        auto strict = context("strict");
        EXPECT_THROW(translate("cn_current", "\u9a6c", "ma7", strict, Span(start, start + 1)),
                     kelvara::core::StrictModeError);
    }
}

// ---- every syllable, both profiles ---------------------------------------------------
//
// Expected cells come from the transcribers' list tests/data/config/
// shipped_cells.txt (initials, finals, tones and the omission rules) over the
// inventory tests/data/config/mandarin_syllables.txt.

struct Expectations {
    std::map<std::string, std::string> initials, finals, tones;
    std::map<std::string, std::string> omit_tone;  // initial or "zero" -> tone
    std::map<std::string, std::set<std::string>> keep, omit;
};

std::set<std::string> split_list(const std::string& text) {
    if (text == "none") return {};
    const auto items = kelvara_test::split_fields(text, ",");
    return {items.begin(), items.end()};
}

Expectations expectations(const std::string& profile) {
    Expectations out;
    for (const auto& row :
         kelvara_test::read_line_cases(kelvara_test::data_dir() / "config" / "shipped_cells.txt",
                                       {.separator = "", .min_fields = 4, .max_fields = 4})) {
        const std::string& who = row.fields[0];
        const std::string& table = row.fields[1];
        const std::string& key = row.fields[2];
        const std::string& expected = row.fields[3];
        if (who != "both" && who != profile) continue;
        if (table == "initials") out.initials[key] = expected;
        if (table == "finals") out.finals[key] = expected;
        if (table == "tones") out.tones[key] = expected;
        if (table == "omit_tone") out.omit_tone[key] = expected;
        if (table == "keep_syllables") out.keep[key] = split_list(expected);
        if (table == "omit_syllables") out.omit[key] = split_list(expected);
    }
    return out;
}

struct Syllable {
    std::string spelling, initial, final;
};

std::vector<Syllable> inventory() {
    std::vector<Syllable> out;
    for (auto& row : kelvara_test::read_line_cases(
             kelvara_test::data_dir() / "config" / "mandarin_syllables.txt",
             {.separator = "", .min_fields = 3, .max_fields = 3})) {
        Syllable s{std::move(row.fields[0]), std::move(row.fields[1]), std::move(row.fields[2])};
        if (s.initial == "-") s.initial.clear();
        if (s.final == "-") s.final.clear();
        out.push_back(std::move(s));
    }
    return out;
}

// Whether the tone of a lone syllable (end of word) is written.
bool tone_expected(const std::string& profile, const Expectations& e, const Syllable& s,
                   const std::string& tone) {
    if (tone == "5") return false;
    if (profile == "cn_current") return true;
    const std::string group = s.initial.empty() ? "zero" : s.initial;
    const std::string key = s.spelling + tone;
    if (e.keep.count(group) && e.keep.at(group).count(key)) return true;
    if (e.omit.count(group) && e.omit.at(group).count(key)) return false;
    return !(e.omit_tone.count(group) && e.omit_tone.at(group) == tone);
}

class SyllableInventory : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Both, SyllableInventory, ::testing::Values("cn_current", "cn_ncb"),
                         [](const auto& info) { return info.param; });

TEST_P(SyllableInventory, EverySyllableWithEveryTone) {
    const std::string profile = GetParam();
    const Expectations e = expectations(profile);
    ASSERT_EQ(e.initials.size(), 21u);
    ASSERT_GE(e.finals.size(), 35u);
    const auto syllables = inventory();
    ASSERT_GE(syllables.size(), 400u);
    // A character no shipped override names, so that only the syllable speaks.
    const std::string ch = "\u5b57";
    for (const auto& s : syllables) {
        for (const std::string tone : {"1", "2", "3", "4", "5"}) {
            std::string expected;
            if (!s.initial.empty()) expected = e.initials.at(s.initial);
            if (!s.final.empty()) {
                ASSERT_TRUE(e.finals.count(s.final)) << s.final;
                expected += (expected.empty() ? "" : "-") + e.finals.at(s.final);
            }
            if (tone_expected(profile, e, s, tone)) expected += "-" + e.tones.at(tone);
            auto ctx = context("strict");
            const auto cells = translate(profile, ch, s.spelling + tone, ctx);
            EXPECT_EQ(braille_text(cells), expected) << profile << " " << s.spelling << tone;
            // Roles in the order initial, final, tone.
            std::string roles;
            for (const auto& cell : cells) roles += cell.role().value_or("-")[3];
            EXPECT_TRUE(std::is_sorted(roles.begin(), roles.end(), [](char a, char b) {
                const std::string order = "ift";
                return order.find(a) < order.find(b);
            })) << roles;
        }
        // The y/w spellings and ü after j, q, x also parse written with v.
        if (s.final.rfind("\u00fc", 0) == 0 && !s.initial.empty()) {
            std::string with_v = s.spelling;
            auto ctx = context("strict");
            EXPECT_EQ(braille_text(translate(profile, ch, with_v + "1", ctx)),
                      braille_text(translate(profile, ch, s.spelling + "1", ctx)));
        }
    }
}

// ---- reading back one way ---------------------------------------------------------
//
// Chinese braille writes a syllable as [initial] [final] [tone], one cell
// each. A reader joins an initial with a following final into one syllable,
// so wherever a character ends on an initial cell (a syllable written with
// its initial alone, or a shorthand) and the next character of the word
// starts with a final cell, the two read as one syllable. No word may do that.

bool ends_on_initial_before_final(const std::vector<BrailleCell>& cells,
                                  const cfg::BrailleProfile& profile) {
    std::set<std::uint8_t> initial_cells, final_cells;
    for (const auto& [k, v] : profile.lang_table("initials"))
        for (const auto& c : v) initial_cells.insert(c.mask());
    for (const auto& [k, v] : profile.lang_table("finals"))
        for (const auto& c : v) final_cells.insert(c.mask());
    for (std::size_t i = 1; i < cells.size(); ++i) {
        if (cells[i].source_span() == cells[i - 1].source_span()) continue;
        if (initial_cells.count(cells[i - 1].dot_mask()) && final_cells.count(cells[i].dot_mask()))
            return true;
    }
    return false;
}

class ReadsBackOneWay : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Both, ReadsBackOneWay, ::testing::Values("cn_current", "cn_ncb"),
                         [](const auto& info) { return info.param; });

TEST_P(ReadsBackOneWay, InitialAloneOrShorthandBeforeAZeroInitialSyllable) {
    const auto profile = shipped(GetParam());
    std::vector<std::string> zero_initial;
    for (const auto& s : inventory())
        if (s.initial.empty()) zero_initial.push_back(s.spelling);
    ASSERT_GE(zero_initial.size(), 30u);
    // 是 stands for any syllable written with its initial alone; the six
    // shorthands with the readings they shorten.
    const std::vector<std::pair<std::string, std::string>> firsts = {
        {"\u662f", "shi"}, {"\u77e5", "zhi"}, {"\u5403", "chi"}, {"\u65e5", "ri"}, {"\u5b57", "zi"},
        {"\u8bcd", "ci"},  {"\u56db", "si"},  {"\u7684", "de"},  {"\u4e48", "me"}, {"\u4f60", "ni"},
        {"\u4ed6", "ta"},  {"\u5979", "ta"},  {"\u5b83", "ta"}};
    for (const auto& [ch, base] : firsts) {
        for (const std::string tone : {"1", "2", "3", "4"}) {
            for (const auto& next : zero_initial) {
                auto ctx = context("strict");
                const std::string reading = base + tone + " " + next + "4";
                const auto cells = translate(GetParam(), ch + "\u7231", reading, ctx);
                EXPECT_FALSE(ends_on_initial_before_final(cells, *profile))
                    << GetParam() << " " << reading << " -> " << braille_text(cells);
            }
        }
    }
}

TEST(ReadsBackOneWay, PairsOfTheStandardsKind) {
    // 是一 and 他为 inside one word, in both profiles: the exact cells.
    struct Pair {
        std::string profile, surface, reading, expected;
    };
    for (const auto& p :
         std::vector<Pair>{{"cn_ncb", "\u662f\u4e00", "shi4 yi1", "156-23 24"},
                           {"cn_current", "\u662f\u4e00", "shi4 yi1", "156-23 24-1"},
                           {"cn_ncb", "\u4ed6\u4e3a", "ta1 wei4", "2345-35 2456"},
                           {"cn_current", "\u4ed6\u4e3a", "ta1 wei4", "2345-35 2456-23"},
                           {"cn_ncb", "\u5b83\u7231", "ta1 ai4", "4-2345-35 246"},
                           {"cn_ncb", "\u7684\u7231", "de5 ai4", "145-26 246"}}) {
        auto ctx = context();
        EXPECT_EQ(braille_text(translate(p.profile, p.surface, p.reading, ctx)), p.expected)
            << p.profile << " " << p.surface;
    }
}

TEST(ReadsBackOneWay, PronounsStayApartInCurrentBraille) {
    // Before the fix cn_current wrote all three as 2345-35-1.
    std::set<std::string> seen;
    for (const char* ch : {"\u4ed6", "\u5979", "\u5b83"}) {
        auto ctx = context();
        seen.insert(braille_text(translate("cn_current", ch, "ta1", ctx)));
    }
    EXPECT_EQ(seen.size(), 3u);
}

TEST(ReadsBackOneWay, NcbClosingSingleQuoteIsNoSyllable) {
    // ’ stands straight after its word; its first cell must not be a final
    // (35-3 read as the syllable a3).
    const auto profile = shipped("cn_ncb");
    const cfg::Cells* quote = profile->punctuation.find("\u2019");
    ASSERT_NE(quote, nullptr);
    ASSERT_FALSE(quote->empty());
    for (const auto& [k, v] : profile->lang_table("finals"))
        EXPECT_NE(v.front().mask(), quote->front().mask()) << "’ begins like the final " << k;
}

TEST(ReadsBackOneWay, CurrentBrailleDashIsTheCurrentForm) {
    const cfg::Cells* dash = shipped("cn_current")->punctuation.find("\u2014\u2014");
    ASSERT_NE(dash, nullptr);
    EXPECT_EQ(*dash, (cfg::Cells{cfg::CellMask{6}, cfg::CellMask{3, 6}}));
}

// ---- word-level behaviour and warnings -----------------------------------------------

TEST(TranslateWord, EmptySurfaceGivesNothing) {
    auto ctx = context();
    EXPECT_TRUE(translate("cn_current", "", std::nullopt, ctx).empty());
    EXPECT_TRUE(translate("cn_current", "", "ma1", ctx).empty());
    EXPECT_TRUE(ctx.warnings->empty());
}

// Ill-formed bytes in a word or its reading are read as U+FFFD, wherever
// they stand: the word then gives what the repaired word gives.
TEST(TranslateWord, IllFormedBytesReadAsReplacementCharacters) {
    struct Case {
        std::string surface;
        std::string reading;
        std::string repaired_surface;
        std::string repaired_reading;
    };
    const Case cases[] = {
        {"\xff\u91cd", "a1 zhong4", "\ufffd\u91cd", "a1 zhong4"},
        {"\u91cd\xe5\x8c", "chong2 qing4", "\u91cd\ufffd", "chong2 qing4"},  // cut short
        {"\u91cd\u5e86", "chong2\xff qing4", "\u91cd\u5e86", "chong2\ufffd qing4"},
        {"\u91cd\u5e86", "chong2 \xc0\xafqing4", "\u91cd\u5e86", "chong2 \ufffd\ufffdqing4"},
    };
    for (const Case& c : cases) {
        auto ctx = context();
        auto repaired_ctx = context();
        const auto cells = translate("cn_current", c.surface, c.reading, ctx, Span(0, 2));
        const auto expected = translate("cn_current", c.repaired_surface, c.repaired_reading,
                                        repaired_ctx, Span(0, 2));
        EXPECT_FALSE(expected.empty()) << c.repaired_surface;
        EXPECT_EQ(cells, expected) << c.repaired_surface << " / " << c.repaired_reading;
        ASSERT_EQ(ctx.warnings->size(), repaired_ctx.warnings->size());
        for (std::size_t i = 0; i < ctx.warnings->size(); ++i)
            EXPECT_EQ(ctx.warnings->warnings()[i].code, repaired_ctx.warnings->warnings()[i].code);
    }
}

TEST(TranslateWord, MissingPinyin) {
    for (const auto& reading : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto ctx = context();
        const auto cells = translate("cn_current", "\u91cd\u5e86", reading, ctx, Span(4, 6));
        ASSERT_EQ(cells.size(), 2u);
        EXPECT_EQ(cells[0], BrailleCell::from_mask(0, "unknown", Span(4, 5), "\u91cd"));
        EXPECT_EQ(cells[1], BrailleCell::from_mask(0, "unknown", Span(5, 6), "\u5e86"));
        ASSERT_EQ(ctx.warnings->size(), 1u);
        const auto& w = ctx.warnings->warnings()[0];
        EXPECT_EQ(w.code, "MISSING_PINYIN");
        EXPECT_EQ(w.message, "no pinyin for '\u91cd\u5e86'");
        EXPECT_EQ(w.surface, "\u91cd\u5e86");
        EXPECT_EQ(w.span, Span(4, 6));
        EXPECT_EQ(w.source, "backend.zh");
    }
}

TEST(TranslateWord, LengthMismatch) {
    struct Case {
        std::string reading, message;
    };
    for (const auto& c : std::vector<Case>{
             {"chong2", "1 syllables but 2 characters in '\u91cd\u5e86' / 'chong2'"},
             {"  \u3000 ", "0 syllables but 2 characters in '\u91cd\u5e86' / '  \\u3000 '"},
             {"chong2 qing4 a",
              "3 syllables but 2 characters in '\u91cd\u5e86' / 'chong2 qing4 a'"}}) {
        auto ctx = context();
        const auto cells = translate("cn_ncb", "\u91cd\u5e86", c.reading, ctx);
        EXPECT_EQ(braille_text(cells), "? ?");
        ASSERT_EQ(ctx.warnings->size(), 1u);
        EXPECT_EQ(ctx.warnings->warnings()[0].code, "PINYIN_LENGTH_MISMATCH");
        EXPECT_EQ(ctx.warnings->warnings()[0].message, c.message);
    }
}

TEST(TranslateWord, WhiteSpaceRunsSplitTheReading) {
    for (const char* reading : {"  chong2   qing4 ", "chong2\u3000qing4", "chong2\u00a0qing4"}) {
        auto ctx = context("strict");
        EXPECT_EQ(braille_text(translate("cn_current", "\u91cd\u5e86", reading, ctx)),
                  "12345-256-2 13-16-23");
    }
}

TEST(TranslateWord, BadSyllableWarnsAndWritesOnePlaceholder) {
    auto ctx = context();
    const auto cells = translate("cn_current", "\u9a6c\u513f", "ma7 er2", ctx, Span(10, 12));
    EXPECT_EQ(braille_text(cells), "? 1235-2");
    EXPECT_EQ(cells[0], BrailleCell::from_mask(0, "unknown", Span(10, 11), "\u9a6c"));
    ASSERT_EQ(ctx.warnings->size(), 1u);
    const auto& w = ctx.warnings->warnings()[0];
    EXPECT_EQ(w.code, "BAD_PINYIN");
    EXPECT_EQ(w.message, "could not parse pinyin syllable 'ma7' (for '\u9a6c')");
    EXPECT_EQ(w.surface, "\u9a6c");
    EXPECT_EQ(w.span, Span(10, 11));
}

TEST(TranslateWord, StrictModeRaisesAtTheFirstWarning) {
    auto ctx = context("strict");
    EXPECT_THROW(translate("cn_current", "\u9a6c", "ma7", ctx), kelvara::core::StrictModeError);
}

TEST(TranslateWord, BareInitialWarnsWithoutPlaceholder) {
    auto ctx = context();
    const auto cells = translate("cn_current", "\u561b", "zh", ctx);
    EXPECT_EQ(braille_text(cells), "34");
    ASSERT_EQ(ctx.warnings->size(), 1u);
    EXPECT_EQ(ctx.warnings->warnings()[0].code, "MISSING_FINAL");
    EXPECT_EQ(ctx.warnings->warnings()[0].message, "no braille final for syllable 'zh'");
}

TEST(TranslateWord, MissingTableEntriesLeavePlaceholdersInPlace) {
    auto fields = shipped("cn_current")->fields();
    auto& tables = *fields.lang_tables.find("zh");
    auto drop = [&](const char* table, const std::string& key) {
        cfg::CellTable kept;
        for (const auto& [k, v] : *tables.find(table))
            if (k != key) kept.insert_or_assign(k, v);
        tables.insert_or_assign(table, kept);
    };
    drop("initials", "m");
    drop("finals", "a");
    drop("tones", "2");
    const cfg::BrailleProfile profile(fields);
    auto ctx = context();
    const auto cells =
        zh::translate_word(Word("\u9ebb\u5988", Span(0, 2), "ma2 ma1"), ctx, profile);
    // m missing, a missing, tone 2 missing: placeholders for the first two,
    // nothing for the tone; the second character still gets its tone 1.
    EXPECT_EQ(braille_text(cells), "?-? ?-?-1");
    std::vector<std::string> codes;
    for (const auto& w : *ctx.warnings) codes.push_back(w.code + ":" + w.message);
    EXPECT_EQ(codes, (std::vector<std::string>{"MISSING_INITIAL:no braille cell for initial 'm'",
                                               "MISSING_FINAL:no braille cell for final 'a'",
                                               "MISSING_INITIAL:no braille cell for initial 'm'",
                                               "MISSING_FINAL:no braille cell for final 'a'"}));
}

TEST(TranslateWord, WordWithoutSpanGivesCellsWithoutSpan) {
    auto ctx = context();
    const auto cells = translate("cn_ncb", "\u4f60\u597d", "ni3 hao3", ctx, std::nullopt);
    ASSERT_FALSE(cells.empty());
    for (const auto& cell : cells) EXPECT_FALSE(cell.source_span().has_value());
}

TEST(TranslateWord, SupplementaryPlaneCharacterIsOneCharacter) {
    auto ctx = context();
    // U+20BB7 is one character with one syllable.
    const auto cells = translate("cn_current", "\U00020bb7\u5b50", "ji2 zi5", ctx, Span(3, 5));
    EXPECT_EQ(braille_text(cells), "1245-24-2 1356");
    EXPECT_EQ(cells.back().source_span(), Span(4, 5));
}

TEST(TranslateWord, LookaheadNeverLeavesTheWord) {
    // 他 at the end of its word: the regular shorthand, whatever follows.
    auto ctx = context();
    EXPECT_EQ(braille_text(translate("cn_ncb", "\u4ed6", "ta1", ctx)), "2345");
    EXPECT_EQ(braille_text(translate("cn_ncb", "\u662f", "shi4", ctx)), "156");
}

// ---- shorthand step and keep-tone overrides -------------------------------------------

// cn_ncb with its exceptions record replaced.
cfg::ProfilePtr ncb_with(cfg::NcbExceptions record) {
    auto fields = shipped("cn_ncb")->fields();
    fields.lang_records.find("zh")->insert_or_assign(
        "ncb_exceptions",
        cfg::LangRecord(std::make_shared<const cfg::NcbExceptions>(std::move(record))));
    return std::make_shared<const cfg::BrailleProfile>(fields);
}

cfg::NcbExceptions shipped_record() { return *zh::ncb_exceptions(*shipped("cn_ncb")); }

TEST(NcbExceptionsRecord, FoundOnlyAsTheRecordType) {
    EXPECT_NE(zh::ncb_exceptions(*shipped("cn_ncb")), nullptr);
    auto fields = shipped("cn_ncb")->fields();
    fields.lang_records.find("zh")->insert_or_assign("ncb_exceptions", cfg::LangRecord(Json(7)));
    EXPECT_EQ(zh::ncb_exceptions(cfg::BrailleProfile(fields)), nullptr);
}

TEST(Shorthand, ReadingGateComparesInitialAndFinalOnly) {
    EXPECT_TRUE(zh::same_initial_final("de0", "de5"));
    EXPECT_TRUE(zh::same_initial_final("de0", "de"));
    EXPECT_TRUE(zh::same_initial_final("ni3", "ni2"));
    EXPECT_FALSE(zh::same_initial_final("de0", "di4"));
    EXPECT_FALSE(zh::same_initial_final("d!e0", "de"));
    EXPECT_FALSE(zh::same_initial_final("de0", ""));
}

TEST(Shorthand, CellsPointAtTheirCharacter) {
    const auto record = shipped_record();
    const auto cells =
        zh::try_shorthand("\u5b83", "ta1", std::nullopt, Span(7, 8), *record.char_overrides);
    ASSERT_TRUE(cells);
    ASSERT_EQ(cells->size(), 2u);
    for (const auto& cell : *cells) {
        EXPECT_EQ(cell.role(), "zh_shorthand");
        EXPECT_EQ(cell.source_span(), Span(7, 8));
        EXPECT_EQ(cell.source_text(), "\u5b83");
    }
    // A next syllable that cannot be parsed counts as one with an initial.
    const auto regular =
        zh::try_shorthand("\u4ed6", "ta1", "a0", Span(0, 1), *record.char_overrides);
    ASSERT_TRUE(regular);
    EXPECT_EQ(regular->size(), 1u);
    // No entry: the standard path.
    EXPECT_FALSE(
        zh::try_shorthand("\u9a6c", "ma3", std::nullopt, Span(0, 1), *record.char_overrides));
}

TEST(Shorthand, EntryWithoutReadingTakesItsShorthandWhateverTheSyllable) {
    cfg::NcbExceptions record = shipped_record();
    record.char_overrides.emplace();
    record.char_overrides->by_char.insert_or_assign(
        "\u4e2a",
        cfg::CharOverride{.surface = "\u4e2a",
                          .shorthand = cfg::Shorthand{.cells = {cfg::CellMask{1, 2, 4, 5}},
                                                      .boundary_exception = false,
                                                      .boundary_spelling = std::nullopt},
                          .keep_tone = false,
                          .pinyin = std::nullopt});
    record.char_overrides->by_char.insert_or_assign(
        "\u7684", cfg::CharOverride{.surface = "\u7684",
                                    .shorthand = cfg::Shorthand{.cells = {cfg::CellMask{1, 4, 5}},
                                                                .boundary_exception = false,
                                                                .boundary_spelling = std::nullopt},
                                    .keep_tone = false,
                                    .pinyin = "d!0"});
    const auto profile = ncb_with(record);
    auto ctx = context();
    EXPECT_EQ(braille_text(zh::translate_word(Word("\u4e2a", Span(0, 1), "q@7"), ctx, *profile)),
              "1245");
    // A declared reading that cannot be parsed never lets the shorthand through.
    EXPECT_EQ(braille_text(zh::translate_word(Word("\u7684", Span(0, 1), "de5"), ctx, *profile)),
              "145-26");
    EXPECT_TRUE(ctx.warnings->empty());
}

TEST(KeepTone, OverridesOnlyAddATone) {
    cfg::NcbExceptions record = shipped_record();
    // 在 (zai4; z omits tone 4) kept by a character override, 大 (da4) by a
    // word override on 大家 only.
    record.char_overrides->by_char.insert_or_assign("\u5728",
                                                    cfg::CharOverride{.surface = "\u5728",
                                                                      .shorthand = std::nullopt,
                                                                      .keep_tone = true,
                                                                      .pinyin = std::nullopt});
    record.word_overrides.emplace();
    record.word_overrides->by_word.insert_or_assign("\u5927\u5bb6", std::vector<bool>{true, false});
    // A character with shorthand and keep_tone: the shorthand wins.
    record.char_overrides->by_char.find("\u7684")->keep_tone = true;
    const auto profile = ncb_with(record);
    auto run = [&](const cfg::BrailleProfile& p, const char* surface, const char* reading) {
        auto ctx = context("strict");
        return braille_text(zh::translate_word(Word(surface, Span(0, 2), reading), ctx, p));
    };
    EXPECT_EQ(run(*profile, "\u5728", "zai4"), "1356-246-23");
    EXPECT_EQ(run(*profile, "\u5728", "zai5"), "1356-246");  // never the neutral tone
    EXPECT_EQ(run(*profile, "\u5728", "zai"), "1356-246");   // nor an untoned syllable
    EXPECT_EQ(run(*profile, "\u5927\u5bb6", "da4 jia1"), "145-35-23 1245-1246-1");
    EXPECT_EQ(run(*profile, "\u5927", "da4"), "145-35");  // another word: no override
    EXPECT_EQ(run(*profile, "\u7684", "de5"), "145");
    const auto off = profile->with_features(Json{{"zh.tone", false}});
    EXPECT_EQ(run(*off, "\u5728", "zai4"), "1356-246");
}

// Overrides keyed on a character beyond U+FFFF, or on a key that is more than
// one character, are found like any other; characters no key names are left
// as they are.
TEST(KeepTone, OverridesOfEveryKeyShapeAreFound) {
    const auto keep = [](const char* key) {
        return cfg::CharOverride{
            .surface = key, .shorthand = std::nullopt, .keep_tone = true, .pinyin = std::nullopt};
    };
    auto run = [&](const cfg::BrailleProfile& p, const char* surface, const char* reading) {
        auto ctx = context("strict");
        return braille_text(zh::translate_word(Word(surface, Span(0, 2), reading), ctx, p));
    };
    cfg::NcbExceptions astral = shipped_record();
    astral.char_overrides->by_char.insert_or_assign("\U00020000", keep("\U00020000"));
    const auto with_astral = ncb_with(astral);
    EXPECT_EQ(run(*with_astral, "\U00020000", "zai4"), "1356-246-23");
    EXPECT_EQ(run(*with_astral, "\U00020001", "zai4"), "1356-246");
    EXPECT_EQ(run(*with_astral, "\u5728", "zai4"), "1356-246");
    EXPECT_EQ(run(*with_astral, "\u7684", "de5"), "145");  // the shipped shorthand still
    cfg::NcbExceptions odd = shipped_record();
    odd.char_overrides->by_char.insert_or_assign("\u5728\u5728", keep("\u5728\u5728"));
    odd.char_overrides->by_char.insert_or_assign("\u5728", keep("\u5728"));
    const auto with_odd = ncb_with(odd);
    EXPECT_EQ(run(*with_odd, "\u5728", "zai4"), "1356-246-23");
    EXPECT_EQ(run(*with_odd, "\u518d", "zai4"), "1356-246");
    EXPECT_EQ(run(*with_odd, "\u7684", "de5"), "145");
}

TEST(KeepTone, NoShippedCharacterKeepsItsToneByItself) {
    // 再 once kept tone 4 by a one-off entry; it follows the z rule like 在.
    auto ctx = context();
    EXPECT_EQ(braille_text(translate("cn_ncb", "\u518d", "zai4", ctx)),
              braille_text(translate("cn_ncb", "\u5728", "zai4", ctx)));
}

TEST(ToneStrategyErrors, UnknownStrategyEndsTheWordButShorthandsNeverAsk) {
    const auto profile = shipped("cn_ncb")->with_features(Json{{"zh.tone_strategy", "ncb"}});
    auto ctx = context();
    EXPECT_THROW(zh::translate_word(Word("\u4f60\u597d", Span(0, 2), "ni3 hao3"), ctx, *profile),
                 kelvara::core::ConfigurationError);
    // All shorthands, or all unparseable: the policy is never asked.
    EXPECT_NO_THROW(zh::translate_word(Word("\u4f60\u7684", Span(0, 2), "ni3 de5"), ctx, *profile));
    EXPECT_NO_THROW(zh::translate_word(Word("\u9a6c", Span(0, 1), "ma9"), ctx, *profile));
}

// ---- what the translation keeps of a profile between words -----------------------

TEST(ProfileReads, WordsFollowTheProfileTheyAreTranslatedWith) {
    // 你好 with and without tone cells (tests/data/backend/zh/words.txt).
    const std::string toned = "1345-24-3 125-235-3";
    const std::string toneless = "1345-24 125-235";
    auto ctx = context();
    const Word word("\u4f60\u597d", Span(0, 2), "ni3 hao3");
    const auto on = shipped("cn_current");
    const auto off = on->with_features(Json{{"zh.tone", false}});
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(braille_text(zh::translate_word(word, ctx, *on)), toned);
        EXPECT_EQ(braille_text(zh::translate_word(word, ctx, *off)), toneless);
    }
    // Profiles made and dropped one after another, likely at one address.
    for (int round = 0; round < 6; ++round) {
        const bool tone = round % 2 == 0;
        const auto profile = on->with_features(Json{{"zh.tone", tone}});
        EXPECT_EQ(braille_text(zh::translate_word(word, ctx, *profile)), tone ? toned : toneless)
            << round;
    }
    // Profiles that no shared pointer owns, one after another in one place.
    for (int round = 0; round < 4; ++round) {
        auto fields = on->fields();
        const bool tone = round % 2 == 1;
        (*fields.features)["zh"]["tone"] = tone;
        const cfg::BrailleProfile local(fields);
        EXPECT_EQ(braille_text(zh::translate_word(word, ctx, local)), tone ? toned : toneless)
            << round;
    }
}

// Threads that translate with one profile at once keep the words they meet
// together: whichever thread met a word first, every thread writes it with
// its own profile's braille, each cell pointing at its own character where
// the word stands, and a profile alive beside it (the same words without
// tones) never takes the other's cells.
TEST(ProfileReads, ThreadsTranslatingAtOnceWriteEveryWordAsAlone) {
    const auto cases = word_cases();
    ASSERT_FALSE(cases.empty());
    const Word hello("\u4f60\u597d", Span(0, 2), "ni3 hao3");
    const std::string toned = "1345-24-3 125-235-3";
    const std::string toneless = "1345-24 125-235";
    const auto on = shipped("cn_current");
    const auto off = on->with_features(Json{{"zh.tone", false}});
    (void)shipped("cn_ncb");
    constexpr int THREADS = 6;
    constexpr int ROUNDS = 4;
    std::vector<std::vector<std::string>> failures(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::string>& failed = failures[static_cast<std::size_t>(t)];
            for (int round = 0; round < ROUNDS; ++round) {
                // Each thread walks the cases from its own place, so that
                // every word is met first by one thread or another.
                for (std::size_t k = 0; k < cases.size(); ++k) {
                    const WordCase& c = cases[(k + static_cast<std::size_t>(t) * 7) % cases.size()];
                    const std::int64_t start = 3 * t + round;
                    const auto length =
                        static_cast<std::int64_t>(kelvara::core::cp_length(c.surface));
                    auto ctx = context();
                    const auto cells =
                        zh::translate_word(Word(c.surface, Span(start, start + length), c.reading),
                                           ctx, *shipped(c.profile));
                    if (braille_text(cells) != c.expected)
                        failed.push_back("words.txt line " + std::to_string(c.line) + " gave " +
                                         braille_text(cells));
                    for (std::size_t i = 0; i < cells.size(); ++i) {
                        const auto span = cells[i].source_span();
                        if (!span || span->start() < start || span->end() > start + length ||
                            cells[i].source_text() !=
                                kelvara::core::cp_substr(c.surface, span->start() - start, 1))
                            failed.push_back("words.txt line " + std::to_string(c.line) + " cell " +
                                             std::to_string(i) + " misplaced");
                    }
                    // The profile without tones, in between.
                    auto other = context();
                    const auto& profile = (k + t) % 2 == 0 ? *on : *off;
                    const std::string want = (k + t) % 2 == 0 ? toned : toneless;
                    if (braille_text(zh::translate_word(hello, other, profile)) != want)
                        failed.push_back("hello gave the other profile's braille");
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_TRUE(failures[static_cast<std::size_t>(t)].empty())
            << "thread " << t << ": " << failures[static_cast<std::size_t>(t)].size()
            << " failures, first: " << failures[static_cast<std::size_t>(t)].front();
    }
}

TEST(ProfileReads, SyllablesTakeTheCellsOfTheProfileAtHand) {
    // 你好 (tests/data/backend/zh/words.txt); the second profile has no cell
    // for the final "ao", so its 好 keeps a placeholder in the final's place.
    const std::string full = "1345-24-3 125-235-3";
    const std::string without_ao = "1345-24-3 125-?-3";
    const Word word("\u4f60\u597d", Span(0, 2), "ni3 hao3");
    const auto whole = shipped("cn_current");
    auto fields = whole->fields();
    auto& tables = *fields.lang_tables.find("zh");
    cfg::CellTable finals;
    for (const auto& [k, v] : *tables.find("finals"))
        if (k != "ao") finals.insert_or_assign(k, v);
    tables.insert_or_assign("finals", finals);
    const auto lacking = std::make_shared<const cfg::BrailleProfile>(fields);
    const cfg::BrailleProfile unowned(fields);
    for (int round = 0; round < 3; ++round) {
        auto ctx = context();
        EXPECT_EQ(braille_text(zh::translate_word(word, ctx, *whole)), full) << round;
        EXPECT_TRUE(ctx.warnings->warnings().empty()) << round;
        EXPECT_EQ(braille_text(zh::translate_word(word, ctx, *lacking)), without_ao) << round;
        ASSERT_EQ(ctx.warnings->size(), 1u) << round;
        EXPECT_EQ(ctx.warnings->warnings()[0].code, "MISSING_FINAL");
        EXPECT_EQ(braille_text(zh::translate_word(word, ctx, unowned)), without_ao) << round;
        EXPECT_EQ(braille_text(zh::translate_word(word, ctx, *whole)), full) << round;
        EXPECT_EQ(ctx.warnings->size(), 2u) << round;
    }
}

TEST(ProfileReads, WordsAfterTheSyllableCacheWasEmptied) {
    // 你好 (tests/data/backend/zh/words.txt), translated before and after the
    // thread's syllable cache fills past its limit and is emptied.
    const std::string toned = "1345-24-3 125-235-3";
    const Word word("\u4f60\u597d", Span(0, 2), "ni3 hao3");
    const auto profile = shipped("cn_current");
    auto ctx = context();
    EXPECT_EQ(braille_text(zh::translate_word(word, ctx, *profile)), toned);
    const std::uint64_t clears = zh::syllable_cache_clears();
    for (std::size_t i = 0; i <= zh::SYLLABLE_CACHE_LIMIT; ++i) {
        (void)zh::read_syllable("ba" + std::to_string(i % 5) + "x" + std::to_string(i));
    }
    zh::trim_syllable_cache();
    EXPECT_EQ(zh::syllable_cache_size(), 0u);
    EXPECT_EQ(zh::syllable_cache_clears(), clears + 1);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(braille_text(zh::translate_word(word, ctx, *profile)), toned) << round;
    }
    EXPECT_TRUE(ctx.warnings->warnings().empty());
}

TEST(ProfileReads, ToneSwitchReadByItsTruth) {
    // 你好 with and without tone cells (tests/data/backend/zh/words.txt).
    const std::string toned = "1345-24-3 125-235-3";
    const std::string toneless = "1345-24 125-235";
    auto ctx = context();
    const Word word("\u4f60\u597d", Span(0, 2), "ni3 hao3");
    // false, null, zero and the empty text are off; other values are on.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"false", false}, {"null", false}, {"0", false},     {"\"\"", false},
        {"true", true},   {"1", true},     {"\"no\"", true}, {"[1]", true},
    };
    for (const auto& [value, on] : cases) {
        auto fields = shipped("cn_current")->fields();
        (*fields.features)["zh"]["tone"] = Json::parse(value);
        const auto profile = std::make_shared<const cfg::BrailleProfile>(std::move(fields));
        EXPECT_EQ(braille_text(zh::translate_word(word, ctx, *profile)), on ? toned : toneless)
            << value;
    }
}

TEST(ProfileReads, StrategyOfEachProfileAndItsErrorAtEveryWord) {
    auto ctx = context();
    const Word word("\u4f60\u597d", Span(0, 2), "ni3 hao3");
    const auto good = shipped("cn_ncb");
    const auto bad = good->with_features(Json{{"zh.tone_strategy", "ncb"}});
    for (int round = 0; round < 2; ++round) {
        EXPECT_NO_THROW(zh::translate_word(word, ctx, *good));
        EXPECT_THROW(zh::translate_word(word, ctx, *bad), kelvara::core::ConfigurationError);
    }
}

// ---- date markers ---------------------------------------------------------------

TEST(DateMarker, ConnectorExceptBeforeTheYearOrWithoutDigits) {
    const auto& profile = *shipped("cn_current");
    auto ctx = context();
    const DateComponent year{.digits = "2026",
                             .digits_span = Span(0, 4),
                             .marker = "\u5e74",
                             .marker_span = Span(4, 5),
                             .reading = "nian2"};
    EXPECT_EQ(braille_text(zh::translate_date_marker(year, ctx, profile)), "1345-146-2");

    const DateComponent month{.digits = "5",
                              .digits_span = Span(5, 6),
                              .marker = "\u6708",
                              .marker_span = Span(6, 7),
                              .reading = "yue4"};
    const auto cells = zh::translate_date_marker(month, ctx, profile);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0],
              BrailleCell::from_mask(profile.connector.mask(), "connector", Span(6, 6), ""));
    EXPECT_EQ(cells[1], BrailleCell::from_mask(cfg::CellMask{2, 3, 4, 5, 6}.mask(), "zh_final",
                                               Span(6, 7), "\u6708"));

    const DateComponent day{
        .digits = "", .marker = "\u65e5", .marker_span = Span(0, 1), .reading = "ri4"};
    EXPECT_EQ(braille_text(zh::translate_date_marker(day, ctx, profile)), "245-23");
    const DateComponent bare{.digits = "7", .digits_span = Span(0, 1)};
    EXPECT_TRUE(zh::translate_date_marker(bare, ctx, profile).empty());
    EXPECT_TRUE(ctx.warnings->empty());

    const DateComponent unread{.digits = "5", .marker = "\u6708"};
    const auto placeholder = zh::translate_date_marker(unread, ctx, profile);
    ASSERT_EQ(placeholder.size(), 2u);
    EXPECT_FALSE(placeholder[0].source_span().has_value());
    EXPECT_EQ(placeholder[1].role(), "unknown");
    ASSERT_EQ(ctx.warnings->size(), 1u);
    EXPECT_EQ(ctx.warnings->warnings()[0].code, "MISSING_PINYIN");
}

}  // namespace
