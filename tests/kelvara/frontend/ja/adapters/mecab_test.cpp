// The morphological engine adapters: span recovery, each adapter's mapping
// of engine fields onto tokens (with fake engines), loaders and probes, and
// MeCab itself with the IPA dictionary ("janome") and UniDic ("fugashi").
#include "kelvara/frontend/ja/adapters/mecab.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/registry.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/ja/analyzer.hpp"
#include "kelvara/ir/inline.hpp"

namespace ja = kelvara::frontend::ja;
namespace core = kelvara::core;

namespace {

std::string describe(const std::vector<ja::JapaneseToken>& tokens) {
    std::string out;
    for (const auto& t : tokens) {
        if (!out.empty()) out += ' ';
        out += t.surface + '/' + t.reading.value_or("-") + '/' + t.pos.value_or("-");
        if (t.span)
            out += '@' + std::to_string(t.span->start()) + ',' + std::to_string(t.span->end());
    }
    return out;
}

std::string readings(const std::vector<ja::JapaneseToken>& tokens) {
    std::string out;
    for (const auto& t : tokens)
        out += (out.empty() ? "" : " ") + t.surface + ":" + t.reading.value_or("-");
    return out;
}

// ---- span recovery --------------------------------------------------------------

TEST(RecoverSpan, LocatesEachSurfaceFromTheCursor) {
    struct Case {
        const char32_t* text;
        const char32_t* surface;
        std::size_t cursor;
        std::int64_t start, end;
        std::size_t next;
    };
    const Case cases[] = {
        {U"a b", U"b", 1, 2, 3, 3},                      // a skipped space lies between spans
        {U"\u3042\u3042\u3042", U"\u3042", 1, 1, 2, 2},  // a repeat takes the next place
        {U"abc", U"x", 1, 1, 2, 2},                      // not found: at the cursor
        {U"abc", U"xyz", 2, 2, 3, 3},                    // ...clamped to the end
        {U"abc", U"x", 3, 3, 3, 3},                      // at the end: zero width
        {U"abc", U"", 1, 1, 1, 1},                       // empty surface: the cursor stays
    };
    for (const Case& c : cases) {
        const auto [span, next] = ja::recover_span(c.text, c.surface, c.cursor);
        EXPECT_EQ(span, core::Span(c.start, c.end)) << core::to_utf8(c.text);
        EXPECT_EQ(next, c.next);
    }
}

// ---- braille readings -----------------------------------------------------------

TEST(BrailleReading, SpellsAsKanaExceptLongUAndTheParticlesHaAndHe) {
    struct Case {
        const char* kana;
        const char* pron;
        const char* pos;
        const char* surface;
        std::optional<std::string> expected;
    };
    const char* noun = "\u540d\u8a5e,\u4e00\u822c";                // 名詞,一般
    const char* particle = "\u52a9\u8a5e,\u4fc2\u52a9\u8a5e,*,*";  // 助詞,係助詞
    const char* particle1 = "\u52a9\u8a5e";                        // 助詞 (UniDic pos1)
    const Case cases[] = {
        // ウ after an o-row or u-row kana is written ー.
        {"\u30c8\u30a6\u30ad\u30e7\u30a6", "\u30c8\u30fc\u30ad\u30e7\u30fc", noun, "",
         "\u30c8\u30fc\u30ad\u30e7\u30fc"},  // トウキョウ → トーキョー
        {"\u30aa\u30c8\u30a6\u30b5\u30f3", "\u30aa\u30c8\u30fc\u30b5\u30f3", noun, "",
         "\u30aa\u30c8\u30fc\u30b5\u30f3"},  // オトウサン → オトーサン
        {"\u30af\u30a6\u30ad", "\u30af\u30fc\u30ad", noun, "",
         "\u30af\u30fc\u30ad"},  // クウキ → クーキ
        {"\u30ad\u30e5\u30a6", "\u30ad\u30e5\u30fc", noun, "",
         "\u30ad\u30e5\u30fc"},  // キュウ → キュー (small ュ is u-row)
        // a-, i-, e-row long vowels and オ after an o-row kana stay as spelled.
        {"\u30aa\u30ab\u30a2\u30b5\u30f3", "\u30aa\u30ab\u30fc\u30b5\u30f3", noun, "",
         "\u30aa\u30ab\u30a2\u30b5\u30f3"},  // オカアサン
        {"\u30aa\u30cb\u30a4\u30b5\u30f3", "\u30aa\u30cb\u30fc\u30b5\u30f3", noun, "",
         "\u30aa\u30cb\u30a4\u30b5\u30f3"},  // オニイサン
        {"\u30ac\u30af\u30bb\u30a4", "\u30ac\u30af\u30bb\u30fc", noun, "",
         "\u30ac\u30af\u30bb\u30a4"},  // ガクセイ
        {"\u30bb\u30f3\u30bb\u30a4", "\u30bb\u30f3\u30bb\u30fc", noun, "",
         "\u30bb\u30f3\u30bb\u30a4"},  // センセイ
        {"\u30aa\u30aa\u30ad\u30a4", "\u30aa\u30fc\u30ad\u30fc", noun, "",
         "\u30aa\u30aa\u30ad\u30a4"},  // オオキイ
        {"\u30cd\u30a8\u30b5\u30f3", "\u30cd\u30fc\u30b5\u30f3", noun, "",
         "\u30cd\u30a8\u30b5\u30f3"},                                // ネエサン
        {"\u30b1\u30a6", "\u30b1\u30fc", noun, "", "\u30b1\u30a6"},  // ウ after e-row
        // Other differences of the pronunciation are not written (ヅ, not ズ).
        {"\u30c4\u30c5\u30af", "\u30c4\u30ba\u30af", "\u52d5\u8a5e", "", "\u30c4\u30c5\u30af"},
        // Particles: は → ワ, へ → エ, を stays ヲ; only in a particle.
        {"\u30cf", "\u30ef", particle, "", "\u30ef"},
        {"\u30d8", "\u30a8", particle1, "", "\u30a8"},
        {"\u30c8\u30cf", "\u30c8\u30ef", particle1, "", "\u30c8\u30ef"},  // とは
        {"\u30f2", "\u30aa", particle1, "", "\u30f2"},
        {"\u30f2", "\u30f2", particle, "", "\u30f2"},
        {"\u30cf", "\u30ef", noun, "", "\u30cf"},
        {"\u30d8", "\u30a8", "", "", "\u30d8"},
        {"\u30cf", "\u30ef", "\u52a9\u52d5\u8a5e", "", "\u30cf"},  // 助動詞 is no particle
        // A greeting or conjunction ending in the particle は: its last ハ only.
        {"\u30b3\u30f3\u30cb\u30c1\u30cf", "\u30b3\u30f3\u30cb\u30c1\u30ef",
         "\u611f\u52d5\u8a5e,\u4e00\u822c", "", "\u30b3\u30f3\u30cb\u30c1\u30ef"},  // こんにちは
        {"\u30a2\u30eb\u30a4\u30cf", "\u30a2\u30eb\u30a4\u30ef", "\u63a5\u7d9a\u8a5e", "",
         "\u30a2\u30eb\u30a4\u30ef"},  // あるいは
        // An adverb likewise (時には, 実は, 要は); its long ウ as ever.
        {"\u30c8\u30ad\u30cb\u30cf", "\u30c8\u30ad\u30cb\u30ef", "\u526f\u8a5e,\u4e00\u822c", "",
         "\u30c8\u30ad\u30cb\u30ef"},  // トキニハ
        {"\u30e8\u30a6\u30cf", "\u30e8\u30fc\u30ef", "\u526f\u8a5e,\u4e00\u822c", "",
         "\u30e8\u30fc\u30ef"},  // ヨウハ, said ヨーワ
        {"\u30cf\u30c6\u30cf", "\u30cf\u30c6\u30ef", "\u526f\u8a5e", "",
         "\u30cf\u30c6\u30ef"},  // 果ては: the first ハ stays
        {"\u30cf\u30a4", "\u30ef\u30a4", "\u611f\u52d5\u8a5e", "", "\u30cf\u30a4"},  // not last
        {"\u30cf\u30cf", "\u30cf\u30ef", "\u540d\u8a5e", "", "\u30cf\u30cf"},  // a noun keeps ハ
        // A katakana surface keeps every long mark of the pronunciation.
        {"\u30b3\u30fc\u30d2\u30fc", "\u30b3\u30fc\u30d2\u30fc", noun, "\u30b3\u30fc\u30d2\u30fc",
         "\u30b3\u30fc\u30d2\u30fc"},
        {"\u30b3\u30aa\u30d2\u30a4", "\u30b3\u30fc\u30d2\u30fc", noun, "\u30b3\u30fc\u30d2\u30fc",
         "\u30b3\u30fc\u30d2\u30fc"},
        {"\u30b3\u30aa\u30d2\u30a4", "\u30b3\u30fc\u30d2\u30fc", noun, "\u73c8\u7432",
         "\u30b3\u30aa\u30d2\u30a4"},
        // A loanword whose pronunciation drops a sound is written as spelled.
        {"\u30f4\u30a1\u30a4\u30aa\u30ea\u30f3", "\u30d0\u30a4\u30aa\u30ea\u30f3", noun,
         "\u30f4\u30a1\u30a4\u30aa\u30ea\u30f3",
         "\u30f4\u30a1\u30a4\u30aa\u30ea\u30f3"},  // ヴァイオリン, said バイオリン
        // Lengths differ or a field is missing: the pronunciation, or absent.
        {"\u30ef\u30bf\u30af\u30b7", "\u30ef\u30bf\u30b7", noun, "", "\u30ef\u30bf\u30b7"},
        {"*", "\u30ac\u30af\u30bb\u30fc", noun, "", "\u30ac\u30af\u30bb\u30fc"},
        {"", "\u30ef", particle, "", "\u30ef"},
        {"\u30cf", "*", particle, "", std::nullopt},
        {"\u30cf", "", particle, "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ja::braille_reading(c.kana, c.pron, c.pos, c.surface), c.expected)
            << c.kana << " " << c.pron << " " << c.pos << " " << c.surface;
    }
}

// ---- adapters over fake engines -------------------------------------------------

TEST(JanomeAdapter, CombinesReadingAndPhoneticAndRecoversSpans) {
    const ja::JanomeJapaneseAnalyzer analyzer([](std::string_view text) {
        EXPECT_EQ(text, "\u79c1 \u306f\u306f\u6bcd\u3092");
        return std::vector<ja::JanomeToken>{
            {"\u79c1", "\u30ef\u30bf\u30b7", "\u540d\u8a5e,\u4ee3\u540d\u8a5e,\u4e00\u822c,*",
             "\u30ef\u30bf\u30b7"},
            {"\u306f", "*", "\u52a9\u8a5e", "\u30cf"},
            {"\u306f", "", "\u52a9\u8a5e", "\u30cf"},
            // 母: カア as spelled, not the pronunciation カー.
            {"\u6bcd", "\u30ab\u30fc", "\u540d\u8a5e", "\u30ab\u30a2"},
            // を without a reading field: the phonetic ヲ.
            {"\u3092", "\u30f2", "\u52a9\u8a5e", "*"},
        };
    });
    EXPECT_EQ(analyzer.name(), "janome");
    EXPECT_EQ(describe(analyzer.analyze("\u79c1 \u306f\u306f\u6bcd\u3092")),
              "\u79c1/\u30ef\u30bf\u30b7/\u540d\u8a5e,\u4ee3\u540d\u8a5e,\u4e00\u822c,*@0,1 "
              "\u306f/-/\u52a9\u8a5e@2,3 \u306f/-/\u52a9\u8a5e@3,4 "
              "\u6bcd/\u30ab\u30a2/\u540d\u8a5e@4,5 \u3092/\u30f2/\u52a9\u8a5e@5,6");
}

// The IPA dictionary cuts the volitional う from the o-row kana before it and
// reads it ウ; that ウ is the long vowel ー. After another vowel, or apart from
// the word before it, it stays ウ.
TEST(JanomeAdapter, TheVolitionalUIsTheLongVowel) {
    const ja::JanomeJapaneseAnalyzer analyzer([](std::string_view text) {
        if (text == "行こう") {
            return std::vector<ja::JanomeToken>{
                {"行こ", "イコ", "動詞,自立,*,*", "イコ"},
                {"う", "ウ", "助動詞,*,*,*", "ウ"},
            };
        }
        return std::vector<ja::JanomeToken>{
            {"来い", "コイ", "動詞,自立,*,*", "コイ"},
            {"う", "ウ", "助動詞,*,*,*", "ウ"},
            {"買う", "カウ", "動詞,自立,*,*", "カウ"},
        };
    });
    EXPECT_EQ(describe(analyzer.analyze("行こう")),
              "行こ/イコ/動詞,自立,*,*@0,2 う/ー/助動詞,*,*,*@2,3");
    EXPECT_EQ(describe(analyzer.analyze("来いう買う")),
              "来い/コイ/動詞,自立,*,*@0,2 う/ウ/助動詞,*,*,*@2,3 買う/カウ/動詞,自立,*,*@3,5");
}

TEST(FugashiAdapter, CombinesKanaAndPronThenFallsBackAndReadsPos1) {
    using Record = ja::FeatureRecord;
    const ja::FugashiJapaneseAnalyzer analyzer([](std::string_view) {
        return std::vector<ja::FugashiWord>{
            {"\u306f", Record{{"pos1", "\u52a9\u8a5e"}, {"pron", "\u30ef"}, {"kana", "\u30cf"}}},
            {"\u3078", Record{{"pos1", "*"}, {"pron", "*"}, {"kana", "\u30d8"}}},
            {"\u3092", Record{{"pos1", "\u52a9\u8a5e"}, {"pron", "\u30aa"}, {"kana", "\u30f2"}}},
            {"\u5148\u751f", Record{{"pos1", "\u540d\u8a5e"},
                                    {"pron", "\u30bb\u30f3\u30bb\u30fc"},
                                    {"kana", "\u30bb\u30f3\u30bb\u30a4"}}},
            {"w", Record{{"pron", "\u30c0\u30d6\u30ea\u30e5\u30fc"}, {"kana", "*"}}},
            {"x", Record{{"pos1", "\u540d\u8a5e"}, {"reading", "\u30a8\u30c3\u30af\u30b9"}}},
            {"y", Record{{"pron", ""}}},
            {"z", Record{}},
        };
    });
    EXPECT_EQ(analyzer.name(), "fugashi");
    EXPECT_EQ(describe(analyzer.analyze("\u306f\u3078\u3092\u5148\u751fwxyz")),
              "\u306f/\u30ef/\u52a9\u8a5e@0,1 \u3078/\u30d8/-@1,2 \u3092/\u30f2/\u52a9\u8a5e@2,3 "
              "\u5148\u751f/\u30bb\u30f3\u30bb\u30a4/\u540d\u8a5e@3,5 "
              "w/\u30c0\u30d6\u30ea\u30e5\u30fc/-@5,6 "
              "x/\u30a8\u30c3\u30af\u30b9/\u540d\u8a5e@6,7 y/-/-@7,8 z/-/-@8,9");
}

// The subcategories go with pos1 up to the first field left empty, so a
// noun that takes する keeps its mark and joins its する.
TEST(FugashiAdapter, PartOfSpeechTakesTheFilledSubcategories) {
    using Record = ja::FeatureRecord;
    const ja::FugashiJapaneseAnalyzer analyzer([](std::string_view) {
        return std::vector<ja::FugashiWord>{
            {"勉強", Record{{"pos1", "名詞"},
                            {"pos2", "普通名詞"},
                            {"pos3", "サ変可能"},
                            {"pos4", ""},
                            {"kana", "ベンキョウ"},
                            {"pron", "ベンキョー"}}},
            {"し", Record{{"pos1", "動詞"},
                          {"pos2", "非自立可能"},
                          {"pos3", ""},
                          {"pos4", "*"},
                          {"kana", "シ"},
                          {"pron", "シ"}}},
            {"た", Record{{"pos1", "助動詞"}, {"pos2", ""}, {"pos3", "x"}, {"kana", "タ"}}},
        };
    });
    const auto tokens = analyzer.analyze("勉強した");
    EXPECT_EQ(describe(tokens),
              "勉強/ベンキョー/名詞,普通名詞,サ変可能@0,2 し/シ/動詞,非自立可能@2,3 "
              "た/タ/助動詞@3,4");
    std::string units;
    for (const auto& node : ja::tokens_to_inline(tokens)) {
        units += node->kind() == kelvara::ir::InlineKind::space ? std::string("_") : node->surface;
    }
    EXPECT_EQ(units, "勉強した");
}

// UniDic's 語種 is the token's origin; a field left empty gives none.
TEST(FugashiAdapter, TheWordsOriginComesFromGoshu) {
    using Record = ja::FeatureRecord;
    const ja::FugashiJapaneseAnalyzer analyzer([](std::string_view) {
        return std::vector<ja::FugashiWord>{
            {"部屋", Record{{"pos1", "名詞"}, {"kana", "ヘヤ"}, {"goshu", "和"}}},
            {"番号", Record{{"pos1", "名詞"}, {"kana", "バンゴウ"}, {"goshu", "漢"}}},
            {"x", Record{{"pos1", "名詞"}, {"goshu", ""}}},
            {"y", Record{{"pos1", "名詞"}}},
        };
    });
    const auto tokens = analyzer.analyze("部屋番号xy");
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[0].origin, std::optional<std::string>("和"));
    EXPECT_EQ(tokens[1].origin, std::optional<std::string>("漢"));
    EXPECT_EQ(tokens[2].origin, std::nullopt);
    EXPECT_EQ(tokens[3].origin, std::nullopt);
}

TEST(SudachiAdapter, TakesTheEngineOffsetsAndKeepsAStarReading) {
    const ja::SudachiJapaneseAnalyzer analyzer([](std::string_view) {
        return std::vector<ja::SudachiMorpheme>{
            {"\u6771\u4eac",
             "\u30c8\u30a6\u30ad\u30e7\u30a6",
             {"\u540d\u8a5e", "\u56fa\u6709\u540d\u8a5e"},
             0,
             2},
            {"a", "", {"\u8a18\u53f7"}, 3, 4},
            {"b", "*", {}, 4, 5},
        };
    });
    EXPECT_EQ(analyzer.name(), "sudachi");
    EXPECT_EQ(analyzer.mode(), "C");
    EXPECT_EQ(
        describe(analyzer.analyze("\u6771\u4eac ab")),
        "\u6771\u4eac/\u30c8\u30a6\u30ad\u30e7\u30a6/\u540d\u8a5e,\u56fa\u6709\u540d\u8a5e@0,2 "
        "a/-/\u8a18\u53f7@3,4 b/*/@4,5");
    const ja::SudachiJapaneseAnalyzer backwards([](std::string_view) {
        return std::vector<ja::SudachiMorpheme>{{"a", "", {}, 2, 1}};
    });
    EXPECT_THROW((void)backwards.analyze("ab"), core::ValueError);
}

TEST(Adapters, EngineFailuresDuringAnalysisPassThrough) {
    const ja::JanomeJapaneseAnalyzer analyzer(
        [](std::string_view) -> std::vector<ja::JanomeToken> { throw core::RuntimeError("boom"); });
    EXPECT_THROW((void)analyzer.analyze("x"), core::RuntimeError);
}

// ---- loaders and probes ---------------------------------------------------------

TEST(Loaders, AnAbsentEngineIsAMissingExtraThroughTheRegistry) {
    core::Registry<ja::JapaneseAnalyzer> registry("ja_analyzer_test");
    const std::filesystem::path nowhere = "/nonexistent/kelvara-mecab-dic";
    registry.register_adapter(
        "janome", [=] { return ja::load_janome_analyzer(ja::default_janome_engine(nowhere)); },
        {.extra = "janome"});
    registry.register_adapter(
        "fugashi", [=] { return ja::load_fugashi_analyzer(ja::default_fugashi_engine(nowhere)); },
        {.extra = "fugashi"});
    registry.register_adapter("sudachi", [] { return ja::load_sudachi_analyzer(); },
                              {.extra = "sudachi"});
    const std::pair<const char*, const char*> expected[] = {
        {"janome", "janome"}, {"fugashi", "fugashi"}, {"sudachi", "sudachipy"}};
    for (const auto& [name, component] : expected) {
        try {
            (void)registry.get(name);
            ADD_FAILURE() << name << " loaded";
        } catch (const core::MissingExtraError& error) {
            EXPECT_EQ(error.adapter(), name);
            EXPECT_EQ(error.extra(), name);
            EXPECT_EQ(error.missing_module(), std::optional<std::string>(component));
        }
    }
    EXPECT_FALSE(ja::janome_probe(ja::default_janome_engine(nowhere))());
    EXPECT_FALSE(ja::fugashi_probe(ja::default_fugashi_engine(nowhere))());
    EXPECT_FALSE(ja::sudachi_probe()());
}

TEST(Loaders, ABrokenEngineIsNotAMissingOne) {
    // A dictionary folder whose sys.dic is garbage: present, but unusable.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kelvara-mecab-broken-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "sys.dic") << "not a dictionary";
    EXPECT_TRUE(ja::janome_probe(ja::default_janome_engine(dir))());
    EXPECT_THROW((void)ja::load_janome_analyzer(ja::default_janome_engine(dir)),
                 core::RuntimeError);
    std::filesystem::remove_all(dir);

    const ja::JanomeEngine failing{
        .is_installed = [] { return true; },
        .build = []() -> ja::JanomeTokenizeFn { throw core::RuntimeError("dictionary unusable"); }};
    EXPECT_THROW((void)ja::load_janome_analyzer(failing), core::RuntimeError);
}

TEST(Loaders, BuildTheEngineOnceAndNameTheAdapter) {
    int builds = 0;
    const ja::FugashiEngine engine{.is_installed = [] { return true; },
                                   .build = [&builds]() -> ja::FugashiTagFn {
                                       ++builds;
                                       return [](std::string_view) {
                                           return std::vector<ja::FugashiWord>{};
                                       };
                                   }};
    const auto analyzer = ja::load_fugashi_analyzer(engine);
    (void)analyzer->analyze("a");
    (void)analyzer->analyze("b");
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(analyzer->name(), "fugashi");
}

// ---- MeCab with the Debian dictionaries -----------------------------------------

class RealMecab : public ::testing::Test {
  protected:
    static std::shared_ptr<ja::JapaneseAnalyzer> janome() {
        static auto analyzer = ja::load_janome_analyzer();
        return analyzer;
    }
    static std::shared_ptr<ja::JapaneseAnalyzer> fugashi() {
        static auto analyzer = ja::load_fugashi_analyzer();
        return analyzer;
    }
    void SetUp() override {
        if (!ja::janome_probe()() || !ja::fugashi_probe()())
            GTEST_SKIP() << "mecab-ipadic-utf8 or unidic-mecab is not installed";
    }
};

// Readings as braille writes them: particles は and へ read ワ and エ, を
// reads ヲ in both; a spelled ウ after o- and u-row kana comes as the long
// mark, other long vowels as spelled; kanji get their readings.
TEST_F(RealMecab, ReadsParticlesLongVowelsSokuonAndKanjiInBothConfigurations) {
    struct Case {
        const char* text;
        const char* janome;
        const char* fugashi;
    };
    const Case cases[] = {
        {"\u79c1\u306f\u5b66\u751f\u3067\u3059",  // 私は学生です
         "\u79c1:\u30ef\u30bf\u30b7 \u306f:\u30ef \u5b66\u751f:\u30ac\u30af\u30bb\u30a4 "
         "\u3067\u3059:\u30c7\u30b9",
         "\u79c1:\u30ef\u30bf\u30af\u30b7 \u306f:\u30ef \u5b66\u751f:\u30ac\u30af\u30bb\u30a4 "
         "\u3067\u3059:\u30c7\u30b9"},
        {"\u5b66\u6821\u3078\u884c\u304d\u307e\u3059",  // 学校へ行きます
         "\u5b66\u6821:\u30ac\u30c3\u30b3\u30fc \u3078:\u30a8 \u884c\u304d:\u30a4\u30ad "
         "\u307e\u3059:\u30de\u30b9",
         "\u5b66\u6821:\u30ac\u30c3\u30b3\u30fc \u3078:\u30a8 \u884c\u304d:\u30a4\u30ad "
         "\u307e\u3059:\u30de\u30b9"},
        {"\u672c\u3092\u8aad\u3080",  // 本を読む
         "\u672c:\u30db\u30f3 \u3092:\u30f2 \u8aad\u3080:\u30e8\u30e0",
         "\u672c:\u30db\u30f3 \u3092:\u30f2 \u8aad\u3080:\u30e8\u30e0"},
        {"\u6771\u4eac", "\u6771\u4eac:\u30c8\u30fc\u30ad\u30e7\u30fc",
         "\u6771\u4eac:\u30c8\u30fc\u30ad\u30e7\u30fc"},
        {"\u30b3\u30fc\u30d2\u30fc", "\u30b3\u30fc\u30d2\u30fc:\u30b3\u30fc\u30d2\u30fc",
         "\u30b3\u30fc\u30d2\u30fc:\u30b3\u30fc\u30d2\u30fc"},
        {"\u4eca\u65e5", "\u4eca\u65e5:\u30ad\u30e7\u30fc", "\u4eca\u65e5:\u30ad\u30e7\u30fc"},
        {"\u5207\u624b", "\u5207\u624b:\u30ad\u30c3\u30c6", "\u5207\u624b:\u30ad\u30c3\u30c6"},
        {"\u5199\u771f", "\u5199\u771f:\u30b7\u30e3\u30b7\u30f3",
         "\u5199\u771f:\u30b7\u30e3\u30b7\u30f3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readings(janome()->analyze(c.text)), c.janome) << c.text;
        EXPECT_EQ(readings(fugashi()->analyze(c.text)), c.fugashi) << c.text;
    }
}

TEST_F(RealMecab, KanaTextAndPartsOfSpeech) {
    // とうきょう, しゃしん, きょう and おかあさん written in kana: long marks
    // only for the spelled ウ.
    EXPECT_EQ(readings(fugashi()->analyze("\u3068\u3046\u304d\u3087\u3046")),
              "\u3068\u3046\u304d\u3087\u3046:\u30c8\u30fc\u30ad\u30e7\u30fc");
    EXPECT_EQ(readings(fugashi()->analyze("\u3057\u3083\u3057\u3093")),
              "\u3057\u3083\u3057\u3093:\u30b7\u30e3\u30b7\u30f3");
    EXPECT_EQ(readings(fugashi()->analyze("\u304d\u3087\u3046")),
              "\u304d\u3087\u3046:\u30ad\u30e7\u30fc");
    EXPECT_EQ(readings(janome()->analyze("\u304a\u304b\u3042\u3055\u3093")),
              "\u304a\u304b\u3042\u3055\u3093:\u30aa\u30ab\u30a2\u30b5\u30f3");
    const auto tokens = janome()->analyze("\u6771\u4eac\u3078");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].pos,
              std::optional<std::string>(
                  "\u540d\u8a5e,\u56fa\u6709\u540d\u8a5e,\u5730\u57df,\u4e00\u822c"));
    EXPECT_EQ(tokens[1].pos,
              std::optional<std::string>("\u52a9\u8a5e,\u683c\u52a9\u8a5e,\u4e00\u822c,*"));
    const auto words = fugashi()->analyze("\u6771\u4eac\u3078");
    ASSERT_EQ(words.size(), 2u);
    // UniDic's subcategories up to the first empty one.
    EXPECT_EQ(words[0].pos, std::optional<std::string>("名詞,固有名詞,地名,一般"));
    EXPECT_EQ(words[1].pos, std::optional<std::string>("助詞,格助詞"));
}

// UniDic marks 勉強 サ変可能 in its third field: with the subcategories kept,
// the noun and its する are one unit, as with the IPA dictionary's サ変接続.
TEST_F(RealMecab, SuruNounJoinsItsSuruWithEitherDictionary) {
    for (const auto& analyzer : {fugashi(), janome()}) {
        std::string units;
        for (const auto& node : ja::tokens_to_inline(analyzer->analyze("勉強する"))) {
            units +=
                node->kind() == kelvara::ir::InlineKind::space ? std::string("_") : node->surface;
        }
        EXPECT_EQ(units, "勉強する") << analyzer->name();
    }
}

// Kana words as braille writes them, with each dictionary on its own: the
// readings of a text's tokens joined. The IPA dictionary splits the kana
// とうきょう into とう (an adverb, トウ) and きょう, so its ウ stays.
struct BrailleWord {
    const char* text;
    const char* ipadic;
    const char* unidic;
};
const BrailleWord BRAILLE_WORDS[] = {
    {"\u304a\u304b\u3042\u3055\u3093", "\u30aa\u30ab\u30a2\u30b5\u30f3",
     "\u30aa\u30ab\u30a2\u30b5\u30f3"},  // おかあさん → オカアサン
    {"\u304a\u3068\u3046\u3055\u3093", "\u30aa\u30c8\u30fc\u30b5\u30f3",
     "\u30aa\u30c8\u30fc\u30b5\u30f3"},  // おとうさん → オトーサン
    {"\u3068\u3046\u304d\u3087\u3046", "\u30c8\u30a6\u30ad\u30e7\u30fc",
     "\u30c8\u30fc\u30ad\u30e7\u30fc"},  // とうきょう → トーキョー
    {"\u304c\u304f\u305b\u3044", "\u30ac\u30af\u30bb\u30a4",
     "\u30ac\u30af\u30bb\u30a4"},  // がくせい → ガクセイ
    {"\u305b\u3093\u305b\u3044", "\u30bb\u30f3\u30bb\u30a4",
     "\u30bb\u30f3\u30bb\u30a4"},  // せんせい → センセイ
    {"\u304a\u304a\u304d\u3044", "\u30aa\u30aa\u30ad\u30a4",
     "\u30aa\u30aa\u30ad\u30a4"},  // おおきい → オオキイ
    {"\u30b3\u30fc\u30d2\u30fc", "\u30b3\u30fc\u30d2\u30fc",
     "\u30b3\u30fc\u30d2\u30fc"},  // コーヒー
    {"\u308f\u305f\u3057\u306f", "\u30ef\u30bf\u30b7\u30ef",
     "\u30ef\u30bf\u30b7\u30ef"},  // わたしは → ワタシワ
    {"\u304c\u3063\u3053\u3046\u3078", "\u30ac\u30c3\u30b3\u30fc\u30a8",
     "\u30ac\u30c3\u30b3\u30fc\u30a8"},  // がっこうへ → ガッコーエ
    {"\u307b\u3093\u3092", "\u30db\u30f3\u30f2", "\u30db\u30f3\u30f2"},  // ほんを → ホンヲ
};

std::string joined_reading(const std::vector<ja::JapaneseToken>& tokens) {
    std::string out;
    for (const auto& t : tokens) out += t.reading.value_or("?");
    return out;
}

TEST(RealMecabBraille, IpadicReadsKanaWordsAsBrailleWritesThem) {
    if (!ja::janome_probe()())
        GTEST_SKIP() << "mecab-ipadic-utf8 is not installed (" << ja::IPADIC_UTF8_DIR << ")";
    const auto analyzer = ja::load_janome_analyzer();
    for (const BrailleWord& w : BRAILLE_WORDS)
        EXPECT_EQ(joined_reading(analyzer->analyze(w.text)), w.ipadic) << w.text;
}

TEST(RealMecabBraille, UnidicReadsKanaWordsAsBrailleWritesThem) {
    if (!ja::fugashi_probe()())
        GTEST_SKIP() << "unidic-mecab is not installed (" << ja::UNIDIC_DIR << ")";
    const auto analyzer = ja::load_fugashi_analyzer();
    for (const BrailleWord& w : BRAILLE_WORDS)
        EXPECT_EQ(joined_reading(analyzer->analyze(w.text)), w.unidic) << w.text;
}

TEST_F(RealMecab, SpacesTheEngineSkipsLieBetweenSpans) {
    const auto ipa = janome()->analyze("\u732b \u72ac");
    ASSERT_EQ(ipa.size(), 2u);
    EXPECT_EQ(ipa[0].span, std::optional<core::Span>(core::Span(0, 1)));
    EXPECT_EQ(ipa[1].span, std::optional<core::Span>(core::Span(2, 3)));
    const auto tokens = fugashi()->analyze("\u732b  \u72ac");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].span, std::optional<core::Span>(core::Span(0, 1)));
    EXPECT_EQ(tokens[1].span, std::optional<core::Span>(core::Span(3, 4)));
    EXPECT_TRUE(janome()->analyze("").empty());
}

// Each thread parses with a tagger of its own over the one dictionary: many
// threads at once, each on its own sentences, get token for token what one
// thread gets, with either dictionary.
TEST_F(RealMecab, ThreadsParsingAtOnceGetWhatOneThreadGets) {
    const std::vector<std::string> texts = {
        "\u79c1\u306f\u6771\u4eac\u3078\u884c\u304d\u307e\u3059",  // 私は東京へ行きます
        "\u4eca\u65e5\u306f\u3044\u3044\u5929\u6c17\u3067\u3057\u3087\u3046",  // 今日はいい天気でしょう
        "\u30b3\u30f3\u30d4\u30e5\u30fc\u30bf\u30fc\u3092\u4f7f\u3046",  // コンピューターを使う
        "\u5b66\u751f\u304c\u52c9\u5f37\u3057\u3066\u3044\u308b",  // 学生が勉強している
    };
    const auto described = [](const std::vector<ja::JapaneseToken>& tokens) {
        std::string out;
        for (const auto& t : tokens) {
            out += t.surface + ":" + t.reading.value_or("-") + ":" + t.pos.value_or("-") + ":" +
                   std::to_string(t.span ? t.span->start() : -1) + ";";
        }
        return out;
    };
    for (const auto& analyzer : {janome(), fugashi()}) {
        std::vector<std::string> expected;
        for (const std::string& text : texts)
            expected.push_back(described(analyzer->analyze(text)));
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (std::size_t i = 0; i < 60; ++i) {
                    const std::size_t k = (t + i) % texts.size();
                    if (described(analyzer->analyze(texts[k])) != expected[k]) ++mismatches;
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(mismatches.load(), 0) << analyzer->name();
    }
}

}  // namespace
