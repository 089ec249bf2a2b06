#include "kelvara/frontend/zh/simplified_forms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kelvara/core/data_root.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/zh/tokens.hpp"

namespace {

using kelvara::frontend::zh::ChineseToken;
using kelvara::frontend::zh::SimplifiedForms;

// A small table in the shipped file's layout: characters with one form,
// one kept as it stands (髮, certainly traditional but read on its own),
// and phrases deciding characters of several forms (乾, 於, 麼).
const SimplifiedForms& table() {
    static const SimplifiedForms forms = SimplifiedForms::parse(
        "# traditional<TAB>simplified\n為\t为\n項\t项\n羽\t羽\n頭\t头\n髮\t髮\n開\t开\n"
        "乾淨\t干净\n乾坤\t乾坤\n於是\t于是\n那麼\t那么\n計畫\t计划\n計\t计\n",
        "table");
    return forms;
}

TEST(SimplifiedForms, LooksTraditionalTextUpByItsSimplifiedForm) {
    const struct {
        const char* text;
        const char* form;  // null: the text is looked up as it stands
    } cases[] = {
        {"以為王", "以为王"},     {"頭髮上指", "头髮上指"},  // 髮 kept: no form keeps its sound
        {"乾淨的頭", "干净的头"},                            // the phrase decides 乾
        {"乾坤為大", "乾坤为大"},                            // and here keeps it
        {"計畫開始", "计划开始"},  // the longest phrase before the character
        {"於是為王", "于是为王"},  // a phrase of shared characters in traditional text
        {"於是", nullptr},         // alone, as simplified text may have it
        {"乾净", nullptr},         // 乾 with no phrase
        {"为了项目", nullptr},     // simplified text
        {"ab 為 c", "ab 为 c"},    // other characters stay where they are
        {"𠀀為", "𠀀为"},          // above the Basic Multilingual Plane
    };
    for (const auto& c : cases) {
        std::string out = "untouched";
        const bool changed = table().lookup_form(c.text, out);
        EXPECT_EQ(changed, c.form != nullptr) << c.text;
        EXPECT_EQ(out, c.form ? c.form : "untouched") << c.text;
    }
}

// Taiwan's 著 for 着: a shared character, with the word that keeps it.
const SimplifiedForms& shared_table() {
    static const SimplifiedForms forms = SimplifiedForms::parse(
        "為\t为\n開\t开\n著\t着\tshared\n顯著\t显著\n显著\t显著\n", "shared table");
    return forms;
}

TEST(SimplifiedForms, TakesASharedCharactersFormOnlyInTraditionalText) {
    const struct {
        const char* text;
        bool traditional_text;
        const char* form;  // null: the text is looked up as it stands
    } cases[] = {
        {"試著開", false, "試着开"},  // 開 marks the text traditional
        {"顯著為", false, "显著为"},  // the word keeps 著
        {"著為", false, "着为"},      // the first character may be the shared one
        {"看著", false, nullptr},     // 著 marks nothing: simplified text has it
        {"土著", false, nullptr},     //   in its own words
        {"沿著河", true, "沿着河"},   // a clause of a traditional paragraph
        {"显著", true, nullptr},      // nothing to change
        {"为了", true, nullptr},      // simplified characters stay
    };
    for (const auto& c : cases) {
        std::string out = "untouched";
        const bool changed = shared_table().lookup_form(c.text, out, c.traditional_text);
        EXPECT_EQ(changed, c.form != nullptr) << c.text;
        EXPECT_EQ(out, c.form ? c.form : "untouched") << c.text;
    }
    EXPECT_EQ(shared_table().shared_count(), 1u);
    EXPECT_EQ(shared_table().character_count(), 2u);
}

TEST(SimplifiedForms, OnlyACharacterOfTheTableMarksTextTraditional) {
    EXPECT_TRUE(shared_table().marks_traditional("ab為"));
    EXPECT_FALSE(shared_table().marks_traditional("看著"));
    EXPECT_FALSE(shared_table().marks_traditional("为了"));
    EXPECT_FALSE(shared_table().marks_traditional("\xff為"));  // read up to a bad byte
}

TEST(SimplifiedForms, LeavesTextThatIsNotUtf8ToTheAnalyzer) {
    std::string out = "untouched";
    EXPECT_FALSE(table().lookup_form("為\xff", out));
    EXPECT_EQ(out, "untouched");
}

TEST(SimplifiedForms, RefusesAMalformedLine) {
    for (const char* text : {"為\n", "為\t为为\n", "\t为\n", "為\t\xff\n", "著\t着\tother\n",
                             "顯著\t显着\tshared\n"}) {
        EXPECT_THROW((void)SimplifiedForms::parse(text, "bad"), kelvara::core::ConfigurationError)
            << text;
    }
}

TEST(SimplifiedForms, ShippedTableKnowsCommonCharactersAndKeepsSimplifiedOnes) {
    const SimplifiedForms& shipped = SimplifiedForms::shipped();
    EXPECT_GT(shipped.character_count(), 2000u);
    EXPECT_GT(shipped.phrase_count(), 1000u);
    std::string out;
    ASSERT_TRUE(shipped.lookup_form("於是項羽為王，發兵", out));
    EXPECT_EQ(out, "于是项羽为王，发兵");
    EXPECT_FALSE(shipped.lookup_form("于是项羽为王，射覆", out));
    // Taiwan's 著 is 着 beside a traditional character, but for its words.
    EXPECT_GE(shipped.shared_count(), 1u);
    ASSERT_TRUE(shipped.lookup_form("隨著時間，顯著提高", out));
    EXPECT_EQ(out, "随着时间，显著提高");
    EXPECT_FALSE(shipped.lookup_form("显著提高，土著居民", out));
    // 麽, the other spelling of 麼 that Taiwan's text writes, takes its phrases.
    ASSERT_TRUE(shipped.lookup_form("你說什麽，怎麽做", out));
    EXPECT_EQ(out, "你说什么，怎么做");
    // A word the list holds in several spellings is looked up as the commonest
    // (覆盖, not 复盖; 干粮 gān, not 乾粮).
    ASSERT_TRUE(shipped.lookup_form("被覆蓋掉，帶著乾糧", out));
    EXPECT_EQ(out, "被覆盖掉，带着干粮");
    // 帳 is Taiwan's character for 账 "account" too: a word the list holds
    // only with 账 is looked up so, and the others keep 帐 (帳號, 蚊帳).
    ASSERT_TRUE(shipped.lookup_form("對帳後過帳，帳號與蚊帳", out));
    EXPECT_EQ(out, "对账后过账，帐号与蚊帐");
    // 暱 and 牠, which STCharacters writes for 昵 and 它 but TSCharacters
    // does not take back, take those forms.
    ASSERT_TRUE(shipped.lookup_form("暱稱，牠的", out));
    EXPECT_EQ(out, "昵称，它的");
}

// The words of a built table, written as make_zh_simplified_forms.py writes
// them: the header's seven words after the magic, then the entries and the pool.
struct Image {
    std::vector<std::uint32_t> words;
    // The header's words after the magic, by place.
    enum Field { version, size, characters, shared, phrases, pool, longest };
    std::string bytes() const {
        std::string out = "KVSIMPLE";
        for (const std::uint32_t word : words)
            for (int shift = 0; shift < 32; shift += 8)
                out.push_back(static_cast<char>((word >> shift) & 0xFF));
        return out;
    }
};

Image image_of(const std::map<std::u32string, std::u32string>& characters,
               const std::map<std::u32string, std::u32string>& shared,
               const std::map<std::u32string, std::u32string>& phrases) {
    std::vector<std::uint32_t> body;
    for (const auto* entries : {&characters, &shared})
        for (const auto& [key, form] : *entries) body.insert(body.end(), {key[0], form[0]});
    std::vector<std::uint32_t> pool;
    std::size_t longest = 0;
    for (const auto& [key, form] : phrases) {
        body.insert(body.end(), {static_cast<std::uint32_t>(pool.size()),
                                 static_cast<std::uint32_t>(pool.size() + key.size()),
                                 static_cast<std::uint32_t>(key.size())});
        pool.insert(pool.end(), key.begin(), key.end());
        pool.insert(pool.end(), form.begin(), form.end());
        longest = std::max(longest, key.size());
    }
    body.insert(body.end(), pool.begin(), pool.end());
    Image out;
    out.words = {1,
                 static_cast<std::uint32_t>(8 + 4 * (7 + body.size())),
                 static_cast<std::uint32_t>(characters.size()),
                 static_cast<std::uint32_t>(shared.size()),
                 static_cast<std::uint32_t>(phrases.size()),
                 static_cast<std::uint32_t>(pool.size()),
                 static_cast<std::uint32_t>(longest)};
    out.words.insert(out.words.end(), body.begin(), body.end());
    return out;
}

// The shared table's entries, built.
Image shared_image() {
    return image_of({{U"為", U"为"}, {U"開", U"开"}}, {{U"著", U"着"}},
                    {{U"顯著", U"显著"}, {U"显著", U"显著"}});
}

TEST(SimplifiedForms, ReadsTheBuiltFormAsTheText) {
    const Image image = shared_image();
    EXPECT_TRUE(SimplifiedForms::from_image(image.bytes(), "built") == shared_table());
    // The shipped built form holds exactly the entries of the text built
    // beside it.
    const auto folder = kelvara::core::data_root() / "resources" / "zh";
    const std::string text =
        kelvara::core::read_regular_file(folder / "simplified_forms.txt", 64U << 20);
    const SimplifiedForms parsed = SimplifiedForms::parse(text, "text");
    EXPECT_TRUE(SimplifiedForms::shipped() == parsed);
    EXPECT_GT(parsed.phrase_count(), 1000u);
}

TEST(SimplifiedForms, ReadsABuiltFormWithEmptyParts) {
    // A part with no entries (no shared characters, no phrases, no pool, or
    // none at all) reads as the text with no such lines.
    const struct {
        const char* what;
        Image image;
        const char* text;
    } cases[] = {
        {"characters only", image_of({{U"為", U"为"}}, {}, {}), "為\t为\n"},
        {"shared characters only", image_of({}, {{U"著", U"着"}}, {}), "著\t着\tshared\n"},
        {"phrases only", image_of({}, {}, {{U"顯著", U"显著"}}), "顯著\t显著\n"},
        {"nothing", image_of({}, {}, {}), ""},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(SimplifiedForms::from_image(c.image.bytes(), "built") ==
                    SimplifiedForms::parse(c.text, "text"))
            << c.what;
    }
}

TEST(SimplifiedForms, RefusesADamagedBuiltForm) {
    const Image good = shared_image();
    // The first phrase's record stands after the three entries (six words)
    // and the header's seven.
    constexpr std::size_t first_phrase = 7 + 6;
    const std::size_t pool_start = good.words.size() - good.words[Image::pool];
    const struct {
        const char* what;
        std::size_t word;  // the word changed
        std::uint32_t value;
    } cases[] = {
        {"another version", Image::version, 2},
        {"a size not the file's", Image::size, 400},
        {"a count past the file", Image::phrases, 3},
        {"a count that wraps around", Image::characters, 0x80000000U},
        {"a phrase past the pool", first_phrase, 9},
        {"a phrase's form past the pool", first_phrase + 1, 7},
        {"a phrase of one character", first_phrase + 2, 1},
        {"a phrase longer than the longest", first_phrase + 2, 3},
        {"a longest phrase no phrase has", Image::longest, 3},
        {"characters out of order", 7, U'開' + 1},
        {"phrases out of order", pool_start, U'齊'},
    };
    for (const auto& c : cases) {
        Image damaged = good;
        damaged.words[c.word] = c.value;
        EXPECT_THROW((void)SimplifiedForms::from_image(damaged.bytes(), "bad"),
                     kelvara::core::ConfigurationError)
            << c.what;
    }
    const std::string bytes = good.bytes();
    for (const std::string& damaged :
         {bytes.substr(0, bytes.size() - 4), bytes.substr(0, 20), "KVSIMPLF" + bytes.substr(8)}) {
        EXPECT_THROW((void)SimplifiedForms::from_image(damaged, "bad"),
                     kelvara::core::ConfigurationError);
    }
}

TEST(SimplifiedForms, WordsTakeBackTheTextsOwnCharacters) {
    using kelvara::core::Span;
    std::vector<ChineseToken> tokens = {
        {.surface = "于是", .span = Span(10, 12)},
        {.surface = "为", .span = Span(12, 13)},
        {.surface = "王", .span = std::nullopt},
        {.surface = "远", .span = Span(13, 20)},  // outside the text: kept
    };
    kelvara::frontend::zh::restore_surfaces(tokens, "於是為", 10);
    EXPECT_EQ(tokens[0].surface, "於是");
    EXPECT_EQ(tokens[1].surface, "為");
    EXPECT_EQ(tokens[2].surface, "王");
    EXPECT_EQ(tokens[3].surface, "远");
}

}  // namespace
