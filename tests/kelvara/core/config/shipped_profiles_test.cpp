// The profiles and tables that ship with the engine: both Chinese profiles
// load cleanly, and their tables hold what the braille schemes need (every
// Mandarin syllable, the punctuation, numbers, letters, phonetic symbols and
// the National Common Braille exceptions).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/loader/refs.hpp"
#include "kelvara/core/config/profile_json.hpp"
#include "kelvara/core/config/zh_ncb_tables.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/core/warning_json.hpp"
#include "support/case_file.hpp"
#include "support/test_support.hpp"

namespace {

namespace cfg = kelvara::core::config;
using cfg::CellMask;
using cfg::Cells;
using kelvara::core::Json;
using kelvara::core::RunMode;
using kelvara::core::WarningCollector;

const std::vector<std::string> kShippedProfiles = {"cn_current", "cn_ncb"};

// Profiles are loaded once per test program: every test only reads them.
cfg::ProfilePtr shipped(const std::string& name) {
    static std::map<std::string, cfg::ProfilePtr> cache;
    auto found = cache.find(name);
    if (found == cache.end()) found = cache.emplace(name, cfg::load_profile(name)).first;
    return found->second;
}

std::string dots_text(const Cells& cells) {
    std::string out;
    for (const CellMask& cell : cells) {
        if (!out.empty()) out += '-';
        for (int dot : cell) out += std::to_string(dot);
        if (cell.empty()) out += '0';
    }
    return out;
}

const Cells* table_entry(const cfg::BrailleProfile& profile, std::string_view table,
                         std::string_view key) {
    return profile.lang_table(table).find(key);
}

// One row of the syllable inventory: spelling, initial, final ("" for none).
struct Syllable {
    std::string spelling;
    std::string initial;
    std::string final;
};

std::vector<Syllable> mandarin_syllables() {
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

const cfg::NcbExceptions* ncb_record(const cfg::BrailleProfile& profile) {
    const cfg::LangRecord* value = profile.lang_record("ncb_exceptions");
    if (value == nullptr) return nullptr;
    const auto* record = std::get_if<std::shared_ptr<const cfg::NcbExceptions>>(value);
    return record != nullptr ? record->get() : nullptr;
}

class ShippedProfile : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Both, ShippedProfile, ::testing::ValuesIn(kShippedProfiles),
                         [](const auto& info) { return info.param; });

// ---- loading and listing ----------------------------------------------------

TEST(ShippedProfiles, ListingGivesExactlyTheShippedNames) {
    std::vector<std::string> expected = kShippedProfiles;
    expected.push_back("ja_current");
    EXPECT_EQ(cfg::iter_builtin_profiles(), expected);
}

// The Japanese profile passes the validator with no warning, even strict, and
// carries its kana table, number sign and connector.
TEST(ShippedJapaneseProfile, LoadsWithoutAnyWarningEvenInStrictMode) {
    WarningCollector strict(RunMode::strict);
    cfg::ProfilePtr profile = cfg::load_profile("ja_current", std::nullopt, {.warnings = &strict});
    EXPECT_TRUE(strict.empty());
    EXPECT_EQ(profile->name, "ja_current");
    EXPECT_EQ(profile->language, "ja-JP");
    EXPECT_EQ(profile->cell, "six_dot");
    ASSERT_NE(table_entry(*profile, "kana", "\u30ac"), nullptr);
    EXPECT_EQ(dots_text(*table_entry(*profile, "kana", "\u30ac")), "5-16");
    EXPECT_EQ(profile->connector, (CellMask{3, 6}));
    EXPECT_EQ(profile->number_sign, (CellMask{3, 4, 5, 6}));
}

TEST_P(ShippedProfile, LoadsWithoutAnyWarningEvenInStrictMode) {
    WarningCollector normal;
    cfg::ProfilePtr profile = cfg::load_profile(GetParam(), std::nullopt, {.warnings = &normal});
    EXPECT_TRUE(normal.empty()) << kelvara::core::warnings_to_list(normal).dump();
    EXPECT_EQ(profile->name, GetParam());
    EXPECT_EQ(profile->language, "zh-CN");
    EXPECT_EQ(profile->cell, "six_dot");

    // A strict collector turns any warning into an error.
    WarningCollector strict(RunMode::strict);
    EXPECT_NO_THROW(cfg::load_profile(GetParam(), std::nullopt, {.warnings = &strict}));
}

struct StrategyCase {
    std::string profile;
    std::string strategy;
    bool has_ncb_record;
};

class ToneStrategy : public ::testing::TestWithParam<StrategyCase> {};

INSTANTIATE_TEST_SUITE_P(Both, ToneStrategy,
                         ::testing::Values(StrategyCase{"cn_current", "basic", true},
                                           StrategyCase{"cn_ncb", "ncb_omission", true}),
                         [](const auto& info) { return info.param.profile; });

TEST_P(ToneStrategy, NamesItsStrategyAndCarriesTheRecordItNeeds) {
    const auto& param = GetParam();
    auto profile = shipped(param.profile);
    EXPECT_EQ(profile_feature(*profile, "zh.tone_strategy", Json("unset")), Json(param.strategy));
    EXPECT_EQ(profile_feature(*profile, "zh.tone", Json(nullptr)), Json(true));
    const cfg::NcbExceptions* record = ncb_record(*profile);
    EXPECT_EQ(record != nullptr, param.has_ncb_record);
    if (record != nullptr) {
        // Only the omitting strategy needs (and only cn_ncb has) tone omission.
        EXPECT_EQ(record->tone_omission.has_value(), param.strategy == "ncb_omission");
    }
}

// ---- the cell pool ------------------------------------------------------------

TEST(ShippedCellPool, HoldsEverySixDotCellOnceUnderItsAscendingName) {
    const auto path = cfg::PACKAGE_ROOT / "resources" / "cells.json";
    Json doc = cfg::read_json(path);
    std::set<std::vector<int>> seen;
    std::size_t entries = 0;
    for (const auto& [key, value] : doc.items()) {
        if (cfg::is_metadata_key(key)) continue;
        ++entries;
        ASSERT_TRUE(value.is_array()) << key;
        std::vector<int> dots = value.get<std::vector<int>>();
        std::string name = "c_";
        for (int dot : dots) name += std::to_string(dot);
        EXPECT_EQ(key, name) << "a pool name must list its dots in ascending order";
        EXPECT_TRUE(std::is_sorted(dots.begin(), dots.end())) << key;
        EXPECT_TRUE(std::all_of(dots.begin(), dots.end(), [](int d) { return d >= 1 && d <= 6; }))
            << key;
        EXPECT_TRUE(seen.insert(dots).second) << "cell listed twice: " << key;
    }
    EXPECT_EQ(entries, 63u);
    EXPECT_EQ(
        cfg::loader::load_cells_pool(cfg::PACKAGE_ROOT, std::string("resources/cells.json")).size(),
        63u);
}

// ---- Chinese phoneme tables -----------------------------------------------------

TEST(MandarinSyllables, InventoryCoversTheStandardSyllables) {
    auto syllables = mandarin_syllables();
    EXPECT_GE(syllables.size(), 400u);
    std::set<std::string> spellings;
    const std::set<std::string> syllabic_initials = {"zh", "ch", "sh", "r", "z", "c", "s"};
    for (const auto& s : syllables) {
        EXPECT_TRUE(spellings.insert(s.spelling).second) << "listed twice: " << s.spelling;
        EXPECT_FALSE(s.initial.empty() && s.final.empty()) << s.spelling;
        // A syllable without final is one of the seven written with the initial alone.
        if (s.final.empty()) {
            EXPECT_TRUE(syllabic_initials.count(s.initial)) << s.spelling;
        }
    }
}

TEST_P(ShippedProfile, EveryMandarinSyllableHasCellsForItsInitialFinalAndTones) {
    auto profile = shipped(GetParam());
    std::vector<std::string> missing;
    for (const auto& s : mandarin_syllables()) {
        if (!s.initial.empty()) {
            const Cells* cells = table_entry(*profile, "initials", s.initial);
            if (cells == nullptr || cells->size() != 1 || cells->front().empty())
                missing.push_back(s.spelling + ": initial " + s.initial);
        }
        if (!s.final.empty()) {
            const Cells* cells = table_entry(*profile, "finals", s.final);
            if (cells == nullptr || cells->size() != 1 || cells->front().empty())
                missing.push_back(s.spelling + ": final " + s.final);
        }
    }
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);

    for (std::string tone : {"1", "2", "3", "4"}) {
        const Cells* cells = table_entry(*profile, "tones", tone);
        ASSERT_NE(cells, nullptr) << "tone " << tone;
        EXPECT_EQ(cells->size(), 1u) << "tone " << tone;
    }
    // The neutral tone is never marked: its entry writes nothing at all
    // (not even a blank cell).
    const Cells* neutral = table_entry(*profile, "tones", "5");
    ASSERT_NE(neutral, nullptr);
    EXPECT_TRUE(neutral->empty()) << dots_text(*neutral);
}

TEST_P(ShippedProfile, ToneCellsFollowTheStandard) {
    auto profile = shipped(GetParam());
    const std::map<std::string, std::string> expected = {
        {"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "23"}};
    for (const auto& [tone, dots] : expected) {
        const Cells* cells = table_entry(*profile, "tones", tone);
        ASSERT_NE(cells, nullptr);
        EXPECT_EQ(dots_text(*cells), dots) << "tone " << tone;
    }
}

// Reading a syllable back depends on the three kinds of cell never being
// confused, and on each phoneme having its own cell apart from the pairs the
// schemes share on purpose.
TEST_P(ShippedProfile, PhonemeCellsAreDistinctApartFromTheSharedPairs) {
    auto profile = shipped(GetParam());
    std::map<std::string, std::set<std::string>>
        owners;  // cell -> "initial x" / "final y" / "tone z"
    for (std::string table : {"initials", "finals", "tones"}) {
        for (const auto& [key, cells] : profile->lang_table(table)) {
            if (cells.empty()) continue;
            owners[dots_text(cells)].insert(table + " " + key);
        }
    }
    const std::set<std::set<std::string>> shared = {
        {"initials g", "initials j"}, {"initials k", "initials q"},  {"initials h", "initials x"},
        {"finals o", "finals e"},     {"finals ong", "finals ueng"}, {"finals iou", "finals io"},
    };
    for (const auto& [cell, names] : owners) {
        if (names.size() > 1) {
            EXPECT_TRUE(shared.count(names))
                << cell << " is used by " << ::testing::PrintToString(names);
        }
    }
}

// ---- punctuation ------------------------------------------------------------------

TEST_P(ShippedProfile, EveryAsciiPunctuationCharacterHasCells) {
    auto profile = shipped(GetParam());
    std::vector<std::string> missing;
    for (char ch = 0x21; ch < 0x7f; ++ch) {
        if (std::isalnum(static_cast<unsigned char>(ch))) continue;
        const Cells* cells = profile->punctuation.find(std::string(1, ch));
        if (cells == nullptr || cells->empty()) missing.push_back(std::string(1, ch));
    }
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
    // Inline code keeps its spaces: the space is one blank cell.
    const Cells* space = profile->punctuation.find(" ");
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(*space, Cells{CellMask{}});
}

TEST_P(ShippedProfile, ChinesePunctuationHasCellsAndSpacing) {
    auto profile = shipped(GetParam());
    // Marks that end a clause or sentence take one blank cell after them.
    for (std::string mark : {"。", "，", "、", "；", "：", "？", "！"}) {
        const Cells* cells = profile->punctuation.find(mark);
        ASSERT_NE(cells, nullptr) << mark;
        EXPECT_FALSE(cells->empty()) << mark;
        EXPECT_EQ(profile->punctuation_spaces(mark), std::make_pair(false, true)) << mark;
    }
    // Paired marks attach to the words they enclose and are set off from the
    // words outside: a blank in front of the opening mark, one behind the
    // closing mark.
    for (std::string mark : {"“", "‘", "「", "『", "（", "【", "〔", "〖", "［", "《", "〈"}) {
        const Cells* cells = profile->punctuation.find(mark);
        ASSERT_NE(cells, nullptr) << mark;
        EXPECT_FALSE(cells->empty()) << mark;
        EXPECT_EQ(profile->punctuation_spaces(mark), std::make_pair(true, false)) << mark;
    }
    for (std::string mark : {"”", "’", "」", "』", "）", "】", "〕", "〗", "］", "》", "〉"}) {
        const Cells* cells = profile->punctuation.find(mark);
        ASSERT_NE(cells, nullptr) << mark;
        EXPECT_FALSE(cells->empty()) << mark;
        EXPECT_EQ(profile->punctuation_spaces(mark), std::make_pair(false, true)) << mark;
    }
    // Joining marks attach to their words.
    for (std::string mark : {"·", "——"}) {
        const Cells* cells = profile->punctuation.find(mark);
        ASSERT_NE(cells, nullptr) << mark;
        EXPECT_FALSE(cells->empty()) << mark;
        EXPECT_EQ(profile->punctuation_spaces(mark), std::make_pair(false, false)) << mark;
    }
    // The ellipsis is followed by a blank, as a clause mark is.
    for (std::string mark : {"……", "…"}) {
        const Cells* cells = profile->punctuation.find(mark);
        ASSERT_NE(cells, nullptr) << mark;
        EXPECT_FALSE(cells->empty()) << mark;
        EXPECT_EQ(profile->punctuation_spaces(mark), std::make_pair(false, true)) << mark;
    }
    // An opening bracket and its closing bracket must differ, or the reader
    // cannot tell where the parenthesis or title ends. Both schemes write the
    // two quotation marks with one cell (position tells them apart): National
    // Common Braille keeps the marks of current braille.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"（", "）"}, {"《", "》"}, {"〈", "〉"}};
    for (const auto& [open, close] : pairs) {
        EXPECT_NE(*profile->punctuation.find(open), *profile->punctuation.find(close))
            << open << close;
    }
    const std::vector<std::pair<std::string, std::string>> quotes = {
        {"“", "”"}, {"‘", "’"}, {"「", "」"}, {"『", "』"}};
    for (const auto& [open, close] : quotes) {
        EXPECT_EQ(*profile->punctuation.find(open), *profile->punctuation.find(close))
            << open << close;
    }
    // The whole dash is 6-36 in both schemes.
    EXPECT_EQ(profile->punctuation.find("——")->size(), 2u);
}

// ---- numbers, connector, letters -----------------------------------------------------

TEST_P(ShippedProfile, DigitsFollowTheNumberSign) {
    auto profile = shipped(GetParam());
    EXPECT_EQ(profile->number_sign, (CellMask{3, 4, 5, 6}));
    std::set<CellMask> cells;
    for (char digit = '0'; digit <= '9'; ++digit) {
        const CellMask* cell = profile->digits.find(std::string(1, digit));
        ASSERT_NE(cell, nullptr) << digit;
        EXPECT_FALSE(cell->empty()) << digit;
        cells.insert(*cell);
    }
    EXPECT_EQ(cells.size(), 10u) << "two digits share a cell";
    EXPECT_FALSE(profile->decimal_point.empty());
    EXPECT_NE(profile->decimal_point, profile->thousands_sep);

    auto builtin = cfg::load_builtin_numbers_table();
    EXPECT_EQ(builtin->digits, profile->digits);
    EXPECT_EQ(builtin->number_sign, profile->number_sign);
}

TEST_P(ShippedProfile, ConnectorIsDotsThreeSix) {
    EXPECT_EQ(shipped(GetParam())->connector, (CellMask{3, 6}));
}

struct LetterCase {
    std::string letters;  // UTF-8
    std::string letter_class;
};

TEST_P(ShippedProfile, EveryLatinAndGreekLetterTakesItsClassPrefix) {
    auto profile = shipped(GetParam());
    const std::vector<LetterCase> cases = {
        {"abcdefghijklmnopqrstuvwxyz", "latin_lower"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "latin_upper"},
        {"αβγδεζηθικλμνξοπρστυφχψω", "greek_lower"},
        {"ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ", "greek_upper"},
    };
    for (const auto& c : cases) {
        const Cells& prefix = profile->math_structure("letter_prefix." + c.letter_class);
        EXPECT_FALSE(prefix.empty()) << c.letter_class;
        std::set<CellMask> bare_cells;
        for (char32_t cp : kelvara::core::to_u32(c.letters)) {
            std::string ch = kelvara::core::to_utf8(std::u32string(1, cp));
            EXPECT_EQ(profile->letter_class(ch), c.letter_class) << ch;
            const CellMask* bare = profile->bare_letter(ch);
            const Cells* full = profile->letter(ch);
            ASSERT_TRUE(bare != nullptr && full != nullptr) << ch;
            EXPECT_FALSE(bare->empty()) << ch;
            Cells expected = prefix;
            expected.push_back(*bare);
            EXPECT_EQ(*full, expected) << ch;
            bare_cells.insert(*bare);
        }
        EXPECT_EQ(bare_cells.size(), kelvara::core::to_u32(c.letters).size())
            << "two letters share a cell in " << c.letter_class;
    }
}

// ---- phonetic, compounds, math and music ---------------------------------------------

TEST_P(ShippedProfile, PhoneticTableSpellsMultiSymbolPhonemesFromTheirParts) {
    auto profile = shipped(GetParam());
    for (std::string symbol : {"p", "b", "θ", "ð", "ʃ", "ʒ", "ŋ", "ɹ", "ɪ", "æ", "ʌ", "ə", "ʊ", "ɔ",
                               "ɑ", "ɜ", "ˈ", "ˌ", "ː"}) {
        const Cells* cells = profile->phonetic_symbol(symbol);
        ASSERT_NE(cells, nullptr) << symbol;
        EXPECT_FALSE(cells->empty()) << symbol;
    }
    for (auto [whole, first, second] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"tʃ", "t", "ʃ"},
                                                                        {"dʒ", "d", "ʒ"},
                                                                        {"iː", "i", "ː"},
                                                                        {"eɪ", "e", "ɪ"},
                                                                        {"aʊ", "a", "ʊ"},
                                                                        {"ɚ", "ə", "˞"}}) {
        const Cells* cells = profile->phonetic_symbol(whole);
        ASSERT_NE(cells, nullptr) << whole;
        Cells expected = *profile->phonetic_symbol(first);
        for (const auto& cell : *profile->phonetic_symbol(second)) expected.push_back(cell);
        EXPECT_EQ(*cells, expected) << whole;
    }
    EXPECT_EQ(profile->phonetic_max_symbol_len(), 2u);
}

TEST_P(ShippedProfile, CompoundLexiconJoinsLettersWithHanzi) {
    auto profile = shipped(GetParam());
    const cfg::LangRecord* value = profile->lang_record("compounds");
    ASSERT_NE(value, nullptr);
    const auto* set = std::get_if<std::shared_ptr<const cfg::CompoundSet>>(value);
    ASSERT_TRUE(set != nullptr && *set != nullptr);
    for (std::string word : {"x轴", "T恤", "维生素C", "卡拉OK"})
        EXPECT_TRUE((*set)->count(word)) << word;
    for (const auto& word : **set) {
        auto cps = kelvara::core::to_u32(word);
        bool letter = std::any_of(cps.begin(), cps.end(), [](char32_t cp) {
            return (cp < 0x80 && std::isalpha(static_cast<int>(cp))) ||
                   (cp >= 0x391 && cp <= 0x3c9);
        });
        bool hanzi = std::any_of(cps.begin(), cps.end(),
                                 [](char32_t cp) { return cp >= 0x4e00 && cp <= 0x9fff; });
        EXPECT_TRUE(letter && hanzi) << word;
    }
}

TEST_P(ShippedProfile, MathAndMusicTablesLoad) {
    auto profile = shipped(GetParam());
    ASSERT_NE(profile->math_symbol("="), nullptr);
    // ≠ is composed from the negation cell and the equals sign.
    Cells not_equal = {CellMask{4}};
    not_equal.insert(not_equal.end(), profile->math_symbol("=")->begin(),
                     profile->math_symbol("=")->end());
    ASSERT_NE(profile->math_symbol("≠"), nullptr);
    EXPECT_EQ(*profile->math_symbol("≠"), not_equal);
    EXPECT_TRUE(profile->math_symbol_script_prefix("∫"));
    EXPECT_TRUE(profile->math_symbol_script_prefix("∮"));
    for (std::string name : {"lim", "max", "min", "sup", "inf"})
        EXPECT_TRUE(profile->math_function_big_op(name)) << name;
    EXPECT_TRUE(profile->math_function_script_prefix("lim"));
    EXPECT_FALSE(profile->math_function_script_prefix("max"));
    EXPECT_EQ(profile->math_structure("script.big_op_prefix"), (Cells{CellMask{4, 6}}));
    EXPECT_EQ(profile->math_digits_lower.size(), 10u);
    ASSERT_NE(profile->music_cell("accidentals_key", "sharp"), nullptr);
    EXPECT_EQ(*profile->music_cell("accidentals_key", "sharp"), (Cells{CellMask{1, 4, 6}}));
    EXPECT_NE(profile_music_section(*profile, "chord_symbols", "kind_spec"), nullptr);
}

// ---- National Common Braille exceptions ------------------------------------------------

TEST(NcbExceptions, ToneOmissionCoversEveryInitialAndTheZeroInitial) {
    const cfg::NcbExceptions* record = ncb_record(*shipped("cn_ncb"));
    ASSERT_TRUE(record != nullptr && record->tone_omission.has_value());
    const auto& omission = *record->tone_omission;
    EXPECT_TRUE(omission.boundary_rule_enabled);

    std::set<std::string> initials;
    for (const auto& [initial, cells] : shipped("cn_ncb")->lang_table("initials"))
        initials.insert(initial);
    ASSERT_EQ(initials.size(), 21u);
    for (const auto& initial : initials) {
        ASSERT_TRUE(omission.by_initial->contains(initial)) << initial;
        const Json& rule = (*omission.by_initial)[initial];
        ASSERT_TRUE(rule.contains("omit_tone") && rule["omit_tone"].is_string()) << initial;
        const std::string tone = rule["omit_tone"];
        EXPECT_TRUE(tone == "1" || tone == "2" || tone == "4") << initial << " omits " << tone;
        // A kept syllable must start with its initial and carry the omitted
        // tone, or the exemption could never apply.
        for (const auto& kept : rule.value("keep_syllables", Json::array())) {
            const std::string syllable = kept;
            EXPECT_EQ(syllable.rfind(initial, 0), 0u) << syllable;
            EXPECT_EQ(syllable.substr(syllable.size() - 1), tone) << syllable;
        }
    }
    EXPECT_EQ(omission.by_initial->size(), 21u);

    const Json& zero = *omission.zero_initial;
    ASSERT_TRUE(zero.contains("default_omit_tone") && zero["default_omit_tone"].is_string());
    // Every listed syllable is a real zero-initial syllable with a tone digit.
    std::set<std::string> zero_spellings;
    for (const auto& s : mandarin_syllables())
        if (s.initial.empty()) zero_spellings.insert(s.spelling);
    for (std::string list : {"omit_syllables", "keep_syllables"}) {
        for (const auto& entry : zero.value(list, Json::array())) {
            const std::string syllable = entry;
            char tone = syllable.back();
            EXPECT_TRUE(tone >= '1' && tone <= '4') << syllable;
            EXPECT_TRUE(zero_spellings.count(syllable.substr(0, syllable.size() - 1))) << syllable;
        }
    }
}

struct ShorthandCase {
    std::string ch;
    std::string pinyin;
    std::string cells;
    bool boundary_exception;
    std::string boundary_spelling;  // "" when the character falls back to its syllable
};

class NcbShorthand : public ::testing::TestWithParam<ShorthandCase> {};

INSTANTIATE_TEST_SUITE_P(DefiniteWords, NcbShorthand,
                         ::testing::Values(ShorthandCase{"的", "de0", "145", true, ""},
                                           ShorthandCase{"么", "me0", "134", true, ""},
                                           ShorthandCase{"麼", "me0", "134", true, ""},
                                           ShorthandCase{"你", "ni3", "1345", true, ""},
                                           ShorthandCase{"他", "ta1", "2345", true, "2345-35"},
                                           ShorthandCase{"她", "ta1", "2345-1", false, ""},
                                           ShorthandCase{"它", "ta1", "4-2345", true,
                                                         "4-2345-35"}));

TEST_P(NcbShorthand, ShortensAsTheStandardWritesIt) {
    const auto& c = GetParam();
    const cfg::NcbExceptions* record = ncb_record(*shipped("cn_ncb"));
    ASSERT_TRUE(record != nullptr && record->char_overrides.has_value());
    const auto& overrides = *record->char_overrides;
    ASSERT_NE(overrides.declared_pinyin(c.ch), nullptr);
    EXPECT_EQ(*overrides.declared_pinyin(c.ch), c.pinyin);

    const Cells* regular = overrides.shorthand_cells_for(c.ch, false);
    ASSERT_NE(regular, nullptr);
    EXPECT_EQ(dots_text(*regular), c.cells);

    const Cells* before_zero_initial = overrides.shorthand_cells_for(c.ch, true);
    if (!c.boundary_exception) {
        ASSERT_NE(before_zero_initial, nullptr);
        EXPECT_EQ(dots_text(*before_zero_initial), c.cells);
    } else if (c.boundary_spelling.empty()) {
        EXPECT_EQ(before_zero_initial, nullptr);
    } else {
        ASSERT_NE(before_zero_initial, nullptr);
        EXPECT_EQ(dots_text(*before_zero_initial), c.boundary_spelling);
    }
}

TEST(NcbExceptions, ShorthandsAreTheOnlyCharactersWrittenShort) {
    const cfg::NcbExceptions* record = ncb_record(*shipped("cn_ncb"));
    ASSERT_TRUE(record != nullptr && record->char_overrides.has_value());
    std::set<std::string> shortened;
    for (const auto& [ch, entry] : record->char_overrides->by_char)
        if (entry.shorthand) shortened.insert(ch);
    // 麼 is 么 as traditional characters write it, 麽 as Taiwan also spells it.
    EXPECT_EQ(shortened, (std::set<std::string>{"的", "么", "麼", "麽", "你", "他", "她", "它"}));
    // No character keeps its tone by itself: 再 follows the z rule like 在.
    EXPECT_FALSE(record->char_overrides->should_force_keep_tone("再"));
    EXPECT_FALSE(record->char_overrides->should_force_keep_tone("在"));
}

// ---- every expected cell, kept as data ------------------------------------------
//
// tests/data/config/shipped_cells.txt lists the cells the braille schemes
// prescribe, one (profile, table, key, expected) row a line, so a transcriber
// can add or correct a case without touching this file.

struct CellRow {
    int line = 0;
    std::string profile;
    std::string table;
    std::string key;
    std::string expected;
};

std::vector<CellRow> shipped_cell_rows() {
    std::vector<CellRow> rows;
    for (auto& row :
         kelvara_test::read_line_cases(kelvara_test::data_dir() / "config" / "shipped_cells.txt",
                                       {.separator = "", .min_fields = 4, .max_fields = 4})) {
        rows.push_back({.line = row.line,
                        .profile = std::move(row.fields[0]),
                        .table = std::move(row.fields[1]),
                        .key = std::move(row.fields[2]),
                        .expected = std::move(row.fields[3])});
    }
    return rows;
}

// "U+0020" stands for a character that cannot be written in a column.
std::string decode_key(const std::string& key) {
    if (key.size() >= 6 && key.rfind("U+", 0) == 0 &&
        key.find_first_not_of("0123456789ABCDEFabcdef", 2) == std::string::npos) {
        return kelvara::core::to_utf8(
            std::u32string(1, static_cast<char32_t>(std::stoul(key.substr(2), nullptr, 16))));
    }
    return key;
}

std::string describe(const Cells* cells) {
    if (cells == nullptr) return "absent";
    if (cells->empty()) return "none";
    return dots_text(*cells);
}

std::string describe(const CellMask* cell) {
    return cell == nullptr ? "absent" : dots_text(Cells{*cell});
}

std::string joined_strings(const Json& list) {
    if (!list.is_array()) return "absent";
    if (list.empty()) return "none";
    std::string out;
    for (const auto& item : list) {
        if (!out.empty()) out += ',';
        out += item.is_string() ? item.get<std::string>() : item.dump();
    }
    return out;
}

std::string json_text(const Json& rule, const std::string& member) {
    if (!rule.is_object() || !rule.contains(member)) return "absent";
    const Json& value = rule[member];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// What the profile holds for one row, written as the data file writes it.
std::string actual_cells(const cfg::BrailleProfile& profile, const std::string& table,
                         const std::string& key) {
    if (table == "initials" || table == "finals" || table == "tones")
        return describe(table_entry(profile, table, key));
    if (table == "punctuation") return describe(profile.punctuation.find(key));
    if (table == "spacing") {
        auto [before, after] = profile.punctuation_spaces(key);
        return before ? (after ? "both" : "before") : (after ? "after" : "none");
    }
    if (table == "digit") return describe(profile.digits.find(key));
    if (table == "number_sign") return describe(&profile.number_sign);
    if (table == "decimal_point") return describe(&profile.decimal_point);
    if (table == "thousands_sep") return describe(&profile.thousands_sep);
    if (table == "connector") return describe(&profile.connector);
    if (table == "letter") return describe(profile.letter(key));
    if (table == "phonetic") return describe(profile.phonetic_symbol(key));
    if (table == "math_structure") return describe(&profile.math_structure(key));
    if (table == "music") {
        const auto colon = key.find(':');
        if (colon == std::string::npos) return "key without topic:entity";
        return describe(profile.music_cell(key.substr(0, colon), key.substr(colon + 1)));
    }
    if (table == "math_symbol") return describe(profile.math_symbol(key));
    if (table == "math_role") {
        const std::string* role = profile.math_symbol_role(key);
        return role == nullptr ? "absent" : *role;
    }
    if (table == "math_spacing") {
        auto [before, after] = profile.math_symbol_spaces(key);
        return before ? (after ? "both" : "before") : (after ? "after" : "none");
    }
    if (table == "math_limit_prefix") return profile.math_symbol_script_prefix(key) ? "yes" : "no";
    if (table == "math_function") return describe(profile.math_function(key));
    if (table == "digit_lower") return describe(profile.math_digits_lower.find(key));

    const cfg::NcbExceptions* record = ncb_record(profile);
    if (table == "omit_tone" || table == "keep_syllables" || table == "omit_syllables") {
        if (record == nullptr || !record->tone_omission) return "no tone omission record";
        const auto& omission = *record->tone_omission;
        const Json rule =
            key == "zero" ? *omission.zero_initial : omission.by_initial->value(key, Json());
        if (table == "omit_tone")
            return json_text(rule, key == "zero" ? "default_omit_tone" : "omit_tone");
        if (!rule.is_object()) return "absent";
        return rule.contains(table) ? joined_strings(rule[table]) : "none";
    }
    if (table == "shorthand" || table == "shorthand_boundary" || table == "keep_tone") {
        if (record == nullptr || !record->char_overrides) return "no character overrides";
        const auto& overrides = *record->char_overrides;
        if (table == "keep_tone") return overrides.should_force_keep_tone(key) ? "yes" : "no";
        return describe(overrides.shorthand_cells_for(key, table == "shorthand_boundary"));
    }
    return "unknown table '" + table + "'";
}

TEST(ShippedCells, EveryListedCellIsTheOneTheSchemePrescribes) {
    const auto rows = shipped_cell_rows();
    EXPECT_GE(rows.size(), 200u) << "the cell list was cut short";
    for (const auto& row : rows) {
        std::vector<std::string> profiles;
        if (row.profile == "both") {
            profiles = kShippedProfiles;
        } else if (std::find(kShippedProfiles.begin(), kShippedProfiles.end(), row.profile) !=
                   kShippedProfiles.end()) {
            profiles = {row.profile};
        } else {
            ADD_FAILURE() << "shipped_cells.txt line " << row.line << ": unknown profile '"
                          << row.profile << "'";
            continue;
        }
        const std::string key = decode_key(row.key);
        for (const auto& name : profiles) {
            EXPECT_EQ(actual_cells(*shipped(name), row.table, key), row.expected)
                << "shipped_cells.txt line " << row.line << ": " << name << " " << row.table << " "
                << row.key;
        }
    }
}

}  // namespace
