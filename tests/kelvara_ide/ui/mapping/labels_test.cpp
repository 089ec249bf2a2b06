#include "kelvara_ide/ui/mapping/labels.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kelvara_ide/i18n/i18n.hpp"
#include "music_fixtures.hpp"
#include "sample_documents.hpp"

namespace {

using namespace mapping_test;
using namespace kelvara_ide::ui::mapping;
namespace i18n = kelvara_ide::i18n;

// An inline kind no translation table knows, as a kind added later would be.
class FutureInline final : public InlineNode {
  public:
    explicit FutureInline(std::string surface_) : InlineNode(InlineKind::unknown) {
        surface = std::move(surface_);
    }
    std::string_view tag() const noexcept override { return "future_kind"; }
    std::string_view class_name() const noexcept override { return "FutureInline"; }
};

std::string repeat(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

std::shared_ptr<const MathMlNode> mathml(std::string tag, std::string surface) {
    return std::make_shared<MathMlNode>(std::move(surface), std::nullopt, std::move(tag));
}

BlockPtr block_with_inlines(std::vector<InlinePtr> inlines) {
    BlockFields fields;
    fields.text = "";
    fields.inlines = std::move(inlines);
    return std::make_shared<Paragraph>(std::move(fields));
}

BlockPtr math_block(std::string text, std::string source) {
    EmbeddedFields embedded;
    embedded.source = std::move(source);
    return std::make_shared<MathBlock>(text_fields(std::move(text)), std::move(embedded));
}

struct LabelCase {
    const char* name;
    IrPayload payload;
    std::string zh;
    std::string en;
};

class Labels : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { i18n::discover_builtin_translators(); }
    void TearDown() override { i18n::set_locale("zh_CN"); }

    static void check(const std::vector<LabelCase>& cases) {
        i18n::set_locale("zh_CN");
        for (const auto& c : cases) EXPECT_EQ(format(c.payload), c.zh) << c.name;
        i18n::set_locale("en_US");
        for (const auto& c : cases) EXPECT_EQ(format(c.payload), c.en) << c.name;
    }
};

TEST_F(Labels, InlineNodes) {
    auto parsed_root = el("math", {tx("mi", "x")});
    check({
        {"parsed formula",
         InlinePtr(std::make_shared<MathInline>("x^2", std::nullopt, "latex", parsed_root)),
         "公式 [latex, 已解析]「x^2」", "Formula [latex, Parsed]「x^2」"},
        {"unparsed formula", InlinePtr(std::make_shared<MathInline>("a", std::nullopt)),
         "公式 [plain, 未解析]「a」", "Formula [plain, Unparsed]「a」"},
        {"word with reading",
         InlinePtr(
             std::make_shared<Word>("行", std::nullopt, std::string(repeat("\n", 2) + "xing2"))),
         "词「行」 [\n\nxing2]", "Word「行」 [\n\nxing2]"},
        {"empty reading", InlinePtr(std::make_shared<Word>("行", std::nullopt, std::string())),
         "词「行」", "Word「行」"},
        {"blank space", InlinePtr(std::make_shared<Space>(" ")), "空格「 」", "Space「 」"},
        {"synthesized space", InlinePtr(std::make_shared<Space>()), "空格", "Space"},
        {"carriage return", InlinePtr(std::make_shared<Punct>("\r")), "标点「\r」",
         "Punctuation「\r」"},
        {"date component",
         InlinePtr(std::make_shared<DateComponentNode>("5月", std::nullopt, "yue4")),
         "日期部分「5月」 [yue4]", "Date part「5月」 [yue4]"},
        {"unkeyed type", InlinePtr(std::make_shared<FutureInline>("s")), "future_kind「s」",
         "future_kind「s」"},
    });
}

TEST_F(Labels, InlineSurfacesAreCutThenEscaped) {
    check({
        {"40 characters", InlinePtr(std::make_shared<CodeInline>(repeat("字", 40))),
         "代码「" + repeat("字", 40) + "」", "Inline code「" + repeat("字", 40) + "」"},
        {"41 characters", InlinePtr(std::make_shared<CodeInline>(repeat("a", 41))),
         "代码「" + repeat("a", 39) + "…」", "Inline code「" + repeat("a", 39) + "…」"},
        // Cut to 39 line feeds and the ellipsis, then each line feed doubles.
        {"line feeds", InlinePtr(std::make_shared<CodeInline>(repeat("\n", 50))),
         "代码「" + repeat("\\n", 39) + "…」", "Inline code「" + repeat("\\n", 39) + "…」"},
        {"tab", InlinePtr(std::make_shared<CodeInline>("a\tb")), "代码「a\\tb」",
         "Inline code「a\\tb」"},
    });
}

TEST_F(Labels, Blocks) {
    check({
        {"heading", std::make_shared<Heading>(text_fields("Title"), 2), "标题 [2 级] 「Title」",
         "Heading [level 2] 「Title」"},
        {"heading level 0", std::make_shared<Heading>(text_fields("T"), 0), "标题 [0 级] 「T」",
         "Heading [level 0] 「T」"},
        {"ordered list", list_of({"a"}, true), "列表 [有序]", "List [ordered]"},
        {"unordered list", list_of({"a"}), "列表 [无序]", "List [unordered]"},
        {"display formula", math_block("x+1", "latex"), "公式块 [latex] 「x+1」",
         "Math block [latex] 「x+1」"},
        {"summary from inlines",
         block_with_inlines({std::make_shared<Word>("你好"), std::make_shared<Punct>("，")}),
         "段落 「你好，」", "Paragraph 「你好，」"},
        {"no text, no inlines", block_with_inlines({}), "段落", "Paragraph"},
        {"table row", table_of({{"a"}})->blocks[0], "表格行", "Table row"},
        {"code block, language not shown",
         std::make_shared<CodeBlock>(text_fields("print(1)"), "python"), "代码块 「print(1)」",
         "Code block 「print(1)」"},
        // A code span or formula carried in the text reads as what it holds.
        {"code island",
         paragraph("The $\x1d"
                   "code\x1drm -rf$ tool"),
         "段落 「The rm -rf tool」", "Paragraph 「The rm -rf tool」"},
        {"two islands, an escaped dollar",
         paragraph("$\x1d"
                   "code\x1d"
                   "a\x1e\x1f"
                   "b$ and $\x1dlatex\x1dx^2$."),
         "段落 「a$b and x^2.」", "Paragraph 「a$b and x^2.」"},
        {"a lone dollar stays", paragraph("costs $5"), "段落 「costs $5」",
         "Paragraph 「costs $5」"},
        // Escaped before the cut: the framed part stays at 40 characters.
        {"long summary with line feeds", paragraph(repeat("a\n", 30)),
         "段落 「" + repeat("a\\n", 13) + "…」", "Paragraph 「" + repeat("a\\n", 13) + "…」"},
    });
}

TEST_F(Labels, MathMlElements) {
    check({
        {"identifier", InlinePtr(mathml("mi", "x")), "标识符「x」", "Identifier「x」"},
        {"operator", InlinePtr(mathml("mo", "+")), "运算符「+」", "Operator「+」"},
        {"number", InlinePtr(mathml("mn", "2")), "数字「2」", "Number「2」"},
        {"fraction", InlinePtr(mathml("mfrac", "")), "分数", "Fraction"},
        {"root", InlinePtr(mathml("mroot", "")), "根号", "Root"},
        {"square root", InlinePtr(mathml("msqrt", "")), "根号", "Root"},
        {"unkeyed tag", InlinePtr(mathml("munderover", "")), "munderover", "munderover"},
        {"symbol not cut", InlinePtr(mathml("mtext", repeat("b", 45) + "\n")),
         "文本「" + repeat("b", 45) + "\\n」", "Text「" + repeat("b", 45) + "\\n」"},
    });
}

InlinePtr row(std::string kind, ElementPtr elem) { return music_row(std::move(kind), elem); }

TEST_F(Labels, PartsMeasuresNotesAndRests) {
    check({
        {"part", row("part", el("part", {}, {{"id", "P1 "}})), "声部 P1", "Part P1"},
        {"part without id", row("part", el("part")), "声部", "Part"},
        {"measure", row("measure", el("measure", {}, {{"number", "12"}})), "小节 12", "Measure 12"},
        {"measure, empty number", row("measure", el("measure", {}, {{"number", ""}})), "小节 ",
         "Measure "},
        {"measure without number", row("measure", el("measure")), "小节 ?", "Measure ?"},
        {"row without element", row("note", nullptr), "音符", "Note"},
        {"eighth", row("note", el("note", {pitch("C", "4"), tx("type", "eighth")})), "音符 C4 八分",
         "Note C4 eighth"},
        {"dotted sharp eighth",
         row("note", el("note", {pitch("C", "4"), tx("type", "eighth"), el("dot"),
                                 tx("accidental", "sharp")})),
         "音符 C4 八分· 升", "Note C4 eighth· sharp"},
        {"dots, no type", row("note", el("note", {pitch("C", "4"), el("dot")})), "音符 C4 ·",
         "Note C4 ·"},
        {"no type, no dots", row("note", el("note", {pitch("C", "4")})), "音符 C4", "Note C4"},
        {"unpitched", row("note", el("note", {el("unpitched"), tx("type", "half")})),
         "音符 ?? 二分", "Note ?? half"},
        {"empty step", row("note", el("note", {pitch("", "5")})), "音符 ?5", "Note ?5"},
        {"chord member",
         row("chord", el("note", {el("chord"), pitch("E", "4"), tx("type", "quarter")})),
         "和弦音 E4 四分", "Chord E4 quarter"},
        {"alter only",
         row("note",
             el("note", {el("pitch", {tx("step", "F"), tx("alter", "1"), tx("octave", "4")}),
                         tx("type", "whole")})),
         "音符 F4 全", "Note F4 whole"},
        {"unkeyed accidental",
         row("note",
             el("note", {pitch("G", "3"), tx("type", "16th"), tx("accidental", "quarter-sharp")})),
         "音符 G3 十六分 quarter-sharp", "Note G3 16th quarter-sharp"},
        {"empty accidental", row("note", el("note", {pitch("A", "4"), tx("accidental", "")})),
         "音符 A4", "Note A4"},
        {"unkeyed duration", row("note", el("note", {pitch("B", "2"), tx("type", "breve")})),
         "音符 B2 breve", "Note B2 breve"},
        {"dotted rest", row("rest", el("note", {el("rest"), tx("type", "eighth"), el("dot")})),
         "休止 八分", "Rest eighth"},
        {"rest without type", row("rest", el("note", {el("rest")})), "休止", "Rest"},
        {"unknown kind", row("harmony", el("harmony")), "harmony", "harmony"},
    });
}

TEST_F(Labels, Attributes) {
    check({
        {"all three", row("attributes", el("attributes", {el("time"), el("clef"), el("key")})),
         "属性 谱号/调号/拍号", "Attributes Clef/Key/Time"},
        {"time only", row("attributes", el("attributes", {el("divisions"), el("time")})),
         "属性 拍号", "Attributes Time"},
        {"none", row("attributes", el("attributes", {el("divisions")})), "属性", "Attributes"},
    });
}

TEST_F(Labels, Directions) {
    auto wedge = [](std::string type) {
        std::vector<XmlAttribute> attributes;
        if (!type.empty()) attributes.push_back({"type", std::move(type)});
        return el("wedge", {}, std::move(attributes));
    };
    auto direction_row = [](std::vector<ElementPtr> markers) {
        return row("direction", direction(std::move(markers)));
    };
    check({
        {"dynamics", direction_row({el("dynamics", {el("mf")})}), "表情 力度 mf",
         "Direction Dynamics mf"},
        {"crescendo", direction_row({wedge("crescendo")}), "表情 渐强", "Direction crescendo"},
        {"words", direction_row({tx("words", " dolce ")}), "表情 文字「dolce」",
         "Direction Words「dolce」"},
        {"tempo",
         direction_row({el("metronome", {tx("beat-unit", "quarter"), tx("per-minute", "120")})}),
         "表情 速度 四分=120", "Direction Tempo quarter=120"},
        {"dotted tempo",
         direction_row({el(
             "metronome", {tx("beat-unit", "half"), el("beat-unit-dot"), tx("per-minute", "60")})}),
         "表情 速度 二分=60", "Direction Tempo half=60"},
        {"tempo without rate", direction_row({el("metronome", {tx("beat-unit", "quarter")})}),
         "表情 速度", "Direction Tempo"},
        {"two direction types",
         row("direction", el("direction", {el("direction-type", {el("dynamics", {el("p")})}),
                                           el("direction-type", {wedge("crescendo")})})),
         "表情 力度 p 渐强", "Direction Dynamics p crescendo"},
        {"empty direction", row("direction", el("direction")), "表情", "Direction"},
        {"stop wedge", direction_row({wedge("stop")}), "表情 stop", "Direction stop"},
        {"wedge without type", direction_row({wedge("")}), "表情 wedge", "Direction wedge"},
        {"blank other dynamics", direction_row({el("dynamics", {tx("other-dynamics", "  ")})}),
         "表情 力度", "Direction Dynamics"},
        {"f and p", direction_row({el("dynamics", {el("f"), el("p")})}), "表情 力度 fp",
         "Direction Dynamics fp"},
        {"long words", direction_row({tx("words", "  " + repeat("w", 45) + "  ")}),
         "表情 文字「" + repeat("w", 39) + "…」", "Direction Words「" + repeat("w", 39) + "…」"},
        {"pedal", direction_row({el("pedal", {}, {{"type", "start"}})}), "表情 踏板 start",
         "Direction Pedal start"},
        {"segno", direction_row({el("segno")}), "表情 segno", "Direction segno"},
    });
}

TEST_F(Labels, Barlines) {
    auto barline = [](std::vector<ElementPtr> children) {
        return row("barline", el("barline", std::move(children), {{"location", "right"}}));
    };
    auto repeat_el = [](std::string direction) {
        std::vector<XmlAttribute> attributes;
        if (!direction.empty()) attributes.push_back({"direction", std::move(direction)});
        return el("repeat", {}, std::move(attributes));
    };
    check({
        {"final, repeat end, volta 2",
         barline({tx("bar-style", "light-heavy"), repeat_el("backward"),
                  el("ending", {}, {{"number", " 2 "}, {"type", "stop"}})}),
         "小节线 终止线 反复结束 反复括号 2", "Barline final repeat end volta 2"},
        {"final", barline({tx("bar-style", "light-heavy")}), "小节线 终止线", "Barline final"},
        {"volta 1", barline({el("ending", {}, {{"number", "1"}})}), "小节线 反复括号 1",
         "Barline volta 1"},
        {"repeat without direction", barline({repeat_el("")}), "小节线 repeat", "Barline repeat"},
        {"ending without number", barline({el("ending")}), "小节线 反复括号", "Barline volta"},
        {"untranslated style", barline({tx("bar-style", "heavy-heavy")}), "小节线 heavy-heavy",
         "Barline heavy-heavy"},
        {"plain", barline({}), "小节线", "Barline"},
    });
}

}  // namespace
