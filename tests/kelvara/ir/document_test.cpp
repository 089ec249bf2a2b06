#include "kelvara/ir/document.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/ir_test_support.hpp"
#include "kelvara/ir/serde.hpp"
#include "kelvara/ir/serialize.hpp"
#include "support/error_message.hpp"

namespace {

using kelvara::core::Json;
using kelvara::core::Span;
using kelvara::core::TypeError;
using kelvara::core::ValueError;
using namespace kelvara::ir;

using kelvara_test::ir_fixture;
using kelvara_test::keys_of;
using kelvara_test::message_of;
using kelvara_test::nested_guard_tail;

DocumentIR worked_example() {
    auto heading = std::make_shared<Heading>(BlockFields{.text = "Intro", .span = Span(3, 8)}, 2);
    auto one = std::make_shared<ListItem>(BlockFields{.text = "one", .span = Span(12, 15)});
    auto two = std::make_shared<ListItem>(BlockFields{.text = "two", .span = Span(19, 22)});
    auto list = std::make_shared<List>(BlockFields{.blocks = {one, two}}, true);
    return DocumentIR(DocumentFields{
        .metadata = Json::parse(R"({"language": "zh-CN", "profile": "cn_current"})"),
        .blocks = {heading, list},
    });
}

BlockPtr table_of(std::vector<std::size_t> cells_per_row) {
    std::vector<BlockPtr> rows;
    for (std::size_t count : cells_per_row) {
        std::vector<BlockPtr> cells;
        for (std::size_t i = 0; i < count; ++i) cells.push_back(std::make_shared<TableCell>());
        rows.push_back(std::make_shared<TableRow>(BlockFields{.blocks = cells}));
    }
    return std::make_shared<Table>(BlockFields{.blocks = rows});
}

// --- the worked example --------------------------------------------------------------

// A long text keeps two paragraphs a line (the parsed one and the filled
// copy): with its shared count, a paragraph and its count fit a 192-byte
// allocation.
TEST(Paragraph, StaysWithinItsRoom) { EXPECT_LE(sizeof(Paragraph), 176u); }

TEST(WorkedExample, WritesExactlyTheDocumentedObject) {
    EXPECT_EQ(to_dict(worked_example()).dump(), ir_fixture("document_worked_example.json").dump());
}

TEST(WorkedExample, LoadsBackIntoAnEqualDocument) {
    const Json payload = ir_fixture("document_worked_example.json");
    const DocumentIR loaded = kelvara::ir::document_from_dict(payload);
    EXPECT_TRUE(loaded == worked_example());
    EXPECT_EQ(to_dict(loaded).dump(), payload.dump());
}

TEST(WorkedExample, ListHasTheDocumentedStructureKey) {
    EXPECT_EQ(worked_example().blocks[1]->structure_key(),
              "list|blocks#2|list_item|blocks#0|align=None|list_item|blocks#0|align=None|"
              "align=None|ordered=True");
}

// --- structure key ----------------------------------------------------------------------

TEST(StructureKey, MatchesTheDocumentedExamples) {
    EXPECT_EQ(Paragraph().structure_key(), "paragraph|blocks#0|align=None");
    EXPECT_EQ(Heading({}, 2).structure_key(), "heading|blocks#0|align=None|level=2");
    EXPECT_EQ(Heading({.align = "center"}).structure_key(),
              "heading|blocks#0|align='center'|level=1");
    EXPECT_EQ(MathBlock({}, {.source = "latex"}).structure_key(),
              "math_block|blocks#0|align=None|source='latex'");
    const std::string row =
        "table_row|blocks#2|table_cell|blocks#0|align=None|table_cell|blocks#0|align=None|"
        "align=None";
    EXPECT_EQ(table_of({2, 2})->structure_key(),
              "table|blocks#2|" + row + "|" + row + "|align=None");
    EXPECT_EQ(Footnote({}, "*").structure_key(), "footnote|blocks#0|align=None|ref='*'");
    EXPECT_EQ(GraphicBlock().structure_key(), "graphic|blocks#0|align=None|source='svg'");
}

TEST(StructureKey, TellsApartWhatTheTextCannot) {
    EXPECT_NE(Heading({.text = "a"}).structure_key(), Paragraph({.text = "a"}).structure_key());
    const auto item = std::make_shared<ListItem>(BlockFields{.text = "x"});
    EXPECT_NE(List({.blocks = {item}}, true).structure_key(),
              List({.blocks = {item}}, false).structure_key());
    EXPECT_NE(table_of({2, 2})->structure_key(), table_of({4})->structure_key());
}

TEST(StructureKey, IgnoresContentAndStamps) {
    const std::string key = MathBlock({}, {.source = "latex"}).structure_key();
    const MathBlock changed(
        {.id = "m1",
         .inlines = {std::make_shared<Word>("x")},
         .text = "x^2",
         .span = Span(1, 4),
         .frontend_fingerprint = "f",
         .populated_text = "x"},
        {.source = "latex", .tree = kelvara::core::make_element("math"), .tree_text = "x^2"});
    EXPECT_EQ(changed.structure_key(), key);
}

// --- writing ------------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    std::shared_ptr<Block> block;
    const char* expected;
};

class BlockWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(BlockWrite, WritesTheDocumentedKeysInOrder) {
    const Json written = to_dict(*GetParam().block);
    const Json expected = Json::parse(GetParam().expected);
    EXPECT_EQ(written.dump(), expected.dump());
    EXPECT_EQ(keys_of(written), keys_of(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockWrite,
    ::testing::Values(
        WriteCase{"paragraph_text", std::make_shared<Paragraph>(BlockFields{.text = "abc"}),
                  R"({"type": "paragraph", "text": "abc"})"},
        WriteCase{"paragraph_empty_text", std::make_shared<Paragraph>(BlockFields{.text = ""}),
                  R"({"type": "paragraph", "text": ""})"},
        WriteCase{"paragraph_no_text", std::make_shared<Paragraph>(), R"({"type": "paragraph"})"},
        WriteCase{"empty_id_written", std::make_shared<Quote>(BlockFields{.id = ""}),
                  R"({"type": "quote", "id": ""})"},
        WriteCase{"heading_level_1", std::make_shared<Heading>(BlockFields{.text = "T"}),
                  R"({"type": "heading", "text": "T"})"},
        WriteCase{"heading_level_2_after_align",
                  std::make_shared<Heading>(BlockFields{.text = "T", .align = "center"}, 2),
                  R"({"type": "heading", "align": "center", "level": 2, "text": "T"})"},
        WriteCase{"list_unordered", std::make_shared<List>(), R"({"type": "list"})"},
        WriteCase{"list_ordered_no_items", std::make_shared<List>(BlockFields{}, true),
                  R"({"type": "list", "ordered": true})"},
        WriteCase{"list_start_written_when_set", std::make_shared<List>(BlockFields{}, true, 3),
                  R"({"type": "list", "ordered": true, "start": 3})"},
        WriteCase{"list_start_one_is_still_written", std::make_shared<List>(BlockFields{}, true, 1),
                  R"({"type": "list", "ordered": true, "start": 1})"},
        WriteCase{"list_numbering_written_when_set",
                  std::make_shared<List>(BlockFields{}, true, 4, "lower_roman"),
                  R"({"type": "list", "ordered": true, "start": 4, "numbering": "lower_roman"})"},
        WriteCase{
            "item_with_nested_list",
            std::make_shared<ListItem>(BlockFields{
                .blocks = {std::make_shared<List>(BlockFields{
                    .blocks = {std::make_shared<ListItem>(BlockFields{.text = "b"})}})},
                .text = "a"}),
            R"({"type": "list_item", "text": "a", "blocks": [{"type": "list", "blocks": [{"type": "list_item", "text": "b"}]}]})"},
        WriteCase{"math_plain_source", std::make_shared<MathBlock>(BlockFields{.text = "x"}),
                  R"({"type": "math_block", "text": "x"})"},
        WriteCase{"graphic_svg_source", std::make_shared<GraphicBlock>(), R"({"type": "graphic"})"},
        WriteCase{"graphic_image_source",
                  std::make_shared<GraphicBlock>(BlockFields{}, EmbeddedFields{.source = "image"}),
                  R"({"type": "graphic", "source": "image"})"},
        WriteCase{"score_source",
                  std::make_shared<ScoreBlock>(BlockFields{}, EmbeddedFields{.source = "abc"}),
                  R"({"type": "score", "source": "abc"})"},
        WriteCase{"footnote_ref", std::make_shared<Footnote>(BlockFields{.text = "n"}, "1"),
                  R"({"type": "footnote", "ref": "1", "text": "n"})"},
        WriteCase{
            "code_language",
            std::make_shared<CodeBlock>(
                BlockFields{.inlines = {std::make_shared<CodeInline>("a;", Span(0, 2))},
                            .text = "a;"},
                "c"),
            R"({"type": "code_block", "language": "c", "text": "a;", "inlines": [{"type": "code_inline", "surface": "a;", "span": [0, 2]}]})"},
        WriteCase{"image_target",
                  std::make_shared<ImageAlt>(BlockFields{.text = "cat"}, "media/image1.png"),
                  R"({"type": "image_alt", "target": "media/image1.png", "text": "cat"})"},
        WriteCase{
            "full_key_order",
            std::make_shared<Heading>(BlockFields{.id = "h1",
                                                  .inlines = {std::make_shared<Word>("Hi",
                                                                                     Span(0, 2))},
                                                  .text = "Hi",
                                                  .span = Span(5, 7),
                                                  .align = "center",
                                                  .frontend_fingerprint = "fp",
                                                  .populated_text = "Hi"},
                                      3),
            R"({"type": "heading", "id": "h1", "align": "center", "level": 3, "text": "Hi", "inlines": [{"type": "word", "surface": "Hi", "span": [0, 2]}], "span": [5, 7]})"},
        WriteCase{"stamps_never_written",
                  std::make_shared<MathBlock>(BlockFields{.frontend_fingerprint = "fp",
                                                          .populated_text = "p"},
                                              EmbeddedFields{.tree_text = "<math/>"}),
                  R"({"type": "math_block"})"},
        WriteCase{"bare_block", std::make_shared<Block>(), R"({"type": "block"})"},
        WriteCase{"bare_embedded", std::make_shared<EmbeddedBlock>(), R"({"type": "block"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// An item holds what stands in it below its text, of any kind, in order: its
// further paragraphs and code as well as the lists nested under it.
TEST(BlockWrite, AnItemsFurtherBlocksReadBackInOrder) {
    const Json written = Json::parse(
        R"({"type": "list_item", "text": "a", "blocks": [{"type": "paragraph", "text": "b"},)"
        R"( {"type": "list", "blocks": [{"type": "list_item", "text": "c"}]},)"
        R"( {"type": "code_block", "text": "d"}]})");
    const BlockPtr back = block_from_dict(written);
    ASSERT_EQ(back->blocks.size(), 3u);
    EXPECT_EQ(back->blocks[0]->kind(), BlockKind::paragraph);
    EXPECT_EQ(back->blocks[1]->kind(), BlockKind::list);
    EXPECT_EQ(back->blocks[2]->kind(), BlockKind::code_block);
    EXPECT_EQ(to_dict(*back), written);
}

// A quote holds the blocks it is made of, of any kind, in order.
TEST(BlockWrite, AQuotesBlocksReadBackInOrder) {
    const Json written =
        Json::parse(R"({"type": "quote", "blocks": [{"type": "paragraph", "text": "a"},)"
                    R"( {"type": "list", "blocks": [{"type": "list_item", "text": "b"}]},)"
                    R"( {"type": "code_block", "text": "c"}, {"type": "quote", "text": "d"}]})");
    const BlockPtr back = block_from_dict(written);
    ASSERT_EQ(back->blocks.size(), 4u);
    EXPECT_EQ(back->blocks[0]->kind(), BlockKind::paragraph);
    EXPECT_EQ(back->blocks[1]->kind(), BlockKind::list);
    EXPECT_EQ(back->blocks[2]->kind(), BlockKind::code_block);
    EXPECT_EQ(back->blocks[3]->kind(), BlockKind::quote);
    EXPECT_EQ(to_dict(*back), written);
}

TEST(BlockWrite, WritesTheTreeAsXmlTextThatReadsBackWithoutNamespaces) {
    auto tree = kelvara::core::make_element("{http://www.w3.org/1998/Math/MathML}math");
    tree->append(kelvara::core::make_element("{http://www.w3.org/1998/Math/MathML}mi"))->text = "x";
    const MathBlock block({.text = "x"}, {.source = "latex", .tree = tree, .tree_text = "x"});
    const Json written = to_dict(block);
    EXPECT_EQ(keys_of(written), (std::vector<std::string>{"type", "source", "tree", "text"}));
    ASSERT_TRUE(written["tree"].is_string());
    const BlockPtr back = block_from_dict(written);
    const auto& math = static_cast<const MathBlock&>(*back);
    ASSERT_TRUE(math.tree);
    EXPECT_EQ(math.tree->tag, "math");
    EXPECT_EQ(math.tree->children.at(0)->tag, "mi");
    EXPECT_EQ(math.tree_text, std::nullopt);
    EXPECT_EQ(math.source, "latex");
}

TEST(BlockWrite, RefusesNestedBlocksWithoutChildType) {
    const Paragraph paragraph({.blocks = {std::make_shared<Paragraph>()}});
    EXPECT_EQ(message_of<TypeError>([&] { to_dict(paragraph); }),
              "Paragraph holds nested blocks but declares no ``child_type``, so nothing says "
              "what they must be \u2014 and block_from_dict would refuse to rebuild them. "
              "Declare it, or put the content in ``inlines``.");
}

TEST(BlockWrite, RefusesNestedBlocksOfTheWrongKind) {
    const List list({.blocks = {std::make_shared<ListItem>(), std::make_shared<Paragraph>()}});
    EXPECT_EQ(message_of<TypeError>([&] { to_dict(list); }),
              "List.blocks expects ListItem; got Paragraph. block_from_dict enforces the same "
              "declaration when rebuilding, so this would write a payload that cannot be read "
              "back.");
    // A wrong entry deep in the tree ends the whole write.
    const Table table({.blocks = {std::make_shared<TableRow>(
                           BlockFields{.blocks = {std::make_shared<Quote>()}})}});
    EXPECT_EQ(message_of<TypeError>([&] {
                  to_dict(table);
              }).rfind("TableRow.blocks expects TableCell; got Quote.", 0),
              0u);
}

TEST(BlockWrite, RefusesEmptyEntries) {
    const Paragraph paragraph({.inlines = {nullptr}});
    EXPECT_EQ(message_of<TypeError>([&] { to_dict(paragraph); }),
              "Paragraph.inlines expects InlineNode entries; got NoneType. A nested block "
              "belongs in ``blocks`` \u2014 block_from_dict rebuilds ``inlines`` via the inline "
              "registry and cannot round-trip a block tag.");
    const Table table({.blocks = {nullptr}});
    EXPECT_EQ(message_of<TypeError>([&] {
                  to_dict(table);
              }).rfind("Table.blocks expects TableRow; got NoneType.", 0),
              0u);
}

TEST(BlockWrite, BareBlockDoesNotLoadBack) {
    EXPECT_EQ(message_of<ValueError>([] { block_from_dict(to_dict(Block())); }),
              "unknown block type: 'block'");
    EXPECT_EQ(message_of<ValueError>([] { block_from_dict(to_dict(EmbeddedBlock())); }),
              "unknown block type: 'block'");
}

// --- round trip -----------------------------------------------------------------------------

TEST(BlockRoundTrip, EveryKindLoadsBackEqual) {
    std::vector<BlockPtr> blocks{
        std::make_shared<Heading>(BlockFields{.id = "h", .text = "H", .span = Span(0, 1)}, 4),
        std::make_shared<Paragraph>(
            BlockFields{.inlines = {std::make_shared<Word>("你好", Span(0, 2), "ni3 hao3"),
                                    std::make_shared<Punct>("。", Span(2, 3))},
                        .text = "你好。",
                        .align = "right"}),
        std::make_shared<List>(
            BlockFields{.blocks = {std::make_shared<ListItem>(BlockFields{.text = "a"})}}),
        table_of({2, 1}),
        std::make_shared<Quote>(BlockFields{.text = "q"}),
        std::make_shared<Footnote>(BlockFields{.text = "f"}, "a"),
        std::make_shared<CodeBlock>(BlockFields{.text = "x"}, "python"),
        std::make_shared<MathBlock>(BlockFields{.text = "1+1"}, EmbeddedFields{.source = "latex"}),
        std::make_shared<ScoreBlock>(BlockFields{.text = "X:1"}, EmbeddedFields{.source = "abc"}),
        std::make_shared<MusicBlock>(BlockFields{.text = "c d"}),
        std::make_shared<ImageAlt>(BlockFields{.text = "alt"}),
        std::make_shared<GraphicBlock>(BlockFields{.text = "<svg/>"}),
    };
    const DocumentIR document(
        DocumentFields{.metadata = Json{{"language", "zh-CN"}}, .blocks = blocks});
    const Json written = to_dict(document);
    const DocumentIR loaded = kelvara::ir::document_from_dict(written);
    EXPECT_TRUE(loaded == document);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(loaded.blocks[i]->kind(), blocks[i]->kind());
        EXPECT_EQ(loaded.blocks[i]->structure_key(), blocks[i]->structure_key());
    }
    EXPECT_EQ(to_dict(loaded).dump(), written.dump());
}

// A list's start value and the lists nested in its items (neither of which
// the IR used to hold) come back from the JSON form; a list without them
// keeps the form and structure key it always had.
TEST(BlockRoundTrip, NestedListsAndStartValues) {
    const auto inner = std::make_shared<List>(
        BlockFields{.blocks = {std::make_shared<ListItem>(BlockFields{.text = "x"})}}, true, 5);
    const auto outer = std::make_shared<List>(
        BlockFields{
            .blocks = {std::make_shared<ListItem>(BlockFields{.blocks = {inner}, .text = "a"}),
                       std::make_shared<ListItem>(BlockFields{.text = "b"})}},
        true, -2);
    const Json written = to_dict(*outer);
    const BlockPtr back = block_from_dict(written);
    EXPECT_TRUE(*back == *outer);
    EXPECT_EQ(to_dict(*back), written);
    const auto& loaded = static_cast<const List&>(*back);
    EXPECT_EQ(loaded.start, -2);
    ASSERT_EQ(loaded.blocks[0]->blocks.size(), 1u);
    EXPECT_EQ(static_cast<const List&>(*loaded.blocks[0]->blocks[0]).start, 5);
    EXPECT_EQ(outer->structure_key(),
              "list|blocks#2|list_item|blocks#1|list|blocks#1|list_item|blocks#0|align=None|"
              "align=None|ordered=True|start=5|align=None|list_item|blocks#0|align=None|"
              "align=None|ordered=True|start=-2");

    // Absent and null both read as no start; the written form leaves it out.
    for (const char* payload : {R"({"type": "list", "ordered": true})",
                                R"({"type": "list", "ordered": true, "start": null})"}) {
        const BlockPtr plain = block_from_dict(Json::parse(payload));
        EXPECT_EQ(static_cast<const List&>(*plain).start, std::nullopt) << payload;
        EXPECT_EQ(to_dict(*plain), Json::parse(R"({"type": "list", "ordered": true})"));
        EXPECT_EQ(plain->structure_key(), "list|blocks#0|align=None|ordered=True");
    }
    // A numbering in letters or roman numerals travels too, and keys the list.
    const List lettered({}, true, std::nullopt, "upper_letter");
    const BlockPtr lettered_back = block_from_dict(to_dict(lettered));
    EXPECT_EQ(static_cast<const List&>(*lettered_back).numbering, "upper_letter");
    EXPECT_EQ(lettered.structure_key(),
              "list|blocks#0|align=None|ordered=True|numbering='upper_letter'");
    EXPECT_FALSE(lettered == List({}, true));
}

TEST(BlockEquality, StartValueAndNestedListsCount) {
    const auto item = [](std::vector<BlockPtr> lists) {
        return std::make_shared<ListItem>(BlockFields{.blocks = std::move(lists), .text = "a"});
    };
    EXPECT_FALSE(List({}, true, 3) == List({}, true));
    EXPECT_FALSE(List({}, true, 3) == List({}, true, 4));
    EXPECT_TRUE(List({}, true, 3) == List({}, true, 3));
    EXPECT_NE(List({}, true, 3).structure_key(), List({}, true).structure_key());
    const auto nested = std::make_shared<List>(BlockFields{.blocks = {item({})}});
    const auto other = std::make_shared<List>(BlockFields{.blocks = {item({})}}, true);
    EXPECT_FALSE(*item({nested}) == *item({}));
    EXPECT_FALSE(*item({nested}) == *item({other}));
    EXPECT_TRUE(*item({nested}) == *item({nested}));
    EXPECT_NE(item({nested})->structure_key(), item({})->structure_key());
}

TEST(BlockRoundTrip, ListWithoutItemsLoadsWithEmptyBlocks) {
    const BlockPtr back = block_from_dict(to_dict(List()));
    EXPECT_EQ(back->kind(), BlockKind::list);
    EXPECT_TRUE(back->blocks.empty());
}

TEST(BlockRead, LoadsAndChecksStampFields) {
    const BlockPtr block = block_from_dict(Json::parse(
        R"({"type": "math_block", "frontend_fingerprint": "fp", "populated_text": "p", "tree_text": "t"})"));
    EXPECT_EQ(block->frontend_fingerprint, "fp");
    EXPECT_EQ(block->populated_text, "p");
    EXPECT_EQ(static_cast<const MathBlock&>(*block).tree_text, "t");
    EXPECT_EQ(to_dict(*block), Json::parse(R"({"type": "math_block"})"));
}

TEST(BlockRead, IgnoresKeysThatNameNoField) {
    const BlockPtr block = block_from_dict(Json::parse(
        R"({"type": "paragraph", "domain": "math", "tree": 5, "later": {"x": 1}, "text": "a"})"));
    EXPECT_TRUE(*block == Paragraph({.text = "a"}));
}

// --- reading: refusals ---------------------------------------------------------------------

enum class Kind { value, type };

struct RefusalCase {
    const char* name;
    const char* payload;
    Kind kind;
    std::string message;
    bool prefix_only = false;
};

class BlockRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Reads the case's payload with `read` and checks the refusal it raises.
template <class Read>
void expect_refusal(const RefusalCase& c, Read&& read) {
    const Json payload = Json::parse(c.payload);
    const std::string message = c.kind == Kind::value
                                    ? message_of<ValueError>([&] { read(payload); })
                                    : message_of<TypeError>([&] { read(payload); });
    kelvara_test::expect_refusal_message(message, c.message, c.prefix_only);
}

TEST_P(BlockRefusal, NamesTheField) {
    expect_refusal(GetParam(), [](const Json& payload) { block_from_dict(payload); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockRefusal,
    ::testing::Values(
        RefusalCase{"not_object", "[]", Kind::value, "block payload must be an object, got list"},
        RefusalCase{"missing_type", "{}", Kind::value, "missing 'type' in block payload"},
        RefusalCase{"null_type", R"({"type": null})", Kind::value,
                    "missing 'type' in block payload"},
        RefusalCase{"number_type", R"({"type": 3})", Kind::value,
                    "block 'type' must be a string, got int"},
        RefusalCase{"unknown_type", R"({"type": "sidebar"})", Kind::value,
                    "unknown block type: 'sidebar'"},
        RefusalCase{"inline_tag", R"({"type": "word"})", Kind::value, "unknown block type: 'word'"},
        RefusalCase{"blocks_without_child_type", R"({"type": "paragraph", "blocks": []})",
                    Kind::type,
                    "Paragraph declares no ``child_type``, so a payload giving it nested blocks "
                    "says nothing about what they are. Only a container block ({List, ListItem, "
                    "Quote, Table, TableRow}) carries ``blocks``."},
        RefusalCase{"footnote_with_blocks",
                    R"({"type": "footnote", "blocks": [{"type": "quote"}]})", Kind::type,
                    "Footnote declares no ``child_type``", true},
        RefusalCase{"wrong_child", R"({"type": "list", "blocks": [{"type": "paragraph"}]})",
                    Kind::type,
                    "List.blocks expects ListItem; got Paragraph (block type 'paragraph')"},
        RefusalCase{"number_child", R"({"type": "list", "blocks": [5]})", Kind::type,
                    "List.blocks expects ListItem; got int (block type 'int')"},
        RefusalCase{"string_child", R"({"type": "table", "blocks": ["row"]})", Kind::type,
                    "Table.blocks expects TableRow; got str (block type 'str')"},
        RefusalCase{"child_error_passes", R"({"type": "table", "blocks": [{"type": 1}]})",
                    Kind::value, "block 'type' must be a string, got int"},
        RefusalCase{"blocks_string", R"({"type": "list", "blocks": "x"})", Kind::value,
                    "List block field 'blocks' must be list, got str"},
        RefusalCase{"blocks_object", R"({"type": "list", "blocks": {"type": "list_item"}})",
                    Kind::value, "field 'blocks'" + nested_guard_tail},
        RefusalCase{"level_string", R"({"type": "heading", "level": "2"})", Kind::value,
                    "Heading block field 'level' must be int, got str"},
        RefusalCase{"level_bool", R"({"type": "heading", "level": true})", Kind::value,
                    "Heading block field 'level' must be int, got a bool (True)"},
        RefusalCase{"level_real", R"({"type": "heading", "level": 2.0})", Kind::value,
                    "Heading block field 'level' must be int, got float"},
        RefusalCase{"level_too_large", R"({"type": "heading", "level": 18446744073709551615})",
                    Kind::value,
                    "Heading block field 'level' is out of range: 18446744073709551615"},
        RefusalCase{"ordered_string", R"({"type": "list", "ordered": "false"})", Kind::value,
                    "List block field 'ordered' must be bool, got str"},
        RefusalCase{"start_string", R"({"type": "list", "start": "3"})", Kind::value,
                    "List block field 'start' must be int or null, got str"},
        RefusalCase{"numbering_int", R"({"type": "list", "numbering": 3})", Kind::value,
                    "List block field 'numbering' must be str or null, got int"},
        RefusalCase{"start_bool", R"({"type": "list", "start": true})", Kind::value,
                    "List block field 'start' must be int or null, got a bool (True)"},
        RefusalCase{"start_real", R"({"type": "list", "start": 3.0})", Kind::value,
                    "List block field 'start' must be int or null, got float"},
        RefusalCase{"start_too_large", R"({"type": "list", "start": 9223372036854775808})",
                    Kind::value, "List block field 'start' is out of range: 9223372036854775808"},
        RefusalCase{"list_holding_a_paragraph",
                    R"({"type": "list", "blocks": [{"type": "paragraph"}]})", Kind::type,
                    "List.blocks expects ListItem; got Paragraph (block type 'paragraph')"},
        RefusalCase{"source_list", R"({"type": "math_block", "source": ["latex"]})", Kind::value,
                    "MathBlock block field 'source' must be str, got list"},
        RefusalCase{"stamp_number", R"({"type": "paragraph", "populated_text": 5})", Kind::value,
                    "Paragraph block field 'populated_text' must be str or null, got int"},
        RefusalCase{"span_short", R"({"type": "paragraph", "span": [1]})", Kind::value,
                    "span must be a 2-element sequence; got [1]"},
        RefusalCase{"span_past_32_bits",
                    R"({"type": "paragraph", "span": [4294967295, 4294967296]})", Kind::value,
                    "invalid span: start=4294967295 end=4294967296"},
        RefusalCase{"span_bool", R"({"type": "paragraph", "span": [0, false]})", Kind::value,
                    "span offsets must be integers, not bool; got start=0 end=False"},
        RefusalCase{"inlines_object", R"({"type": "paragraph", "inlines": {"type": "word"}})",
                    Kind::value, "field 'inlines'" + nested_guard_tail},
        RefusalCase{"inlines_string", R"({"type": "paragraph", "inlines": "x"})", Kind::value,
                    "Paragraph block field 'inlines' must be list, got str"},
        RefusalCase{"inline_entry", R"({"type": "paragraph", "inlines": [{"type": "paragraph"}]})",
                    Kind::value, "unknown inline node type: 'paragraph'"},
        RefusalCase{"align_object", R"({"type": "paragraph", "align": {"x": 1}})", Kind::value,
                    "field 'align'" + nested_guard_tail},
        RefusalCase{"tree_number", R"({"type": "math_block", "tree": 3})", Kind::value,
                    "MathBlock.tree must be None, a MathML string, or an ET.Element; got int"},
        RefusalCase{"tree_malformed", R"({"type": "graphic", "tree": "<svg"})", Kind::value,
                    "GraphicBlock.tree is not well-formed SVG: ", true},
        RefusalCase{
            "math_tree_attribute_default",
            R"({"type": "math_block", "tree": "<!DOCTYPE m [<!ATTLIST m d CDATA \"v\">]><m/>"})",
            Kind::value,
            "MathBlock.tree is not well-formed MathML: " +
                std::string(kelvara::core::INTERNAL_SUBSET_MESSAGE)},
        RefusalCase{"score_tree_entity",
                    R"({"type": "score", "tree": "<!DOCTYPE s [<!ENTITY e \"x\">]><s/>"})",
                    Kind::value,
                    "ScoreBlock.tree is not well-formed MusicXML: XML entity declarations are "
                    "not allowed (possible billion-laughs expansion bomb)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockRefusal, UnknownTagCarriesTheFailedLookupAsCause) {
    EXPECT_NE((kelvara_test::message_with_cause<ValueError, kelvara::core::KeyError>(
                  [] { block_for(Json("sidebar")); })),
              kelvara_test::no_error);
}

// --- document ---------------------------------------------------------------------------------

TEST(DocumentVersion, ConstructionRefusesAnUnsupportedVersion) {
    EXPECT_EQ(message_of<ValueError>([] { DocumentIR(DocumentFields{.version = "1.0"}); }),
              "unsupported document IR version '1.0'; this release writes and reads ['2.0']");
    EXPECT_EQ(DocumentIR().version, "2.0");
}

TEST(DocumentVersion, CheckRefusesANonString) {
    EXPECT_EQ(message_of<ValueError>([] { detail::check_ir_version(Json(2), "writes and reads"); }),
              "document IR version must be a string, got int");
}

TEST(DocumentRead, MinimalObjectGivesAnEmptyDocument) {
    const DocumentIR document =
        kelvara::ir::document_from_dict(Json::parse(R"({"type": "document"})"));
    EXPECT_EQ(document.version, "2.0");
    EXPECT_EQ(*document.metadata, Json::object());
    EXPECT_TRUE(document.blocks.empty());
    EXPECT_TRUE(document.assets.empty());
    EXPECT_EQ(to_dict(document).dump(),
              R"({"version":"2.0","type":"document","metadata":{},"blocks":[]})");
}

TEST(DocumentWrite, RefusesMetadataTheLoaderWouldRefuse) {
    // A written payload must load back; the loader takes only an object.
    for (const auto& [metadata, message] : std::vector<std::pair<Json, std::string>>{
             {Json::array(), "document metadata must be an object, got list"},
             {Json(), "document metadata must be an object, got NoneType"},
             {Json("zh-CN"), "document metadata must be an object, got str"}}) {
        DocumentIR document;
        document.metadata = metadata;
        EXPECT_EQ(message_of<ValueError>([&] { to_dict(document); }), message);
    }
}

TEST(DocumentRead, IgnoresOtherKeysAssetsAmongThem) {
    const DocumentIR document = kelvara::ir::document_from_dict(
        Json::parse(R"({"type": "document", "assets": {"a": "b"}, "future": [1]})"));
    EXPECT_TRUE(document.assets.empty());
}

TEST(DocumentRead, MetadataIsACopy) {
    const Json payload = Json::parse(R"({"type": "document", "metadata": {"profile": "p"}})");
    DocumentIR document = kelvara::ir::document_from_dict(payload);
    document.metadata.get()["profile"] = "q";
    EXPECT_EQ(payload["metadata"]["profile"], "p");
}

class DocumentRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DocumentRefusal, NamesTheField) {
    expect_refusal(GetParam(),
                   [](const Json& payload) { kelvara::ir::document_from_dict(payload); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentRefusal,
    ::testing::Values(
        RefusalCase{"version_2_1", R"({"type": "document", "version": "2.1"})", Kind::value,
                    "unsupported document IR version '2.1'; this release loads ['2.0']"},
        RefusalCase{"version_null", R"({"type": "document", "version": null})", Kind::value,
                    "document IR version must be a string, got NoneType"},
        RefusalCase{"version_list", R"({"type": "document", "version": ["2.0"]})", Kind::value,
                    "document IR version must be a string, got list"},
        RefusalCase{"version_number", R"({"type": "document", "version": 2.0})", Kind::value,
                    "document IR version must be a string, got float"},
        RefusalCase{"no_type", R"({"version": "2.0"})", Kind::value,
                    "document payload must carry type 'document', got None"},
        RefusalCase{"block_tag", R"({"type": "paragraph"})", Kind::value,
                    "document payload must carry type 'document', got 'paragraph'"},
        RefusalCase{"not_object", "5", Kind::value, "document payload must be an object, got int"},
        RefusalCase{"metadata_null", R"({"type": "document", "metadata": null})", Kind::value,
                    "document field 'metadata' must be an object, got NoneType"},
        RefusalCase{"metadata_list", R"({"type": "document", "metadata": []})", Kind::value,
                    "document field 'metadata' must be an object, got list"},
        RefusalCase{"blocks_null", R"({"type": "document", "blocks": null})", Kind::value,
                    "document field 'blocks' must be a list, got NoneType"},
        RefusalCase{"blocks_object", R"({"type": "document", "blocks": {}})", Kind::value,
                    "document field 'blocks' must be a list, got dict"},
        RefusalCase{"block_number", R"({"type": "document", "blocks": [5]})", Kind::value,
                    "block payload must be an object, got int"},
        RefusalCase{
            "nested_wrong_kind",
            R"({"type": "document", "blocks": [{"type": "table", "blocks": [{"type": "table_cell"}]}]})",
            Kind::type, "Table.blocks expects TableRow; got TableCell (block type 'table_cell')"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockRefusal, AttributeDefaultsInATreeFieldAreRefusedNotExpanded) {
    // 14 KB of JSON whose SVG would copy a 4 KB default onto 2,000 elements.
    const Json payload = ir_fixture("graphic_tree_attribute_defaults.json");
    const std::string message =
        kelvara_test::message_with_cause<ValueError, kelvara::core::XmlParseError>(
            [&] { kelvara::ir::document_from_dict(payload); });
    EXPECT_EQ(message, "GraphicBlock.tree is not well-formed SVG: " +
                           std::string(kelvara::core::INTERNAL_SUBSET_MESSAGE));
}

TEST(BlockTrees, TreeFieldsHoldFrozenTrees) {
    static_assert(
        std::is_same_v<decltype(MathBlock::tree), std::shared_ptr<const kelvara::core::Element>>);
    static_assert(std::is_same_v<decltype(EmbeddedFields::tree),
                                 std::shared_ptr<const kelvara::core::Element>>);
    // A tree parsed from the payload is namespace-stripped before it is frozen.
    const BlockPtr block = block_from_dict(Json::parse(
        R"({"type": "math_block", "tree": "<m:math xmlns:m=\"http://www.w3.org/1998/Math/MathML\"><m:mi>x</m:mi></m:math>"})"));
    const auto& math = dynamic_cast<const MathBlock&>(*block);
    ASSERT_TRUE(math.tree);
    EXPECT_EQ(math.tree->tag, "math");
    EXPECT_EQ(math.tree->children.at(0)->tag, "mi");
}

TEST(BlockTrees, ATreeThatWouldNotReloadIsRefusedByTheWriter) {
    auto tree = kelvara::core::make_element("math");
    tree->append(kelvara::core::make_element("mi"))->text = "x\x0B";
    const MathBlock block({.text = "x"}, {.source = "omml", .tree = tree});
    EXPECT_EQ(message_of<ValueError>([&] { to_dict(block); }),
              "cannot write the XML tree: an element text holds a character XML cannot carry: "
              "'x\\x0b'");
    tree->children[0]->text = "x";
    const Json written = to_dict(block);
    EXPECT_EQ(written.at("tree"), "<math><mi>x</mi></math>");
}

// --- deep nesting -------------------------------------------------------------------------------

std::string nested(std::size_t depth, const char* tag, const char* leaf) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += std::string(R"({"type": ")") + tag + R"(", "blocks": [)";
    text += std::string(R"({"type": ")") + leaf + R"("})";
    for (std::size_t i = 0; i < depth; ++i) text += "]}";
    return text;
}

std::string nested_lists(std::size_t depth) { return nested(depth, "list", "list_item"); }

TEST(DeepNesting, DeepTextIsRefusedWhileItIsParsed) {
    kelvara_test::run_on_small_stack([] {
        const std::size_t depth = kelvara_test::small_stack_depth;
        EXPECT_EQ(message_of<ValueError>([&] {
                      serde::parse_payload_json(
                          R"({"type": "document", "blocks": [)" + nested_lists(depth) + "]}",
                          "document");
                  }),
                  "document payload nests deeper than 512 levels");
        EXPECT_EQ(message_of<ValueError>(
                      [&] { serde::parse_payload_json(nested(depth, "quote", "quote"), "block"); }),
                  "block payload nests deeper than 512 levels");
    });
}

TEST(DeepNesting, DeepDecodedPayloadsAreRefusedOnASmallStack) {
    // Decoded by the library with no limit (its parser keeps its own stack),
    // then handed to the loaders, which must refuse without recursing.
    const std::size_t depth = kelvara_test::small_stack_depth;
    const Json payload =
        Json::parse(R"({"type": "document", "blocks": [)" + nested_lists(depth) + "]}");
    const Json block = Json::parse(nested_lists(depth));
    const Json quotes = Json::parse(nested(depth, "quote", "quote"));
    const Json inlines = Json::parse(R"({"type": "paragraph", "inlines": )" +
                                     std::string(depth, '[') + std::string(depth, ']') + "}");
    kelvara_test::run_on_small_stack([&] {
        EXPECT_EQ(message_of<ValueError>([&] { kelvara::ir::document_from_dict(payload); }),
                  "document payload nests deeper than 512 levels");
        EXPECT_EQ(message_of<ValueError>([&] { block_from_dict(block); }),
                  "block payload nests deeper than 512 levels");
        EXPECT_EQ(message_of<ValueError>([&] { block_from_dict(quotes); }),
                  "block payload nests deeper than 512 levels");
        EXPECT_EQ(message_of<ValueError>([&] { block_from_dict(inlines); }),
                  "block payload nests deeper than 512 levels");
    });
}

TEST(DeepNesting, NestingWithinTheLimitLoadsOrIsRefusedByKind) {
    // Quotes hold blocks of any kind: two hundred of them load; a footnote
    // holds none, refused at the first level, not the deepest.
    EXPECT_EQ(block_from_dict(Json::parse(nested(200, "quote", "quote")))->kind(),
              BlockKind::quote);
    EXPECT_EQ(message_of<TypeError>([] {
                  block_from_dict(Json::parse(nested(200, "footnote", "footnote")));
              }).rfind("Footnote declares no ``child_type``", 0),
              0u);
}

TEST(DeepNesting, ModerateNestingReportsTheWrongChildKind) {
    EXPECT_EQ(message_of<TypeError>([] { block_from_dict(Json::parse(nested_lists(3))); }),
              "List.blocks expects ListItem; got List (block type 'list')");
}

TEST(DeepNesting, HandBuiltDeepTreeIsWalkedAndFreedOnASmallStack) {
    kelvara_test::run_on_small_stack([] {
        const int depth = static_cast<int>(kelvara_test::small_stack_depth);
        BlockPtr chain = std::make_shared<ListItem>();
        for (int i = 0; i < depth; ++i)
            chain = std::make_shared<List>(BlockFields{.blocks = {chain}});
        const std::string key = chain->structure_key();
        EXPECT_EQ(key.rfind("list|blocks#1|list|blocks#1|", 0), 0u);
        EXPECT_TRUE(*chain == *chain);
        BlockPtr other = std::make_shared<ListItem>();
        for (int i = 0; i < depth; ++i)
            other = std::make_shared<List>(BlockFields{.blocks = {other}});
        EXPECT_TRUE(*chain == *other);
        EXPECT_EQ(message_of<TypeError>([&] {
                      to_dict(*chain);
                  }).rfind("List.blocks expects ListItem; got List.", 0),
                  0u);
        chain.reset();
        other.reset();
    });
}

// Lists nest in list items to any depth: the writer walks them without
// recursing, and refuses a tree deeper than the loaders read back.
TEST(DeepNesting, DeepNestedListsAreWrittenOnASmallStackOrRefused) {
    const auto chain_of = [](std::size_t levels) {
        BlockPtr chain =
            std::make_shared<List>(BlockFields{.blocks = {std::make_shared<ListItem>()}});
        for (std::size_t i = 0; i < levels; ++i) {
            chain = std::make_shared<List>(BlockFields{
                .blocks = {std::make_shared<ListItem>(BlockFields{.blocks = {chain}})}});
        }
        return chain;
    };
    kelvara_test::run_on_small_stack([&] {
        BlockPtr deep = chain_of(kelvara_test::small_stack_depth);
        EXPECT_EQ(message_of<ValueError>([&] { to_dict(*deep); }),
                  "block payload nests deeper than 512 levels");
        // A block that alone is written, but is too deep inside a document.
        const BlockPtr edge = chain_of(127);
        EXPECT_NO_THROW(to_dict(*edge));
        const DocumentIR document(DocumentFields{.blocks = {edge}});
        EXPECT_EQ(message_of<ValueError>([&] { to_dict(document); }),
                  "document payload nests deeper than 512 levels");
        deep.reset();
    });
    // Within the limit the tree reloads as it was (the loaders recurse, up to
    // the payload depth limit, so this runs on the ordinary stack).
    const BlockPtr edge = chain_of(127);
    EXPECT_EQ(block_from_dict(to_dict(*edge))->structure_key(), edge->structure_key());
    const DocumentIR document(DocumentFields{.blocks = {chain_of(100)}});
    const Json written = to_dict(document);
    EXPECT_TRUE(kelvara::ir::document_from_dict(written) == document);
}

TEST(DeepNesting, DeepBlocksHoldingDeepTreesAreFreedOnASmallStack) {
    kelvara_test::run_on_small_stack([] {
        const std::size_t depth = kelvara_test::small_stack_depth;
        auto tree = kelvara::core::make_element("math");
        kelvara::core::Element* cur = tree.get();
        for (std::size_t i = 1; i < depth; ++i)
            cur = cur->append(kelvara::core::make_element("mrow")).get();
        BlockPtr chain = std::make_shared<ListItem>();
        for (std::size_t i = 0; i < depth; ++i) {
            chain = std::make_shared<Quote>(BlockFields{.blocks = {chain}});
        }
        BlockPtr math =
            std::make_shared<MathBlock>(BlockFields{}, EmbeddedFields{.tree = std::move(tree)});
        EXPECT_TRUE(chain && math);
        chain.reset();
        math.reset();
    });
}

// --- records and tables -------------------------------------------------------------------------

TEST(BlockRecords, DefaultsAndConstants) {
    const Paragraph paragraph;
    EXPECT_FALSE(paragraph.id || paragraph.text || paragraph.span || paragraph.align ||
                 paragraph.frontend_fingerprint || paragraph.populated_text);
    EXPECT_TRUE(paragraph.inlines.empty() && paragraph.blocks.empty());
    EXPECT_EQ(Heading().level, 1);
    EXPECT_FALSE(List().ordered);
    EXPECT_EQ(MathBlock().source, "plain");
    EXPECT_EQ(ScoreBlock().source, "plain");
    EXPECT_EQ(MusicBlock().source, "plain");
    EXPECT_EQ(GraphicBlock().source, "svg");
    EXPECT_EQ(List::child_type, BlockKind::list_item);
    EXPECT_EQ(Table::child_type, BlockKind::table_row);
    EXPECT_EQ(TableRow::child_type, BlockKind::table_cell);
    EXPECT_EQ(ListItem::child_type, BlockKind::block);
    EXPECT_EQ(Quote::child_type, BlockKind::block);
    EXPECT_EQ(Footnote::child_type, std::nullopt);
    EXPECT_EQ(EmbeddedBlock::type, "block");
    EXPECT_EQ(ScoreBlock::domain, "music");
    EXPECT_EQ(block_kind_info(BlockKind::graphic).tree_format, "SVG");
    EXPECT_TRUE(is_block_kind_of(BlockKind::score, BlockKind::embedded));
    EXPECT_TRUE(is_block_kind_of(BlockKind::score, BlockKind::block));
    EXPECT_FALSE(is_block_kind_of(BlockKind::image_alt, BlockKind::embedded));
}

// Every pair of kinds: a kind is one of another exactly where the other
// stands on its chain of bases, as block_kind_info gives them.
TEST(BlockRecords, KindOfFollowsTheChainOfBases) {
    const auto count = static_cast<unsigned>(BlockKind::graphic) + 1;
    for (unsigned k = 0; k < count; ++k) {
        for (unsigned e = 0; e < count; ++e) {
            const auto kind = static_cast<BlockKind>(k);
            const auto expected = static_cast<BlockKind>(e);
            bool on_chain = false;
            for (std::optional<BlockKind> at = kind; at; at = block_kind_info(*at).base) {
                if (*at == expected) on_chain = true;
            }
            EXPECT_EQ(is_block_kind_of(kind, expected), on_chain) << k << " of " << e;
        }
    }
    EXPECT_TRUE(is_block_kind_of(BlockKind::math_block, BlockKind::math_block));
    EXPECT_TRUE(is_block_kind_of(BlockKind::heading, BlockKind::block));
    EXPECT_FALSE(is_block_kind_of(BlockKind::block, BlockKind::heading));
    EXPECT_FALSE(is_block_kind_of(BlockKind::list_item, BlockKind::list));
}

TEST(BlockRecords, EmbeddedFieldOrderKeepsSourceBeforeTree) {
    const std::vector<std::string> expected{"id",
                                            "inlines",
                                            "blocks",
                                            "text",
                                            "span",
                                            "align",
                                            "frontend_fingerprint",
                                            "populated_text",
                                            "source",
                                            "tree",
                                            "tree_text"};
    EXPECT_EQ(block_kind_info(BlockKind::graphic).fields, expected);
    EXPECT_EQ(block_kind_info(BlockKind::score).fields, expected);
    EXPECT_EQ(block_kind_info(BlockKind::heading).fields.back(), "level");
}

TEST(BlockRecords, RegistryHoldsTheFifteenConcreteKinds) {
    std::vector<std::string_view> tags;
    for (const BlockKindInfo* info : detail::block_registry()) tags.push_back(info->type);
    EXPECT_EQ(tags, (std::vector<std::string_view>{"heading", "paragraph", "list", "list_item",
                                                   "table", "table_row", "table_cell", "quote",
                                                   "footnote", "code_block", "math_block", "score",
                                                   "music_block", "image_alt", "graphic"}));
}

TEST(BlockRecords, ExcludedFieldSets) {
    EXPECT_TRUE(detail::structure_key_excluded().count("tree"));
    EXPECT_FALSE(detail::structure_key_excluded().count("blocks"));
    EXPECT_TRUE(detail::payload_excluded().count("blocks"));
    EXPECT_FALSE(detail::payload_excluded().count("tree"));
    EXPECT_EQ(detail::payload_excluded().size(), 8u);
    EXPECT_EQ(detail::structure_key_excluded().size(), 8u);
}

TEST(BlockEquality, IgnoresStampsAndComparesTreesByIdentity) {
    EXPECT_TRUE(Paragraph({.text = "a", .frontend_fingerprint = "x", .populated_text = "a"}) ==
                Paragraph({.text = "a"}));
    EXPECT_FALSE(Heading({.text = "a"}) == Paragraph({.text = "a"}));
    EXPECT_FALSE(Paragraph({.text = "a"}) == Paragraph({.text = "b"}));
    EXPECT_TRUE(MathBlock({}, {.tree_text = "x"}) == MathBlock({}, {.tree_text = "y"}));
    const Json payload = Json::parse(R"({"type": "math_block", "text": "x", "tree": "<math/>"})");
    EXPECT_FALSE(*block_from_dict(payload) == *block_from_dict(payload));
    auto tree = kelvara::core::make_element("math");
    EXPECT_TRUE(MathBlock({}, {.tree = tree}) == MathBlock({}, {.tree = tree}));
}

TEST(DocumentRecord, MetadataComparesAsAMapping) {
    const DocumentIR a(DocumentFields{
        .metadata = Json::parse(R"({"language": "ja", "profile": "p", "x": [1, {"k": true}]})")});
    const DocumentIR b(DocumentFields{
        .metadata = Json::parse(R"({"x": [1, {"k": true}], "profile": "p", "language": "ja"})")});
    const DocumentIR c(DocumentFields{
        .metadata = Json::parse(R"({"x": [1, {"k": 1}], "profile": "p", "language": "ja"})")});
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
}

TEST(DocumentRecord, FreshDocumentsShareNothing) {
    DocumentIR a;
    const DocumentIR b;
    a.metadata.get()["x"] = 1;
    a.assets["media/image1.png"] = "\x89PNG";
    EXPECT_TRUE(b.metadata->empty());
    EXPECT_TRUE(b.assets.empty());
    EXPECT_FALSE(a == b);
}

}  // namespace
