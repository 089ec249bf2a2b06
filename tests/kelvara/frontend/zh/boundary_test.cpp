// The cross-kind boundary pass over a concatenated inline stream.
#include "kelvara/frontend/zh/boundary.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/ir/inline.hpp"

namespace {

namespace ir = kelvara::ir;
using kelvara::core::Span;
using kelvara::frontend::zh::CompoundLexicon;
using kelvara::frontend::zh::insert_cross_kind_boundary_spaces;
using Nodes = std::vector<std::shared_ptr<const ir::InlineNode>>;
using OptSpan = std::optional<Span>;

template <class Kind>
std::shared_ptr<const ir::InlineNode> make(std::string surface, OptSpan span) {
    return std::make_shared<const Kind>(std::move(surface), span);
}
auto W(std::string s, OptSpan sp = std::nullopt) { return make<ir::Word>(std::move(s), sp); }
auto L(std::string s, OptSpan sp = std::nullopt) { return make<ir::LatinWord>(std::move(s), sp); }
auto M(std::string s, OptSpan sp = std::nullopt) { return make<ir::MathInline>(std::move(s), sp); }
auto N(std::string s, OptSpan sp = std::nullopt) { return make<ir::Number>(std::move(s), sp); }
auto D(std::string s, OptSpan sp = std::nullopt) { return make<ir::Date>(std::move(s), sp); }
auto P(std::string s, OptSpan sp = std::nullopt) { return make<ir::Punct>(std::move(s), sp); }
auto S(std::string s, OptSpan sp = std::nullopt) { return make<ir::Space>(std::move(s), sp); }
auto C(std::string s, OptSpan sp = std::nullopt) { return make<ir::Connector>(std::move(s), sp); }
auto U(std::string s, OptSpan sp = std::nullopt) { return make<ir::Unknown>(std::move(s), sp); }
// A word with the reading the analyzer gave it, and a word node's reading.
std::shared_ptr<const ir::InlineNode> word(std::string surface, Span span, std::string reading) {
    return std::make_shared<const ir::Word>(std::move(surface), span, std::move(reading));
}
ir::Reading reading_of(const std::shared_ptr<const ir::InlineNode>& node) {
    return static_cast<const ir::Word&>(*node).reading;
}

// A readable form of a stream: kind, surface and span per node.
std::string describe(const Nodes& nodes) {
    std::string out;
    for (const auto& node : nodes) {
        if (!out.empty()) out += ' ';
        out += node->class_name();
        if (!node->surface.empty()) out += "(" + node->surface + ")";
        if (node->span) {
            out += '[' + std::to_string(node->span->start()) + "," +
                   std::to_string(node->span->end()) + "]";
        }
    }
    return out;
}

struct BoundaryCase {
    const char* name;
    Nodes nodes;
    CompoundLexicon compounds;
    const char* expected;
};

class BoundaryTable : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(BoundaryTable, InsertsTheSeparatorThePairCallsFor) {
    const BoundaryCase& c = GetParam();
    const Nodes out = insert_cross_kind_boundary_spaces(c.nodes, c.compounds);
    EXPECT_EQ(describe(out), c.expected);
    // Every input node survives as the same object, in order.
    std::size_t next = 0;
    for (const auto& node : out) {
        if (next < c.nodes.size() && node == c.nodes[next]) ++next;
    }
    EXPECT_EQ(next, c.nodes.size());
    // Running the pass on its own output adds nothing.
    EXPECT_EQ(describe(insert_cross_kind_boundary_spaces(out, c.compounds)), describe(out));
}

const CompoundLexicon LEX{"x轴", "T恤", "维生素C"};

INSTANTIATE_TEST_SUITE_P(
    Pairs, BoundaryTable,
    ::testing::Values(
        BoundaryCase{"letter_word_compound",
                     {L("x", Span(0, 1)), W("轴", Span(1, 2))},
                     LEX,
                     "LatinWord(x)[0,1] Connector[1,1] Word(轴)[1,2]"},
        BoundaryCase{"letter_word_without_lexicon",
                     {L("x", Span(0, 1)), W("轴", Span(1, 2))},
                     {},
                     "LatinWord(x)[0,1] Space[1,1] Word(轴)[1,2]"},
        BoundaryCase{"word_letter_compound",
                     {W("维生素", Span(0, 3)), L("C", Span(3, 4))},
                     LEX,
                     "Word(维生素)[0,3] Connector[3,3] LatinWord(C)[3,4]"},
        BoundaryCase{"longer_word_misses_lexicon",
                     {W("含维生素", Span(0, 4)), L("C", Span(4, 5))},
                     LEX,
                     "Word(含维生素)[0,4] Space[4,4] LatinWord(C)[4,5]"},
        // Several words of the lexicon open with the same letters: the pair
        // must be one of them whole, not the start of a longer one.
        BoundaryCase{"compound_among_words_of_one_opening",
                     {L("T", Span(0, 1)), W("恤", Span(1, 2))},
                     CompoundLexicon{"T台", "T型台", "T恤", "T恤衫", "Tx"},
                     "LatinWord(T)[0,1] Connector[1,1] Word(恤)[1,2]"},
        BoundaryCase{"pair_that_only_opens_a_compound",
                     {L("T", Span(0, 1)), W("型", Span(1, 2))},
                     CompoundLexicon{"T台", "T型台", "T恤"},
                     "LatinWord(T)[0,1] Space[1,1] Word(型)[1,2]"},
        BoundaryCase{"compound_longer_than_lexicon_opening",
                     {L("CT", Span(0, 2)), W("机", Span(2, 3))},
                     CompoundLexicon{"C", "CT机", "CTx"},
                     "LatinWord(CT)[0,2] Connector[2,2] Word(机)[2,3]"},
        BoundaryCase{"left_word_past_every_opening",
                     {L("Zed", Span(0, 3)), W("轴", Span(3, 4))},
                     LEX,
                     "LatinWord(Zed)[0,3] Space[3,3] Word(轴)[3,4]"},
        BoundaryCase{"lexicon_is_case_exact",
                     {L("X", Span(0, 1)), W("轴", Span(1, 2))},
                     LEX,
                     "LatinWord(X)[0,1] Space[1,1] Word(轴)[1,2]"},
        BoundaryCase{"lexicon_is_width_exact",
                     {L("ｘ", Span(0, 1)), W("轴", Span(1, 2))},
                     LEX,
                     "LatinWord(ｘ)[0,1] Space[1,1] Word(轴)[1,2]"},
        BoundaryCase{"compound_needs_adjacency",
                     {L("x", Span(0, 1)), W("轴", Span(2, 3))},
                     LEX,
                     "LatinWord(x)[0,1] Space[1,1] Word(轴)[2,3]"},
        BoundaryCase{"word_math_always_space",
                     {W("设", Span(0, 1)), M("x", Span(1, 2))},
                     CompoundLexicon{"设x"},
                     "Word(设)[0,1] Space[1,1] MathInline(x)[1,2]"},
        BoundaryCase{"math_word_always_space",
                     {M("x", Span(0, 1)), W("轴", Span(1, 2))},
                     LEX,
                     "MathInline(x)[0,1] Space[1,1] Word(轴)[1,2]"},
        BoundaryCase{"word_number_word",
                     {W("有", Span(0, 1)), N("3", Span(1, 2)), W("个", Span(2, 3))},
                     {},
                     "Word(有)[0,1] Space[1,1] Number(3)[1,2] Connector[2,2] Word(个)[2,3]"},
        BoundaryCase{"ordinal_then_number",
                     {W("第", Span(0, 1)), N("3", Span(1, 2))},
                     {},
                     "Word(第)[0,1] Number(3)[1,2]"},
        BoundaryCase{"longer_ordinal_word_then_number",
                     {W("次第", Span(0, 2)), N("3", Span(2, 3))},
                     {},
                     "Word(次第)[0,2] Number(3)[2,3]"},
        BoundaryCase{"ordinal_then_date",
                     {W("第", Span(0, 1)), D("2026年", Span(1, 6))},
                     {},
                     "Word(第)[0,1] Date(2026年)[1,6]"},
        BoundaryCase{"word_then_date",
                     {W("在", Span(0, 1)), D("2026年", Span(1, 6))},
                     {},
                     "Word(在)[0,1] Space[1,1] Date(2026年)[1,6]"},
        BoundaryCase{"date_then_word",
                     {D("5月", Span(0, 2)), W("到", Span(2, 3))},
                     {},
                     "Date(5月)[0,2] Space[2,2] Word(到)[2,3]"},
        BoundaryCase{"date_then_number",
                     {D("5月", Span(0, 2)), N("3", Span(2, 3))},
                     {},
                     "Date(5月)[0,2] Space[2,2] Number(3)[2,3]"},
        BoundaryCase{"number_then_date",
                     {N("3", Span(0, 1)), D("5月", Span(1, 3))},
                     {},
                     "Number(3)[0,1] Space[1,1] Date(5月)[1,3]"},
        BoundaryCase{"number_word_across_gap",
                     {N("10", Span(0, 2)), W("页", Span(3, 4))},
                     {},
                     "Number(10)[0,2] Word(页)[3,4]"},
        BoundaryCase{"number_word_adjacent",
                     {N("10", Span(0, 2)), W("页", Span(2, 3))},
                     {},
                     "Number(10)[0,2] Connector[2,2] Word(页)[2,3]"},
        BoundaryCase{"word_latin_across_gap",
                     {W("中文", Span(0, 2)), L("abc", Span(3, 6))},
                     {},
                     "Word(中文)[0,2] Space[2,2] LatinWord(abc)[3,6]"},
        BoundaryCase{"gap_blocks_date_word",
                     {D("5月", Span(0, 2)), W("到", Span(3, 4))},
                     {},
                     "Date(5月)[0,2] Word(到)[3,4]"},
        BoundaryCase{"gap_blocks_word_number",
                     {W("有", Span(0, 1)), N("3", Span(2, 3))},
                     {},
                     "Word(有)[0,1] Number(3)[2,3]"},
        BoundaryCase{"gap_blocks_date_number",
                     {D("5月", Span(0, 2)), N("3", Span(3, 4))},
                     {},
                     "Date(5月)[0,2] Number(3)[3,4]"},
        BoundaryCase{"word_on_both_sides_of_a_word",
                     {L("a", Span(0, 1)), W("和", Span(1, 2)), L("b", Span(2, 3))},
                     {},
                     "LatinWord(a)[0,1] Space[1,1] Word(和)[1,2] Space[2,2] LatinWord(b)[2,3]"},
        BoundaryCase{
            "pairs_that_never_separate",
            {W("中", Span(0, 1)), W("文", Span(1, 2)), P("，", Span(2, 3)), L("a", Span(3, 4)),
             N("1", Span(4, 5)), N("2", Span(5, 6)), M("y", Span(6, 7)), N("3", Span(7, 8)),
             L("c", Span(8, 9)), D("5月", Span(9, 11)), D("6月", Span(11, 13)),
             L("b", Span(13, 14)), M("z", Span(14, 15))},
            {},
            "Word(中)[0,1] Word(文)[1,2] Punct(，)[2,3] LatinWord(a)[3,4] Number(1)[4,5] "
            "Number(2)[5,6] MathInline(y)[6,7] Number(3)[7,8] LatinWord(c)[8,9] "
            "Date(5月)[9,11] Date(6月)[11,13] LatinWord(b)[13,14] MathInline(z)[14,15]"},
        BoundaryCase{
            "separators_and_other_kinds_block",
            {W("中", Span(0, 1)), S(" ", Span(1, 2)), L("a", Span(2, 3)), C("", Span(3, 3)),
             W("文", Span(3, 4)), U("?", Span(4, 5)), N("1", Span(5, 6))},
            {},
            "Word(中)[0,1] Space( )[1,2] LatinWord(a)[2,3] Connector[3,3] Word(文)[3,4] "
            "Unknown(?)[4,5] Number(1)[5,6]"},
        // A node without a span counts as adjacent to both neighbours.
        BoundaryCase{"spanless_left_never_blocks",
                     {N("3"), W("个", Span(1, 2))},
                     {},
                     "Number(3) Connector[1,1] Word(个)[1,2]"},
        BoundaryCase{"spanless_right_never_blocks",
                     {L("x", Span(4, 5)), W("轴")},
                     LEX,
                     "LatinWord(x)[4,5] Connector[5,5] Word(轴)"},
        BoundaryCase{"fully_spanless_stream",
                     {W("有"), N("3"), W("个")},
                     {},
                     "Word(有) Space[0,0] Number(3) Connector[0,0] Word(个)"}),
    [](const ::testing::TestParamInfo<BoundaryCase>& info) {
        return std::string(info.param.name);
    });

TEST(BoundaryPass, ShortStreamsComeBackAsTheSameSequence) {
    Nodes empty;
    EXPECT_TRUE(insert_cross_kind_boundary_spaces(std::move(empty)).empty());
    Nodes one{W("中", Span(0, 1))};
    const auto* buffer = one.data();
    const auto node = one.front();
    const Nodes out = insert_cross_kind_boundary_spaces(std::move(one), LEX);
    // The input storage itself is handed back: nothing was allocated.
    EXPECT_EQ(out.data(), buffer);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front(), node);
}

TEST(BoundaryPass, NoRuleFiringGivesANewSequenceOfTheSameNodes) {
    const Nodes in{W("中", Span(0, 1)), W("文", Span(1, 2))};
    const Nodes out = insert_cross_kind_boundary_spaces(in);
    EXPECT_EQ(out, in);
    EXPECT_NE(out.data(), in.data());
}

TEST(BoundaryPass, InsertedSeparatorsAreEmptyAndZeroWidth) {
    const Nodes out = insert_cross_kind_boundary_spaces(
        {W("有", Span(0, 1)), N("3", Span(1, 2)), W("个", Span(2, 3)), L("x", Span(3, 4))});
    ASSERT_EQ(out.size(), 7u);
    for (std::size_t i : {1u, 3u, 5u}) {
        EXPECT_TRUE(out[i]->surface.empty());
        ASSERT_TRUE(out[i]->span.has_value());
        EXPECT_TRUE(out[i]->span->is_empty());
    }
    EXPECT_EQ(out[1]->kind(), ir::InlineKind::space);
    EXPECT_EQ(out[3]->kind(), ir::InlineKind::connector);
    EXPECT_EQ(out[5]->kind(), ir::InlineKind::space);
}

// A separator after a node without a span marks the seam where it is known:
// at the start of the next node, not at offset 0 of the text.
TEST(BoundaryPass, SeparatorAfterSpanlessNodeAnchorsAtTheNextNodesStart) {
    const Nodes out =
        insert_cross_kind_boundary_spaces({W("中文", Span(0, 2)), W("说"), L("OK", Span(7, 9))});
    EXPECT_EQ(describe(out), "Word(中文)[0,2] Word(说) Space[7,7] LatinWord(OK)[7,9]");
}

TEST(BoundaryPass, SeparatorBetweenSpanlessNodesFollowsTheLastKnownOffset) {
    const Nodes out = insert_cross_kind_boundary_spaces(
        {P("，", Span(3, 4)), W("有"), N("3"), P("。", Span(9, 10))});
    EXPECT_EQ(describe(out), "Punct(，)[3,4] Word(有) Space[4,4] Number(3) Punct(。)[9,10]");
}

// A number and the word after it are read as separate runs; a measure word
// at the start of the word takes its reading after a numeral (1只 zhi1, 3行
// hang2), the dictionary's rule for the character after a digit.
TEST(BoundaryPass, AMeasureWordAfterANumberTakesItsMeasureReading) {
    const Nodes one = insert_cross_kind_boundary_spaces(
        {N("1", Span(0, 1)), word("只", Span(1, 2), "zhi3"), word("猫", Span(2, 3), "mao1")});
    EXPECT_EQ(describe(one), "Number(1)[0,1] Connector[1,1] Word(只)[1,2] Word(猫)[2,3]");
    EXPECT_EQ(reading_of(one[2]), std::optional<std::string>("zhi1"));
    EXPECT_EQ(reading_of(one[3]), std::optional<std::string>("mao1"));

    const Nodes line = insert_cross_kind_boundary_spaces(
        {N("3", Span(0, 1)), word("行首", Span(1, 3), "xing2 shou3")});
    EXPECT_EQ(reading_of(line[2]), std::optional<std::string>("hang2 shou3"));

    // A word that already reads so, one apart from the number, one without a
    // reading and one the rules say nothing about are the very same nodes.
    const auto already = word("只", Span(1, 2), "zhi1");
    const auto apart = word("只", Span(2, 3), "zhi3");
    const auto bare = W("只", Span(1, 2));
    const auto other = word("猫", Span(1, 2), "mao1");
    EXPECT_EQ(insert_cross_kind_boundary_spaces({N("1", Span(0, 1)), already})[2], already);
    EXPECT_EQ(insert_cross_kind_boundary_spaces({N("1", Span(0, 1)), apart})[1], apart);
    EXPECT_EQ(insert_cross_kind_boundary_spaces({N("1", Span(0, 1)), bare})[2], bare);
    EXPECT_EQ(insert_cross_kind_boundary_spaces({N("1", Span(0, 1)), other})[2], other);
    // Not after a number: 只 "only" stays.
    const auto only = word("只", Span(1, 2), "zhi3");
    EXPECT_EQ(insert_cross_kind_boundary_spaces({W("他", Span(0, 1)), only})[1], only);
}

// A print blank between a number and a one-character word does not end the
// context: −1 为 不限制 reads 为 wei2 "to be" after the number, as 3为 does;
// a longer word (为了) and a word after a blank after a word are left as read.
// 行 glued to the word after it, after a number straight or across a print
// blank (第 3 行为空), is the measure word: the word the dictionary reads with
// 行 xing2 is cut after it and 行 read hang2; a word it reads with hang2
// (行首) and a word after a Latin letter stay whole.
TEST(BoundaryPass, AMeasureWordGluedAfterANumberIsAWordOfItsOwn) {
    const Nodes across = insert_cross_kind_boundary_spaces(
        {N("3", Span(0, 1)), S(" ", Span(1, 2)), word("行为", Span(2, 4), "xing2 wei2")});
    EXPECT_EQ(describe(across),
              "Number(3)[0,1] Space( )[1,2] Word(行)[2,3] Space[3,3] Word(为)[3,4]");
    EXPECT_EQ(reading_of(across[2]), std::optional<std::string>("hang2"));
    EXPECT_EQ(reading_of(across[4]), std::optional<std::string>("wei2"));
    const Nodes straight = insert_cross_kind_boundary_spaces(
        {N("12", Span(0, 2)), word("行为", Span(2, 4), "xing2 wei2")});
    EXPECT_EQ(describe(straight),
              "Number(12)[0,2] Connector[2,2] Word(行)[2,3] Space[3,3] Word(为)[3,4]");
    EXPECT_EQ(reading_of(straight[2]), std::optional<std::string>("hang2"));

    const Nodes head = insert_cross_kind_boundary_spaces(
        {N("3", Span(0, 1)), S(" ", Span(1, 2)), word("行首", Span(2, 4), "hang2 shou3")});
    EXPECT_EQ(describe(head), "Number(3)[0,1] Space( )[1,2] Word(行首)[2,4]");
    const auto behaviour = word("行为", Span(2, 4), "xing2 wei2");
    const Nodes letter =
        insert_cross_kind_boundary_spaces({L("A", Span(0, 1)), S(" ", Span(1, 2)), behaviour});
    EXPECT_EQ(letter.back(), behaviour);
}

TEST(BoundaryPass, AOneCharacterWordAfterANumberAndABlankIsReadAfterTheNumber) {
    const Nodes wei = insert_cross_kind_boundary_spaces(
        {N("−1", Span(0, 2)), S(" ", Span(2, 3)), word("为", Span(3, 4), "wei4")});
    EXPECT_EQ(describe(wei), "Number(−1)[0,2] Space( )[2,3] Word(为)[3,4]");
    EXPECT_EQ(reading_of(wei[2]), std::optional<std::string>("wei2"));
    const Nodes joined =
        insert_cross_kind_boundary_spaces({N("3", Span(0, 1)), word("为", Span(1, 2), "wei4")});
    EXPECT_EQ(reading_of(joined[2]), std::optional<std::string>("wei2"));
    const Nodes cat = insert_cross_kind_boundary_spaces(
        {N("3", Span(0, 1)), S(" ", Span(1, 2)), word("只", Span(2, 3), "zhi3")});
    EXPECT_EQ(reading_of(cat[2]), std::optional<std::string>("zhi1"));

    const auto longer = word("为了", Span(2, 4), "wei4 le5");
    EXPECT_EQ(
        insert_cross_kind_boundary_spaces({N("3", Span(0, 1)), S(" ", Span(1, 2)), longer})[2],
        longer);
    const auto after_word = word("为", Span(2, 3), "wei4");
    EXPECT_EQ(
        insert_cross_kind_boundary_spaces({W("值", Span(0, 1)), S(" ", Span(1, 2)), after_word})[2],
        after_word);
    // A blank that does not touch both (a gap in the spans) is no such blank.
    const auto gap = word("为", Span(4, 5), "wei4");
    EXPECT_EQ(insert_cross_kind_boundary_spaces({N("3", Span(0, 1)), S(" ", Span(1, 2)), gap})[2],
              gap);
}

// The word before a number is read without it too: the line that the number
// after 行 counts is hang2 (行 5, 见行5), by the dictionary's rule that names
// digits after the character; a phrase (进行 5 次), a rule of the character
// that comes first (为's rule on the hanzi and digits after it, and the rules
// on its clause), a longer word across a blank and a word apart from the
// number are left as read.
TEST(BoundaryPass, AWordBeforeANumberTakesTheReadingTheNumberGivesIt) {
    const Nodes across = insert_cross_kind_boundary_spaces(
        {word("行", Span(0, 1), "xing2"), S(" ", Span(1, 2)), N("5", Span(2, 3))});
    EXPECT_EQ(describe(across), "Word(行)[0,1] Space( )[1,2] Number(5)[2,3]");
    EXPECT_EQ(reading_of(across[0]), std::optional<std::string>("hang2"));
    const Nodes joined = insert_cross_kind_boundary_spaces(
        {word("见行", Span(0, 2), "jian4 xing2"), N("12", Span(2, 4))});
    EXPECT_EQ(reading_of(joined[0]), std::optional<std::string>("jian4 hang2"));
    const Nodes wide =
        insert_cross_kind_boundary_spaces({word("行", Span(0, 1), "xing2"), N("５", Span(1, 2))});
    EXPECT_EQ(reading_of(wide[0]), std::optional<std::string>("hang2"));

    const auto kept = [&](const std::shared_ptr<const ir::InlineNode>& node, Nodes nodes,
                          std::size_t at) {
        EXPECT_EQ(insert_cross_kind_boundary_spaces(std::move(nodes))[at], node)
            << static_cast<const ir::Word&>(*node).surface;
    };
    const auto phrase = word("进行", Span(0, 2), "jin4 xing2");
    kept(phrase, {phrase, S(" ", Span(2, 3)), N("5", Span(3, 4))}, 0);
    kept(phrase, {phrase, N("5", Span(2, 3))}, 0);
    const auto wei = word("为", Span(0, 1), "wei4");
    kept(wei, {wei, S(" ", Span(1, 2)), N("5", Span(2, 3))}, 0);
    const auto longer = word("见行", Span(0, 2), "jian4 xing2");
    kept(longer, {longer, S(" ", Span(2, 3)), N("5", Span(3, 4))}, 0);
    const auto apart = word("行", Span(0, 1), "xing2");
    kept(apart, {apart, N("5", Span(2, 3))}, 0);
    const auto sign = word("行", Span(0, 1), "xing2");
    kept(sign, {sign, N("−5", Span(1, 3))}, 0);
    const auto after_word = word("行", Span(1, 2), "xing2");
    kept(after_word, {W("步", Span(0, 1)), after_word, N("5", Span(2, 3))}, 1);
}

// The particle 的 de5 joins the Latin word before it as it joins a Chinese
// word: the connector holds the letters apart from it, also in place of the
// print blank set around the Latin word; 的 di4 "target" and other words keep
// the blank.
TEST(BoundaryPass, AParticleAfterALatinWordJoinsItThroughTheConnector) {
    EXPECT_EQ(describe(insert_cross_kind_boundary_spaces(
                  {L("GNOME", Span(0, 5)), word("的", Span(5, 6), "de5")})),
              "LatinWord(GNOME)[0,5] Connector[5,5] Word(的)[5,6]");
    EXPECT_EQ(describe(insert_cross_kind_boundary_spaces(
                  {L("APT", Span(0, 3)), S(" ", Span(3, 4)), word("的", Span(4, 5), "de5")})),
              "LatinWord(APT)[0,3] Connector[3,4] Word(的)[4,5]");
    const struct {
        Nodes nodes;
        const char* expected;
    } kept[] = {
        {{L("GNOME", Span(0, 5)), word("的", Span(5, 6), "di4")},
         "LatinWord(GNOME)[0,5] Space[5,5] Word(的)[5,6]"},
        {{L("GNOME", Span(0, 5)), word("设置", Span(5, 7), "she4 zhi4")},
         "LatinWord(GNOME)[0,5] Space[5,5] Word(设置)[5,7]"},
        {{L("APT", Span(0, 3)), S(" ", Span(3, 4)), word("设置", Span(4, 6), "she4 zhi4")},
         "LatinWord(APT)[0,3] Space( )[3,4] Word(设置)[4,6]"},
        {{N("3", Span(0, 1)), S(" ", Span(1, 2)), word("的", Span(2, 3), "de5")},
         "Number(3)[0,1] Space( )[1,2] Word(的)[2,3]"},
        // A gap in the spans is no print blank between the two.
        {{L("APT", Span(0, 3)), S(" ", Span(3, 4)), word("的", Span(6, 7), "de5")},
         "LatinWord(APT)[0,3] Space( )[3,4] Word(的)[6,7]"},
    };
    for (const auto& c : kept) {
        EXPECT_EQ(describe(insert_cross_kind_boundary_spaces(c.nodes)), c.expected) << c.expected;
    }
}

}  // namespace
