#include "kelvara/backend/separators.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/span.hpp"

namespace {

using kelvara::backend::clean_up_blanks;
using kelvara::backend::collapse_adjacent_blanks;
using kelvara::backend::drop_blank_inside_opening_mark;
using kelvara::backend::drop_separator_before_attached_punct;
using kelvara::backend::drop_trailing_separator;
using kelvara::backend::is_typed_blank;
using kelvara::backend::punct_attaches_left;
using kelvara::backend::widen_sentence_gap;
using kelvara::core::Span;
using kelvara::core::config::BrailleProfile;
using kelvara::core::config::BrailleProfileFields;
using kelvara::core::config::Cells;
using kelvara::core::config::SpacePair;
using kelvara::ir::BrailleCell;

// "，" is written against its word, "（" declares a blank in front, "——" is a
// two-cell mark written attached, "！" has cells but no spacing entry, "。"
// asks for a blank after itself. How quotes are spaced is table data:
//   paired   “ and 「 declare a blank in front, ” one behind (Chinese braille
//            sets quotes off from the words outside them);
//   bare     the quotes have no spacing entry (Japanese braille writes a
//            particle straight after 」).
// `wide_stop` gives 。 a gap of two blank cells (space_after_cells).
enum class Quotes : std::uint8_t { paired, bare };

BrailleProfile make_profile(Quotes quotes, bool wide_stop = false,
                            const std::string& language = "zh-CN") {
    BrailleProfileFields f{.name = "sep", .language = language};
    f.punctuation.insert_or_assign("，", Cells{{5}});
    f.punctuation.insert_or_assign("（", Cells{{5, 6}, {2, 3}});
    f.punctuation.insert_or_assign("——", Cells{{3, 6}, {3, 6}});
    f.punctuation.insert_or_assign("！", Cells{{2, 3, 5}});
    f.punctuation.insert_or_assign("。", Cells{{5}, {2, 3}});
    f.punctuation.insert_or_assign("“", Cells{{4, 5}});
    f.punctuation.insert_or_assign("”", Cells{{4, 5}});
    f.punctuation.insert_or_assign("「", Cells{{4, 5}, {4, 5}});
    f.punctuation_spacing.insert_or_assign("。", SpacePair{false, true});
    f.punctuation_spacing.insert_or_assign("，", SpacePair{false, true});
    f.punctuation_spacing.insert_or_assign("（", SpacePair{true, false});
    f.punctuation_spacing.insert_or_assign("——", SpacePair{false, false});
    if (quotes == Quotes::paired) {
        f.punctuation_spacing.insert_or_assign("“", SpacePair{true, false});
        f.punctuation_spacing.insert_or_assign("「", SpacePair{true, false});
        f.punctuation_spacing.insert_or_assign("”", SpacePair{false, true});
    }
    if (wide_stop) f.punctuation_space_after_cells.insert_or_assign("。", 2);
    return BrailleProfile(std::move(f));
}

const BrailleProfile& profile() {
    static const BrailleProfile p = make_profile(Quotes::paired);
    return p;
}

// One cell per token; the token's position i gives the cell its coordinates,
// so every cell of a sequence is distinct.
//   W  a word cell            S  synthesized blank (no text, span i..i)
//   T  typed blank (" ", i..i+1)
//   Z  blank with text " " on a zero-width span (typed)
//   N  blank with neither text nor span (synthesized)
//   Pc "，"  Po "（"  Pu "！" (no spacing entry)  Pn punct cell without text
//   Ps "。"  Qo "“"  Qc "”"  Ro "「"
//   Pb "(" an opening bracket with no spacing entry (Japanese braille
//      writes it against the word before it)
//   D1 D2 the two cells of "——"
//   H  "-" a hyphen (no spacing entry: written against the word before)
//   A  a Latin letter    G  ">" a sign of computer text after a hyphen
//   Pa "<" an angle bracket (no spacing entry)
//   Pp "+" a plus sign (no spacing entry)   Nb a number sign
//   L  list marker   U  unknown placeholder   B  line-break sentinel
//   E  dot-less cell without role
BrailleCell make(const std::string& token, int i) {
    const Span at(i, i);
    const Span one(i, i + 1);
    if (token == "W") return BrailleCell({1, 2}, std::string("zh_initial"), one, std::string("x"));
    if (token == "S") return BrailleCell({}, std::string("space"), at, std::string());
    if (token == "T") return BrailleCell({}, std::string("space"), one, std::string(" "));
    if (token == "Z") return BrailleCell({}, std::string("space"), at, std::string(" "));
    if (token == "N") return BrailleCell({}, std::string("space"));
    if (token == "Pc") return BrailleCell({5}, std::string("punct"), one, std::string("，"));
    if (token == "Po") return BrailleCell({5, 6}, std::string("punct"), one, std::string("（"));
    if (token == "Pu") return BrailleCell({2, 3, 5}, std::string("punct"), one, std::string("！"));
    if (token == "Pn") return BrailleCell({5}, std::string("punct"), one);
    if (token == "Ps") return BrailleCell({5}, std::string("punct"), one, std::string("。"));
    if (token == "Pb")
        return BrailleCell({2, 3, 5, 6}, std::string("punct"), one, std::string("("));
    if (token == "Qo") return BrailleCell({4, 5}, std::string("punct"), one, std::string("“"));
    if (token == "Qc") return BrailleCell({4, 5}, std::string("punct"), one, std::string("”"));
    if (token == "Ro") return BrailleCell({4, 5}, std::string("punct"), one, std::string("「"));
    if (token == "D1" || token == "D2")
        return BrailleCell({3, 6}, std::string("punct"), Span(i, i + 2), std::string("——"));
    if (token == "H") return BrailleCell({3, 6}, std::string("punct"), one, std::string("-"));
    if (token == "A") return BrailleCell({1}, std::string("latin_letter"), one, std::string("a"));
    if (token == "G") return BrailleCell({3, 4, 5}, std::string("punct"), one, std::string(">"));
    if (token == "Pa") return BrailleCell({3, 5}, std::string("punct"), one, std::string("<"));
    if (token == "Pp") return BrailleCell({2, 6}, std::string("punct"), one, std::string("+"));
    if (token == "Nb")
        return BrailleCell({3, 4, 5, 6}, std::string("number_sign"), one, std::string("6"));
    if (token == "L") return BrailleCell({5}, std::string("list_marker"), at, std::string("，"));
    if (token == "U") return BrailleCell({}, std::string("unknown"), one, std::string("?"));
    if (token == "B") return kelvara::ir::line_break_cell(at);
    if (token == "E") return BrailleCell({}, std::nullopt, one);
    ADD_FAILURE() << "unknown token " << token;
    return BrailleCell();
}

std::vector<BrailleCell> cells_of(const std::string& tokens) {
    std::istringstream in(tokens);
    std::vector<BrailleCell> out;
    std::string token;
    while (in >> token) out.push_back(make(token, static_cast<int>(out.size())));
    return out;
}

std::vector<BrailleCell> pick(const std::vector<BrailleCell>& cells,
                              const std::vector<std::size_t>& kept) {
    std::vector<BrailleCell> out;
    for (std::size_t i : kept) out.push_back(cells.at(i));
    return out;
}

struct Case {
    std::string input;
    // Positions of the input cells that survive, in order.
    std::vector<std::size_t> kept;
};

TEST(CollapseAdjacentBlanks, MergesSynthesizedRunsAndKeepsTypedBlanks) {
    const std::vector<Case> cases = {
        {"", {}},
        {"S", {0}},
        {"W", {0}},
        {"W S S W", {0, 1, 3}},
        {"W S S S W", {0, 1, 4}},
        {"W S T S W", {0, 2, 4}},
        {"W T S T W", {0, 1, 3, 4}},
        {"W T T T W", {0, 1, 2, 3, 4}},
        {"S W", {0, 1}},
        {"W S", {0, 1}},
        {"S S W", {0, 2}},
        {"W S S", {0, 1}},
        {"W S B S W", {0, 1, 2, 3, 4}},
        {"W S U S W", {0, 1, 2, 3, 4}},
        {"W E E W", {0, 1, 2, 3}},
        {"W Z S W", {0, 1, 3}},
        {"W S Z W", {0, 2, 3}},
        {"W N S W", {0, 1, 3}},
        {"W S N W", {0, 1, 3}},
        {"S S W S S", {0, 2, 3}},
    };
    for (const Case& c : cases) {
        const std::vector<BrailleCell> input = cells_of(c.input);
        EXPECT_EQ(collapse_adjacent_blanks(input), pick(input, c.kept)) << "input: " << c.input;
    }
}

TEST(DropSeparatorBeforeAttachedPunct, DropsOnlySynthesizedBlanksBeforeAttachedMarks) {
    const std::vector<Case> cases = {
        {"", {}},
        {"S", {0}},
        {"W S", {0, 1}},
        {"W S Pc", {0, 2}},
        {"S Pc", {1}},
        {"W T Pc", {0, 1, 2}},
        {"W Z Pc", {0, 1, 2}},
        {"W N Pc", {0, 2}},
        {"W S Po", {0, 1, 2}},
        {"W S Pu", {0, 2}},
        {"W S Pn", {0, 1, 2}},
        {"W S L", {0, 1, 2}},
        {"W S U", {0, 1, 2}},
        {"W S B", {0, 1, 2}},
        {"W S D1 D2", {0, 2, 3}},
        {"W S D2", {0, 2}},
        {"W Pc S", {0, 1, 2}},
        // The pass alone removes only the blank right in front of the mark.
        {"W S S Pc", {0, 1, 3}},
        {"W S Pc S Pu W", {0, 2, 4, 5}},
    };
    for (const Case& c : cases) {
        const std::vector<BrailleCell> input = cells_of(c.input);
        EXPECT_EQ(drop_separator_before_attached_punct(input, profile()), pick(input, c.kept))
            << "input: " << c.input;
    }
}

TEST(DropSeparatorBeforeAttachedPunct, AnOpeningMarkKeepsTheBlankInFrontOfIt) {
    // The blank after a colon or comma, or between two words, stays in front
    // of an opening quote whose entry declares it: current braille writes “
    // and ” alike and tells them apart by that blank.
    const std::vector<Case> cases = {
        {"W S Qo W", {0, 1, 2, 3}},       {"W Pc S Qo W", {0, 1, 2, 3, 4}},
        {"W Ps S Ro W", {0, 1, 2, 3, 4}}, {"W S Qc", {0, 2}},
        {"Qo W S Qc", {0, 1, 3}},
    };
    for (const Case& c : cases) {
        const std::vector<BrailleCell> input = cells_of(c.input);
        EXPECT_EQ(drop_separator_before_attached_punct(input, profile()), pick(input, c.kept))
            << "input: " << c.input;
    }
    EXPECT_FALSE(punct_attaches_left(make("Qo", 0), profile()));
    EXPECT_FALSE(punct_attaches_left(make("Ro", 0), profile()));
    EXPECT_TRUE(punct_attaches_left(make("Qc", 0), profile()));
}

// A closing quote that declares a blank behind itself writes it (the node
// translator puts an S there); the blank of a sentence mark in front of the
// quote goes, so the sentence's blank ends up behind the closing marks.
TEST(SeparatorPasses, AClosingMarkCarriesTheSentenceBlankBehindIt) {
    const std::vector<Case> cases = {
        {"W Ps S Qc S W", {0, 1, 3, 4, 5}},         {"W Ps S Qc S", {0, 1, 3}},
        {"W Ps S Qc S Qc S W", {0, 1, 3, 5, 6, 7}}, {"W Ps S Qc S T W", {0, 1, 3, 5, 6}},
        {"W Ps S Qc S Pc S W", {0, 1, 3, 5, 6, 7}}, {"W S Qc S W", {0, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        const std::vector<BrailleCell> input = cells_of(c.input);
        const auto out = drop_trailing_separator(
            drop_separator_before_attached_punct(collapse_adjacent_blanks(input), profile()));
        EXPECT_EQ(out, pick(input, c.kept)) << "input: " << c.input;
    }
}

TEST(DropSeparatorBeforeAttachedPunct, QuoteSpacingIsTableDataNotTheLanguage) {
    // Quotes without a spacing entry are written against the word before
    // them, whatever the profile's language: the Japanese table keeps 」
    // attached to the particle after it.
    for (const std::string language : {"zh-CN", "ja-JP"}) {
        const BrailleProfile bare = make_profile(Quotes::bare, false, language);
        const std::vector<Case> cases = {
            {"W S Qo W", {0, 2, 3}},
            {"W Ps S Qc W", {0, 1, 3, 4}},
        };
        for (const Case& c : cases) {
            const std::vector<BrailleCell> input = cells_of(c.input);
            EXPECT_EQ(drop_separator_before_attached_punct(input, bare), pick(input, c.kept))
                << language << " input: " << c.input;
        }
        EXPECT_TRUE(punct_attaches_left(make("Qo", 0), bare)) << language;
        // The same language with the entries keeps the blank.
        const BrailleProfile paired = make_profile(Quotes::paired, false, language);
        const std::vector<BrailleCell> input = cells_of("W S Qo W");
        EXPECT_EQ(drop_separator_before_attached_punct(input, paired), input) << language;
    }
}

TEST(DropBlankInsideOpeningMark, LeavesNoBlankThatSeparatesNothing) {
    const std::vector<Case> cases = {
        {"", {}},
        {"S", {0}},
        // The blank an opening mark declares in front of itself at the start.
        {"S Qo W", {1, 2}},
        {"S Po W", {1, 2}},
        {"W B S Qo W", {0, 1, 3, 4}},
        {"W B S W", {0, 1, 2, 3}},
        // A blank right after an opening mark: “《 and （“ keep none inside.
        {"Qo S Ro W", {0, 2, 3}},
        {"W S Po S Qo W", {0, 1, 2, 4, 5}},
        {"Qo S W", {0, 2}},
        // Nor between an opening bracket and an opening mark: (「 touch.
        {"W Pb S Ro W", {0, 1, 3, 4}},
        {"Pb S Qo W", {0, 2, 3}},
        // Blanks that separate words stay.
        {"W Pb S W", {0, 1, 2, 3}},
        {"W Qc S Ro W", {0, 1, 2, 3, 4}},
        {"W S Qo W", {0, 1, 2, 3}},
        {"W Qc S W", {0, 1, 2, 3}},
        {"S W", {0, 1}},
        {"S Qc W", {0, 1, 2}},
        {"S Pc W", {0, 1, 2}},
        // Typed blanks are content.
        {"T Qo W", {0, 1, 2}},
        {"Qo T W", {0, 1, 2}},
        {"Z Qo W", {0, 1, 2}},
        // A mark that asks for blanks on both sides attaches to neither word.
        {"W S D1 D2 S W", {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        const std::vector<BrailleCell> input = cells_of(c.input);
        EXPECT_EQ(drop_blank_inside_opening_mark(input, profile()), pick(input, c.kept))
            << "input: " << c.input;
    }
    // Quotes without a spacing entry belong to no side: their blanks stay.
    const BrailleProfile bare = make_profile(Quotes::bare);
    for (const std::string tokens : {"S Qo W", "Qo S Ro W"}) {
        std::vector<BrailleCell> input = cells_of(tokens);
        const std::vector<BrailleCell> expected = input;
        const BrailleCell* buffer = input.data();
        const std::vector<BrailleCell> out = drop_blank_inside_opening_mark(std::move(input), bare);
        EXPECT_EQ(out, expected) << tokens;
        EXPECT_EQ(out.data(), buffer) << tokens;
    }
}

TEST(DropTrailingSeparator, DropsOnlyASynthesizedBlankEndingTheRun) {
    const std::vector<Case> cases = {
        {"", {}},        {"S", {0}},         {"W", {0}},           {"W S", {0}},
        {"W N", {0}},    {"W Ps S", {0, 1}}, {"W T", {0, 1}},      {"W Z", {0, 1}},
        {"T S", {0, 1}}, {"S W", {0, 1}},    {"W S W", {0, 1, 2}},
    };
    for (const Case& c : cases) {
        const std::vector<BrailleCell> input = cells_of(c.input);
        EXPECT_EQ(drop_trailing_separator(input), pick(input, c.kept)) << "input: " << c.input;
    }
}

// A line of code that ends in a mark (注释。 before the line feed): the
// mark's blank separates nothing from the next line, as at the block's end.
TEST(DropTrailingSeparator, DropsASynthesizedBlankEndingALine) {
    const std::vector<Case> cases = {
        {"W S B W", {0, 2, 3}},
        {"W Ps S B W", {0, 1, 3, 4}},
        {"W S B W S B W S", {0, 2, 3, 5, 6}},
        {"W S B", {0, 2}},
        // Typed blanks are code or text the author wrote: they stay.
        {"W T B W", {0, 1, 2, 3}},
        {"W Z B W", {0, 1, 2, 3}},
        {"T S B W", {0, 1, 2, 3}},
        // A blank opening a line is no line's end.
        {"W B S W", {0, 1, 2, 3}},
        {"B W", {0, 1}},
    };
    for (const Case& c : cases) {
        const std::vector<BrailleCell> input = cells_of(c.input);
        EXPECT_EQ(drop_trailing_separator(input), pick(input, c.kept)) << "input: " << c.input;
    }
    // Japanese 。 wants two blanks where the text goes on; at a line's end
    // it gets none.
    const BrailleProfile japanese = make_profile(Quotes::bare, true, "ja-JP");
    const std::vector<BrailleCell> input = cells_of("W Ps S B W");
    EXPECT_EQ(widen_sentence_gap(drop_trailing_separator(input), japanese),
              pick(input, {0, 1, 3, 4}));
}

TEST(WidenSentenceGap, AWideStopGetsTwoBlanksWhereTheTextGoesOn) {
    // Japanese braille: 。 declares space_after_cells 2.
    const BrailleProfile japanese = make_profile(Quotes::bare, true, "ja-JP");
    struct GapCase {
        std::string input;
        // Positions of input cells before which one synthesized blank goes.
        std::vector<std::size_t> widened;
    };
    const std::vector<GapCase> cases = {
        {"W Ps S W", {2}},
        {"W Ps T W", {2}},            // a typed blank gets its partner too
        {"W Ps S W Ps S W", {2, 5}},  // every sentence
        {"W Ps S", {}},               // the text ends
        {"W Ps S S W", {}},           // already two
        {"W Ps W", {}},               // no gap at all
        {"W Pc S W", {}},             // a comma keeps one
        {"Ps S W", {1}},
    };
    for (const GapCase& c : cases) {
        const std::vector<BrailleCell> input = cells_of(c.input);
        std::vector<BrailleCell> expected;
        for (std::size_t i = 0; i < input.size(); ++i) {
            if (std::find(c.widened.begin(), c.widened.end(), i) != c.widened.end()) {
                const auto start = input[i].source_span()->start();
                expected.push_back(kelvara::ir::blank_cell(Span(start, start)));
            }
            expected.push_back(input[i]);
        }
        const std::vector<BrailleCell> widened = widen_sentence_gap(input, japanese);
        EXPECT_EQ(widened, expected) << "input: " << c.input;
    }
    // Chinese braille leaves one blank after 。: its table sets no width,
    // and a Japanese profile without the field is left alone as well.
    const std::vector<BrailleCell> chinese = cells_of("W Ps S W");
    EXPECT_EQ(widen_sentence_gap(chinese, profile()), chinese);
    EXPECT_EQ(widen_sentence_gap(chinese, make_profile(Quotes::bare, false, "ja-JP")), chinese);
    // The width is the table's: any mark, any language, any count.
    BrailleProfileFields wide = make_profile(Quotes::paired).fields();
    wide.punctuation_space_after_cells.insert_or_assign("，", 3);
    const BrailleProfile comma(std::move(wide));
    const std::vector<BrailleCell> input = cells_of("W Pc S W");
    const std::vector<BrailleCell> out = widen_sentence_gap(input, comma);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[2], kelvara::ir::blank_cell(Span(2, 2)));
    EXPECT_EQ(out[3], kelvara::ir::blank_cell(Span(2, 2)));
    EXPECT_EQ(out[4], input[2]);
}

TEST(SeparatorPasses, InOrderTheyLeaveNoBlankBeforeAnAttachedMark) {
    const std::vector<BrailleCell> input = cells_of("W S S Pc T T W S S");
    const auto out =
        drop_separator_before_attached_punct(collapse_adjacent_blanks(input), profile());
    EXPECT_EQ(out, pick(input, {0, 3, 4, 5, 6, 7}));
}

TEST(SeparatorPasses, ReturnTheInputItselfWhenNothingChanges) {
    for (const std::string tokens : {"W T T W S", "W S Po", "S", ""}) {
        std::vector<BrailleCell> input = cells_of(tokens);
        const std::vector<BrailleCell> expected = input;
        const BrailleCell* buffer = input.data();
        std::vector<BrailleCell> collapsed = collapse_adjacent_blanks(std::move(input));
        EXPECT_EQ(collapsed.data(), buffer) << tokens;
        std::vector<BrailleCell> dropped =
            drop_separator_before_attached_punct(std::move(collapsed), profile());
        EXPECT_EQ(dropped.data(), buffer) << tokens;
        EXPECT_EQ(dropped, expected) << tokens;
    }
}

// The four clean-up passes in block order, on a copy, one call at a time.
std::vector<BrailleCell> passes_in_turn(const std::vector<BrailleCell>& input,
                                        const BrailleProfile& p) {
    return drop_trailing_separator(drop_blank_inside_opening_mark(
        drop_separator_before_attached_punct(collapse_adjacent_blanks(input), p), p));
}

// Each case keeps its cells through the pass alone, and the one-pass clean-up
// leaves what all the passes in turn leave.
void expect_kept_by_both(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const std::vector<BrailleCell> input = cells_of(c.input);
        EXPECT_EQ(drop_separator_before_attached_punct(input, profile()), pick(input, c.kept))
            << "input: " << c.input;
        std::vector<BrailleCell> cells = input;
        clean_up_blanks(cells, profile());
        EXPECT_EQ(cells, passes_in_turn(input, profile())) << "input: " << c.input;
    }
}

TEST(DropSeparatorBeforeAttachedPunct, TheBlankAfterAMarkStaysBeforeAnOptionsHyphens) {
    const std::vector<Case> cases = {
        // An option or an operator after a mark: its hyphens open its word
        // (警告：-E, ，--help, ”->“).
        {"W Pc S H A", {0, 1, 2, 3, 4}},
        {"W Pc S H H A", {0, 1, 2, 3, 4, 5}},
        {"W Ps S H G", {0, 1, 2, 3, 4}},
        // A hyphen before prose, a blank or the end is a dash of the prose,
        // written against the mark.
        {"W Pc S H W", {0, 1, 3, 4}},
        {"W Pc S H S W", {0, 1, 3, 4, 5}},
        {"W Pc S H", {0, 1, 3}},
        // After a word, not a mark, no blank is asked for in front of it.
        {"W S H A", {0, 2, 3}},
    };
    expect_kept_by_both(cases);
}

TEST(DropSeparatorBeforeAttachedPunct, TheBlankAfterAMarkStaysBeforeASignedNumber) {
    const std::vector<Case> cases = {
        // A minus or a plus straight before a number opens that number
        // (する。-6は, 、+3).
        {"W Pc S H Nb", {0, 1, 2, 3, 4}},
        {"W Ps S Pp Nb", {0, 1, 2, 3, 4}},
        // Before prose the plus is written against the mark.
        {"W Pc S Pp W", {0, 1, 3, 4}},
        // After a word, not a mark, no blank is asked for in front of it.
        {"W S H Nb", {0, 2, 3}},
    };
    expect_kept_by_both(cases);
}

TEST(CleanUpBlanks, LeavesWhatThePassesInTurnLeave) {
    const std::vector<Case> cases = {
        {"", {}},
        {"S", {0}},
        {"W", {0}},
        // At either end: the blank ending the run goes, one opening it stays
        // unless an opening mark follows.
        {"W S", {0}},
        {"W N", {0}},
        {"W T", {0, 1}},
        {"S W", {0, 1}},
        {"S Qo W", {1, 2}},
        {"W Pc S", {0, 1}},
        {"W S S", {0}},
        {"S S W", {0, 2}},
        {"S S Qo S S W S S", {2, 5}},
        // Runs of blanks inside: typed ones stay, synthesized ones merge.
        {"W S S W", {0, 1, 3}},
        {"W S T S W", {0, 2, 4}},
        {"W T T W", {0, 1, 2, 3}},
        // Marks: a blank goes in front of one written against its word and
        // inside an opening one; a closing quote carries the sentence blank.
        {"W S Pc S W", {0, 2, 3, 4}},
        {"W S S Pc T T W S S", {0, 3, 4, 5, 6}},
        {"W S Qo S W S", {0, 1, 2, 4}},
        {"W Ps S Qc S W", {0, 1, 3, 4, 5}},
        {"W Ps S Qc S", {0, 1, 3}},
        {"W Pb S Ro W Qc", {0, 1, 3, 4, 5}},
        // Lines: a blank ends none, and opens none in front of an opening mark.
        {"W S B W", {0, 2, 3}},
        {"W S S B", {0, 3}},
        {"W B S Qo W", {0, 1, 3, 4}},
        {"W B S W", {0, 1, 2, 3}},
        {"W T B W", {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        const std::vector<BrailleCell> input = cells_of(c.input);
        std::vector<BrailleCell> cells = input;
        clean_up_blanks(cells, profile());
        EXPECT_EQ(cells, pick(input, c.kept)) << "input: " << c.input;
        EXPECT_EQ(cells, passes_in_turn(input, profile())) << "input: " << c.input;
    }
}

// Where the table counts the blanks after its marks (Japanese braille), the
// blank a mark asks for stays in front of an opening bracket that attaches
// to its left: the bracket opens the next unit, as a word there would.
TEST(CleanUpBlanks, ACountedGapStaysBeforeAnOpeningBracket) {
    const BrailleProfile japanese = make_profile(Quotes::bare, true, "ja-JP");
    const std::vector<Case> cases = {
        {"W Ps S Pb W Pb", {0, 1, 2, 3, 4, 5}},
        {"W Pc S Pb W Pb", {0, 1, 2, 3, 4, 5}},  // a comma's one blank as well
        {"W S Pb W Pb", {0, 2, 3, 4}},           // after a word it attaches
        {"W Pu S Pb W", {0, 1, 3, 4}},           // a mark that asks for no blank
        {"W Ps S Qc S W", {0, 1, 3, 4, 5}},      // a closing mark still takes it
        {"Pb W Ps S Pb W", {0, 1, 2, 3, 4, 5}},
        // The angle bracket of a placeholder opens the next unit as well.
        {"W Pc S Pa W G", {0, 1, 2, 3, 4, 5}},
        {"W Ps S Pa W G", {0, 1, 2, 3, 4, 5}},
        {"W S Pa W G", {0, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        const std::vector<BrailleCell> input = cells_of(c.input);
        std::vector<BrailleCell> cells = input;
        clean_up_blanks(cells, japanese);
        EXPECT_EQ(cells, pick(input, c.kept)) << "input: " << c.input;
        EXPECT_EQ(cells, passes_in_turn(input, japanese)) << "input: " << c.input;
    }
    // Then the full stop's gap widens to two blanks before the bracket.
    std::vector<BrailleCell> stop = cells_of("W Ps S Pb W Pb");
    clean_up_blanks(stop, japanese);
    const std::vector<BrailleCell> widened = widen_sentence_gap(stop, japanese);
    ASSERT_EQ(widened.size(), 7u);
    EXPECT_EQ(widened[2], kelvara::ir::blank_cell(Span(2, 2)));
    EXPECT_EQ(widened[3], stop[2]);
    EXPECT_EQ(widened[4], stop[3]);
    // A table that counts no gap (Chinese braille) drops the blank as before.
    const BrailleProfile bare = make_profile(Quotes::bare);
    for (const BrailleProfile* p : {&profile(), &bare}) {
        const std::vector<BrailleCell> input = cells_of("W Ps S Pb W");
        std::vector<BrailleCell> cells = input;
        clean_up_blanks(cells, *p);
        EXPECT_EQ(cells, pick(input, {0, 1, 3, 4}));
    }
}

// Calls `check` on every sequence of up to five tokens over `alphabet`
// (blank-separated), shortest first, until it returns false; returns how
// many it passed.
template <typename Check>
std::size_t for_each_sequence(const std::vector<std::string>& alphabet, Check&& check) {
    std::vector<std::size_t> digits;
    std::size_t checked = 0;
    for (std::size_t length = 0; length <= 5; ++length) {
        digits.assign(length, 0);
        while (true) {
            std::string tokens;
            for (const std::size_t d : digits) tokens += alphabet[d] + " ";
            if (!check(tokens)) return checked;
            ++checked;
            std::size_t at = 0;
            while (at < length && ++digits[at] == alphabet.size()) digits[at++] = 0;
            if (at == length) break;
        }
    }
    return checked;
}

// Every short sequence over the marks beside an opening bracket, under a
// table that counts its gaps: the one walk agrees with the passes in turn.
TEST(CleanUpBlanks, MatchesThePassesInTurnAroundOpeningBrackets) {
    const std::vector<std::string> alphabet = {"W", "S", "T", "Ps", "Pc", "Pu", "Pb", "Qc", "B"};
    const BrailleProfile japanese = make_profile(Quotes::bare, true, "ja-JP");
    const std::size_t checked = for_each_sequence(alphabet, [&](const std::string& tokens) {
        const std::vector<BrailleCell> input = cells_of(tokens);
        std::vector<BrailleCell> cells = input;
        clean_up_blanks(cells, japanese);
        const std::vector<BrailleCell> expected = passes_in_turn(input, japanese);
        EXPECT_EQ(cells, expected) << "input: " << tokens;
        return cells == expected;
    });
    EXPECT_EQ(checked, 66430u);
}

TEST(CleanUpBlanks, MatchesThePassesInTurnOnEveryShortSequence) {
    // Every sequence of up to five cells over words, both kinds of blank,
    // marks of each spacing and line breaks, under both quote tables.
    const std::vector<std::string> alphabet = {"W",  "S",  "T",  "N",  "Pc",
                                               "Qo", "Qc", "Ps", "Po", "B"};
    const BrailleProfile bare = make_profile(Quotes::bare);
    const std::size_t checked = for_each_sequence(alphabet, [&](const std::string& tokens) {
        const std::vector<BrailleCell> input = cells_of(tokens);
        for (const BrailleProfile* p : {&profile(), &bare}) {
            std::vector<BrailleCell> cells = input;
            clean_up_blanks(cells, *p);
            const std::vector<BrailleCell> expected = passes_in_turn(input, *p);
            EXPECT_EQ(cells, expected) << "input: " << tokens;
            if (cells != expected) return false;
        }
        return true;
    });
    EXPECT_EQ(checked, 111111u);
}

TEST(CleanUpBlanks, MatchesThePassesInTurnOnLongSequences) {
    // Longer than the exhaustive walk above reaches: blanks in every place
    // of a group of eight cells, several passes acting in one sequence (each
    // walk going on after the cells the one before left), and single blanks
    // between words next to marks, line breaks and either end.
    const std::vector<std::string> table = {
        "W W W W W W W W W W W W W W W W W",
        "W W W W W W W S W W W W W W W S W",
        "W W W W W W W W S W W W W W W W W S",
        "S W W W W W W W W W W W W W W W W W S",
        "W S W S W S W S W S W S W S W S W S W",
        "W W W W W W W W W W S S W W W W W W W W Pc S W W W W W W Qo S W S",
        "W S S W W W W W W W W W W W W W S Pc W W W W W W W W W S Qo S W",
        "W W W W W W W W W Ps S Qc S W W W W W W W W W W S B W W W W S S B",
        "W W W W W W W W W W W W S Pc W W W W W W W W W W W W S S W W",
        "W W W W W W W W W W W W B S Qo W W W W W W W W W S Pc S S W",
        "W T T W W W W W W W W W S W W W W W W W W W W W S Qo S W W S",
        "W W W W W W W W W W W W W W W W W Pc S S Qo S W W W W W W W W S",
        "Qo S W W W W W W W W W S Pc W W W W W W W W S S Ps S Qc S W W W",
        "W N W W W W W W W W W Z W W W W W W W W W S Po S W W W W W W W N",
        "W W W W W W W W B W W W W W W W S B S W W W W W W W W S Ro S W T",
    };
    const BrailleProfile bare = make_profile(Quotes::bare);
    const auto check = [&](const std::string& tokens) {
        const std::vector<BrailleCell> input = cells_of(tokens);
        for (const BrailleProfile* p : {&profile(), &bare}) {
            std::vector<BrailleCell> cells = input;
            clean_up_blanks(cells, *p);
            ASSERT_EQ(cells, passes_in_turn(input, *p)) << "input: " << tokens;
        }
    };
    for (const std::string& tokens : table) check(tokens);

    // And sequences drawn from a fixed seed, words weighted as in prose.
    const std::vector<std::string> alphabet = {"W",  "W",  "W",  "W",  "W",  "S",  "S",
                                               "T",  "N",  "Z",  "Pc", "Qo", "Qc", "Ps",
                                               "Po", "Ro", "Pu", "Pn", "B"};
    std::mt19937 draw(20261231u);
    for (int round = 0; round < 4000; ++round) {
        const std::size_t length = 6 + draw() % 40;
        std::string tokens;
        for (std::size_t k = 0; k < length; ++k) tokens += alphabet[draw() % alphabet.size()] + " ";
        check(tokens);
    }
}

TEST(CleanUpBlanks, KeepsTheBufferAndMovesNoCellWhenNothingChanges) {
    for (const std::string tokens : {"W T T W S W", "W S Po W", "S", "", "T Qo W"}) {
        std::vector<BrailleCell> cells = cells_of(tokens);
        const std::vector<BrailleCell> expected = cells;
        const BrailleCell* buffer = cells.data();
        clean_up_blanks(cells, profile());
        EXPECT_EQ(cells.data(), buffer) << tokens;
        EXPECT_EQ(cells, expected) << tokens;
    }
}

TEST(IsTypedBlank, JudgesBySourceTextThenBySpan) {
    struct Row {
        std::optional<Span> span;
        std::optional<std::string> text;
        bool typed;
    };
    const std::vector<Row> rows = {
        {Span(3, 4), std::string(" "), true},    {Span(3, 3), std::string(" "), true},
        {std::nullopt, std::string("\t"), true}, {Span(3, 4), std::string(), true},
        {Span(3, 4), std::nullopt, true},        {Span(3, 3), std::string(), false},
        {Span(3, 3), std::nullopt, false},       {std::nullopt, std::string(), false},
        {std::nullopt, std::nullopt, false},
    };
    for (const Row& row : rows) {
        const BrailleCell cell({}, std::string("space"), row.span, row.text);
        EXPECT_EQ(is_typed_blank(cell), row.typed)
            << (row.text ? "'" + *row.text + "'" : "no text") << " "
            << (row.span
                    ? std::to_string(row.span->start()) + ".." + std::to_string(row.span->end())
                    : "no span");
    }
}

TEST(PunctAttachesLeft, ReadsTheSpacingOfTheWholeMark) {
    EXPECT_TRUE(punct_attaches_left(make("Pc", 0), profile()));
    EXPECT_TRUE(punct_attaches_left(make("Pu", 0), profile()));
    EXPECT_TRUE(punct_attaches_left(make("D2", 0), profile()));
    EXPECT_FALSE(punct_attaches_left(make("Po", 0), profile()));
    EXPECT_FALSE(punct_attaches_left(make("Pn", 0), profile()));
    const BrailleCell empty_text({5}, std::string("punct"), Span(0, 1), std::string());
    EXPECT_FALSE(punct_attaches_left(empty_text, profile()));
    EXPECT_FALSE(punct_attaches_left(make("L", 0), profile()));
    EXPECT_FALSE(punct_attaches_left(make("W", 0), profile()));
}

}  // namespace
