#include "kelvara/frontend/ja/attached_words.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/frontend/ja/boundary.hpp"
#include "tests/support/inline_show.hpp"

namespace {

using namespace kelvara;
using core::Span;
using frontend::ja::ja_boundary;

using kelvara_test::blank_at;
using kelvara_test::latin_at;
using kelvara_test::mark_at;
using kelvara_test::number;
using kelvara_test::word;

using kelvara_test::show_read;

// A one-character piece of a formula, as the segmenter leaves an ASCII
// bracket of a term it reads as one.
ir::InlinePtr math(const char* surface, std::int64_t at) {
    return std::make_shared<const ir::MathInline>(surface, Span(at, at + 1));
}

// The zero-width Space an analyzed run opens or ends with.
ir::InlinePtr zero_space(std::int64_t at) {
    return std::make_shared<const ir::Space>("", Span(at, at));
}

// A particle or auxiliary after a print blank belongs to the Latin word, the
// number or the closing mark before it; other blanks stay.
TEST(AttachSpacedParticles, PrintBlankBeforeAParticleIsDropped) {
    const auto& words = frontend::ja::shipped_attached_words();
    const struct {
        std::vector<ir::InlinePtr> nodes;
        const char* expected;
    } cases[] = {
        {{latin_at("Ubuntu", 0, 6), blank_at(6), word("の", "ノ", Span(7, 8))},
         "<Ubuntu> の[ノ]@7-8"},
        {{latin_at("NULL", 0, 4), blank_at(4), word("です", "デス", Span(5, 7))},
         "<NULL> です[デス]@5-7"},
        {{number("1", Span(0, 1)), blank_at(1), word("を", "ヲ", Span(2, 3))}, "#1 を[ヲ]@2-3"},
        {{mark_at("）", 0), blank_at(1), word("が", "ガ", Span(2, 3))}, "<）> が[ガ]@2-3"},
        // Suffixes attach as particles do (接尾語は前の語に続けて書く): A さん,
        // DLL 名, and after the percent sign that ends a number.
        {{latin_at("A", 0, 1), blank_at(1), word("さん", "サン", Span(2, 4))},
         "<A> さん[サン]@2-4"},
        {{latin_at("DLL", 0, 3), blank_at(3), word("名", "メイ", Span(4, 5))},
         "<DLL> 名[メイ]@4-5"},
        {{mark_at("%", 0), blank_at(1), word("の", "ノ", Span(2, 3))}, "<%> の[ノ]@2-3"},
        // A term the segmenter read as a formula ((s), (%s), [%d]) ends in
        // an ASCII bracket of its own kind: that bracket closes it all the
        // same; an opening one does not.
        {{math(")", 0), blank_at(1), word("が", "ガ", Span(2, 3))}, "<)> が[ガ]@2-3"},
        {{math("]", 0), blank_at(1), word("を", "ヲ", Span(2, 3))}, "<]> を[ヲ]@2-3"},
        {{math("(", 0), blank_at(1), word("が", "ガ", Span(2, 3))}, "<(> _ が[ガ]@2-3"},
        // では, でも and なら that open a run are taken for conjunctions,
        // with the Space a conjunction opens with: after a Latin word or a
        // number they are the particles, and both blanks go.
        {{latin_at("Linux", 0, 5), blank_at(5), zero_space(6), word("では", "デワ", Span(6, 8))},
         "<Linux> では[デワ]@6-8"},
        {{number("0", Span(0, 1)), blank_at(1), zero_space(2), word("なら", "ナラ", Span(2, 4))},
         "#0 なら[ナラ]@2-4"},
        // A conjunction after a plain word keeps both.
        {{word("本", "ホン", Span(0, 1)), blank_at(1), zero_space(2),
          word("でも", "デモ", Span(2, 4))},
         "本[ホン]@0-1 _ _ でも[デモ]@2-4"},
        // After a mail address or the close of a quotation the blank stays.
        {{latin_at("a@b.org", 0, 7), blank_at(7), word("に", "ニ", Span(8, 9))},
         "<a@b.org> _ に[ニ]@8-9"},
        {{mark_at("”", 0), blank_at(1), word("が", "ガ", Span(2, 3))}, "<”> _ が[ガ]@2-3"},
        // A web address's colon keeps the blank too; a term wholly in ASCII
        // brackets with a colon inside is closed by its bracket, which takes
        // the particle.
        {{latin_at("host", 0, 4), mark_at(":", 4), number("80", Span(5, 7)), blank_at(7),
          word("に", "ニ", Span(8, 9))},
         "<host> <:> #80 _ に[ニ]@8-9"},
        {{mark_at("[", 0), mark_at(":", 1), latin_at("space", 2, 5), mark_at(":", 7),
          mark_at("]", 8), blank_at(9), word("です", "デス", Span(10, 12))},
         "<[> <:> <space> <:> <]> です[デス]@10-12"},
        {{mark_at("(", 0), latin_at("a", 1, 1), mark_at(":", 2), latin_at("b", 3, 1), blank_at(4),
          word("を", "ヲ", Span(5, 6))},
         "<(> <a> <:> <b> _ を[ヲ]@5-6"},
        // A word that is no particle, a blank after an opening mark or a
        // word, and a particle after a plain word keep the blank.
        {{latin_at("NIS", 0, 3), blank_at(3), word("パスワード", "パスワード", Span(4, 9))},
         "<NIS> _ パスワード[パスワード]@4-9"},
        {{mark_at("（", 0), blank_at(1), word("が", "ガ", Span(2, 3))}, "<（> _ が[ガ]@2-3"},
        {{word("本", "ホン", Span(0, 1)), blank_at(1), word("の", "ノ", Span(2, 3))},
         "本[ホン]@0-1 _ の[ノ]@2-3"},
        // An option with its value, placeholder and all, is a Latin word.
        {{latin_at("--include-dir=<dir>", 0, 19), blank_at(19), word("を", "ヲ", Span(20, 21))},
         "<--include-dir=<dir>> を[ヲ]@20-21"},
        // ASCII signs written straight on after a Latin word go on with it:
        // C++ の, Box<T> の, <value> ぐらい, bin/ に.
        {{latin_at("C", 0, 1), math("+", 1), math("+", 2), blank_at(3),
          word("の", "ノ", Span(4, 5))},
         "<C> <+> <+> の[ノ]@4-5"},
        {{latin_at("Box", 0, 3), math("<", 3), latin_at("T", 4, 1), math(">", 5), blank_at(6),
          word("の", "ノ", Span(7, 8))},
         "<Box> <<> <T> <>> の[ノ]@7-8"},
        {{mark_at("<", 0), latin_at("value", 1, 5), mark_at(">", 6), blank_at(7),
          word("ぐらい", "グライ", Span(8, 11))},
         "<<> <value> <>> ぐらい[グライ]@8-11"},
        {{latin_at("bin", 0, 3), mark_at("/", 3), blank_at(4), word("に", "ニ", Span(5, 6))},
         "<bin> </> に[ニ]@5-6"},
        // Not after a sign with a gap before it, a sign that ends a phrase,
        // or a sign after a Japanese word.
        {{latin_at("C", 0, 1), blank_at(1), math("+", 2), blank_at(3),
          word("の", "ノ", Span(4, 5))},
         "<C> _ <+> _ の[ノ]@4-5"},
        {{latin_at("asm", 0, 3), mark_at("!", 3), blank_at(4), word("を", "ヲ", Span(5, 6))},
         "<asm> <!> _ を[ヲ]@5-6"},
        {{word("値", "アタイ", Span(0, 1)), mark_at("/", 1), blank_at(2),
          word("を", "ヲ", Span(3, 4))},
         "値[アタイ]@0-1 </> _ を[ヲ]@3-4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show_read(frontend::ja::attach_spaced_particles(c.nodes, words)), c.expected);
    }
    // Through the whole pass the Latin word and the particle take the
    // connector between them.
    const core::config::BrailleProfile profile(
        core::config::BrailleProfileFields{.name = "test", .language = "ja-JP"});
    const auto out =
        ja_boundary({latin_at("SSL", 0, 3), blank_at(3), word("に", "ニ", Span(4, 5))}, profile);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1]->kind(), ir::InlineKind::connector);
    // So do the signs written on after it and the particle (C++ の).
    const auto signs = ja_boundary({latin_at("C", 0, 1), math("+", 1), math("+", 2), blank_at(3),
                                    word("の", "ノ", Span(4, 5))},
                                   profile);
    ASSERT_EQ(signs.size(), 5u);
    EXPECT_EQ(signs[3]->kind(), ir::InlineKind::connector);
    EXPECT_THROW(frontend::ja::attached_words_from_json(
                     core::Json::parse(R"({"schema": "kelvara.ja.attached_words/1",
                                           "after_blank": [""]})"),
                     "fixture"),
                 core::ConfigurationError);
}

// After a Japanese word only a particle or an auxiliary loses the print
// blank (the kana table has no word that a particle alone could be); a
// suffix there stays apart, as does a word that is no particle.
TEST(AttachSpacedParticles, PrintBlankAfterAJapaneseWordBeforeAParticle) {
    const auto& words = frontend::ja::shipped_attached_words();
    const auto& particles = frontend::ja::shipped_particles();
    const struct {
        std::vector<ir::InlinePtr> nodes;
        const char* expected;
    } cases[] = {
        // ファイル が: the Space the word's run ended with goes too.
        {{word("ファイル", "ファイル", Span(0, 4)), zero_space(4), blank_at(4), zero_space(5),
          word("が", "ガ", Span(5, 6))},
         "ファイル[ファイル]@0-4 が[ガ]@5-6"},
        {{word("パラメータ", "パラメータ", Span(0, 5)), blank_at(5), word("に", "ニ", Span(6, 7))},
         "パラメータ[パラメータ]@0-5 に[ニ]@6-7"},
        {{word("無効", "ムコー", Span(0, 2)), blank_at(2), word("です", "デス", Span(3, 5))},
         "無効[ムコー]@0-2 です[デス]@3-5"},
        {{word("ファイル", "ファイル", Span(0, 4)), blank_at(4), word("名", "ナ", Span(5, 6))},
         "ファイル[ファイル]@0-4 _ 名[ナ]@5-6"},
        {{word("ファイル", "ファイル", Span(0, 4)), blank_at(4),
          word("ディレクトリ", "ディレクトリ", Span(5, 11))},
         "ファイル[ファイル]@0-4 _ ディレクトリ[ディレクトリ]@5-11"},
        // Suffixes after a Latin word still attach.
        {{latin_at("DLL", 0, 3), blank_at(3), word("名", "メイ", Span(4, 5))},
         "<DLL> 名[メイ]@4-5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show_read(frontend::ja::attach_spaced_particles(c.nodes, words, particles)),
                  c.expected);
    }
}

// A unit after a number and a print blank is written straight on.
TEST(JoinNumberUnits, PrintBlankBeforeAUnitIsDropped) {
    const auto& units = frontend::ja::shipped_number_units();
    const struct {
        std::vector<ir::InlinePtr> nodes;
        const char* expected;
    } cases[] = {
        {{number("50", Span(0, 2)), blank_at(2), mark_at("%", 3)}, "#50 <%>"},
        {{number("50", Span(0, 2)), blank_at(2), mark_at("％", 3)}, "#50 <％>"},
        {{number("10", Span(0, 2)), blank_at(2), latin_at("MB", 3, 2)}, "#10 <MB>"},
        {{number("5", Span(0, 1)), blank_at(1), latin_at("GHz", 2, 3)}, "#5 <GHz>"},
        // A letter that is as often a variable or a word, a mark that is
        // no unit, and a unit after a word keep the blank.
        {{number("5", Span(0, 1)), blank_at(1), latin_at("m", 2, 1)}, "#5 _ <m>"},
        {{number("5", Span(0, 1)), blank_at(1), mark_at("(", 2)}, "#5 _ <(>"},
        {{latin_at("A", 0, 1), blank_at(1), mark_at("%", 2)}, "<A> _ <%>"},
        // Digits that end a Latin word (ARG1 % ARG2): the mark is an operator.
        {{latin_at("ARG", 0, 3), number("1", Span(3, 4)), blank_at(4), mark_at("%", 5)},
         "<ARG> #1 _ <%>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show_read(frontend::ja::join_number_units(c.nodes, units)), c.expected);
    }
}

// The nouns of place a number and its counter leave as words of their own
// (1行上に 1ギョー ウエニ) come from the shipped table with the readings they
// take there, not the analyzer's suffix readings ジョー and カ.
TEST(ApartAfterCounter, ShippedNounsOfPlaceCarryTheirNounReadings) {
    const auto& apart = frontend::ja::shipped_words_apart_after_counter();
    const struct {
        const char* word;
        const char* reading;
    } cases[] = {{"上", "ウエ"}, {"下", "シタ"}, {"前", "マエ"}};
    for (const auto& c : cases) {
        const auto hit = apart.find(c.word);
        ASSERT_NE(hit, apart.end()) << c.word;
        EXPECT_EQ(hit->second, c.reading) << c.word;
    }
    EXPECT_EQ(apart.find("以上"), apart.end());
    // A word of its own that opens with a counter and such a noun is kept.
    EXPECT_TRUE(frontend::ja::shipped_words_whole_after_counter().contains("名前"));
    EXPECT_FALSE(frontend::ja::shipped_words_whole_after_counter().contains("前"));
}

}  // namespace
