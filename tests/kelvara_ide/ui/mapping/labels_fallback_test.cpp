// Labels while no translator is active (this program never runs the
// translators' discovery): every word falls back to the raw type name, tag
// or MusicXML value, or to the fixed English fallback of an extra; no label
// ever shows a key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/mapping/labels.hpp"
#include "music_fixtures.hpp"
#include "sample_documents.hpp"

namespace {

using namespace mapping_test;
using namespace kelvara_ide::ui::mapping;

struct Case {
    const char* name;
    IrPayload payload;
    std::string expected;
};

TEST(LabelsWithoutTranslator, EveryWordFallsBack) {
    ASSERT_EQ(kelvara_ide::i18n::current_locale(), "");
    EmbeddedFields latex;
    latex.source = "latex";
    const std::vector<Case> cases = {
        {"heading", std::make_shared<Heading>(text_fields("Title"), 2),
         "heading [level 2] 「Title」"},
        {"ordered list", list_of({}, true), "list [ordered]"},
        {"unordered list", list_of({}), "list [unordered]"},
        {"display formula", std::make_shared<MathBlock>(text_fields("x"), latex),
         "math_block [latex] 「x」"},
        {"word", InlinePtr(std::make_shared<Word>("你好", std::nullopt, "ni3 hao3")),
         "word「你好」 [ni3 hao3]"},
        {"unparsed formula", InlinePtr(std::make_shared<MathInline>("x^2", std::nullopt, "latex")),
         "math_inline [latex, unparsed]「x^2」"},
        {"parsed formula",
         InlinePtr(std::make_shared<MathInline>("x", std::nullopt, "plain", el("math"))),
         "math_inline [plain, parsed]「x」"},
        {"date component",
         InlinePtr(std::make_shared<DateComponentNode>("5月", std::nullopt, std::nullopt)),
         "date_component「5月」"},
        {"mathml", InlinePtr(std::make_shared<MathMlNode>("x", std::nullopt, "mi")), "mi「x」"},
        {"note",
         music_row("note", el("note", {pitch("C", "4"), tx("type", "eighth"), el("dot"),
                                       tx("accidental", "sharp")})),
         "note C4 eighth· sharp"},
        {"attributes", music_row("attributes", el("attributes", {el("key"), el("clef")})),
         "attributes clef/key"},
        {"barline",
         music_row("barline", el("barline", {tx("bar-style", "light-heavy"),
                                             el("repeat", {}, {{"direction", "backward"}}),
                                             el("ending", {}, {{"number", "2"}})})),
         "barline light-heavy backward ending 2"},
        {"bare ending", music_row("barline", el("barline", {el("ending")})), "barline ending"},
        {"markers",
         music_row(
             "direction",
             direction({el("dynamics", {el("mf")}), el("wedge", {}, {{"type", "crescendo"}}),
                        tx("words", "dolce"), el("pedal", {}, {{"type", "stop"}}),
                        el("metronome", {tx("beat-unit", "quarter"), tx("per-minute", " 120 ")})})),
         "direction dynamics mf crescendo words「dolce」 pedal stop metronome quarter=120"},
        {"measure", music_row("measure", el("measure", {}, {{"number", "3"}})), "measure 3"},
        {"rest", music_row("rest", el("note", {el("rest"), tx("type", "half")})), "rest half"},
    };
    for (const auto& c : cases) EXPECT_EQ(format(c.payload), c.expected) << c.name;
}

TEST(LabelsWithoutTranslator, TruncateAndEscape) {
    using kelvara_ide::ui::mapping::detail::escape;
    using kelvara_ide::ui::mapping::detail::truncate;
    const std::string forty(40, 'x');
    EXPECT_EQ(truncate(forty), forty);
    EXPECT_EQ(truncate(forty + "y"), std::string(39, 'x') + "…");
    // Counted in code points: 41 Chinese characters are cut like 41 letters.
    std::string wide;
    for (int i = 0; i < 41; ++i) wide += "字";
    std::string expected;
    for (int i = 0; i < 39; ++i) expected += "字";
    EXPECT_EQ(truncate(wide), expected + "…");
    EXPECT_EQ(truncate("abc", 2), "a…");
    EXPECT_EQ(escape("a\nb\tc\rd"), "a\\nb\\tc\rd");
}

}  // namespace

namespace {

namespace i18n = kelvara_ide::i18n;

// A translator of our own with a few words: the label takes a text when there
// is one, and a missing or empty text falls back.
TEST(LabelsWithTranslator, TextsReplaceFallbacksButEmptyTextsDoNot) {
    auto table = std::make_shared<i18n::StringTable>(i18n::StringTable{
        {"ir.node.heading", "H"},
        {"ir.node.heading_level", "L{level}"},
        {"ir.node.list", ""},
        {"ir.music.kind.barline", "B"},
        {"ir.music.ending", "V"},
        {"ir.music.barstyle.light-heavy", "F"},
    });
    i18n::translator_registry().register_item(
        std::make_shared<i18n::DictTranslator>("xx_XX", table));
    i18n::set_locale("xx_XX");

    EXPECT_EQ(format(IrPayload(std::make_shared<Heading>(text_fields("T"), 3))), "H [L3] 「T」");
    EXPECT_EQ(format(IrPayload(list_of({}))), "list [unordered]");
    EXPECT_EQ(format(IrPayload(
                  music_row("barline", el("barline", {tx("bar-style", "light-heavy"),
                                                      el("ending", {}, {{"number", "1"}})})))),
              "B F V 1");

    i18n::translator_registry().clear();
}

// A level template that cannot be filled shows raw rather than failing.
TEST(LabelsWithTranslator, MalformedLevelTemplateShowsRaw) {
    auto table =
        std::make_shared<i18n::StringTable>(i18n::StringTable{{"ir.node.heading_level", "L{lvl}"}});
    i18n::translator_registry().register_item(
        std::make_shared<i18n::DictTranslator>("xx_XX", table));
    i18n::set_locale("xx_XX");
    EXPECT_EQ(format(IrPayload(std::make_shared<Heading>(text_fields("T"), 1))),
              "heading [L{lvl}] 「T」");
    i18n::translator_registry().clear();
}

}  // namespace
