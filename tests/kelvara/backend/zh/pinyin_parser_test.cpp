// The pinyin syllable parser: spelling conventions undone, syllabic-i and
// syllabic nasals recognised, the three refusals; and the whole Mandarin
// syllable inventory parsed into the initial and final the braille tables are
// keyed on.
#include "kelvara/backend/zh/pinyin_parser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "support/case_file.hpp"
#include "support/test_support.hpp"

namespace {

using kelvara::backend::zh::normalize_syllable_spelling;
using kelvara::backend::zh::parse_pinyin;
using kelvara::backend::zh::ParsedPinyin;
using kelvara::backend::zh::read_syllable;
using kelvara::backend::zh::syllable_cache_size;
using kelvara::backend::zh::SyllableReading;
using kelvara::backend::zh::trim_syllable_cache;

struct ParseCase {
    std::string input;
    ParsedPinyin expected;
};

class WorkedResults : public ::testing::TestWithParam<ParseCase> {};

INSTANTIATE_TEST_SUITE_P(
    Table, WorkedResults,
    ::testing::Values(
        ParseCase{"wo3", {"", "uo", "3", false}}, ParseCase{"wu", {"", "u", "", false}},
        ParseCase{"wei4", {"", "uei", "4", false}}, ParseCase{"yi1", {"", "i", "1", false}},
        ParseCase{"you3", {"", "iou", "3", false}}, ParseCase{"yong3", {"", "iong", "3", false}},
        ParseCase{"yue4", {"", "\u00fce", "4", false}},
        ParseCase{"yun", {"", "\u00fcn", "", false}}, ParseCase{"ju4", {"j", "\u00fc", "4", false}},
        ParseCase{"xuan2", {"x", "\u00fcan", "2", false}},
        ParseCase{"jun1", {"j", "\u00fcn", "1", false}},
        ParseCase{"jiu3", {"j", "iou", "3", false}}, ParseCase{"LV4", {"l", "\u00fc", "4", false}},
        ParseCase{"nue4", {"n", "\u00fce", "4", false}}, ParseCase{"lu4", {"l", "u", "4", false}},
        ParseCase{"gui4", {"g", "uei", "4", false}}, ParseCase{"dun1", {"d", "uen", "1", false}},
        ParseCase{"lun", {"l", "uen", "", false}}, ParseCase{"zhi1", {"zh", "", "1", true}},
        ParseCase{"si", {"s", "", "", true}}, ParseCase{"ji1", {"j", "i", "1", false}},
        ParseCase{"zhuang4", {"zh", "uang", "4", false}}, ParseCase{"er2", {"", "er", "2", false}},
        ParseCase{"ng2", {"", "en", "2", false}}, ParseCase{"n", {"", "en", "", false}},
        ParseCase{"hng", {"h", "eng", "", false}}, ParseCase{"hm", {"h", "m", "", false}},
        ParseCase{"m2", {"m", "", "2", false}}, ParseCase{"zh", {"zh", "", "", false}},
        ParseCase{"w", {"", "u", "", false}}, ParseCase{"y", {"", "i", "", false}},
        ParseCase{" Zhong1 ", {"zh", "ong", "1", false}},
        // Tone marks are no tone digits.
        ParseCase{"w\u01d2", {"", "u\u01d2", "", false}}));

TEST_P(WorkedResults, GivesThePhonologicalPieces) {
    EXPECT_EQ(parse_pinyin(GetParam().input), GetParam().expected) << GetParam().input;
}

TEST(PinyinParser, SpellingVariantsOfOneSyllableAgree) {
    const ParsedPinyin wo = parse_pinyin("wo3");
    for (const char* variant : {"WO3", "Wo3", "  wo3\u3000", "\twO3\n"})
        EXPECT_EQ(parse_pinyin(variant), wo);
    const ParsedPinyin lv = {"l", "\u00fc", "4", false};
    for (const char* variant : {"lv4", "LV4", "l\u00fc4", "L\u00dc4"})
        EXPECT_EQ(parse_pinyin(variant), lv);
}

TEST(PinyinParser, SyllabicIOnlyAfterTheSevenInitials) {
    for (const char* s : {"zhi", "chi", "shi", "ri", "zi", "ci", "si"}) {
        const ParsedPinyin p = parse_pinyin(s);
        EXPECT_TRUE(p.syllabic) << s;
        EXPECT_TRUE(p.final.empty()) << s;
        EXPECT_TRUE(p.has_initial()) << s;
    }
    for (const char* s : {"ji", "qi", "xi", "di", "bi", "li"}) {
        const ParsedPinyin p = parse_pinyin(s);
        EXPECT_FALSE(p.syllabic) << s;
        EXPECT_EQ(p.final, "i") << s;
    }
}

TEST(PinyinParser, UntonedSyllableHasNoToneNotTheNeutralOne) {
    EXPECT_EQ(parse_pinyin("ma").tone, "");
    EXPECT_EQ(parse_pinyin("ma5").tone, "5");
}

struct Refusal {
    std::string input;
    std::string message;
};

class Refusals : public ::testing::TestWithParam<Refusal> {};

INSTANTIATE_TEST_SUITE_P(
    Messages, Refusals,
    ::testing::Values(Refusal{"", "empty syllable"}, Refusal{"3", "no letters in '3'"},
                      Refusal{"   ", "no letters in '   '"}, Refusal{" 4 ", "no letters in ' 4 '"},
                      Refusal{"wo0", "invalid tone digit in 'wo0'"},
                      Refusal{"wo6", "invalid tone digit in 'wo6'"},
                      Refusal{"wo9", "invalid tone digit in 'wo9'"},
                      Refusal{"Wo9", "invalid tone digit in 'Wo9'"},
                      // Full-width three, superscript two, Arabic-Indic three.
                      Refusal{"wo\uff13", "invalid tone digit in 'wo\uff13'"},
                      Refusal{"wo\u00b2", "invalid tone digit in 'wo\u00b2'"},
                      Refusal{"wo\u0663", "invalid tone digit in 'wo\u0663'"}));

TEST_P(Refusals, FailWithTheInvalidValueErrorAndItsMessage) {
    try {
        (void)parse_pinyin(GetParam().input);
        FAIL() << "parsed " << GetParam().input;
    } catch (const kelvara::core::ValueError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

TEST(PinyinParser, OnlyTheLastCharacterIsATone) {
    // "wo33": the last 3 is the tone, the rest keeps its letters.
    EXPECT_EQ(parse_pinyin("wo33"), (ParsedPinyin{"", "uo3", "3", false}));
}

TEST(NormalizeSyllableSpelling, KeepsTheToneDigit) {
    EXPECT_EQ(normalize_syllable_spelling("Wo3"), "wo3");
    EXPECT_EQ(normalize_syllable_spelling(" LV4 "), "l\u00fc4");
    EXPECT_EQ(normalize_syllable_spelling("NVE"), "n\u00fce");
    EXPECT_EQ(normalize_syllable_spelling(""), "");
    // Bytes that are not UTF-8 never make it fail.
    EXPECT_NO_THROW(
        (void)normalize_syllable_spelling(std::string("w\xff"
                                                      "o")));
}

TEST(NormalizeSyllableSpelling, AsciiAndOtherTextAgree) {
    // ASCII spellings take a path of their own; the same syllable with a
    // non-ASCII space around it goes through Unicode case mapping.
    for (const char* s : {"Wo3", "LV4", "nVe", "ZHI1", "\x1cMa5\x1f", "\tEr2 "}) {
        const std::string plain = normalize_syllable_spelling(s);
        EXPECT_EQ(normalize_syllable_spelling(std::string("\u3000") + s + "\u3000"), plain) << s;
    }
    EXPECT_EQ(normalize_syllable_spelling("\x1cMa5\x1f"), "ma5");
    EXPECT_EQ(normalize_syllable_spelling("V"), "\u00fc");
}

// ---- readings kept per thread ------------------------------------------------------

// The reading of `s` holds its spelling and the parser's answer, a refusal
// included.
void expect_reading_of(const SyllableReading& reading, const std::string& s) {
    EXPECT_EQ(reading.spelling, normalize_syllable_spelling(s)) << s;
    try {
        const ParsedPinyin parsed = parse_pinyin(s);
        ASSERT_TRUE(reading.parsed.has_value()) << s;
        EXPECT_EQ(*reading.parsed, parsed) << s;
    } catch (const kelvara::core::ValueError&) {
        EXPECT_FALSE(reading.parsed.has_value()) << s;
    }
}

TEST(ReadSyllable, AgreesWithTheParserAndTheSpelling) {
    for (const char* s : {"wo3", "LV4", " Zhong1 ", "lve4", "w\u01d2", "ng2", "", "3", "wo0",
                          "wo\u0663", "\u3000ER2"}) {
        expect_reading_of(read_syllable(s), s);
    }
}

TEST(ReadSyllable, EachDistinctSyllableIsReadOnce) {
    std::thread([] {
        const SyllableReading& first = read_syllable("hao3");
        const std::size_t size = syllable_cache_size();
        const std::string again = std::string("hao") + "3";
        EXPECT_EQ(&read_syllable(again), &first);
        EXPECT_EQ(&read_syllable("wo9"), &read_syllable("wo9"));  // a refusal is kept too
        EXPECT_EQ(syllable_cache_size(), size + 1);
    }).join();
}

// Threads meeting the same syllables at once, in different orders, each get
// the parser's answer, a refusal included, and keep it while another thread
// empties its own cache.
TEST(ReadSyllable, ThreadsReadingTogetherEachGetTheParse) {
    const std::vector<std::string> syllables = {"zhong1", "guo2", "wo9", "LV4", "ng2",
                                                "er2",    "shi4", "",    "de5", "x\u0663"};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&syllables, t] {
            std::vector<const SyllableReading*> kept;
            for (std::size_t k = 0; k < syllables.size(); ++k) {
                const std::string& s = syllables[(k * 3 + t) % syllables.size()];
                const SyllableReading& reading = read_syllable(s);
                kept.push_back(&reading);
                expect_reading_of(reading, s);
            }
            for (std::size_t k = 0; k < syllables.size(); ++k)
                EXPECT_EQ(&read_syllable(syllables[(k * 3 + t) % syllables.size()]), kept[k]);
        });
    }
    for (std::thread& thread : threads) thread.join();
}

// A reading is worked out and held once for the whole process: every
// thread is handed that one, not a copy of its own.
TEST(ReadSyllable, ThreadsShareOneReadingOfASyllable) {
    const SyllableReading* first = nullptr;
    std::thread([&first] { first = &read_syllable("qiong2"); }).join();
    const SyllableReading* second = nullptr;
    std::thread([&second] { second = &read_syllable("qiong2"); }).join();
    EXPECT_EQ(first, second);
    expect_reading_of(*second, "qiong2");
}

// A thread meeting a syllable while another is adding one to the shared
// readings does not wait for it: it reads the syllable itself, the same
// answer, and keeps it.
TEST(ReadSyllable, AThreadDoesNotWaitForTheSharedReadings) {
    std::future<bool> read;
    {
        const auto held = kelvara::backend::zh::hold_shared_syllable_readings();
        read = std::async(std::launch::async, [] {
            for (const char* s : {"zhuo2", "hao3", "wo9"}) {
                const SyllableReading& reading = read_syllable(s);
                expect_reading_of(reading, s);
                EXPECT_EQ(&read_syllable(s), &reading);
            }
            return true;
        });
        // Bounds a reader that would wait for the lock forever; one that
        // does not is done long before.
        ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }
    EXPECT_TRUE(read.get());
}

TEST(ReadSyllable, EachThreadKeepsABoundedCacheOfItsOwn) {
    std::thread([] {
        EXPECT_EQ(syllable_cache_size(), 0u);
        const std::size_t limit = kelvara::backend::zh::SYLLABLE_CACHE_LIMIT;
        for (std::size_t i = 0; i <= limit; ++i) (void)read_syllable('x' + std::to_string(i));
        EXPECT_EQ(syllable_cache_size(), limit + 1);
        std::thread([] { EXPECT_EQ(syllable_cache_size(), 0u); }).join();
        trim_syllable_cache();
        EXPECT_EQ(syllable_cache_size(), 0u);
        (void)read_syllable("ma1");
        trim_syllable_cache();  // below the bound: kept
        EXPECT_EQ(syllable_cache_size(), 1u);
        // The shared readings are full by now: a new syllable is read and
        // kept by this thread alone, the same answer all the same.
        const SyllableReading& own = read_syllable("zhuang4");
        expect_reading_of(own, "zhuang4");
        EXPECT_EQ(&read_syllable("zhuang4"), &own);
        std::thread([&own] {
            const SyllableReading& other = read_syllable("zhuang4");
            EXPECT_NE(&other, &own);
            expect_reading_of(other, "zhuang4");
        }).join();
        for (std::size_t i = 0; i <= limit; ++i) (void)read_syllable('y' + std::to_string(i));
        trim_syllable_cache();
        EXPECT_EQ(syllable_cache_size(), 0u);
        expect_reading_of(read_syllable("zhuang4"), "zhuang4");
    }).join();
}

// tests/data/config/mandarin_syllables.txt: every syllable of the language
// with the initial and final the braille schemes spell.
TEST(PinyinParser, WholeSyllableInventoryWithEveryTone) {
    int count = 0;
    for (const auto& row : kelvara_test::read_line_cases(
             kelvara_test::data_dir() / "config" / "mandarin_syllables.txt",
             {.separator = "", .min_fields = 3, .max_fields = 3})) {
        const std::string& spelling = row.fields[0];
        std::string initial = row.fields[1];
        std::string final = row.fields[2];
        if (initial == "-") initial.clear();
        if (final == "-") final.clear();
        for (const std::string tone : {"", "1", "2", "3", "4", "5"}) {
            const ParsedPinyin p = parse_pinyin(spelling + tone);
            EXPECT_EQ(p.initial, initial) << spelling << tone;
            EXPECT_EQ(p.final, final) << spelling << tone;
            EXPECT_EQ(p.tone, tone) << spelling << tone;
            EXPECT_EQ(p.syllabic, final.empty()) << spelling << tone;
        }
        ++count;
    }
    EXPECT_GE(count, 400);
}

}  // namespace
