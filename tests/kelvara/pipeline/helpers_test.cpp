// Block surfaces, block hashes against the worked values, the two coordinate
// systems and the parsed-tree pool's key, lookup and record.
#include "kelvara/pipeline/helpers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/pipeline/language_frontends.hpp"

namespace {

using namespace kelvara;
using pipeline::block_hash;
using pipeline::block_surface;

ir::BlockPtr cell(std::string text) {
    return std::make_shared<ir::TableCell>(ir::BlockFields{.text = std::move(text)});
}

TEST(BlockSurface, TableRowsJoinCellsByTwoSpacesAndRowsByLineFeed) {
    auto row1 = std::make_shared<ir::TableRow>(ir::BlockFields{.blocks = {cell("a"), cell("b")}});
    auto row2 = std::make_shared<ir::TableRow>(ir::BlockFields{.blocks = {cell("c")}});
    const ir::Table table(ir::BlockFields{.blocks = {row1, row2}});
    EXPECT_EQ(block_surface(table), "a  b\nc");
    EXPECT_EQ(block_surface(ir::Table()), "");
    EXPECT_EQ(block_surface(ir::List()), "");
}

TEST(BlockSurface, RecordThenInlinesThenText) {
    struct Case {
        const char* name;
        ir::BlockFields fields;
        std::string expected;
    };
    const std::vector<ir::InlinePtr> nodes = {std::make_shared<ir::Word>("甲"),
                                              std::make_shared<ir::Space>(" "),
                                              std::make_shared<ir::Word>("乙")};
    const std::vector<Case> cases = {
        {"empty record wins over inlines and text",
         {.inlines = nodes, .text = "raw", .populated_text = ""},
         ""},
        {"inlines joined without separator", {.inlines = nodes, .text = "raw"}, "甲 乙"},
        {"raw text", {.text = "raw"}, "raw"},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(block_surface(ir::Paragraph(c.fields)), c.expected) << c.name;
    }
}

TEST(BlockSurface, ListItemsJoinedByLineFeed) {
    auto item = [](std::string t) {
        return std::make_shared<ir::ListItem>(ir::BlockFields{.text = std::move(t)});
    };
    const ir::List list(ir::BlockFields{.blocks = {item("一"), item("二")}});
    EXPECT_EQ(block_surface(list), "一\n二");
}

// What a quote holds is its text: an edit of a list inside it is an edit of
// the quote, so the quote's key changes with it.
TEST(BlockSurface, AQuoteHoldsTheTextOfItsBlocks) {
    const auto quote = [](std::string item) {
        auto list = std::make_shared<ir::List>(ir::BlockFields{
            .blocks = {std::make_shared<ir::ListItem>(ir::BlockFields{.text = std::move(item)})}});
        return ir::Quote(ir::BlockFields{
            .blocks = {std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "说明"}), list}});
    };
    EXPECT_EQ(block_surface(quote("甲")), "\n说明\n甲");
    EXPECT_NE(block_hash(quote("甲"), "cn_current"), block_hash(quote("乙"), "cn_current"));
}

TEST(BlockHash, WorkedValues) {
    const ir::Paragraph paragraph(ir::BlockFields{.text = "你好"});
    // SHA-256 of the UTF-8 bytes 4|你好|cn_current|paragraph|blocks#0|align=None.
    EXPECT_EQ(block_hash(paragraph, "cn_current"),
              "c0e111b14a437cced90803bee2a8dd84c22420bd9d4406c7747b8fa5a682e98b");
    // The empty fingerprint still adds "|fp|".
    EXPECT_EQ(block_hash(paragraph, "cn_current", std::string()),
              "998938b47925e9f20aeb7c9f8d73b0b6dd6861dd1e1f729b336ac4172964e6ec");
    const ir::Heading heading(ir::BlockFields{.text = "标题"}, 2);
    EXPECT_EQ(block_hash(heading, "cn_current"),
              "754cb6039d04f49c00b79fc63df7b391a28da99749e71fb5867f270900e4f996");
}

TEST(BlockHash, StructureAndFingerprintSeparateEqualSurfaces) {
    const ir::Paragraph paragraph(ir::BlockFields{.text = "同"});
    const ir::Heading heading(ir::BlockFields{.text = "同"});
    EXPECT_NE(block_hash(paragraph, "p"), block_hash(heading, "p"));
    auto items = [] {
        return std::vector<ir::BlockPtr>{
            std::make_shared<ir::ListItem>(ir::BlockFields{.text = "x"})};
    };
    EXPECT_NE(block_hash(ir::List(ir::BlockFields{.blocks = items()}, true), "p"),
              block_hash(ir::List(ir::BlockFields{.blocks = items()}, false), "p"));
    EXPECT_NE(block_hash(paragraph, "p", std::string("a")),
              block_hash(paragraph, "p", std::string("b")));
    EXPECT_EQ(block_hash(paragraph, "p", std::string("a")),
              block_hash(paragraph, "p", std::string("a")));
    EXPECT_NE(block_hash(paragraph, "p", std::string()), block_hash(paragraph, "p"));
}

TEST(EnsureBlockSpan, SetsOnlyAnAbsentSpan) {
    ir::Paragraph fresh(ir::BlockFields{.text = "abc"});
    auto spans = pipeline::ensure_block_span(fresh);
    EXPECT_EQ(fresh.span, core::Span(0, 3));
    EXPECT_EQ(spans.document_span, core::Span(0, 3));
    EXPECT_EQ(spans.leaf_span, core::Span(0, 3));

    ir::Paragraph placed(ir::BlockFields{.text = "abc", .span = core::Span(10, 13)});
    spans = pipeline::ensure_block_span(placed);
    EXPECT_EQ(spans.document_span, core::Span(10, 13));
    EXPECT_EQ(spans.leaf_span, core::Span(0, 3));

    ir::Paragraph empty;
    spans = pipeline::ensure_block_span(empty);
    EXPECT_EQ(spans.text, "");
    EXPECT_EQ(spans.leaf_span, core::Span(0, 0));
}

// A text counted by its reader gives the spans a fresh count gives; once
// the text is replaced, or on a copy given another text, the new text is
// counted afresh.
TEST(EnsureBlockSpan, ACountedTextGivesTheSpansOfACountedOne) {
    const std::string texts[] = {"",
                                 "abc",
                                 "\xE4\xB8\xAD\xE6\x96\x87",
                                 "\xF0\xA0\x80\x80x",
                                 "a\xC2\xA0\xE3\x80\x80"
                                 "b",
                                 "12 \xE5\xB9\xB4"};
    for (const auto& text : texts) {
        for (const std::optional<core::Span> span :
             {std::optional<core::Span>(), std::optional<core::Span>(core::Span(5, 9))}) {
            ir::Paragraph counted(ir::BlockFields{.span = span});
            counted.set_counted_text(text, core::cp_length(text));
            ASSERT_EQ(counted.counted_text_length(), core::cp_length(text));
            ir::Paragraph plain(ir::BlockFields{.text = text, .span = span});
            EXPECT_FALSE(plain.counted_text_length().has_value());
            const auto fast = pipeline::ensure_block_span(counted);
            const auto slow = pipeline::ensure_block_span(plain);
            EXPECT_EQ(fast.text, slow.text) << text;
            EXPECT_EQ(fast.document_span, slow.document_span) << text;
            EXPECT_EQ(fast.leaf_span, slow.leaf_span) << text;
            EXPECT_EQ(counted.span, plain.span) << text;
        }
    }
    // A count stays with its text only.
    ir::Paragraph block(ir::BlockFields{});
    block.set_counted_text("\xE4\xB8\xAD", 1);
    ir::Paragraph copy(block);
    EXPECT_EQ(copy.counted_text_length(), 1u);
    copy.text = core::SharedString("abcd");
    EXPECT_FALSE(copy.counted_text_length().has_value());
    EXPECT_EQ(pipeline::ensure_block_span(copy).leaf_span, core::Span(0, 4));
    EXPECT_EQ(block.counted_text_length(), 1u);
    // Another block's counted text is not this block's: counted afresh.
    ir::Paragraph other(ir::BlockFields{});
    other.set_counted_text("ab", 2);
    copy.text = other.text;
    EXPECT_FALSE(copy.counted_text_length().has_value());
    EXPECT_EQ(pipeline::ensure_block_span(copy).leaf_span, core::Span(0, 2));
    EXPECT_EQ(other.counted_text_length(), 2u);
    EXPECT_EQ(*other.text, "ab");
    // An ill-formed text put in place of a counted one is refused as before.
    block.text = core::SharedString("a\xFF");
    EXPECT_THROW((void)pipeline::ensure_block_span(block), core::Utf8DecodeError);
}

TEST(TreeCache, KeyOrderLookupAndRecord) {
    const auto key = pipeline::tree_cache_key("math", "latex", "x^2", "", "f");
    EXPECT_EQ(key, (pipeline::TreeCacheKey{"math", "f", "latex", "x^2", ""}));
    pipeline::TreeSubcache pool;
    pipeline::cache_record(&pool, key, nullptr);
    EXPECT_TRUE(pool.empty());
    EXPECT_EQ(pipeline::cache_lookup(nullptr, key), nullptr);
    ir::serde::XmlTree tree = core::make_element("math");
    pipeline::cache_record(&pool, key, tree);
    EXPECT_EQ(pipeline::cache_lookup(&pool, key), tree);
    pipeline::cache_record(nullptr, key, tree);
}

TEST(ProseTypes, FollowTheRegistryAndSkipBrokenFrontends) {
    auto& registry = pipeline::language_frontend_registry();
    const auto before = pipeline::all_prose_types();
    EXPECT_TRUE(before.contains(core::SegmentKind::hanzi_text));
    EXPECT_TRUE(before.contains(core::SegmentKind::ja_text));
    {
        auto scope = registry.overriding(
            {.name = "xx", .loader = []() -> std::shared_ptr<core::LanguageFrontend> {
                 throw core::RuntimeError("broken loader");
             }});
        EXPECT_EQ(pipeline::all_prose_types(), before);
    }
    EXPECT_EQ(pipeline::all_prose_types(), before);
}

}  // namespace
