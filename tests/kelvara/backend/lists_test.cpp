#include "kelvara/backend/lists.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/backend/block.hpp"
#include "kelvara/backend/language.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/plugin/context.hpp"
#include "support/case_file.hpp"
#include "support/small_stack.hpp"
#include "support/test_support.hpp"

namespace {

using kelvara::backend::expand_list;
using kelvara::backend::expand_table;
using kelvara::backend::footnote_ref_cells;
using kelvara::backend::list_marker_cells;
using kelvara::core::BackendContext;
using kelvara::core::Json;
using kelvara::core::Span;
using kelvara::core::WarningCollector;
using kelvara::core::config::BrailleProfile;
using kelvara::core::config::BrailleProfileFields;
using kelvara::core::config::CellMask;
using kelvara::core::config::Cells;
using kelvara::core::config::DotsTable;
using kelvara::core::config::SpacePair;
using kelvara::ir::BlockFields;
using kelvara::ir::BlockPtr;
using kelvara::ir::BrailleBlock;
using kelvara::ir::BrailleCell;
using kelvara::ir::InlinePtr;

// Prose words of the test language "xx" come back as one cell of role
// "word" carrying the word, so an item's or a table cell's text is easy to
// find in the output.
class WordBackend final : public kelvara::core::LanguageBackend {
  public:
    std::vector<BrailleCell> translate_word(const kelvara::ir::Word& node, const BackendContext&,
                                            const BrailleProfile&) const override {
        return {BrailleCell({1, 2, 3}, std::string("word"), node.span, node.surface)};
    }
    std::vector<BrailleCell> translate_date_marker(const kelvara::ir::DateComponent&,
                                                   const BackendContext&,
                                                   const BrailleProfile&) const override {
        return {};
    }
};

class ListsTest : public ::testing::Test {
  protected:
    ListsTest()
        : scope_(kelvara::backend::language_backend_registry().overriding(
              {.name = "xx", .loader = [] { return std::make_shared<WordBackend>(); }})) {}

    kelvara::backend::LanguageBackendRegistry::Scope scope_;
};

// Digits a to j, "." and ")" without spacing, the bullet "·" of two cells,
// "*" declaring blanks on both sides, a Latin lower-case letter sign and no
// upper-case one.
BrailleProfileFields base_fields() {
    BrailleProfileFields f{.name = "blk", .language = "xx"};
    const std::vector<std::pair<std::string, CellMask>> digits = {
        {"1", {1}},    {"2", {1, 2}},    {"3", {1, 4}},       {"4", {1, 4, 5}},
        {"5", {1, 5}}, {"6", {1, 2, 4}}, {"7", {1, 2, 4, 5}}, {"8", {1, 2, 5}},
        {"9", {2, 4}}, {"0", {2, 4, 5}}};
    for (const auto& [digit, cell] : digits) f.digits.insert_or_assign(digit, cell);
    f.number_sign = CellMask{3, 4, 5, 6};
    f.punctuation.insert_or_assign(".", Cells{{4, 6}});
    f.punctuation.insert_or_assign(")", Cells{{2, 3, 4, 5, 6}});
    f.punctuation.insert_or_assign("·", Cells{{5}, {2}});
    f.punctuation.insert_or_assign("*", Cells{{1, 6}});
    f.punctuation_spacing.insert_or_assign("*", SpacePair{true, true});
    DotsTable lower;
    lower.insert_or_assign("a", CellMask{1});
    DotsTable upper;
    upper.insert_or_assign("A", CellMask{1});
    f.latin_letters.insert_or_assign("lower", lower);
    f.latin_letters.insert_or_assign("upper", upper);
    f.math_structures.insert_or_assign("letter_prefix.latin_lower", Cells{{5, 6}});
    return f;
}

BrailleProfile make_profile(const std::function<void(BrailleProfileFields&)>& edit = {}) {
    BrailleProfileFields f = base_fields();
    if (edit) edit(f);
    return BrailleProfile(std::move(f));
}

struct Session {
    std::shared_ptr<WarningCollector> warnings = std::make_shared<WarningCollector>();
    BackendContext ctx;
    explicit Session(const std::string& mode = "normal")
        : ctx("blk", {.mode = mode, .block_type = "list", .warnings = warnings}) {}
};

// Dots (or "0"), role and source text of each cell: "3456:number_sign:''".
std::string describe(const std::vector<BrailleCell>& cells) {
    std::ostringstream out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const BrailleCell& cell = cells[i];
        if (i > 0) out << ' ';
        const std::vector<int> dots = cell.dots();
        if (dots.empty()) out << '0';
        for (int dot : dots) out << dot;
        out << ':' << cell.role().value_or("-") << ':';
        if (cell.source_text()) {
            out << '\'' << *cell.source_text() << '\'';
        } else {
            out << '-';
        }
    }
    return out.str();
}

void expect_on_edge(const std::vector<BrailleCell>& cells, const std::string& what) {
    for (const BrailleCell& cell : cells) {
        EXPECT_EQ(cell.source_span(), Span(0, 0)) << what << ": " << describe({cell});
    }
}

InlinePtr word(const std::string& text, std::optional<Span> span = std::nullopt) {
    return std::make_shared<kelvara::ir::Word>(text, span);
}

BlockPtr item(std::vector<InlinePtr> inlines, std::optional<std::string> id = std::nullopt,
              std::vector<BlockPtr> children = {}, std::optional<Span> span = std::nullopt) {
    return std::make_shared<kelvara::ir::ListItem>(BlockFields{.id = std::move(id),
                                                               .inlines = std::move(inlines),
                                                               .blocks = std::move(children),
                                                               .span = span});
}

std::shared_ptr<kelvara::ir::List> list(std::vector<BlockPtr> items, bool ordered,
                                        std::optional<std::string> id = std::nullopt) {
    return std::make_shared<kelvara::ir::List>(
        BlockFields{.id = std::move(id), .blocks = std::move(items)}, ordered);
}

// ---- list markers ----------------------------------------------------------

TEST_F(ListsTest, MarkerCellsFollowTheProfile) {
    struct Row {
        const char* name;
        std::function<void(BrailleProfileFields&)> edit;
        std::size_t index;
        bool ordered;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"second ordered item", {}, 2, true, "3456:number_sign:'' 12:digit:'2' 46:list_marker:'.'"},
        {"item ten: one number sign",
         {},
         10,
         true,
         "3456:number_sign:'' 1:digit:'1' 245:digit:'0' 46:list_marker:'.'"},
        {"number sign switched off",
         [](BrailleProfileFields& f) {
             f.features = Json::parse(R"({"number": {"sign": false}})");
         },
         3, true, "14:digit:'3' 46:list_marker:'.'"},
        // The switch is read by its truth: zero and the empty text are off,
        // any other text is on.
        {"number sign switched off by zero",
         [](BrailleProfileFields& f) { f.features = Json::parse(R"({"number": {"sign": 0}})"); }, 3,
         true, "14:digit:'3' 46:list_marker:'.'"},
        {"number sign switched off by the empty text",
         [](BrailleProfileFields& f) { f.features = Json::parse(R"({"number": {"sign": ""}})"); },
         3, true, "14:digit:'3' 46:list_marker:'.'"},
        {"number sign kept by the text 'no'",
         [](BrailleProfileFields& f) { f.features = Json::parse(R"({"number": {"sign": "no"}})"); },
         3, true, "3456:number_sign:'' 14:digit:'3' 46:list_marker:'.'"},
        {"number sign without dots", [](BrailleProfileFields& f) { f.number_sign = CellMask{}; }, 3,
         true, "14:digit:'3' 46:list_marker:'.'"},
        {"ordered marker ')'",
         [](BrailleProfileFields& f) {
             f.features = Json::parse(R"json({"list": {"ordered_marker": ")"}})json");
         },
         1, true, "3456:number_sign:'' 1:digit:'1' 23456:list_marker:')'"},
        {"marker with blanks on both sides",
         [](BrailleProfileFields& f) {
             f.punctuation_spacing.insert_or_assign(".", SpacePair{true, true});
         },
         1, true, "3456:number_sign:'' 1:digit:'1' 0:space:'' 46:list_marker:'.' 0:space:''"},
        {"bullet of two cells", {}, 1, false, "5:list_marker:'·' 2:list_marker:'·'"},
        {"bullet with a blank after",
         [](BrailleProfileFields& f) {
             f.punctuation_spacing.insert_or_assign("·", SpacePair{false, true});
         },
         7, false, "5:list_marker:'·' 2:list_marker:'·' 0:space:''"},
    };
    for (const Row& row : rows) {
        const BrailleProfile profile = make_profile(row.edit);
        Session run;
        const auto cells =
            list_marker_cells(row.index, row.ordered, run.ctx, profile, {.span = Span(10, 20)});
        EXPECT_EQ(describe(cells), row.expected) << row.name;
        expect_on_edge(cells, row.name);
        EXPECT_TRUE(run.warnings->empty()) << row.name;
    }
}

TEST_F(ListsTest, OrderedListGivesOneItemBlockPerItem) {
    const BrailleProfile profile = make_profile();
    Session run;
    const auto blocks = expand_list(
        *list({item({word("one", Span(0, 3))}, "i1"), item({word("two", Span(0, 3))}, "i2")}, true,
              "the-list"),
        run.ctx, profile);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].block_type, "list_item");
    EXPECT_EQ(blocks[0].id, "i1");
    EXPECT_EQ(blocks[1].id, "i2");
    EXPECT_EQ(describe(blocks[1].cells),
              "3456:number_sign:'' 12:digit:'2' 46:list_marker:'.' 123:word:'two'");
    EXPECT_EQ(blocks[1].cells.back().source_span(), Span(0, 3));
    for (const BrailleBlock& b : blocks) {
        EXPECT_FALSE(b.heading_level);
        EXPECT_FALSE(b.align);
    }
}

TEST_F(ListsTest, UnmappedMarkerWarnsOncePerItemAndKeepsTheOrdinal) {
    const BrailleProfile profile = make_profile([](BrailleProfileFields& f) {
        f.punctuation = {};
        f.punctuation.insert_or_assign("*", Cells{{1, 6}});
    });
    Session run;
    const auto bullets = expand_list(
        *list({item({word("a")}, std::nullopt, {}, Span(4, 9)), item({word("b")})}, false), run.ctx,
        profile);
    ASSERT_EQ(bullets.size(), 2u);
    EXPECT_EQ(describe(bullets[0].cells), "123:word:'a'");
    ASSERT_EQ(run.warnings->size(), 2u);
    const auto& first = run.warnings->warnings()[0];
    EXPECT_EQ(first.code, "LIST_MARKER_UNMAPPED");
    EXPECT_EQ(first.message,
              "list marker '·' has no punctuation mapping in profile blk; the marker is dropped "
              "and the item reads as plain prose");
    EXPECT_EQ(first.surface, "·");
    EXPECT_EQ(first.span, Span(4, 9));
    EXPECT_EQ(first.source, "backend.block");
    EXPECT_EQ(run.warnings->warnings()[1].span, std::nullopt);

    Session ordered;
    const auto numbered = expand_list(*list({item({word("a")})}, true), ordered.ctx, profile);
    EXPECT_EQ(describe(numbered.at(0).cells), "3456:number_sign:'' 1:digit:'1' 123:word:'a'");
    EXPECT_EQ(ordered.warnings->size(), 1u);
}

TEST_F(ListsTest, UnmappedMarkerInStrictModeRaises) {
    const BrailleProfile profile =
        make_profile([](BrailleProfileFields& f) { f.punctuation = {}; });
    Session run("strict");
    EXPECT_THROW(expand_list(*list({item({word("a")})}, false), run.ctx, profile),
                 kelvara::core::StrictModeError);
}

TEST_F(ListsTest, EmptyListsAndEmptyItems) {
    const BrailleProfile profile = make_profile();
    Session run;
    EXPECT_TRUE(expand_list(*list({}, true), run.ctx, profile).empty());
    const auto blocks = expand_list(*list({item({})}, false), run.ctx, profile);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(describe(blocks[0].cells), "5:list_marker:'·' 2:list_marker:'·'");
}

// A list held in an item's child blocks used to vanish; its items now follow
// the item that holds it, indented, numbered on their own.
TEST_F(ListsTest, NestedListItemsFollowTheirParentItemIndented) {
    const BrailleProfile profile = make_profile();
    Session run;
    const auto inner = list({item({word("x")}, "x"), item({word("y")}, "y")}, true);
    const auto paragraph =
        std::make_shared<kelvara::ir::Paragraph>(BlockFields{.id = "p", .inlines = {word("note")}});
    const auto outer =
        list({item({word("a")}, "a", {inner, paragraph}), item({word("b")}, "b")}, false);
    const auto blocks = expand_list(*outer, run.ctx, profile);
    ASSERT_EQ(blocks.size(), 5u);
    std::vector<std::string> ids;
    for (const BrailleBlock& b : blocks) ids.push_back(b.id.value_or("-"));
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "x", "y", "p", "b"}));
    EXPECT_EQ(describe(blocks[1].cells),
              "0:space:'' 0:space:'' 3456:number_sign:'' 1:digit:'1' 46:list_marker:'.' "
              "123:word:'x'");
    EXPECT_EQ(describe(blocks[2].cells),
              "0:space:'' 0:space:'' 3456:number_sign:'' 12:digit:'2' 46:list_marker:'.' "
              "123:word:'y'");
    EXPECT_EQ(blocks[1].block_type, "list_item");
    expect_on_edge({blocks[1].cells.begin(), blocks[1].cells.end() - 1}, "nested marker");
    EXPECT_EQ(blocks[3].block_type, "paragraph");
    EXPECT_EQ(describe(blocks[3].cells), "123:word:'note'");
    EXPECT_EQ(describe(blocks[4].cells), "5:list_marker:'·' 2:list_marker:'·' 123:word:'b'");
}

std::shared_ptr<kelvara::ir::List> numbered_from(std::int64_t start, std::vector<BlockPtr> items) {
    return std::make_shared<kelvara::ir::List>(BlockFields{.blocks = std::move(items)}, true,
                                               start);
}

// The digits of each item's ordinal, in item order ("9", "10", ...).
std::vector<std::string> ordinals(const std::vector<BrailleBlock>& blocks) {
    std::vector<std::string> out;
    for (const BrailleBlock& b : blocks) {
        std::string digits;
        for (const BrailleCell& cell : b.cells) {
            if (cell.role() == "digit") digits += cell.source_text().value_or("?");
        }
        out.push_back(digits);
    }
    return out;
}

// An ordered list with a start value numbers its items from it (every list
// used to number from 1).
TEST_F(ListsTest, OrderedListNumbersFromItsStartValue) {
    const BrailleProfile profile = make_profile();
    struct Row {
        const char* name;
        std::int64_t start;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"start nine", 9, {"9", "10", "11"}},
        {"start zero", 0, {"0", "1", "2"}},
        {"start one as written", 1, {"1", "2", "3"}},
        {"top of the integer range",
         INT64_MAX,
         {"9223372036854775807", "9223372036854775808", "9223372036854775809"}},
        {"carry through nines", 999, {"999", "1000", "1001"}},
    };
    for (const Row& row : rows) {
        Session run;
        const auto blocks = expand_list(
            *numbered_from(row.start, {item({word("a")}), item({word("b")}), item({word("c")})}),
            run.ctx, profile);
        EXPECT_EQ(ordinals(blocks), row.expected) << row.name;
        EXPECT_TRUE(run.warnings->empty()) << row.name;
    }
    Session run;
    const auto blocks =
        expand_list(*numbered_from(9, {item({word("a")}), item({word("b")})}), run.ctx, profile);
    EXPECT_EQ(describe(blocks[1].cells),
              "3456:number_sign:'' 1:digit:'1' 245:digit:'0' 46:list_marker:'.' 123:word:'b'");
    // A start value on a bulleted list changes nothing.
    const auto bullets = expand_list(
        kelvara::ir::List(BlockFields{.blocks = {item({word("a")})}}, false, 5), run.ctx, profile);
    EXPECT_EQ(describe(bullets.at(0).cells), "5:list_marker:'·' 2:list_marker:'·' 123:word:'a'");
}

// A list numbered in letters or roman numerals writes each label as a Latin
// word (its letter sign first), the marker after it; a number the
// numbering cannot write stays in digits.
TEST_F(ListsTest, LetterAndRomanLabelsAreLatinWords) {
    const BrailleProfile profile = make_profile([](BrailleProfileFields& f) {
        DotsTable lower;
        for (const auto& [letter, cell] :
             std::vector<std::pair<std::string, CellMask>>{{"a", {1}},
                                                           {"b", {1, 2}},
                                                           {"i", {2, 4}},
                                                           {"v", {1, 2, 3, 6}},
                                                           {"x", {1, 3, 4, 6}}}) {
            lower.insert_or_assign(letter, cell);
        }
        f.latin_letters.insert_or_assign("lower", lower);
    });
    // The source text of the cells before the marker, less the letter sign
    // (which carries its letter's text too), and the marker's.
    const auto label = [](const BrailleBlock& b) {
        std::string out;
        for (const BrailleCell& cell : b.cells) {
            if (cell.role() == "list_marker") return out + "|" + cell.source_text().value_or("?");
            if (cell.dots() != std::vector<int>{5, 6}) out += cell.source_text().value_or("");
        }
        return out;
    };
    const struct {
        const char* numbering;
        std::int64_t start;
        std::vector<std::string> expected;
    } cases[] = {
        {"lower_letter", 1, {"a|.", "b|."}},
        {"lower_roman", 9, {"ix|.", "x|."}},
        {"lower_roman", 0, {"0|.", "i|."}},
        {"decimal", 4, {"4|.", "5|."}},
    };
    for (const auto& c : cases) {
        Session run;
        const kelvara::ir::List list(BlockFields{.blocks = {item({word("p")}), item({word("q")})}},
                                     true, c.start, std::string(c.numbering));
        const auto blocks = expand_list(list, run.ctx, profile);
        ASSERT_EQ(blocks.size(), 2U);
        EXPECT_EQ((std::vector<std::string>{label(blocks[0]), label(blocks[1])}), c.expected)
            << c.numbering;
        EXPECT_TRUE(run.warnings->empty()) << c.numbering;
    }
    // The letter sign opens the label, and the label reads on the edge.
    Session run;
    const auto blocks =
        expand_list(kelvara::ir::List(BlockFields{.blocks = {item({word("p")})}}, true,
                                      std::nullopt, std::string("lower_letter")),
                    run.ctx, profile);
    EXPECT_EQ(blocks.at(0).cells.at(0).dots(), (std::vector<int>{5, 6}));
    EXPECT_EQ(blocks.at(0).cells.at(1).dots(), (std::vector<int>{1}));
    expect_on_edge({blocks[0].cells.begin(), blocks[0].cells.begin() + 3}, "letter label");
}

TEST_F(ListsTest, NestedListsNumberFromTheirOwnStart) {
    const BrailleProfile profile = make_profile();
    Session run;
    const auto inner = numbered_from(5, {item({word("x")}), item({word("y")})});
    const auto outer =
        numbered_from(3, {item({word("a")}, std::nullopt, {inner}), item({word("b")})});
    const auto blocks = expand_list(*outer, run.ctx, profile);
    EXPECT_EQ(ordinals(blocks), (std::vector<std::string>{"3", "5", "6", "4"}));
    EXPECT_EQ(describe(blocks[1].cells),
              "0:space:'' 0:space:'' 3456:number_sign:'' 15:digit:'5' 46:list_marker:'.' "
              "123:word:'x'");
}

TEST_F(ListsTest, ListAmongItemsIsNestedAndTakesNoNumber) {
    const BrailleProfile profile = make_profile();
    Session run;
    const auto outer = list(
        {item({word("a")}, "a"), list({item({word("x")}, "x")}, false), item({word("b")}, "b")},
        true);
    const auto blocks = expand_list(*outer, run.ctx, profile);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(describe(blocks[1].cells),
              "0:space:'' 0:space:'' 5:list_marker:'·' 2:list_marker:'·' 123:word:'x'");
    EXPECT_EQ(describe(blocks[2].cells),
              "3456:number_sign:'' 12:digit:'2' 46:list_marker:'.' 123:word:'b'");
}

TEST_F(ListsTest, IndentOfDeeplyNestedItemsIsCapped) {
    const BrailleProfile profile = make_profile();
    Session run;
    BlockPtr innermost = list({item({word("z")})}, false);
    std::shared_ptr<kelvara::ir::List> tree;
    for (int level = 0; level < 12; ++level) {
        tree = list({item({word("w")}, std::nullopt, {innermost})}, false);
        innermost = tree;
    }
    const auto blocks = expand_list(*tree, run.ctx, profile);
    ASSERT_EQ(blocks.size(), 13u);
    const auto blanks = [](const BrailleBlock& b) {
        std::size_t n = 0;
        while (n < b.cells.size() && b.cells[n].role() == "space") ++n;
        return n;
    };
    EXPECT_EQ(blanks(blocks[0]), 0u);
    EXPECT_EQ(blanks(blocks[1]), kelvara::backend::NESTED_LIST_INDENT);
    EXPECT_EQ(blanks(blocks[2]), 2 * kelvara::backend::NESTED_LIST_INDENT);
    EXPECT_EQ(blanks(blocks[12]), kelvara::backend::MAX_NESTED_LIST_INDENT_LEVELS *
                                      kelvara::backend::NESTED_LIST_INDENT);
}

TEST_F(ListsTest, DeepNestingNeedsNoRecursion) {
    const BrailleProfile profile = make_profile();
    std::shared_ptr<kelvara::ir::List> tree = list({item({word("z")})}, true);
    for (std::size_t level = 1; level < kelvara_test::small_stack_depth; ++level) {
        tree = list({item({}, std::nullopt, {tree})}, true);
    }
    std::size_t count = 0;
    kelvara_test::run_on_small_stack([&] {
        Session run;
        count = expand_list(*tree, run.ctx, profile).size();
    });
    EXPECT_EQ(count, kelvara_test::small_stack_depth);
}

// ---- tables ----------------------------------------------------------------

BlockPtr cell(std::vector<InlinePtr> inlines, std::optional<Span> span = std::nullopt) {
    return std::make_shared<kelvara::ir::TableCell>(
        BlockFields{.inlines = std::move(inlines), .span = span});
}

BlockPtr row(std::vector<BlockPtr> cells, std::optional<std::string> id = std::nullopt) {
    return std::make_shared<kelvara::ir::TableRow>(
        BlockFields{.id = std::move(id), .blocks = std::move(cells)});
}

TEST_F(ListsTest, TableRowsJoinCellsWithTwoBlanks) {
    const BrailleProfile profile = make_profile();
    Session run;
    const kelvara::ir::Table table(BlockFields{
        .id = "t",
        .blocks = {row({cell({word("a")}), cell({word("b")}), cell({word("c")})}, "r1"),
                   row({cell({word("a")}), cell({}), cell({word("b")})}, "r2"), row({}, "r3")}});
    const auto blocks = expand_table(table, run.ctx, profile);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].block_type, "table_row");
    EXPECT_EQ(blocks[0].id, "r1");
    EXPECT_EQ(describe(blocks[0].cells),
              "123:word:'a' 0:space:'' 0:space:'' 123:word:'b' 0:space:'' 0:space:'' "
              "123:word:'c'");
    // The separators of an empty middle cell are not merged.
    EXPECT_EQ(describe(blocks[1].cells),
              "123:word:'a' 0:space:'' 0:space:'' 0:space:'' 0:space:'' 123:word:'b'");
    EXPECT_TRUE(blocks[2].cells.empty());
    EXPECT_TRUE(expand_table(kelvara::ir::Table(), run.ctx, profile).empty());
}

TEST_F(ListsTest, ColumnSeparatorsSitAtTheStartOfTheFollowingCell) {
    const BrailleProfile profile = make_profile();
    Session run;
    const kelvara::ir::Table table(BlockFields{
        .blocks = {row({cell({word("ab", Span(0, 2))}, Span(0, 2)),
                        cell({word("c", Span(5, 6))}, Span(5, 6)), cell({word("d")})})}});
    const auto cells = expand_table(table, run.ctx, profile).at(0).cells;
    ASSERT_EQ(cells.size(), 7u);
    EXPECT_EQ(cells[1].source_span(), Span(5, 5));
    EXPECT_EQ(cells[2].source_span(), Span(5, 5));
    EXPECT_EQ(cells[4].source_span(), std::nullopt);
    EXPECT_EQ(cells[5].source_span(), std::nullopt);
}

// ---- footnote labels -------------------------------------------------------

TEST_F(ListsTest, FootnoteLabelsSpellTheirCharacters) {
    struct Row {
        std::string ref;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"", ""},
        {"1", "3456:number_sign:- 1:footnote_ref:'1' 0:space:''"},
        {"12", "3456:number_sign:- 1:footnote_ref:'1' 12:footnote_ref:'2' 0:space:''"},
        {"1a2",
         "3456:number_sign:- 1:footnote_ref:'1' 56:footnote_ref:'a' 1:footnote_ref:'a' "
         "3456:number_sign:- 12:footnote_ref:'2' 0:space:''"},
        // No spacing blanks, though the table declares them for "*".
        {"*", "16:footnote_ref:'*' 0:space:''"},
        {"§", "0:unknown:'§' 0:space:''"},
        {"2§3",
         "3456:number_sign:- 12:footnote_ref:'2' 0:unknown:'§' 3456:number_sign:- "
         "14:footnote_ref:'3' 0:space:''"},
        // Digits are looked up as written: a full-width digit is not folded.
        {"２", "0:unknown:'２' 0:space:''"},
    };
    const BrailleProfile profile = make_profile();
    for (const Row& row : rows) {
        Session run;
        const auto cells = footnote_ref_cells(row.ref, run.ctx, profile);
        EXPECT_EQ(describe(cells), row.expected) << row.ref;
        expect_on_edge(cells, row.ref);
        EXPECT_TRUE(run.warnings->empty()) << row.ref;
    }
}

TEST_F(ListsTest, FootnoteLabelNumberSignFollowsTheProfile) {
    for (const auto& edit : std::vector<std::function<void(BrailleProfileFields&)>>{
             [](BrailleProfileFields& f) {
                 f.features = Json::parse(R"({"number": {"sign": false}})");
             },
             [](BrailleProfileFields& f) { f.number_sign = CellMask{}; }}) {
        Session run;
        EXPECT_EQ(describe(footnote_ref_cells("12", run.ctx, make_profile(edit))),
                  "1:footnote_ref:'1' 12:footnote_ref:'2' 0:space:''");
    }
}

TEST_F(ListsTest, FootnoteLabelLetterWithoutClassSignWarns) {
    Session run;
    const auto cells = footnote_ref_cells("A", run.ctx, make_profile());
    EXPECT_EQ(describe(cells), "1:footnote_ref:'A' 0:space:''");
    ASSERT_EQ(run.warnings->size(), 1u);
    const auto& warning = run.warnings->warnings()[0];
    EXPECT_EQ(warning.code, "LATIN_CASE_SIGN_MISSING");
    EXPECT_EQ(warning.span, Span(0, 0));
    EXPECT_EQ(warning.source, "backend.latin");
}

// ---- shipped profiles, as data -----------------------------------------------
//
// tests/data/backend/block/markers.txt: one (profile, kind, input, expected)
// row a line; kind "footnote" spells the input as a label, "ordered" and
// "unordered" make the marker of item number `input`.

TEST(ShippedMarkers, MatchTheExpectationsFile) {
    const auto path = kelvara_test::data_dir() / "backend" / "block" / "markers.txt";
    int rows = 0;
    for (const auto& row :
         kelvara_test::read_line_cases(path, {.separator = "", .min_fields = 4, .max_fields = 4})) {
        const std::string& profile_name = row.fields[0];
        const std::string& kind = row.fields[1];
        const std::string& input = row.fields[2];
        const std::string& expected = row.fields[3];
        ++rows;
        const auto profile = kelvara::core::config::load_profile(profile_name);
        auto warnings = std::make_shared<WarningCollector>();
        BackendContext ctx(profile_name, {.warnings = warnings});
        std::vector<BrailleCell> cells;
        if (kind == "footnote") {
            cells = footnote_ref_cells(input, ctx, *profile);
        } else {
            cells = list_marker_cells(std::stoul(input), kind == "ordered", ctx, *profile);
        }
        std::string dots;
        for (const BrailleCell& c : cells) {
            if (!dots.empty()) dots += '-';
            const std::vector<int> d = c.dots();
            if (d.empty()) dots += '0';
            for (int dot : d) dots += std::to_string(dot);
        }
        EXPECT_EQ(dots, expected) << kelvara_test::where(path, row.line);
        EXPECT_TRUE(warnings->empty()) << kelvara_test::where(path, row.line);
    }
    EXPECT_GT(rows, 0);
}

}  // namespace
