// The pipeline end to end: construction and its diagnostics, the fingerprint
// of a live pipeline, text, document, file and block translation in both
// Chinese profiles, the epoch-drift report and concurrent use.
#include "kelvara/pipeline/pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/inline_math.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/graphics/registry.hpp"
#include "kelvara/frontend/math/registry.hpp"
#include "kelvara/frontend/music/registry.hpp"
#include "kelvara/frontend/zh/analyzer.hpp"
#include "kelvara/frontend/zh/analyzer/registry.hpp"
#include "kelvara/ir/serialize.hpp"
#include "kelvara/pipeline/boundary_registry.hpp"
#include "kelvara/pipeline/fingerprint.hpp"
#include "kelvara/pipeline/frontend_driver.hpp"
#include "kelvara/pipeline/proofread.hpp"
#include "kelvara/renderer/registry.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"

namespace {

using namespace kelvara;
using pipeline::Pipeline;
using pipeline::PipelineOptions;

std::string unicode_of(const pipeline::TranslationResult& result) {
    auto out = result.render(renderer::renderer_registry(), std::string("unicode"));
    return std::get<core::RenderedText>(out).text;
}

std::vector<std::string> codes(const core::WarningCollector& warnings) {
    std::vector<std::string> out;
    for (const auto& w : warnings) out.push_back(w.code);
    return out;
}

pipeline::LooseDict bad_pinyin_entries() {
    return {{nlohmann::ordered_json("重庆"), nlohmann::ordered_json::array({"chong2"})},
            {nlohmann::ordered_json(7), nlohmann::ordered_json("qi1")},
            {nlohmann::ordered_json("银行"), nlohmann::ordered_json("yin2 hang2")}};
}

TEST(PipelineConfig, DefaultsAndProfileAccessors) {
    const Pipeline p({.profile = "cn_current"});
    EXPECT_EQ(p.mode(), core::RunMode::normal);
    EXPECT_EQ(p.analyzer(), "auto");
    EXPECT_EQ(p.resolver(), "auto");
    EXPECT_TRUE(p.user_pinyin_dict().empty());
    EXPECT_TRUE(p.user_seg_dict().empty());
    EXPECT_EQ(p.default_renderer(), "unicode");
    EXPECT_EQ(p.asset_resolver(), nullptr);
    EXPECT_EQ(p.profile_name(), "cn_current");
    EXPECT_EQ(p.profile_language(), "zh-CN");
    EXPECT_EQ(pipeline::PipelineDefaults::analyzer, "auto");
}

TEST(PipelineConfig, RunModeIsNormalized) {
    EXPECT_EQ(Pipeline({.profile = "cn_current", .mode = std::string("STRICT")}).mode(),
              core::RunMode::strict);
    EXPECT_THROW(Pipeline({.profile = "cn_current", .mode = std::string("loud")}),
                 core::ValueError);
}

TEST(PipelineConfig, BadPinyinEntriesAreDroppedAndReplayedIntoEveryRun) {
    const Pipeline p({.profile = "cn_current", .user_pinyin_dict = bad_pinyin_entries()});
    EXPECT_EQ(p.user_pinyin_dict(), (pipeline::PinyinDict{{"银行", "yin2 hang2"}}));
    for (int run = 0; run < 2; ++run) {
        const auto result = p.translate_text("银行");
        const auto& ws = result.warnings->warnings();
        ASSERT_GE(ws.size(), 2u);
        EXPECT_EQ(ws[0].code, "USER_PINYIN_DICT_BAD_ENTRY");
        EXPECT_EQ(ws[0].surface, "重庆");
        EXPECT_EQ(ws[0].message,
                  "user_pinyin_dict entry '重庆': ['chong2'] is not a reading string (expected "
                  "surface -> 'pinyin syllables', e.g. '重庆' -> 'zhong1 qing1'); entry ignored");
        EXPECT_EQ(ws[1].code, "USER_PINYIN_DICT_BAD_ENTRY");
        EXPECT_EQ(ws[1].surface, std::nullopt);
    }
    const Pipeline strict({.profile = "cn_current",
                           .mode = core::RunMode::strict,
                           .user_pinyin_dict = bad_pinyin_entries()});
    EXPECT_THROW(strict.translate_text("银行"), core::StrictModeError);
    EXPECT_NO_THROW(strict.parse_text("银行"));
}

TEST(PipelineConfig, SegmentationEntriesAreFilteredStructurally) {
    const pipeline::LooseDict entries = {
        {nlohmann::ordered_json("国家"), nlohmann::ordered_json("国家")},
        {nlohmann::ordered_json("中国"), nlohmann::ordered_json::array({"中国"})},
        {nlohmann::ordered_json("人民"), nlohmann::ordered_json::array()},
        {nlohmann::ordered_json("数字"), nlohmann::ordered_json::array({"数", 1})},
    };
    EXPECT_EQ(pipeline::freeze_seg_dict(entries),
              (pipeline::SegDict{{"中国", {"中国"}}, {"人民", {}}}));
    const Pipeline p({.profile = "cn_current", .user_seg_dict = entries});
    EXPECT_TRUE(p.config_warnings().empty());
}

TEST(PipelineConfig, FeatureOverridesReportAndRefuse) {
    const Pipeline p({.profile = "cn_current",
                      .profile_features = nlohmann::ordered_json{{"zh.tone", "false"}}});
    EXPECT_EQ(codes(p.config_warnings()), std::vector<std::string>{"CONFIG_FEATURE_BAD_VALUE"});
    EXPECT_THROW(
        Pipeline({.profile = "cn_current",
                  .profile_features =
                      nlohmann::ordered_json{{"zh.tone", nlohmann::ordered_json::object()}}}),
        core::ConfigurationError);
}

// A link reads as its text; the profile feature input.markdown.link_addresses
// adds its address, as code, for text and for files alike.
TEST(PipelineConfig, LinkAddressesFollowTheProfileFeature) {
    const std::string source = "[手册](https://a.b \"t\")";
    const std::string address =
        core::inline_math::wrap(core::inline_math::CODE_SOURCE, "https://a.b");
    const kelvara_test::ScratchDir scratch("link_addresses");
    const auto file = scratch.path() / "links.md";
    kelvara_test::write_bytes(file, source + "\n");
    struct Case {
        const char* name;
        nlohmann::ordered_json features;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"off by default", nlohmann::ordered_json::object(), "手册"},
        {"on", nlohmann::ordered_json{{"input.markdown.link_addresses", true}}, "手册 " + address},
    };
    for (const Case& c : cases) {
        const Pipeline p({.profile = "cn_current", .profile_features = c.features});
        const auto doc = p.parse_text(source, {.format = "markdown"});
        ASSERT_EQ(doc.blocks.size(), 1U) << c.name;
        EXPECT_EQ(doc.blocks[0]->text, c.expected) << c.name;
        const auto read = p.parse_file(file, {});
        ASSERT_EQ(read.blocks.size(), 1U) << c.name;
        EXPECT_EQ(read.blocks[0]->text, c.expected) << c.name;
    }
}

TEST(PipelineConfig, CallerFolderProfileShadowsUnderItsDeclaredName) {
    const auto folder = kelvara_test::data_dir() / "pipeline" / "profiles";
    const Pipeline p({.profile = "house_style", .extra_profile_paths = {folder}});
    EXPECT_EQ(p.extra_profile_paths(), std::vector<std::string>{folder.string()});
    EXPECT_EQ(p.profile_name(), "cn_current");
    EXPECT_EQ(*p.ir_metadata(), (nlohmann::ordered_json{{"language", "zh-CN"},
                                                        {"profile", "cn_current"},
                                                        {"profile_requested", "house_style"}}));
    EXPECT_NE(p.fingerprint(), Pipeline({.profile = "cn_current"}).fingerprint());
    const auto result = p.translate_text("一");
    EXPECT_EQ((*result.ir->metadata)["profile_requested"], "house_style");
    EXPECT_EQ(Pipeline({.profile = "cn_current"}).ir_metadata()->size(), 2u);
}

TEST(PipelineConfig, AssignedDefaultRendererReachesLaterResults) {
    Pipeline p({.profile = "cn_current"});
    EXPECT_TRUE(std::holds_alternative<core::RenderedText>(p.translate_text("一").render()));
    p.set_default_renderer("brf");
    const auto result = p.translate_text("一");
    EXPECT_EQ(result.default_renderer, "brf");
    EXPECT_TRUE(std::holds_alternative<core::RenderedBytes>(result.render()));
    EXPECT_THROW(result.render(std::string("bmp")), core::IncompatibleRendererError);
}

TEST(PipelineFingerprint, FollowsConfigurationRegistriesAndResolver) {
    const Pipeline a({.profile = "cn_current"});
    const Pipeline b({.profile = "cn_current"});
    EXPECT_EQ(a.fingerprint(), b.fingerprint());
    EXPECT_EQ(a.fingerprint(), a.fingerprint());
    const auto strict = a.replace({.mode = core::RunMode::strict});
    EXPECT_NE(strict->fingerprint(), a.fingerprint());
    EXPECT_EQ(a.mode(), core::RunMode::normal);
    EXPECT_NE(Pipeline({.profile = "cn_ncb"}).fingerprint(), a.fingerprint());

    const auto before = a.fingerprint();
    {
        auto scope = frontend::zh::analyzer_registry().overriding();
        frontend::zh::analyzer_registry().unregister("never-registered");
        EXPECT_NE(a.fingerprint(), before);
        EXPECT_EQ(a.fingerprint(), b.fingerprint());
    }
    EXPECT_NE(a.fingerprint(), before);

    Pipeline c({.profile = "cn_current"});
    const auto plain = c.fingerprint();
    c.set_asset_resolver(core::GraphicAssetResolver::from_function(
        [](std::string_view) -> std::optional<std::string> { return std::nullopt; }));
    EXPECT_NE(c.fingerprint(), plain);
}

class BothProfiles : public ::testing::TestWithParam<std::string> {};

TEST_P(BothProfiles, TranslateTextMakesOneParagraphOfTheWholeInput) {
    const Pipeline p({.profile = GetParam()});
    const auto result = p.translate_text("我们爱中国。\n第二行");
    ASSERT_EQ(result.ir->blocks.size(), 1u);
    EXPECT_EQ(result.ir->blocks[0]->kind(), ir::BlockKind::paragraph);
    EXPECT_EQ(result.ir->blocks[0]->text, "我们爱中国。\n第二行");
    EXPECT_EQ(result.text, "我们爱中国。\n第二行");
    EXPECT_FALSE(unicode_of(result).empty());
    EXPECT_EQ((*result.ir->metadata)["profile"], GetParam());
    EXPECT_EQ(result.ir->blocks[0]->frontend_fingerprint, p.fingerprint());

    const auto empty = p.translate_text("");
    EXPECT_EQ(empty.text, "");
    EXPECT_EQ(empty.ir->blocks.size(), 1u);
}

TEST_P(BothProfiles, TranslateFileReadsMarkdownEndToEnd) {
    const Pipeline p({.profile = GetParam()});
    const auto result = p.translate_file(kelvara_test::data_dir() / "pipeline" / "sample.md");
    EXPECT_GE(result.ir->blocks.size(), 3u);
    EXPECT_NE(result.text.find("我们爱中国。"), std::string::npos);
    EXPECT_FALSE(unicode_of(result).empty());
    const auto json = proofread_json(result);
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "ir", "braille_ir", "warnings"}));
}

TEST_P(BothProfiles, KeptBlocksHoldNoUnusedRoomForNodesOrCells) {
    // A result keeps every populated block and braille block; the passes that
    // build them reserve room for separators and grow by appending, and none
    // of that spare room may stay behind in what is kept.
    const Pipeline p({.profile = GetParam()});
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "他在2024年考上了北京大学，这个软件支持Markdown和Word文件。";
    const auto result = p.translate_text(text);
    ASSERT_EQ(result.ir->blocks.size(), 1u);
    const auto& inlines = result.ir->blocks[0]->inlines;
    ASSERT_GT(inlines.size(), 100u);
    EXPECT_EQ(inlines.capacity(), inlines.size());
    ASSERT_EQ(result.braille_ir.blocks.size(), 1u);
    const auto& cells = result.braille_ir.blocks[0].cells;
    ASSERT_GT(cells.size(), 300u);
    EXPECT_EQ(cells.capacity(), cells.size());
}

// An item's further paragraph is the item's (CommonMark 0.30 §5.2), and the
// nested list goes on after it still nested: its later item is written as
// its earlier one, two blank cells in (one level of nesting), and the outer
// list's next item at the margin.
TEST_P(BothProfiles, ANestedItemAfterItsItemsParagraphStaysNested) {
    const Pipeline p({.profile = GetParam()});
    const auto result = p.translate_document(std::make_shared<ir::DocumentIR>(
        p.parse_text("- a\n  - x\n\n    more\n\n  - y\n- b\n", {.format = "markdown"})));
    ASSERT_EQ(result.ir->blocks.size(), 1u);
    const auto& blocks = result.braille_ir.blocks;
    std::vector<std::string> types;
    for (const auto& block : blocks) types.push_back(block.block_type);
    ASSERT_EQ(types, (std::vector<std::string>{"list_item", "list_item", "paragraph", "list_item",
                                               "list_item"}));
    const auto leading_blanks = [](const ir::BrailleBlock& block) {
        std::size_t n = 0;
        while (n < block.cells.size() && block.cells[n].is_blank()) ++n;
        return n;
    };
    EXPECT_EQ(leading_blanks(blocks[0]), 0u);
    EXPECT_EQ(leading_blanks(blocks[1]), 2u);
    EXPECT_EQ(leading_blanks(blocks[3]), 2u);
    EXPECT_EQ(leading_blanks(blocks[4]), 0u);
    // The same bullet opens the nested items x and y, each item's letter after it.
    ASSERT_EQ(blocks[1].cells.size(), blocks[3].cells.size());
    for (std::size_t k = 0; k + 1 < blocks[1].cells.size(); ++k) {
        EXPECT_EQ(blocks[1].cells[k].dot_mask(), blocks[3].cells[k].dot_mask()) << k;
    }
}

// A list in a quote is a list (CommonMark 0.30 §5.1): its items read as the
// same items outside a quote do, its marker no text of the quote, and the
// quote's paragraph reads as a quote of that paragraph alone.
TEST_P(BothProfiles, AListInAQuoteReadsAsAList) {
    const Pipeline p({.profile = GetParam()});
    const auto braille = [&p](const std::string& text) {
        return p
            .translate_document(
                std::make_shared<ir::DocumentIR>(p.parse_text(text, {.format = "markdown"})))
            .braille_ir.blocks;
    };
    const auto quoted = braille("> 说明：\n>\n> - 甲\n> - 乙\n");
    const auto alone = braille("> 说明：\n");
    const auto list = braille("- 甲\n- 乙\n");
    ASSERT_EQ(quoted.size(), 3u);
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(quoted[0].block_type, "quote");
    const auto masks = [](const ir::BrailleBlock& block) {
        std::vector<int> out;
        for (const auto& cell : block.cells) out.push_back(cell.dot_mask());
        return out;
    };
    EXPECT_EQ(masks(quoted[0]), masks(alone[0]));
    EXPECT_EQ(quoted[0].quote_depth, alone[0].quote_depth);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(quoted[k + 1].block_type, "list_item");
        EXPECT_EQ(masks(quoted[k + 1]), masks(list[k])) << k;
        // Laid out in the quote: one quote's indent in.
        EXPECT_EQ(quoted[k + 1].quote_depth, 1) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Chinese, BothProfiles, ::testing::Values("cn_current", "cn_ncb"));

TEST(InputBudget, TextEntryPointsApplyTheCharacterLimit) {
    const Pipeline p({.profile = "cn_current"});
    const input::InputLimits tight(
        input::InputLimitsFields{.max_file_bytes = 100, .max_text_chars = 3});
    EXPECT_THROW(p.translate_text("一二三四", {.limits = tight}), input::InputTooLargeError);
    EXPECT_THROW(p.parse_text("一二三四", {.limits = tight}), input::InputTooLargeError);
    EXPECT_NO_THROW(p.translate_text("一二三", {.limits = tight}));
}

TEST(TranslateFile, ParseWarningsComeAfterTheTranslationsOwn) {
    const Pipeline p({.profile = "cn_current", .user_pinyin_dict = bad_pinyin_entries()});
    const auto result =
        p.translate_file(kelvara_test::data_dir() / "pipeline" / "unclosed_math.md");
    core::WarningCollector parse_only;
    (void)p.parse_file(kelvara_test::data_dir() / "pipeline" / "unclosed_math.md",
                       {.warnings = &parse_only});
    ASSERT_FALSE(parse_only.empty());
    const auto& all = result.warnings->warnings();
    ASSERT_GE(all.size(), parse_only.size() + 2);
    EXPECT_EQ(all.front().code, "USER_PINYIN_DICT_BAD_ENTRY");
    const std::vector<core::Warning> tail(
        all.end() - static_cast<std::ptrdiff_t>(parse_only.size()), all.end());
    EXPECT_EQ(tail, parse_only.warnings());
}

TEST(TranslateFile, MissingPathFails) {
    const Pipeline p({.profile = "cn_current"});
    EXPECT_THROW(p.translate_file(kelvara_test::data_dir() / "pipeline" / "missing.md"),
                 core::FileNotFoundError);
}

TEST(ParseText, FormatsAndTheUnknownFormatMessage) {
    const Pipeline p({.profile = "cn_current"});
    EXPECT_EQ(p.parse_text("一\n\n\n二").blocks.size(), 2u);
    const auto score = p.parse_text("\nX:1\n\n", {.format = "abc"});
    ASSERT_EQ(score.blocks.size(), 1u);
    EXPECT_EQ(score.blocks[0]->kind(), ir::BlockKind::score);
    EXPECT_EQ(score.blocks[0]->text, "\nX:1\n\n");
    EXPECT_EQ(static_cast<const ir::EmbeddedBlock&>(*score.blocks[0]).source, "abc");
    try {
        (void)p.parse_text("x", {.format = "Markdown"});
        FAIL() << "no error";
    } catch (const core::ValueError& error) {
        EXPECT_STREQ(error.what(),
                     "unknown parse format: 'Markdown' (expected one of ['abc', 'markdown', "
                     "'musicxml', 'plain'])");
    }
}

TEST(TranslateDocument, ReusesFreshContentAndRebuildsUnderAnotherConfiguration) {
    const Pipeline p({.profile = "cn_current"});
    auto doc = std::make_shared<ir::DocumentIR>(
        p.parse_text("我们爱中国\n第二段", {.format = "markdown"}));
    (*doc->metadata)["profile_requested"] = "other";
    (*doc->metadata)["keep"] = 1;
    const auto first = p.translate_document(doc);
    EXPECT_EQ(first.ir, doc);
    EXPECT_FALSE(doc->metadata->contains("profile_requested"));
    EXPECT_EQ((*doc->metadata)["keep"], 1);
    const auto inlines = doc->blocks[0]->inlines;
    const auto braille = unicode_of(first);
    const auto second = p.translate_document(doc);
    EXPECT_EQ(doc->blocks[0]->inlines, inlines);  // the very same nodes
    EXPECT_EQ(unicode_of(second), braille);
    EXPECT_TRUE(second.warnings->empty());

    const Pipeline other({.profile = "cn_current", .resolver = "null"});
    (void)other.translate_document(doc);
    EXPECT_NE(doc->blocks[0]->inlines[0], inlines[0]);
    EXPECT_EQ(doc->blocks[0]->frontend_fingerprint, other.fingerprint());

    auto empty = std::make_shared<ir::DocumentIR>();
    const auto none = p.translate_document(empty);
    EXPECT_EQ(none.text, "");
    EXPECT_EQ(none.ir, empty);
}

// A nested list's items are filled like their parents: every item, at any
// depth, reaches the braille with the cells of its own text.
TEST(TranslateDocument, NestedListItemsAreTranslated) {
    const Pipeline p({.profile = "cn_current"});
    auto doc = std::make_shared<ir::DocumentIR>(
        p.parse_text("- 我们\n  - 中国\n    - 北京", {.format = "markdown"}));
    const auto result = p.translate_document(doc);
    std::vector<std::string> texts;
    for (const auto& block : result.braille_ir.blocks) {
        std::string text;
        for (const auto& cell : block.cells) {
            if (cell.source_text() && cell.role() != std::optional<std::string>("space"))
                text += *cell.source_text();
        }
        texts.push_back(text);
    }
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[0].find("我们"), std::string::npos);
    EXPECT_NE(texts[1].find("中国"), std::string::npos);
    EXPECT_NE(texts[2].find("北京"), std::string::npos);
}

TEST(TranslateDocument, HandBuiltContentIsUsedUnchanged) {
    const Pipeline p({.profile = "cn_current"});
    const std::vector<ir::InlinePtr> nodes = {
        std::make_shared<ir::LatinWord>("ab", core::Span(0, 2))};
    auto doc = std::make_shared<ir::DocumentIR>(ir::DocumentFields{
        .blocks = {std::make_shared<ir::Paragraph>(ir::BlockFields{.inlines = nodes})}});
    const auto result = p.translate_document(doc);
    EXPECT_EQ(doc->blocks[0]->inlines, nodes);
    EXPECT_EQ(result.text, "ab");
}

TEST(TranslateBlock, StableKeysListsAndIds) {
    const Pipeline p({.profile = "cn_ncb"});
    const ir::BlockPtr block = std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "你好"});
    const auto a = p.translate_block(block);
    const auto b = p.translate_block(block);
    EXPECT_TRUE(a.cacheable);
    EXPECT_EQ(a.source_hash, b.source_hash);
    EXPECT_EQ(a.source_hash, pipeline::block_hash(*a.ir, "cn_ncb", p.fingerprint()));
    EXPECT_EQ(a.block_id, "");
    EXPECT_EQ(a.braille_blocks.size(), 1u);
    // Compiling the populated block again skips the frontend.
    const auto again = p.translate_block(a.ir);
    EXPECT_EQ(again.ir->inlines, a.ir->inlines);

    auto item = [](std::string t) {
        return std::make_shared<ir::ListItem>(ir::BlockFields{.text = std::move(t)});
    };
    const ir::BlockPtr list = std::make_shared<ir::List>(
        ir::BlockFields{.id = "l1", .blocks = {item("一"), item("二"), item("三")}});
    const auto compiled = p.translate_block(list);
    EXPECT_EQ(compiled.braille_blocks.size(), 3u);
    EXPECT_EQ(compiled.block_id, "l1");
    EXPECT_FALSE(compiled.raster.has_value());
}

TEST(TranslateBlock, TransformerEditsDoNotStickToTheCallersBlock) {
    const Pipeline p({.profile = "cn_current"});
    const ir::BlockPtr block = std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "你好"});
    const auto clean = p.translate_block(block);
    const auto edited = p.translate_block(
        block, {.ir_transformer = [](ir::DocumentIR& doc) {
            auto copy = std::make_shared<ir::Paragraph>(ir::BlockFields{
                .inlines = {std::make_shared<ir::LatinWord>("zz", core::Span(0, 2))},
                .text = std::string("你好"),
                .populated_text = std::string("你好")});
            doc.blocks[0] = copy;
        }});
    EXPECT_NE(edited.braille_blocks[0].cells.size(), 0u);
    EXPECT_EQ(block->inlines.size(), 0u);
    EXPECT_EQ(p.translate_block(block).braille_blocks[0].cells.size(),
              clean.braille_blocks[0].cells.size());
}

TEST(TranslateBlock, RegistrationDuringTheCompileMakesItUncacheable) {
    const Pipeline p({.profile = "cn_current"});
    const ir::BlockPtr block = std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "你好"});
    auto& registry = frontend::zh::analyzer_registry();
    auto scope = registry.overriding();
    const auto register_midway = [&](ir::DocumentIR&) { registry.unregister("never-registered"); };
    const auto a = p.translate_block(block, {.ir_transformer = register_midway});
    const auto b = p.translate_block(block, {.ir_transformer = register_midway});
    EXPECT_FALSE(a.cacheable);
    ASSERT_EQ(a.source_hash.size(), 109u);
    EXPECT_EQ(a.source_hash.rfind("uncacheable-", 0), 0u);
    EXPECT_EQ(a.source_hash[44], '-');
    EXPECT_EQ(a.warnings.back().code, "COMPILE_EPOCH_CHANGED");
    EXPECT_EQ(a.warnings.back().source, "pipeline");
    EXPECT_NE(a.source_hash, b.source_hash);

    const Pipeline strict({.profile = "cn_current", .mode = core::RunMode::strict});
    EXPECT_THROW(strict.translate_block(block, {.ir_transformer = register_midway}),
                 core::StrictModeError);
}

TEST(InlineText, BlankRunsAndHostAttribution) {
    const Pipeline p({.profile = "cn_current"});
    auto host = std::make_shared<core::WarningCollector>();
    EXPECT_TRUE(p.translate_inline_text("   ", {.host_warnings = host}).empty());
    EXPECT_TRUE(host->empty());
    EXPECT_FALSE(p.translate_inline_text("你好", {.host_warnings = host}).empty());
    EXPECT_EQ(p.translate_math_inline("   ", "latex"), "");
}

// A short text translated again (a transcriber's note wherever its mark
// recurs) gives the cells of its first translation, and tells the host its
// warnings again each time, at that call's span.
TEST(InlineText, RepeatedTextKeepsItsCellsAndWarnsEachHost) {
    const Pipeline p({.profile = "cn_current"});
    // Texts that warn (a character without a reading) and that do not.
    for (const std::string text : {"\U000210C1好", "你好", "abc 123"}) {
        SCOPED_TRACE(text);
        auto first_host = std::make_shared<core::WarningCollector>();
        const auto first =
            p.translate_inline_text(text, {.host_warnings = first_host,
                                           .domain = "caption",
                                           .host_span = core::Span(std::int64_t{4}, 5)});
        ASSERT_FALSE(first.empty());
        for (const std::int64_t at : {std::int64_t{9}, std::int64_t{30}}) {
            auto host = std::make_shared<core::WarningCollector>();
            const auto again = p.translate_inline_text(
                text,
                {.host_warnings = host, .domain = "caption", .host_span = core::Span(at, at + 1)});
            EXPECT_EQ(again, first);
            ASSERT_EQ(host->warnings().size(), first_host->warnings().size());
            for (std::size_t k = 0; k < host->warnings().size(); ++k) {
                EXPECT_EQ(host->warnings()[k].code, first_host->warnings()[k].code);
                EXPECT_EQ(host->warnings()[k].message, first_host->warnings()[k].message);
                EXPECT_EQ(host->warnings()[k].span, core::Span(at, at + 1));
            }
        }
        // A call without a host still gives the same cells.
        EXPECT_EQ(p.translate_inline_text(text, {}), first);
    }
    auto host = std::make_shared<core::WarningCollector>();
    (void)p.translate_inline_text("\U000210C1好", {.host_warnings = host});
    EXPECT_FALSE(host->empty());
}

// Two pipelines translating the same text in turn on one thread each get
// their own profile's cells, never the other's.
TEST(InlineText, EachPipelineGetsItsOwnCells) {
    const std::string text = "你好 abc 123";
    const auto fresh = [&](const std::string& profile) {
        const Pipeline alone({.profile = profile});
        return alone.translate_inline_text(text, {});
    };
    const auto chinese = fresh("cn_current");
    const auto japanese = fresh("ja_current");
    ASSERT_NE(chinese, japanese);
    const Pipeline a({.profile = "cn_current"});
    const Pipeline b({.profile = "ja_current"});
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(a.translate_inline_text(text, {}), chinese);
        EXPECT_EQ(b.translate_inline_text(text, {}), japanese);
    }
    // A pipeline made after another is gone starts afresh as well.
    for (const std::string profile : {"ja_current", "cn_current", "ja_current"}) {
        const Pipeline next({.profile = profile});
        EXPECT_EQ(next.translate_inline_text(text, {}),
                  profile == "cn_current" ? chinese : japanese);
    }
}

TEST(PipelineThreads, OnePipelineServesSeveralThreadsAtOnce) {
    const Pipeline p({.profile = "cn_current"});
    const auto expected = unicode_of(p.translate_text("我们爱中国。"));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                if (unicode_of(p.translate_text("我们爱中国。")) != expected) ++mismatches;
                (void)p.fingerprint();
                const ir::BlockPtr block =
                    std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "你好"});
                (void)p.translate_block(block);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(PipelineThreads, RegistrationsWhileCompilingAreReportedNotRaced) {
    const Pipeline p({.profile = "cn_current"});
    auto& table = pipeline::boundary_registry();
    std::atomic<bool> stop{false};
    std::thread registrar([&] {
        while (!stop) {
            table.setdefault("tt");
            table.pop("tt", nullptr);
        }
    });
    std::vector<std::string> prints;
    int drifted = 0;
    // The registrar must get the processor during some compile; on a loaded
    // machine that can take more than a handful of rounds.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 20 || (drifted == 0 && std::chrono::steady_clock::now() < give_up); ++i) {
        prints.push_back(p.fingerprint());
        const ir::BlockPtr block = std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "你好"});
        const auto compiled = p.translate_block(block);
        if (!compiled.cacheable) {
            ++drifted;
            EXPECT_EQ(compiled.warnings.back().code, "COMPILE_EPOCH_CHANGED");
        }
    }
    stop = true;
    registrar.join();
    EXPECT_GT(drifted, 0);
    for (const auto& print : prints) EXPECT_EQ(print.size(), 64u);
}

}  // namespace

namespace {

using namespace kelvara;
using pipeline::Pipeline;

TEST(MathFrontend, FormulasGoThroughTheMathEntry) {
    const Pipeline p({.profile = "cn_current"});
    const auto result = p.translate_text("设$x^2$且$<math><mi>y</mi></math>$。");
    std::vector<std::shared_ptr<const ir::MathInline>> formulas;
    for (const auto& node : result.ir->blocks.at(0)->inlines) {
        if (node->kind() == ir::InlineKind::math_inline) {
            formulas.push_back(std::static_pointer_cast<const ir::MathInline>(node));
        }
    }
    ASSERT_EQ(formulas.size(), 2u);
    // The LaTeX formula is converted and normalized.
    EXPECT_EQ(formulas[0]->source, "latex");
    ASSERT_NE(formulas[0]->tree, nullptr);
    EXPECT_EQ(core::tostring(*formulas[0]->tree),
              "<math display=\"inline\"><msup><mi>x</mi><mn>2</mn></msup></math>");
    // The MathML island is parsed into the normalized tree.
    EXPECT_EQ(formulas[1]->source, "mathml");
    ASSERT_NE(formulas[1]->tree, nullptr);
    EXPECT_EQ(core::tostring(*formulas[1]->tree), "<math><mi>y</mi></math>");
    // Both formulas reach the math backend; no stand-in writes them.
    for (const auto& warning : result.warnings->warnings()) {
        EXPECT_NE(warning.code, "MATH_ADAPTER_MISSING");
        EXPECT_NE(warning.code, "MATH_NOT_TRANSLATED");
        EXPECT_NE(warning.code, "MATH_NO_IR");
    }
    // The preview: the Latin letter sign and y.
    EXPECT_EQ(p.translate_math_inline("<math><mi>y</mi></math>", "mathml"), "\u2830\u283D");
}

TEST(MathFrontend, ADialectWithoutAdapterGivesNoTreeAndTheEntrysWarning) {
    const Pipeline p({.profile = "cn_current"});
    // An island tagged with a dialect nobody registered.
    const std::string island = core::inline_math::wrap("nodialect", "x");
    const auto result = p.translate_text("设" + island + "。");
    std::shared_ptr<const ir::MathInline> formula;
    for (const auto& node : result.ir->blocks.at(0)->inlines) {
        if (node->kind() == ir::InlineKind::math_inline) {
            formula = std::static_pointer_cast<const ir::MathInline>(node);
        }
    }
    ASSERT_NE(formula, nullptr);
    EXPECT_EQ(formula->source, "nodialect");
    EXPECT_EQ(formula->tree, nullptr);
    const core::Warning* missing = nullptr;
    for (const auto& warning : result.warnings->warnings()) {
        if (warning.code == "MATH_ADAPTER_MISSING") missing = &warning;
    }
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->source, "frontend.math");
    EXPECT_EQ(missing->candidates, frontend::math::math_source_registry().names());
}

TEST(GraphicsFrontend, GraphicBlocksGoThroughTheGraphicsEntry) {
    const Pipeline p({.profile = "cn_current"});
    const auto block = std::make_shared<ir::GraphicBlock>(
        ir::BlockFields{.text = R"({"kind": "bar", "data": [{"label": "a", "value": 1}]})"},
        ir::EmbeddedFields{.source = "figure"});
    const auto compiled = p.translate_block(block);
    const auto& figure = static_cast<const ir::GraphicBlock&>(*compiled.ir);
    ASSERT_NE(figure.tree, nullptr);
    EXPECT_EQ(figure.tree->tag, "svg");
    EXPECT_EQ(figure.tree->get("data-bk-error"), nullptr);
    ASSERT_NE(figure.tree->get("data-bk-gid"), nullptr);
    EXPECT_EQ(*figure.tree->get("viewBox"), "0 0 120 90");
    EXPECT_EQ(pipeline::registries_generation()[8],
              frontend::graphics::graphic_source_registry().generation());
}

TEST(MathFrontend, TheFingerprintFollowsTheMathSourceRegistry) {
    auto& registry = frontend::math::math_source_registry();
    const auto before = pipeline::registries_generation();
    const auto scope = registry.overriding();
    registry.clear_cache();
    const auto after = pipeline::registries_generation();
    EXPECT_NE(before, after);
    EXPECT_EQ(after[6], registry.generation());
}

TEST(MusicFrontend, TheFingerprintFollowsTheMusicSourceRegistry) {
    auto& registry = frontend::music::music_source_registry();
    const auto before = pipeline::registries_generation();
    const auto scope = registry.overriding();
    registry.clear_cache();
    const auto after = pipeline::registries_generation();
    EXPECT_NE(before, after);
    EXPECT_EQ(after[7], registry.generation());
}

}  // namespace

namespace {

using namespace kelvara;
using pipeline::Pipeline;

TEST(MusicFrontend, ScoresGoThroughTheMusicEntry) {
    // The frontend's parser, as the pipeline's driver reaches it.
    const Pipeline p({.profile = "cn_current"});
    const auto& parse = pipeline::frontend_driver(p).parse_music_tree;
    ASSERT_TRUE(parse);
    const core::MusicContext ctx("cn_current", {.mode = "score", .source = "abc"});
    const auto tree = parse("X:1\nT:Tune\nK:G\nGAB|\n", ctx);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->tag, "score-partwise");
    std::size_t notes = 0;
    for (const auto& part : tree->children) {
        if (part->tag != "part") continue;
        for (const auto& measure : part->children) {
            for (const auto& child : measure->children) notes += child->tag == "note";
        }
    }
    EXPECT_EQ(notes, 3u);
    EXPECT_EQ(ctx.warnings->size(), 0u);
}

}  // namespace

namespace kelvara_defer_test {

using namespace kelvara;

// The JSON of every node of a list, in order.
std::vector<std::string> node_dicts(const ir::InlineList& list) {
    std::vector<std::string> out;
    for (const ir::InlinePtr& node : list) out.push_back(node ? ir::to_dict(*node).dump() : "null");
    return out;
}

// A kept block's nodes, made again on the first read by the pipeline's
// populate of the parsed block, equal the ones the compile made: the same
// surfaces, spans, readings, kinds, order and count, in Chinese, Japanese and
// mixed prose, paragraphs and headings; a second read gives the same objects.
TEST(TranslateBlock, DeferredNodesAreMadeAgainAsTheyWere) {
    struct Case {
        const char* name;
        const char* profile;
        const char* format;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"Chinese prose", "cn_current", "plain",
         "银行的行长说，重庆今年的经济增长了百分之七。我们明天去长城看看吧！"},
        {"Chinese prose in the other code", "cn_ncb", "plain",
         "他把书还给了图书馆，然后又借了三本关于音乐的书。"},
        {"Japanese prose", "ja_current", "plain",
         "今日は東京で雨が降りました。明日は晴れるでしょう。カタカナのコンピューターも読む。"},
        {"mixed prose, a heading and numbers", "cn_current", "markdown",
         "# 第3章 Python 入门\n\n用 Python 3.11 写一个 hello world 程序，只要 2 行代码；"
         "再读 ISBN 978-7-111 的 PDF 文件（约 15 MB）。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = std::make_shared<const pipeline::Pipeline>(
            pipeline::PipelineOptions{.profile = c.profile});
        const ir::DocumentIR doc = p->parse_text(c.text, {.format = c.format});
        ASSERT_FALSE(doc.blocks.empty());
        for (const ir::BlockPtr& block : doc.blocks) {
            const auto compiled = p->translate_block(block);
            const ir::BlockPtr kept = pipeline::defer_populated_inlines(p, block, compiled.ir);
            ASSERT_NE(kept, nullptr);
            ASSERT_TRUE(kept->inlines.deferred());
            EXPECT_FALSE(kept->inlines.made_now());
            EXPECT_EQ(kept->inlines.size(), compiled.ir->inlines.size());
            EXPECT_EQ(kept->kind(), compiled.ir->kind());

            const std::vector<std::string> made = node_dicts(kept->inlines);
            EXPECT_EQ(made, node_dicts(compiled.ir->inlines));
            EXPECT_EQ(to_dict(*kept), to_dict(*compiled.ir));
            // Made anew, not the compile's objects; made once.
            EXPECT_NE(kept->inlines.raw(0), compiled.ir->inlines.raw(0));
            const ir::InlineNode* first = kept->inlines.raw(0);
            EXPECT_EQ(kept->inlines[0].get(), first);
            // The kept block compiles to the same braille.
            const auto again = p->translate_block(kept);
            ASSERT_EQ(again.braille_blocks.size(), compiled.braille_blocks.size());
            for (std::size_t i = 0; i < again.braille_blocks.size(); ++i) {
                EXPECT_EQ(to_dict(again.braille_blocks[i]), to_dict(compiled.braille_blocks[i]));
            }
        }
    }
}

// The words of a run in traditional characters, read through its simplified
// forms: each word's surface is the text's own characters under its span,
// and the words are those of the same text in simplified characters, with
// their readings; a simplified run with a traditional quotation in it too.
TEST(TraditionalText, WordsKeepTheTextsCharactersAndTakeTheSimplifiedWords) {
    const auto p = std::make_shared<const pipeline::Pipeline>(
        pipeline::PipelineOptions{.profile = "cn_current"});
    const auto words_of = [&](const std::string& text) {
        const ir::DocumentIR doc = p->parse_text(text);
        EXPECT_EQ(doc.blocks.size(), 1u);
        std::vector<nlohmann::json> words;
        const auto compiled = p->translate_block(doc.blocks.at(0));
        for (const ir::InlinePtr& node : compiled.ir->inlines) {
            const auto dict = nlohmann::json::parse(ir::to_dict(*node).dump());
            if (node->kind() == ir::InlineKind::word) words.push_back(dict);
        }
        return words;
    };
    const struct {
        const char* traditional;
        const char* simplified;
    } cases[] = {
        {"欲瞭解詳情，請閱讀日誌。", "欲了解详情，请阅读日志。"},
        {"讀取模式行設置。", "读取模式行设置。"},
        {"读取模式行設置。", "读取模式行设置。"},
        {"於是籍遂拔劍斬守頭。", "于是籍遂拔剑斩守头。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.traditional);
        const std::u32string text = core::to_u32(c.traditional);
        const auto traditional = words_of(c.traditional);
        const auto simplified = words_of(c.simplified);
        ASSERT_EQ(traditional.size(), simplified.size());
        ASSERT_FALSE(traditional.empty());
        for (std::size_t i = 0; i < traditional.size(); ++i) {
            const auto& word = traditional[i];
            const auto start = word["span"][0].get<std::size_t>();
            const auto end = word["span"][1].get<std::size_t>();
            EXPECT_EQ(word["surface"].get<std::string>(),
                      core::to_utf8(std::u32string_view(text).substr(start, end - start)));
            EXPECT_EQ(word["span"], simplified[i]["span"]);
            EXPECT_EQ(word.value("reading", nlohmann::json()),
                      simplified[i].value("reading", nlohmann::json()));
        }
    }
}

// A reading the user pinned to a word as traditional characters write it
// holds for that word, as one pinned in simplified characters does for the
// simplified word.
TEST(TraditionalText, ReadingsPinnedToTheTextsOwnCharactersHold) {
    const auto braille = [](const char* key, const char* text) {
        const Pipeline p(
            {.profile = "cn_current",
             .user_pinyin_dict = pipeline::LooseDict{
                 {nlohmann::ordered_json(key), nlohmann::ordered_json("yin2 xing2")}}});
        return unicode_of(p.translate_text(text));
    };
    const std::string pinned = braille("银行", "银行。");
    EXPECT_NE(pinned, unicode_of(Pipeline({.profile = "cn_current"}).translate_text("银行。")));
    EXPECT_EQ(braille("銀行", "銀行。"), pinned);
    EXPECT_EQ(braille("银行", "銀行。"), pinned);
}

// A division the user gave a word as traditional characters write it holds
// for that word, as one given in simplified characters does for the
// simplified word.
TEST(TraditionalText, DivisionsGivenInTheTextsOwnCharactersHold) {
    const auto braille = [](const char* key, const char* first, const char* second,
                            const char* text) {
        const Pipeline p(
            {.profile = "cn_current",
             .user_seg_dict = pipeline::LooseDict{
                 {nlohmann::ordered_json(key), nlohmann::ordered_json::array({first, second})}}});
        return unicode_of(p.translate_text(text));
    };
    const std::string divided = braille("图书馆", "图书", "馆", "图书馆。");
    EXPECT_NE(divided, unicode_of(Pipeline({.profile = "cn_current"}).translate_text("图书馆。")));
    EXPECT_EQ(braille("圖書館", "圖書", "館", "圖書館。"), divided);
    EXPECT_EQ(braille("图书馆", "图书", "馆", "圖書館。"), divided);
}

// Blocks whose remake would not be the frontend's run on their text are
// not deferred: a list, a block that came with nodes of its own, a block
// edited by a transformer, one without text.
TEST(TranslateBlock, DeferredOnlyWhereTheRemakeIsExact) {
    const auto p = std::make_shared<const pipeline::Pipeline>(
        pipeline::PipelineOptions{.profile = "cn_current"});
    const ir::BlockPtr list = std::make_shared<ir::List>(
        ir::BlockFields{.blocks = {std::make_shared<ir::ListItem>(ir::BlockFields{.text = "一"})}});
    EXPECT_EQ(pipeline::defer_populated_inlines(p, list, p->translate_block(list).ir), nullptr);

    const ir::BlockPtr own = std::make_shared<ir::Paragraph>(ir::BlockFields{
        .inlines = {std::make_shared<ir::LatinWord>("ab", core::Span(0, 2))}, .text = "ab"});
    EXPECT_EQ(pipeline::defer_populated_inlines(p, own, p->translate_block(own).ir), nullptr);

    const ir::BlockPtr plain = std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "你好"});
    const auto edited = p->translate_block(
        plain, {.ir_transformer = [](ir::DocumentIR& doc) {
            auto copy = std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "再见"});
            doc.blocks[0] = copy;
        }});
    EXPECT_EQ(pipeline::defer_populated_inlines(p, plain, edited.ir), nullptr);
    EXPECT_EQ(pipeline::defer_populated_inlines(nullptr, plain, p->translate_block(plain).ir),
              nullptr);
    EXPECT_NE(pipeline::defer_populated_inlines(p, plain, p->translate_block(plain).ir), nullptr);
}

// The kept block holds its pipeline and a copy of the parsed block: the
// pipeline's other holders and the parsed block may go before the first
// read.
TEST(TranslateBlock, DeferredNodesOutliveTheirPipelinesHolders) {
    ir::BlockPtr kept;
    std::vector<std::string> expected;
    {
        auto p = std::make_shared<const pipeline::Pipeline>(
            pipeline::PipelineOptions{.profile = "cn_current"});
        ir::BlockPtr block =
            std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "我们明天去长城看看吧。"});
        const auto compiled = p->translate_block(block);
        expected = node_dicts(compiled.ir->inlines);
        // The parsed block stays its holder's alone.
        const long holders = block.use_count();
        kept = pipeline::defer_populated_inlines(std::move(p), block, compiled.ir);
        EXPECT_EQ(block.use_count(), holders);
    }
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(node_dicts(kept->inlines), expected);
}

}  // namespace kelvara_defer_test
