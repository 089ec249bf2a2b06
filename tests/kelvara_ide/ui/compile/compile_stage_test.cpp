// The cached block record: how one compile result is kept compact.
#include "kelvara_ide/ui/compile/internal/compile_stage.hpp"

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/tactile.hpp"
#include "kelvara/pipeline/block_identity.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "support/compiled_snapshot.hpp"

namespace {

namespace ir = kelvara::ir;
namespace kcore = kelvara::core;
using kelvara::pipeline::CompiledBlock;
using kelvara::pipeline::Pipeline;
using namespace kelvara_ide::ui::compile;
namespace mapping = kelvara_ide::ui::mapping;

const Pipeline& pipeline() { return kelvara_test::studio_pipeline(); }

ir::BrailleBlock typed(std::string type) {
    ir::BrailleBlock out;
    out.block_type = std::move(type);
    return out;
}

ir::BlockPtr item(std::string text) {
    return std::make_shared<ir::ListItem>(ir::BlockFields{.text = std::move(text)});
}

ir::BlockPtr cell(std::string text) {
    return std::make_shared<ir::TableCell>(ir::BlockFields{.text = std::move(text)});
}

ir::TactileRaster small_raster() {
    return ir::TactileRaster::blank(kcore::Json(4), kcore::Json(4),
                                    {.dpi = 20.0, .page_width_mm = 10.0, .page_height_mm = 10.0});
}

// An SVG root whose direct children are given as (tag, text) pairs.
kcore::ElementPtr svg_with(std::vector<std::pair<std::string, std::optional<std::string>>> kids) {
    auto root = kcore::make_element("svg");
    for (auto& [tag, text] : kids) {
        auto child = kcore::make_element(tag);
        child->text = text;
        root->append(child);
    }
    return root;
}

ir::BlockPtr figure(kcore::ElementPtr tree) {
    return std::make_shared<ir::GraphicBlock>(ir::BlockFields{.text = "<svg/>"},
                                              ir::EmbeddedFields{.tree = std::move(tree)});
}

// Every compact block rebuilds, with its leaf's text, the engine's block.
void expect_faithful(const CachedBlock& record, const CompiledBlock& compiled) {
    ASSERT_EQ(record.compact_blocks.size(), compiled.braille_blocks.size());
    const ir::DocumentIR one(ir::DocumentFields{.blocks = {compiled.ir}});
    const auto leaves = mapping::collect_leaves(one);
    for (std::size_t i = 0; i < record.compact_blocks.size(); ++i) {
        auto rebuilt = mapping::reconstruct_block(*record.compact_blocks[i], leaves[i].source_text);
        auto expected = compiled.braille_blocks[i];
        expected.align.reset();
        EXPECT_EQ(rebuilt, expected) << "block " << i;
    }
}

// The record of a text that parses to one block, with its leaves' text;
// no record when the text gives several blocks.
std::pair<std::shared_ptr<const CachedBlock>, std::u32string> one_block(const char* markdown) {
    const auto parsed = pipeline().parse_text(markdown, {.format = "markdown"});
    EXPECT_EQ(parsed.blocks.size(), 1U);
    if (parsed.blocks.size() != 1) return {};
    auto record = CachedBlock::from_compiled(pipeline().translate_block(parsed.blocks[0]));
    const ir::DocumentIR one(ir::DocumentFields{.blocks = {record->ir}});
    return {record, QString::fromStdString(mapping::build_doc_text(mapping::collect_leaves(one)))
                        .toStdU32String()};
}

TEST(CachedBlock, AParagraphIsOneCompactBlockAgainstItsLeafText) {
    const auto block = std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "你好，世界。"});
    const auto compiled = pipeline().translate_block(block);
    const auto record = CachedBlock::from_compiled(compiled);
    ASSERT_EQ(record->compact_blocks.size(), 1u);
    const auto& cb = *record->compact_blocks[0];
    EXPECT_EQ(cb.n_cells(), compiled.braille_blocks[0].cells.size());
    EXPECT_LT(cb.source_text_overrides().size(), cb.n_cells())
        << "texts the leaf gives back are not stored";
    EXPECT_EQ(record->ir.get(), compiled.ir.get());
    EXPECT_EQ(record->source_hash.str(), compiled.source_hash);
    EXPECT_TRUE(record->source_hash.packed()) << "the engine's hash is held as its bytes";
    EXPECT_EQ(record->warnings, compiled.warnings);
    expect_faithful(*record, compiled);
}

TEST(CachedBlock, AParagraphRecordHoldsExactlySizedTablesAndSharesWhatRecordsHaveAlike) {
    // A long document keeps one record per block for as long as it is open:
    // each holds what it must and no room beyond it.
    const auto block = std::make_shared<ir::Paragraph>(ir::BlockFields{
        .text = "春天来了，河边的草绿了，城市里的花也开了。我们一起去公园看花，好不好？"});
    const auto compiled = pipeline().translate_block(block);
    const auto record = CachedBlock::from_compiled(compiled);
    ASSERT_NE(record->ir, nullptr);
    EXPECT_EQ(record->ir->inlines.capacity(), record->ir->inlines.size());
    ASSERT_EQ(record->compact_blocks.size(), 1u);
    const auto& cb = *record->compact_blocks[0];
    const std::size_t n = cb.n_cells();
    ASSERT_EQ(n, compiled.braille_blocks[0].cells.size());
    ASSERT_GT(n, 2 * kelvara_ide::ui::mapping::CellOffsets::STRIDE);
    // A dot mask a cell; role ids half a byte a cell, under a few roles.
    EXPECT_EQ(cb.dots().size(), n);
    ASSERT_EQ(cb.role_bits, 4);
    EXPECT_EQ(cb.role_ids().size(), (n + 1) / 2);
    // Span lengths are stored only when some cell spans other than one
    // character, and a bit a cell while each spans one or none (the spaces
    // between words); the starts take under a byte a cell.
    ASSERT_LE(cb.span_length_bits, 1);
    EXPECT_EQ(cb.span_lengths().size(), cb.span_length_bits == 0 ? 0u : (n + 7) / 8);
    EXPECT_LT(cb.span_starts.heap_bytes(), n);
    EXPECT_EQ(cb.cell_bytes(),
              cb.span_starts.heap_bytes() + cb.span_lengths().size() + n + (n + 1) / 2);
    // An ordinary paragraph has none of the rare parts, and its record's
    // own room is a few pointers and counts (a figure's raster and caption
    // are rare parts).
    EXPECT_EQ(cb.rare, nullptr);
    EXPECT_LE(sizeof(kelvara_ide::ui::mapping::CompactBrailleBlock), 88u);
    // The record itself (no warnings, the common case, take no list's room).
    EXPECT_TRUE(record->warnings.empty());
    EXPECT_LE(sizeof(CachedBlock), 112u);
    // What records have alike (no parsed trees, one role table) is one object.
    const auto again = CachedBlock::from_compiled(pipeline().translate_block(
        std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "树木和鸟都在山上。"})));
    EXPECT_EQ(record->tree_subcache.get(), again->tree_subcache.get());
    EXPECT_TRUE(record->tree_subcache->empty());
    EXPECT_TRUE(cb.role_table.same_object(again->compact_blocks[0]->role_table));
    expect_faithful(*record, compiled);
}

TEST(SlotKey, HoldsASaltedKeyAsGivenAndTheBareHashsEmptyKeyInOnePointersRoom) {
    static_assert(sizeof(detail::SlotKey) == sizeof(void*));
    const std::string salted = std::string(64, 'f') + "|ov-1|ov-2";
    const struct Case { std::string key; } cases[] = {{salted}, {"k"}, {""}};
    for (const auto& c : cases) {
        detail::SlotKey key(c.key);
        EXPECT_EQ(key.empty(), c.key.empty()) << c.key;
        EXPECT_EQ(key.str(), c.key);
        detail::SlotKey moved = std::move(key);
        EXPECT_EQ(moved.str(), c.key);
        EXPECT_EQ(moved.take(), c.key);
        EXPECT_TRUE(moved.empty()) << "a key taken is gone";
        EXPECT_EQ(moved.str(), "");
        EXPECT_EQ(moved.take(), "");
    }
}

TEST(ReanchorSlot, ReadsAsAnOptionalListInOnePointersRoom) {
    static_assert(sizeof(ReanchorSlot) == sizeof(void*));
    using List = ReanchorSlot::List;
    const auto verdict = [](std::string id) {
        kelvara_ide::domain::Override ov;
        ov.override_id = std::move(id);
        ov.kind = "pinyin";
        ov.block_path = {0, 1};
        return ov;
    };
    const struct Case {
        const char* what;
        std::optional<List> list;
    } cases[] = {
        {"absent", std::nullopt},
        {"empty", List{}},
        {"one", List{verdict("A")}},
        {"two", List{verdict("A"), verdict("B")}},
    };
    const auto expect_reads_as = [](const ReanchorSlot& slot, const std::optional<List>& list,
                                    const char* what) {
        EXPECT_EQ(slot.has_value(), list.has_value()) << what;
        EXPECT_EQ(static_cast<bool>(slot), list.has_value()) << what;
        if (slot && list) {
            EXPECT_EQ(*slot, *list) << what;
            EXPECT_EQ(slot->size(), list->size()) << what;
        }
    };
    for (const auto& c : cases) {
        const ReanchorSlot slot = c.list ? ReanchorSlot(*c.list) : ReanchorSlot(std::nullopt);
        expect_reads_as(slot, c.list, c.what);
        // A copy is a list of its own with the same records.
        ReanchorSlot copy = slot;
        expect_reads_as(copy, c.list, c.what);
        if (slot && copy) {
            EXPECT_NE(&*slot, &*copy) << c.what;
        }
        ReanchorSlot assigned(List{verdict("Z")});
        assigned = copy;
        expect_reads_as(assigned, c.list, c.what);
        ReanchorSlot moved = std::move(copy);
        expect_reads_as(moved, c.list, c.what);
        moved = std::nullopt;
        EXPECT_FALSE(moved.has_value()) << c.what;
    }
    std::vector<ReanchorSlot> slots(3);
    for (const auto& slot : slots) {
        EXPECT_FALSE(slot.has_value()) << "a new slot has none";
    }
}

TEST(CompactBlockList, ReadsAsTheListPushedAndCopiesAreListsOfTheirOwn) {
    // No bigger than a vector: a record per paragraph holds one.
    static_assert(sizeof(CompactBlockList) <= sizeof(std::vector<mapping::CompactBlockPtr>));
    const auto block = [](std::string type) { return mapping::compact_block(typed(type)); };
    const mapping::CompactBlockPtr a = block("p");
    const mapping::CompactBlockPtr b = block("li");
    const mapping::CompactBlockPtr c = block("tr");
    const struct Case {
        const char* what;
        std::vector<mapping::CompactBlockPtr> blocks;
        std::size_t reserved;
    } cases[] = {
        {"none", {}, 0},
        {"one", {a}, 0},
        {"one, room for one", {a}, 1},
        {"one, room for three", {a}, 3},
        {"two", {a, b}, 0},
        {"three with a repeat", {a, b, a}, 2},
        {"a null first", {nullptr, c}, 0},
        {"a null only", {nullptr}, 0},
    };
    const auto expect_reads_as = [](const CompactBlockList& list,
                                    const std::vector<mapping::CompactBlockPtr>& blocks,
                                    const char* what) {
        ASSERT_EQ(list.size(), blocks.size()) << what;
        EXPECT_EQ(list.empty(), blocks.empty()) << what;
        EXPECT_EQ(static_cast<std::size_t>(list.end() - list.begin()), blocks.size()) << what;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(list[i], blocks[i]) << what << " " << i;
            EXPECT_EQ(list.begin()[i], blocks[i]) << what << " " << i;
        }
    };
    for (const auto& c : cases) {
        CompactBlockList list;
        list.reserve(c.reserved);
        for (const auto& cb : c.blocks) list.push_back(cb);
        expect_reads_as(list, c.blocks, c.what);
        const CompactBlockList copy = list;
        expect_reads_as(copy, c.blocks, c.what);
        if (!list.empty()) {
            EXPECT_NE(copy.begin(), list.begin()) << c.what << ": a copy holds its own list";
        }
        CompactBlockList assigned{b};
        assigned = copy;
        expect_reads_as(assigned, c.blocks, c.what);
        CompactBlockList moved = std::move(assigned);
        expect_reads_as(moved, c.blocks, c.what);
        // One more block after any of them.
        std::vector<mapping::CompactBlockPtr> longer = c.blocks;
        longer.push_back(c.blocks.empty() ? b : a);
        moved.push_back(longer.back());
        expect_reads_as(moved, longer, c.what);
    }
}

TEST(PackedHash, GivesBackEveryTextAsGivenAndPacksTheEngineHashes) {
    static_assert(sizeof(detail::PackedHash) <= 40);
    const auto paragraph =
        std::make_shared<ir::Paragraph>(ir::BlockFields{.text = std::string("春天来了。")});
    const std::string engine_hash = kelvara::pipeline::block_hash(*paragraph, "cn_current", "fp");
    ASSERT_EQ(engine_hash.size(), 64u);
    std::string upper = engine_hash;
    for (char& c : upper) c = c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    const std::string digits = "0123456789abcdef";
    const struct Case {
        std::string text;
        bool packed;
    } cases[] = {
        {engine_hash, true},
        {std::string(64, '0'), true},
        {std::string(64, 'f'), true},
        {digits + digits + digits + digits, true},
        // Anything else is kept as it is.
        {"", false},
        {"k", false},
        {std::string(63, 'a'), false},
        {std::string(65, 'a'), false},
        {upper == engine_hash ? std::string(64, 'F') : upper, false},
        {std::string(63, 'a') + "g", false},
        {"g" + std::string(63, 'a'), false},
        {engine_hash + "|ov-1", false},
    };
    for (const auto& c : cases) {
        const detail::PackedHash hash(c.text);
        std::array<char, 64> room{};
        const std::string_view seen = hash.view(room);
        EXPECT_EQ(seen, c.text);
        EXPECT_EQ(seen.data() == room.data(), c.packed) << c.text;
        EXPECT_EQ(hash.str(), c.text);
        // Moved into a list of them, as a pass carries its hashes.
        std::vector<detail::PackedHash> list;
        list.push_back(detail::PackedHash(c.text));
        list.push_back(std::move(list.front()));
        EXPECT_EQ(list.back().str(), c.text);
    }
}

TEST(CachedBlock, ListsAndTablesGiveOneCompactBlockPerItemOrRow) {
    const auto list = std::make_shared<ir::List>(
        ir::BlockFields{.blocks = {item("第一项"), item("第二项"), item("第三项")}});
    const auto list_compiled = pipeline().translate_block(list);
    const auto list_record = CachedBlock::from_compiled(list_compiled);
    EXPECT_EQ(list_record->compact_blocks.size(), 3u);
    expect_faithful(*list_record, list_compiled);

    const auto table = std::make_shared<ir::Table>(ir::BlockFields{
        .blocks = {
            std::make_shared<ir::TableRow>(ir::BlockFields{.blocks = {cell("甲"), cell("乙")}}),
            std::make_shared<ir::TableRow>(ir::BlockFields{.blocks = {cell("丙"), cell("丁")}})}});
    const auto table_compiled = pipeline().translate_block(table);
    const auto table_record = CachedBlock::from_compiled(table_compiled);
    EXPECT_EQ(table_record->compact_blocks.size(), 2u);
    expect_faithful(*table_record, table_compiled);
}

TEST(CachedBlock, AWarningOfAHeldBlockIsPlacedInItsOwnLeaf) {
    // "☃" has no braille mapping; the engine counts its warning's span in
    // the leaf it stands in, and the record in the block's own text (its
    // leaves joined by line feeds), where the studio shows it.
    struct Case {
        const char* markdown;
        std::vector<std::int64_t> starts;
    };
    const Case cases[] = {
        {"- 甲\n- 乙☃丙\n", {3}},                         // a later item
        {"- 甲\n\n  乙☃丙\n", {3}},                       // a paragraph the item holds
        {"> 甲\n>\n> - 乙\n>\n> 丙☃丁\n", {5}},           // a quote holding a list
        {"| 甲 | 乙 |\n|---|---|\n| 丙 | 丁☃ |\n", {9}},  // a later row's cell
        {"- 甲☃\n- 甲☃\n", {1, 4}},                       // equal items, each its own
        {"乙☃丙\n", {1}},                                 // one leaf: as the engine gave it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown);
        const auto [record, text] = one_block(c.markdown);
        ASSERT_NE(record, nullptr);
        std::vector<std::int64_t> starts;
        for (const kcore::Warning& warning : record->warnings) {
            if (warning.code != "UNKNOWN_PUNCT" || !warning.span) continue;
            starts.push_back(warning.span->start());
            ASSERT_LT(warning.span->start(), static_cast<std::int64_t>(text.size()));
            EXPECT_EQ(text[static_cast<std::size_t>(warning.span->start())], U'☃');
        }
        EXPECT_EQ(starts, c.starts);
    }
}

TEST(CachedBlock, AWarningAboutTextWithoutNodesGoesToTheLeafHoldingIt) {
    // Japanese kana in a Chinese profile are left without nodes and warned
    // about with their span in their own row or item: each warning lands
    // where its leaf holds its text, not at the same offset of the first leaf.
    const char* const sources[] = {
        "| 标题一二 | 乙 |\n|---|---|\n| 戻る | 必要なシステム |\n| 戻る | 丙 |\n",
        "- 第一项文字\n- 第二項、次へ\n",
    };
    for (const char* markdown : sources) {
        SCOPED_TRACE(markdown);
        const auto [record, text] = one_block(markdown);
        ASSERT_NE(record, nullptr);
        std::vector<std::int64_t> starts;
        for (const kcore::Warning& warning : record->warnings) {
            if (warning.code != "NO_LANGUAGE_FRONTEND" || !warning.span || !warning.surface) {
                continue;
            }
            starts.push_back(warning.span->start());
            const std::u32string surface =
                QString::fromStdString(*warning.surface).toStdU32String();
            EXPECT_EQ(text.substr(static_cast<std::size_t>(warning.span->start()), surface.size()),
                      surface)
                << *warning.surface;
        }
        EXPECT_FALSE(starts.empty());
        EXPECT_TRUE(std::adjacent_find(starts.begin(), starts.end()) == starts.end())
            << "two warnings on one place";
    }
}

TEST(CachedBlock, AWarningAboutAWholeBlockCoversThatBlocksOwnText) {
    // A picture the engine cannot make tactile is warned about with the
    // picture's span in the document; the record gives it the picture's own
    // text (its description), wherever the picture stands in the document.
    struct Case {
        const char* markdown;
        std::size_t block;
        kcore::Span expected;
    };
    const Case cases[] = {
        {"甲乙丙丁戊己庚辛。\n\n![猫](cat.png)\n", 1, kcore::Span(0, 1)},
        {"甲乙丙丁戊己庚辛。\n\n![](data:image/svg+xml;base64,PHN2Zz4=)\n", 1, kcore::Span(0, 0)},
        {"- 甲乙丙丁\n\n  ![猫](cat.png)\n", 0, kcore::Span(5, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown);
        const auto parsed = pipeline().parse_text(c.markdown, {.format = "markdown"});
        ASSERT_GT(parsed.blocks.size(), c.block);
        const auto record =
            CachedBlock::from_compiled(pipeline().translate_block(parsed.blocks[c.block]));
        std::vector<kcore::Span> spans;
        for (const kcore::Warning& warning : record->warnings) {
            if (warning.code == "IMAGE_NOT_CONVERTED" && warning.span) {
                spans.push_back(*warning.span);
            }
        }
        EXPECT_EQ(spans, std::vector<kcore::Span>{c.expected});
    }
}

TEST(CachedBlock, AFigureCarriesItsRasterAndCaptionOnTheFirstBlockOnly) {
    const auto raster = small_raster();
    const CompiledBlock compiled{
        .block_id = "",
        .source_hash = "engine",
        .ir = figure(svg_with({{"title", "  流程图  "}})),
        .braille_blocks = {typed("graphic"), typed("graphic")},
        .raster = raster,
    };
    const auto record = CachedBlock::from_compiled(compiled, "salted");
    ASSERT_EQ(record->compact_blocks.size(), 2u);
    const auto& first = *record->compact_blocks[0];
    EXPECT_EQ(first.n_cells(), 0u);
    ASSERT_NE(first.raster(), nullptr);
    EXPECT_EQ(first.raster()->width(), raster.width());
    EXPECT_EQ(first.figure_caption(), std::optional<std::string>("流程图"));
    EXPECT_EQ(record->compact_blocks[1]->raster(), nullptr);
    EXPECT_FALSE(record->compact_blocks[1]->figure_caption().has_value());
    EXPECT_EQ(record->source_hash.str(), "salted") << "the given key, not the engine's own";
}

TEST(CachedBlock, NoRasterMeansNoCaptionEvenWithATitle) {
    const auto math = std::make_shared<ir::MathBlock>(
        ir::BlockFields{.text = "x"}, ir::EmbeddedFields{.tree = svg_with({{"title", "式"}})});
    const CompiledBlock compiled{
        .block_id = "", .source_hash = "h", .ir = math, .braille_blocks = {typed("math_block")}};
    const auto record = CachedBlock::from_compiled(compiled);
    EXPECT_FALSE(record->compact_blocks[0]->figure_caption().has_value());
    EXPECT_EQ(record->compact_blocks[0]->raster(), nullptr);
}

TEST(CachedBlock, ExtraBrailleBlocksAreCompactedWithoutASource) {
    const auto para = std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "ab"});
    ir::BrailleBlock extra = typed("paragraph");
    extra.cells.push_back(ir::BrailleCell({1}, std::nullopt, kcore::Span(0, 1), "a"));
    const CompiledBlock compiled{
        .block_id = "", .source_hash = "h", .ir = para, .braille_blocks = {extra, extra}};
    const auto record = CachedBlock::from_compiled(compiled);
    ASSERT_EQ(record->compact_blocks.size(), 2u);
    EXPECT_TRUE(record->compact_blocks[0]->source_text_overrides().empty())
        << "\"a\" is the slice of the leaf text \"ab\"";
    EXPECT_EQ(record->compact_blocks[1]->source_text_overrides().size(), 1u)
        << "without a source every present text is stored";
}

TEST(CachedBlock, TheRecordsWarningsAreItsOwn) {
    CompiledBlock compiled{.block_id = "",
                           .source_hash = "h",
                           .ir = std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "a"}),
                           .braille_blocks = {typed("paragraph")},
                           .warnings = {kcore::Warning{.code = "X", .message = "m"}}};
    auto record = CachedBlock::from_compiled(compiled);
    auto copy = std::make_shared<CachedBlock>(*record);
    copy->warnings.push_back(kcore::Warning{.code = "Y", .message = "n"});
    EXPECT_EQ(compiled.warnings.size(), 1u);
    EXPECT_EQ(record->warnings.size(), 1u);
}

TEST(SvgCaption, DirectChildrenOnlyTitleBeforeDescFirstNonBlankWins) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::optional<std::string>>> kids;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"title", {{"title", "图一"}, {"desc", "说明"}}, "图一"},
        {"blank title falls to desc", {{"title", "  \t"}, {"desc", "说明"}}, "说明"},
        {"second title", {{"title", ""}, {"title", "第二"}}, "第二"},
        {"namespaced title", {{"{http://www.w3.org/2000/svg}title", "带命名空间"}}, "带命名空间"},
        {"case differs", {{"Title", "大写"}}, std::nullopt},
        {"stripped", {{"title", "  两边有空格 \n"}}, "两边有空格"},
        {"no text", {{"title", std::nullopt}}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto tree = svg_with(c.kids);
        EXPECT_EQ(detail::graphic_caption(*figure(tree)), c.expected) << c.what;
    }

    // A nested group's title is never the figure's.
    auto root = kcore::make_element("svg");
    auto group = root->append(kcore::make_element("g"));
    group->append(kcore::make_element("title"))->text = "组";
    EXPECT_EQ(detail::graphic_caption(*figure(root)), std::nullopt);

    // Words only inside a sub-element give the child no text of its own.
    auto wrapped = kcore::make_element("svg");
    auto title = wrapped->append(kcore::make_element("title"));
    title->append(kcore::make_element("tspan"))->text = "里面";
    EXPECT_EQ(detail::svg_direct_child_text(*wrapped, "title"), std::nullopt);

    // A comment is skipped, not taken for an element.
    auto commented = kcore::make_element("svg");
    commented->append(kcore::make_comment("title"));
    commented->append(kcore::make_element("desc"))->text = "描述";
    EXPECT_EQ(detail::graphic_caption(*figure(commented)), std::optional<std::string>("描述"));

    // A block without a tree has no caption.
    EXPECT_EQ(detail::graphic_caption(*figure(nullptr)), std::nullopt);
    EXPECT_EQ(detail::graphic_caption(ir::Paragraph(ir::BlockFields{.text = "p"})), std::nullopt);
}

}  // namespace
