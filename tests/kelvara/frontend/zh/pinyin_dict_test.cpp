#include "kelvara/frontend/zh/pinyin_dict.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/zh/pinyin_converter.hpp"

namespace kelvara::frontend::zh {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t HEADER_SIZE = 120;  // magic, 6 fields, 11 sections
constexpr std::size_t SECTIONS = 32;      // where the section table starts

std::vector<unsigned char> shipped_bytes() {
    std::ifstream in(PinyinDictionary::shipped_path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t get_u32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void put_u32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Recomputes the checksum, so that a change deep in the data reaches the
// structural checks instead of being caught by the checksum alone.
void reseal(std::vector<unsigned char>& b) {
    std::uint32_t hash = 0x811C9DC5u;
    for (std::size_t i = HEADER_SIZE; i < b.size(); ++i) {
        hash ^= b[i];
        hash *= 0x01000193u;
    }
    put_u32(b, 16, hash);
}

std::size_t section_offset(const std::vector<unsigned char>& b, int section) {
    return get_u32(b, SECTIONS + 8 * section);
}

std::uint32_t section_count(const std::vector<unsigned char>& b, int section) {
    return get_u32(b, SECTIONS + 4 + 8 * section);
}

// Sections of the file, and the byte size of their records.
enum Section : int {
    syllable_offsets = 0,
    syllable_text = 1,
    characters = 2,
    char_readings = 3,
    tree = 4,
    node_chars = 5,
    phrase_readings = 6,
    rules = 7,
    index_pages = 9,
    index_entries = 10
};
constexpr std::size_t NODE = 12;
// Fields of a tree node.
constexpr int FIRST_CHILD = 0;
constexpr int READING = 1;  // reading offset + 1, 0 when no phrase ends there

// Where the character of tree node `node` lies.
std::size_t node_char(const std::vector<unsigned char>& b, std::size_t node) {
    return section_offset(b, node_chars) + 4 * node;
}

// The field `field` of tree node `node`; its children run up to the next
// node's first child.
std::size_t node_field(const std::vector<unsigned char>& b, std::size_t node, int field) {
    return section_offset(b, tree) + NODE * node + 4 * field;
}

// Where the first-character index entry of `cp` lies (its block indexed).
std::size_t index_entry(const std::vector<unsigned char>& b, char32_t cp) {
    const std::uint32_t block = get_u32(b, section_offset(b, index_pages) + 4 * (cp / 256));
    return section_offset(b, index_entries) + 12 * ((block - 1) * 256 + cp % 256);
}

// The first node with no children that names a phrase.
std::size_t some_leaf(const std::vector<unsigned char>& b) {
    for (std::size_t node = 1;; ++node) {
        if (get_u32(b, node_field(b, node, FIRST_CHILD)) ==
                get_u32(b, node_field(b, node + 1, FIRST_CHILD)) &&
            get_u32(b, node_field(b, node, READING)) != 0)
            return node;
    }
}

TEST(PinyinDictionary, ShippedResourceLoads) {
    const auto dict = PinyinDictionary::shipped();
    ASSERT_NE(dict, nullptr);
    EXPECT_GT(dict->phrase_count(), 30000u);
    EXPECT_GE(dict->max_phrase_length(), 4u);
    EXPECT_EQ(PinyinDictionary::shipped(), dict) << "loaded once and shared";
}

TEST(PinyinDictionary, CandidatesAreEveryReadingMostCommonFirst) {
    const auto dict = PinyinDictionary::shipped();
    struct Case {
        char32_t cp;
        std::string first;
        std::vector<std::string> also;
    };
    const std::vector<Case> cases = {
        {U'行', "xing2", {"hang2"}}, {U'长', "zhang3", {"chang2"}},  {U'重', "zhong4", {"chong2"}},
        {U'乐', "le4", {"yue4"}},    {U'的', "de5", {"di4", "di2"}}, {U'一', "yi1", {}},
        {U'不', "bu4", {}},          {U'绿', "lv4", {"lu4"}},  // ü written v
        {U'𠀀', "he1", {}},  // outside the Basic Multilingual Plane
    };
    for (const auto& c : cases) {
        const auto got = dict->candidates(c.cp);
        ASSERT_FALSE(got.empty()) << static_cast<std::uint32_t>(c.cp);
        EXPECT_EQ(got.front(), c.first) << static_cast<std::uint32_t>(c.cp);
        for (const auto& other : c.also) {
            EXPECT_NE(std::find(got.begin(), got.end(), other), got.end()) << other;
        }
        for (const auto& s : got) {
            ASSERT_GE(s.size(), 2u);
            EXPECT_TRUE(s.back() >= '1' && s.back() <= '5') << s;
        }
    }
}

TEST(PinyinDictionary, CharactersThatAreNotHanziHaveNoReading) {
    const auto dict = PinyinDictionary::shipped();
    for (char32_t cp : {U'a', U'3', U'，', U'。', U' ', U'ア', U'\0'}) {
        EXPECT_TRUE(dict->readings(cp).empty()) << static_cast<std::uint32_t>(cp);
    }
}

TEST(PinyinDictionary, PhrasesKeepOneSyllablePerCharacter) {
    const auto dict = PinyinDictionary::shipped();
    struct Case {
        std::u32string key;
        std::vector<std::string> reading;
    };
    const std::vector<Case> cases = {
        {U"银行", {"yin2", "hang2"}},
        {U"音乐", {"yin1", "yue4"}},
        {U"重庆", {"chong2", "qing4"}},
        {U"东西", {"dong1", "xi5"}},
        {U"时候", {"shi2", "hou5"}},
        // The imported table marks the tone change of 一 and 不 inside words;
        // the dictionary keeps their own tones.
        {U"一不小心", {"yi1", "bu4", "xiao3", "xin1"}},
        {U"不一会", {"bu4", "yi1", "hui4"}},
    };
    for (const auto& c : cases) {
        const auto phrase = dict->phrase(c.key);
        ASSERT_TRUE(phrase.has_value()) << core::to_utf8(c.key);
        ASSERT_EQ(phrase->readings.size(), c.reading.size());
        for (std::size_t i = 0; i < c.reading.size(); ++i) {
            EXPECT_EQ(dict->syllable(phrase->readings[i]), c.reading[i]);
        }
    }
    EXPECT_FALSE(dict->phrase(U"行").has_value()) << "single characters are not phrases";
    EXPECT_FALSE(dict->phrase(U"").has_value());
    EXPECT_FALSE(dict->phrase(U"银行银行银行银行银行银行银行银行").has_value());
    EXPECT_FALSE(dict->phrase(U"ab").has_value());
}

// Every phrase of our own phrase list (shipped beside the resource) is found
// with its readings, by a lookup and by the walk from its first character;
// one that the list leaves out ("-") is found nowhere.
TEST(PinyinDictionary, OwnPhraseListIsFoundWithItsReadings) {
    const auto dict = PinyinDictionary::shipped();
    std::ifstream in(PinyinDictionary::shipped_path().parent_path() / "phrases.tsv");
    ASSERT_TRUE(in) << "phrases.tsv beside the resource";
    std::string line;
    std::size_t checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::u32string key = core::to_u32(line.substr(0, tab));
        std::vector<std::string> expected;
        std::string rest = line.substr(tab + 1);
        for (std::size_t at = 0; at < rest.size();) {
            const std::size_t end = std::min(rest.find(' ', at), rest.size());
            if (end > at) expected.push_back(rest.substr(at, end - at));
            at = end + 1;
        }
        if (expected == std::vector<std::string>{"-"}) {
            // A phrase left out of the table.
            EXPECT_FALSE(dict->phrase(key).has_value()) << line;
            ++checked;
            continue;
        }
        ASSERT_EQ(expected.size(), key.size()) << line;
        const auto found = dict->phrase(key);
        ASSERT_TRUE(found.has_value()) << line;
        ASSERT_EQ(found->readings.size(), key.size()) << line;
        for (std::size_t k = 0; k < key.size(); ++k)
            EXPECT_EQ(dict->syllable(found->readings[k]), expected[k]) << line;
        bool walked = false;
        dict->visit_phrases_starting(key, key.size(), [&](std::size_t length, const PinyinPhrase&) {
            walked = walked || length == key.size();
        });
        EXPECT_TRUE(walked) << line;
        ++checked;
    }
    EXPECT_GT(checked, 10u);
}

// The walk from each position of `text` finds exactly the phrases that one
// lookup per length finds, shortest first, and never one longer than the
// limit; returns how many it found.
std::size_t expect_walks_match_lookups(const PinyinDictionary& dict, const std::u32string& text) {
    std::size_t found_any = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        for (const std::size_t limit : {std::size_t{64}, std::size_t{3}}) {
            std::vector<std::size_t> expected;
            for (std::size_t length = 2; length <= std::min(limit, text.size() - i); ++length) {
                if (dict.phrase(std::u32string_view(text).substr(i, length)))
                    expected.push_back(length);
            }
            std::vector<std::size_t> walked;
            dict.visit_phrases_starting(
                std::u32string_view(text).substr(i), limit,
                [&](std::size_t length, const PinyinPhrase& phrase) {
                    walked.push_back(length);
                    const auto direct = dict.phrase(std::u32string_view(text).substr(i, length));
                    ASSERT_TRUE(direct.has_value());
                    EXPECT_EQ(phrase.weight, direct->weight);
                    ASSERT_EQ(phrase.readings.size(), length);
                    for (std::size_t k = 0; k < length; ++k)
                        EXPECT_EQ(phrase.readings[k], direct->readings[k]);
                });
            EXPECT_EQ(walked, expected) << "at " << i << " limit " << limit;
            found_any += walked.size();
        }
    }
    return found_any;
}

TEST(PinyinDictionary, WalkFromAPositionFindsEveryPhraseStartingThere) {
    const auto dict = PinyinDictionary::shipped();
    const std::u32string text =
        U"一不小心就到了重庆的银行，"
        U"他们在音乐厅里听了一会儿音乐"
        U"。中华人民共和国中央人民政府"
        U"不一会就有东西时候。ab";
    EXPECT_GE(expect_walks_match_lookups(*dict, text), 10u);
}

// The same over real sentences, where common first characters start long
// runs of phrases that share their next character too.
TEST(PinyinDictionary, WalksOverRealTextMatchLookups) {
    const auto dict = PinyinDictionary::shipped();
    std::ifstream in(fs::path(KELVARA_TEST_DATA) / "zh" / "jieba_sentences.txt", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(bytes.size(), 1000u);
    EXPECT_GE(expect_walks_match_lookups(*dict, core::to_u32(bytes)), 500u);
}

// The shipped resource opens with the layout check only; the build and the
// installer run the full one, as this test does on the built file.
// The one look-up of a character gives what the separate look-ups give: its
// readings, the phrases a walk from it finds, and the rules visited for it.
// Every failed check names the character.
void expect_character_matches_lookups(const PinyinDictionary& dict, char32_t cp,
                                      std::u32string_view rest) {
    const auto code = static_cast<std::uint32_t>(cp);
    const PinyinDictionary::Character known = dict.character(cp);
    const auto readings = dict.readings(cp);
    ASSERT_EQ(known.readings.size(), readings.size()) << std::hex << code;
    for (std::size_t i = 0; i < readings.size(); ++i)
        EXPECT_EQ(known.readings[i], readings[i]) << std::hex << code;

    std::u32string text(1, cp);
    text += rest;
    using Found = std::vector<std::pair<std::size_t, std::uint32_t>>;
    Found walked;
    Found expected;
    dict.visit_phrases_starting(
        known, text, text.size(),
        [&](std::size_t n, const PinyinPhrase& p) { walked.emplace_back(n, p.weight); });
    dict.visit_phrases_starting(text, text.size(), [&](std::size_t n, const PinyinPhrase& p) {
        expected.emplace_back(n, p.weight);
    });
    EXPECT_EQ(walked, expected) << std::hex << code;

    std::vector<std::pair<int, SyllableId>> rules;
    std::vector<std::pair<int, SyllableId>> expected_rules;
    dict.visit_rules(known, cp, [&](const PinyinRule& rule) {
        rules.emplace_back(static_cast<int>(rule.kind), rule.reading);
        return false;
    });
    dict.visit_rules(cp, [&](const PinyinRule& rule) {
        expected_rules.emplace_back(static_cast<int>(rule.kind), rule.reading);
        return false;
    });
    EXPECT_EQ(rules, expected_rules) << std::hex << code;
}

TEST(PinyinDictionary, OneCharacterLookupAgreesWithTheSeparateOnes) {
    const auto dict = PinyinDictionary::shipped();
    // Polyphones with rules, phrase openers, a character that opens no
    // phrase, the ideographic zero, extension A, astral hanzi (inside and
    // past the first-character index), unassigned and non-hanzi code points,
    // and the ends of the code space.
    const std::u32string cases =
        U"\u884c\u957f\u4e86\u4e00\u4e0d\u4e2d\u91cd\u4e50\u7684\u5730\u5f97"
        U"\u4eec\u9e2d\u3007\u3400\u4dbf\U00020000\U0002A6A5\U0002B820\U00030000"
        U"\U0002FFFF\u9fff\ufffd\uff0c\u3002a0 \n\U0010FFFF\ue000";
    std::size_t with_phrases = 0;
    for (const char32_t cp : cases) {
        expect_character_matches_lookups(*dict, cp, U"\u4eba\u6c11\u884c\u4e00\u4f1a");
        expect_character_matches_lookups(*dict, cp, U"");
        if (dict->character(cp).phrase_node != 0) ++with_phrases;
    }
    expect_character_matches_lookups(*dict, U'\0', U"\u4eba");
    EXPECT_GE(with_phrases, 8u);
    // Every code point for the readings and rules, including the ones past
    // the index that take the search.
    std::size_t with_reading = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x32000 ? 1 : 0x101)) {
        const PinyinDictionary::Character known = dict->character(cp);
        const auto readings = dict->readings(cp);
        ASSERT_EQ(known.readings.size(), readings.size()) << std::hex << std::uint32_t{cp};
        if (!readings.empty()) {
            ++with_reading;
            EXPECT_EQ(known.readings[0], readings[0]) << std::hex << std::uint32_t{cp};
        }
        bool any_rule = false;
        dict->visit_rules(cp, [&](const PinyinRule&) { return any_rule = true; });
        bool any_known_rule = false;
        dict->visit_rules(known, cp, [&](const PinyinRule&) { return any_known_rule = true; });
        EXPECT_EQ(any_known_rule, any_rule) << std::hex << std::uint32_t{cp};
    }
    EXPECT_GT(with_reading, 20000u);
}

// The characters may_look_later lets through, over every code point: those
// that visit_rules gives a rule looking at the later words of the clause.
std::vector<char32_t> expect_later_chars_match_rules(const PinyinDictionary& dict) {
    std::vector<char32_t> later;
    for (char32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x32000 ? 1 : 0x101)) {
        bool has_later = false;
        dict.visit_rules(cp, [&](const PinyinRule& rule) {
            return has_later = rule.kind == PinyinRuleKind::later;
        });
        EXPECT_EQ(dict.may_look_later(cp), has_later) << std::hex << std::uint32_t{cp};
        if (has_later) later.push_back(cp);
    }
    return later;
}

// Read from the rule table: in the shipped file 为 is one of them; where a
// damaged copy turns every `later` rule into an `always` one and the first
// rule of the table into a `later` one, only that rule's character is.
TEST(PinyinDictionary, CharactersThatMayLookLaterAreThoseWithALaterRule) {
    const auto shipped = PinyinDictionary::shipped();
    const std::vector<char32_t> later = expect_later_chars_match_rules(*shipped);
    EXPECT_NE(std::find(later.begin(), later.end(), U'\u4e3a'), later.end());

    std::vector<unsigned char> bytes = shipped_bytes();
    constexpr std::size_t RULE = 16;  // a rule record; its condition is byte 6
    constexpr unsigned char LATER = static_cast<unsigned char>(PinyinRuleKind::later);
    const std::size_t table = section_offset(bytes, rules);
    const std::uint32_t count = section_count(bytes, rules);
    ASSERT_GT(count, 1u);
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char& kind = bytes[table + RULE * i + 6];
        if (kind == LATER) kind = static_cast<unsigned char>(PinyinRuleKind::always);
    }
    bytes[table + 6] = LATER;
    reseal(bytes);
    const auto changed = PinyinDictionary::from_bytes(bytes, "changed rules");
    const auto first = static_cast<char32_t>(get_u32(bytes, table));
    EXPECT_EQ(expect_later_chars_match_rules(*changed), std::vector<char32_t>{first});
    EXPECT_FALSE(changed->may_look_later(U'\u4e3a'));
}

// What a character record says, read out as values: its readings, phrase
// walks from it and its rules, over `dict`.
struct CharacterFacts {
    std::vector<SyllableId> readings;
    std::vector<std::pair<std::size_t, std::uint32_t>> phrases;
    std::vector<std::pair<int, SyllableId>> rules;
    friend bool operator==(const CharacterFacts&, const CharacterFacts&) = default;
};

CharacterFacts facts_of(const PinyinDictionary& dict, const PinyinDictionary::Character& known,
                        char32_t cp, std::u32string_view rest) {
    CharacterFacts facts;
    for (std::size_t i = 0; i < known.readings.size(); ++i)
        facts.readings.push_back(known.readings[i]);
    std::u32string text(1, cp);
    text += rest;
    dict.visit_phrases_starting(
        known, text, text.size(),
        [&](std::size_t n, const PinyinPhrase& p) { facts.phrases.emplace_back(n, p.weight); });
    dict.visit_rules(known, cp, [&](const PinyinRule& rule) {
        facts.rules.emplace_back(static_cast<int>(rule.kind), rule.reading);
        return false;
    });
    return facts;
}

// The memo answers what the dictionary answers: for hanzi, code points that
// share a slot (n and n + 1024) met in turn, characters beyond U+FFFF, the
// replacement character of malformed bytes, Latin letters, digits and
// blanks; and a memo asked of another dictionary answers from that one,
// also for a dictionary made where an earlier one stood.
TEST(PinyinDictionary, LookupMemoAnswersAsTheDictionary) {
    const auto dict = PinyinDictionary::shipped();
    const std::u32string cases =
        U"\u4e2d\u4f2d\u4e2d\u884c\u8c4c\u884c\u957f\u4e86\u4e00\u4e0d\u91cd\u7684"
        U"\u3007\u3400\U00020000\U00020400\U0002A6A5\U00030000\ufffd\uff0c\u3002"
        U"aZ09 \n\t\U0010FFFF\ue000\u4e2d";
    const std::u32string_view rest = U"\u4eba\u6c11\u884c\u4e00\u4f1a";
    LookupMemo memo;
    for (int round = 0; round < 2; ++round) {
        for (const char32_t cp : cases) {
            const auto code = static_cast<std::uint32_t>(cp);
            EXPECT_EQ(facts_of(*dict, memo.character(*dict, cp), cp, rest),
                      facts_of(*dict, dict->character(cp), cp, rest))
                << std::hex << code;
        }
    }

    // A dictionary whose first reading of 中 is that of 行: the memo, which
    // holds 中 of the shipped one, answers from the dictionary asked.
    std::vector<unsigned char> bytes = shipped_bytes();
    const char32_t zhong = U'\u4e2d';
    const SyllableId other = dict->character(U'\u884c').readings[0];
    ASSERT_NE(dict->character(zhong).readings[0], other);
    const std::size_t fields = index_entry(bytes, zhong) + 4;
    const std::size_t reading = section_offset(bytes, char_readings) + 2 * get_u32(bytes, fields);
    bytes[reading] = static_cast<unsigned char>(other & 0xFF);
    bytes[reading + 1] = static_cast<unsigned char>(other >> 8);
    for (int made = 0; made < 3; ++made) {
        const auto changed = PinyinDictionary::from_bytes(bytes, "changed", ResourceCheck::layout);
        ASSERT_NE(changed->serial(), dict->serial());
        for (const char32_t cp : cases) {
            const auto code = static_cast<std::uint32_t>(cp);
            EXPECT_EQ(facts_of(*changed, memo.character(*changed, cp), cp, rest),
                      facts_of(*changed, changed->character(cp), cp, rest))
                << std::hex << code;
        }
        EXPECT_EQ(memo.character(*changed, zhong).readings[0], other);
        EXPECT_NE(memo.character(*dict, zhong).readings[0], other);
    }
}

// Walks from every position of `text` through `memo` and without it find
// the same phrases, with the same readings and weights; returns at how many
// positions they found any.
std::size_t expect_memo_walks_match_plain(const PinyinDictionary& dict, std::u32string_view text,
                                          LookupMemo& memo) {
    using Found = std::vector<std::tuple<std::size_t, std::uint32_t, std::vector<SyllableId>>>;
    const auto readings_of = [](const PinyinPhrase& phrase) {
        std::vector<SyllableId> ids;
        for (std::size_t k = 0; k < phrase.readings.size(); ++k) ids.push_back(phrase.readings[k]);
        return ids;
    };
    std::size_t found_any = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const PinyinDictionary::Character known = dict.character(text[i]);
        Found plain;
        Found memoed;
        const std::size_t limit = std::min<std::size_t>(text.size() - i, 12);
        dict.visit_phrases_starting(known, text.substr(i), limit,
                                    [&](std::size_t n, const PinyinPhrase& p) {
                                        plain.emplace_back(n, p.weight, readings_of(p));
                                    });
        BoundLookups bound = memo.bind(dict);
        dict.visit_phrases_starting(
            known, text.substr(i), limit,
            [&](std::size_t n, const PinyinPhrase& p) {
                memoed.emplace_back(n, p.weight, readings_of(p));
            },
            bound);
        EXPECT_EQ(bound.character(text[i]).readings.size(), known.readings.size());
        EXPECT_EQ(memoed, plain) << "at " << i;
        if (memoed != plain) break;
        if (!plain.empty()) ++found_any;
    }
    return found_any;
}

std::u32string sentences_text() {
    std::ifstream in(fs::path(KELVARA_TEST_DATA) / "zh" / "jieba_sentences.txt", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_GT(bytes.size(), 1000u);
    return core::to_u32(bytes);
}

// Walks whose steps go through the memo find the phrases that walks without
// it find, with the same readings and weights, at every position of real
// text (the steps of many nodes share slots), and on text of the cases
// above: beyond U+FFFF, U+FFFD, Latin, digits.
TEST(PinyinDictionary, WalksThroughTheLookupMemoFindWhatPlainWalksFind) {
    const auto dict = PinyinDictionary::shipped();
    std::u32string text = sentences_text();
    text += U"\U00020000\u4e2d\ufffd\u4e2d\u56fd1a\u4e2d\u56fd\u4eba\u6c11\u4e00\u4f1a";
    LookupMemo memo;
    std::size_t found_any = 0;
    for (int round = 0; round < 2; ++round)
        found_any += expect_memo_walks_match_plain(*dict, text, memo);
    EXPECT_GE(found_any, 800u);
}

// The walks through the memo settle most steps that lead nowhere by the
// characters a node's children have: every character that follows a first
// character in a phrase has its bit, and most first characters leave bits
// clear, so that the test settles something.
TEST(PinyinDictionary, SecondCharactersHoldEveryCharacterThatFollows) {
    const auto dict = PinyinDictionary::shipped();
    const std::u32string text = sentences_text();
    std::size_t phrases = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const std::uint64_t bits = dict->character(text[i]).second_chars;
        dict->visit_phrases_starting(
            std::u32string_view(text).substr(i), 12, [&](std::size_t, const PinyinPhrase&) {
                ++phrases;
                EXPECT_NE((bits >> (text[i + 1] % 64)) & 1u, 0u) << "at " << i;
            });
    }
    EXPECT_GT(phrases, 400u);
    std::size_t openers = 0;
    std::size_t with_clear_bits = 0;
    for (char32_t cp = 0x4E00; cp < 0xA000; ++cp) {
        const PinyinDictionary::Character known = dict->character(cp);
        if (known.phrase_node == 0) continue;
        ++openers;
        if (known.second_chars != ~std::uint64_t{0}) ++with_clear_bits;
    }
    EXPECT_GT(openers, 3000u);
    EXPECT_GT(with_clear_bits, openers * 3 / 4);
}

// Walks through the memo still find what plain walks find where the file
// (opened with the layout check) gets the tree wrong: a node's children
// past the end, a child's character changed, the root's children running
// to the last node, and a child range that runs backwards.
TEST(PinyinDictionary, MemoWalksOverADamagedTreeFindWhatPlainWalksFind) {
    const std::vector<unsigned char> original = shipped_bytes();
    const std::u32string text = sentences_text();
    const auto shipped = PinyinDictionary::shipped();
    const std::uint32_t zhong = shipped->character(U'\u4e2d').phrase_node;
    const std::uint32_t ren = shipped->character(U'\u4eba').phrase_node;
    ASSERT_NE(zhong, 0u);
    ASSERT_NE(ren, 0u);
    const std::uint32_t nodes = section_count(original, tree);
    const std::uint32_t zhong_child = get_u32(original, node_field(original, zhong, FIRST_CHILD));
    std::vector<std::vector<unsigned char>> damaged(4, original);
    put_u32(damaged[0], node_field(damaged[0], zhong, FIRST_CHILD), nodes + 7);
    put_u32(damaged[1], node_char(damaged[1], zhong_child), U'\u56fd' + 1);
    put_u32(damaged[2], node_field(damaged[2], 1, FIRST_CHILD), nodes);
    put_u32(damaged[3], node_field(damaged[3], ren + 1, FIRST_CHILD),
            get_u32(original, node_field(original, ren, FIRST_CHILD)) - 1);
    LookupMemo memo;
    for (std::size_t k = 0; k < damaged.size(); ++k) {
        const auto dict = PinyinDictionary::from_bytes(
            damaged[k], "damaged tree " + std::to_string(k), ResourceCheck::layout);
        SCOPED_TRACE(k);
        expect_memo_walks_match_plain(*dict, text, memo);
    }
}

TEST(PinyinDictionary, ShippedResourcePassesTheFullCheckAndAgreesWithTheLayoutOne) {
    const auto full = PinyinDictionary::load(PinyinDictionary::shipped_path(), ResourceCheck::full);
    const auto shipped = PinyinDictionary::shipped();
    EXPECT_EQ(full->phrase_count(), shipped->phrase_count());
    EXPECT_EQ(full->max_phrase_length(), shipped->max_phrase_length());
    EXPECT_EQ(full->candidates(U'\u884c'), shipped->candidates(U'\u884c'));
}

TEST(PinyinDictionary, LayoutCheckSkipsTheChecksumButStaysInsideTheFile) {
    std::vector<unsigned char> bytes = shipped_bytes();
    // Every character's readings pointed past their section; the checksum
    // left as it was.
    const std::size_t chars = section_offset(bytes, characters);
    const std::uint32_t char_count = section_count(bytes, characters);
    for (std::uint32_t i = 0; i < char_count; ++i) put_u32(bytes, chars + 12 * i + 4, 0xFFFFFF00u);
    // The same in the index, which answers for the characters it covers.
    const std::size_t entries = section_offset(bytes, index_entries);
    for (std::uint32_t i = 0; i < section_count(bytes, index_entries); ++i)
        put_u32(bytes, entries + 12 * i + 4, 0xFFFFFF00u);
    const fs::path path = fs::temp_directory_path() /
                          ("kelvara-pinyin-layout-" + std::to_string(::getpid()) + ".bin");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_THROW(PinyinDictionary::load(path), core::ConfigurationError);
    const auto dict = PinyinDictionary::load(path, ResourceCheck::layout);
    EXPECT_TRUE(dict->readings(U'\u884c').empty());
    EXPECT_TRUE(dict->phrase(U"\u94f6\u884c").has_value());
    // A short file fails the layout check too.
    bytes.resize(bytes.size() - 4);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_THROW(PinyinDictionary::load(path, ResourceCheck::layout), core::ConfigurationError);
    fs::remove(path);
}

// Bytes changed at random anywhere after the section table (the layout
// check reads none of them), opened with that check only: every lookup and a
// conversion stay inside the data (the sanitizer build reads any stray byte
// as a failure), and a phrase the walk hands out has its full length.
TEST(PinyinDictionary, LayoutCheckedDataStaysInBoundsWhateverItHolds) {
    const std::vector<unsigned char> original = shipped_bytes();
    std::uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    // Each round hits every section; the tree and the index, which every
    // walk passes through, more often.
    const std::size_t regions[][2] = {
        {HEADER_SIZE, original.size()},
        {section_offset(original, tree), section_offset(original, phrase_readings + 1)},
        {section_offset(original, index_pages), original.size()}};
    for (int round = 0; round < 6; ++round) {
        std::vector<unsigned char> bytes = original;
        for (int k = 0; k < 1200; ++k) {
            const auto& region = regions[k % 3];
            bytes[region[0] + next() % (region[1] - region[0])] =
                static_cast<unsigned char>(next());
        }
        const auto dict =
            PinyinDictionary::from_bytes(std::move(bytes), "mutated", ResourceCheck::layout);
        ASSERT_NE(dict, nullptr);
        // Every character of the table, and every phrase walk from it.
        std::size_t seen = 0;
        for (char32_t cp = 0x3400; cp < 0xA000; ++cp) {
            seen += dict->candidates(cp).size();
            expect_character_matches_lookups(*dict, cp, U"\u884c\u4e00\u4eba\u5927");
            const std::u32string text{cp, U'\u884c', U'\u4e00', U'\u4eba', U'\u5927'};
            dict->visit_phrases_starting(text, 5, [&](std::size_t length, const PinyinPhrase& p) {
                EXPECT_EQ(p.readings.size(), length);
                for (std::size_t i = 0; i < length; ++i)
                    seen += dict->syllable(p.readings[i]).size();
            });
        }
        EXPECT_GT(seen, 0u);
        (void)dict->phrase(U"\u94f6\u884c");
        const PinyinConverter converter(dict);
        (void)converter.convert_text(
            "\u6211\u4eec\u53bb\u94f6\u884c\u6570\u4e00\u6570\u957f\u957f\u7684"
            "\u961f\u4f0d\uff0c\u4e2d\u534e\u4eba\u6c11\u5171\u548c\u56fd");
    }
}

TEST(PinyinDictionary, MissingFileIsFileNotFound) {
    EXPECT_THROW(PinyinDictionary::load(fs::path(KELVARA_TEST_DATA) / "zh" / "no_such_pinyin.bin"),
                 core::FileNotFoundError);
}

TEST(PinyinDictionary, DamagedResourceIsRefusedWithTheEnginesError) {
    const std::vector<unsigned char> good = shipped_bytes();
    ASSERT_GT(good.size(), HEADER_SIZE);
    ASSERT_NO_THROW(PinyinDictionary::from_bytes(good, "good"));

    struct Case {
        const char* name;
        const char* reason;  // part of the message that says what is wrong
        std::function<void(std::vector<unsigned char>&)> damage;
    };
    const std::vector<Case> cases = {
        {"empty", "shorter than its header", [](auto& b) { b.clear(); }},
        {"header cut", "shorter than its header", [](auto& b) { b.resize(HEADER_SIZE - 1); }},
        {"body cut", "size does not match", [](auto& b) { b.resize(b.size() / 2); }},
        {"extra bytes", "size does not match", [](auto& b) { b.insert(b.end(), 4, 0); }},
        {"magic", "pinyin data mark", [](auto& b) { b[0] = 'X'; }},
        {"older version", "format version is 2, this engine reads version 3",
         [](auto& b) { put_u32(b, 8, 2); }},
        {"newer version", "format version is 4", [](auto& b) { put_u32(b, 8, 4); }},
        {"flipped byte", "checksum", [](auto& b) { b[b.size() / 2] ^= 0x40; }},
        {"section count", "section table", [](auto& b) { put_u32(b, 20, 9); }},
        {"section past the end", "section 4 lies outside",
         [](auto& b) { put_u32(b, SECTIONS + 8 * tree, static_cast<std::uint32_t>(b.size())); }},
        {"section count too large", "section 2 lies outside",
         [](auto& b) { put_u32(b, SECTIONS + 4 + 8 * characters, 0xFFFFFFFFu); }},
        {"section inside the header", "section 3 lies outside",
         [](auto& b) { put_u32(b, SECTIONS + 8 * char_readings, 8); }},
        {"longest phrase longer than any", "longer than any phrase",
         [](auto& b) { put_u32(b, 24, 65); }},
        {"longest phrase not the header's", "does not match its header",
         [](auto& b) {
             put_u32(b, 24, get_u32(b, 24) - 1);
             reseal(b);
         }},
        {"unknown syllable id", "unknown syllable",
         [](auto& b) {
             const std::size_t at = section_offset(b, char_readings);
             b[at] = 0xFF;
             b[at + 1] = 0xFF;
             reseal(b);
         }},
        {"characters out of order", "character table is not in order",
         [](auto& b) {
             const std::size_t at = section_offset(b, characters);
             put_u32(b, at + 12, get_u32(b, at));  // second code point = first
             reseal(b);
         }},
        {"phrase reading past its section", "lies outside its section",
         [](auto& b) {
             put_u32(b, node_field(b, some_leaf(b), READING), 0xFFFFFFF0u);
             reseal(b);
         }},
        {"phrase of one character", "fewer than two",
         [](auto& b) {
             put_u32(b, node_field(b, 1, READING),
                     get_u32(b, node_field(b, some_leaf(b), READING)));
             reseal(b);
         }},
        {"phrase named twice", "do not follow the order of its phrase tree",
         [](auto& b) {
             const std::size_t leaf = some_leaf(b);
             put_u32(b, node_field(b, leaf + 1, READING), get_u32(b, node_field(b, leaf, READING)));
             reseal(b);
         }},
        {"phrases read out of order", "do not follow the order of its phrase tree",
         [](auto& b) {
             // A phrase and the next one trade their readings.
             const std::size_t leaf = some_leaf(b);
             const std::uint32_t mine = get_u32(b, node_field(b, leaf, READING));
             for (std::size_t node = leaf + 1;; ++node) {
                 const std::uint32_t other = get_u32(b, node_field(b, node, READING));
                 if (other == 0) continue;
                 put_u32(b, node_field(b, node, READING), mine);
                 put_u32(b, node_field(b, leaf, READING), other);
                 break;
             }
             reseal(b);
         }},
        {"branch that names no phrase", "names no phrase",
         [](auto& b) {
             put_u32(b, node_field(b, some_leaf(b), READING), 0);
             reseal(b);
         }},
        {"phrase named by no node", "do not follow the order of its phrase tree",
         [](auto& b) {
             for (std::size_t node = 1;; ++node) {
                 if (get_u32(b, node_field(b, node, FIRST_CHILD)) !=
                         get_u32(b, node_field(b, node + 1, FIRST_CHILD)) &&
                     get_u32(b, node_field(b, node, READING)) != 0) {
                     put_u32(b, node_field(b, node, READING), 0);
                     break;
                 }
             }
             reseal(b);
         }},
        {"phrase count not the tree's", "phrase count does not match",
         [](auto& b) {
             put_u32(b, 28, get_u32(b, 28) + 1);
             reseal(b);
         }},
        {"tree without a character for each node", "no character for each node",
         [](auto& b) { put_u32(b, SECTIONS + 4 + 8 * node_chars, section_count(b, tree) - 1); }},
        {"tree children out of order", "tree is not in order",
         [](auto& b) {
             const std::uint32_t first = get_u32(b, node_char(b, 1));
             put_u32(b, node_char(b, 1), get_u32(b, node_char(b, 2)));
             put_u32(b, node_char(b, 2), first);
             reseal(b);
         }},
        {"tree child beyond the code points", "tree is not in order",
         [](auto& b) {
             // The root's last child: still after its siblings.
             const std::uint32_t last = get_u32(b, node_field(b, 1, FIRST_CHILD)) - 1;
             put_u32(b, node_char(b, last), 0x110000);
             reseal(b);
         }},
        {"tree branch past the end", "not laid out in order",
         [](auto& b) {
             const std::uint32_t nodes = section_count(b, tree);
             put_u32(b, node_field(b, nodes, FIRST_CHILD), nodes + 5);  // the end entry
             reseal(b);
         }},
        {"tree node before its parent", "not laid out in order",
         [](auto& b) {
             put_u32(b, node_field(b, 1, FIRST_CHILD), 1);
             reseal(b);
         }},
        {"tree children running backwards", "not laid out in order",
         [](auto& b) {
             put_u32(b, node_field(b, 2, FIRST_CHILD),
                     get_u32(b, node_field(b, 1, FIRST_CHILD)) - 1);
             reseal(b);
         }},
        {"first-character index names another node", "index does not match",
         [](auto& b) {
             const std::size_t at = index_entry(b, U'\u94f6');
             put_u32(b, at, get_u32(b, at) + 1);
             reseal(b);
         }},
        {"first-character index naming other readings", "index does not match",
         [](auto& b) {
             const std::size_t at = index_entry(b, U'\u884c') + 4;
             put_u32(b, at, get_u32(b, at) + 1);
             reseal(b);
         }},
        {"rule of a character without readings", "character without readings",
         [](auto& b) {
             const std::size_t last = section_count(b, rules) - 1;
             put_u32(b, section_offset(b, rules) + 16 * last, 0x10FFFF);  // still in order
             reseal(b);
         }},
        {"character names another character's rules", "another character's rules",
         [](auto& b) {
             // The record of the first character with rules.
             const auto cp = get_u32(b, section_offset(b, rules));
             std::size_t record = 0;
             while (get_u32(b, section_offset(b, characters) + 12 * record) != cp) ++record;
             const std::size_t at = section_offset(b, characters) + 12 * record + 10;
             const std::uint32_t word = get_u32(b, at - 2);  // count, then first rule + 1
             put_u32(b, at - 2, word + (1u << 16));
             // The index entry, which repeats the record's fields, agrees.
             put_u32(b, index_entry(b, static_cast<char32_t>(cp)) + 8, word + (1u << 16));
             reseal(b);
         }},
        {"first-character index block used twice", "one twice",
         [](auto& b) {
             const std::size_t pages = section_offset(b, index_pages);
             put_u32(b, pages + 4 * 0x4F, get_u32(b, pages + 4 * 0x4E));
             reseal(b);
         }},
        {"first-character index passing over a block of hanzi", "leaves out a character",
         [](auto& b) {
             put_u32(b, section_offset(b, index_pages) + 4 * 0x4E, 0);
             reseal(b);
         }},
        {"first-character index entry disagreeing with its record", "index does not match",
         [](auto& b) {
             const std::size_t at = index_entry(b, U'\u884c') + 8;  // reading count
             b[at] ^= 1;
             reseal(b);
         }},
        {"first-character index block past its section", "unknown block",
         [](auto& b) {
             put_u32(b, section_offset(b, index_pages) + 4 * 0x4E, 0xFFFFu);
             reseal(b);
         }},
        {"first-character index of the wrong length", "index has the wrong length",
         [](auto& b) {
             put_u32(b, SECTIONS + 4 + 8 * index_entries, section_count(b, index_entries) - 1);
             reseal(b);
         }},
        {"syllable without tone", "tone digit",
         [](auto& b) {
             const std::size_t text = section_offset(b, syllable_text);
             const std::size_t end = get_u32(b, section_offset(b, syllable_offsets) + 4);
             b[text + end - 1] = 'x';
             reseal(b);
         }},
        {"rule with unknown condition", "unknown condition",
         [](auto& b) {
             // One past the last condition the format knows.
             b[section_offset(b, rules) + 6] =
                 static_cast<unsigned char>(static_cast<int>(PinyinRuleKind::after) + 1);
             reseal(b);
         }},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> bytes = good;
        c.damage(bytes);
        try {
            PinyinDictionary::from_bytes(std::move(bytes), "pinyin.bin");
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const core::ConfigurationError& error) {
            EXPECT_NE(std::string(error.what()).find("pinyin data 'pinyin.bin' is not usable: "),
                      std::string::npos)
                << c.name << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.name << ": " << error.what();
        }
    }
}

TEST(PinyinDictionary, DamagedFileOnDiskIsRefused) {
    std::vector<unsigned char> bytes = shipped_bytes();
    bytes[HEADER_SIZE + 10] ^= 1;
    const fs::path path = fs::temp_directory_path() /
                          ("kelvara_pinyin_damaged_" + std::to_string(::getpid()) + ".bin");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_THROW(PinyinDictionary::load(path), core::ConfigurationError);
    fs::remove(path);
}

}  // namespace
}  // namespace kelvara::frontend::zh
