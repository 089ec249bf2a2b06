// The frontend driver: options, prose runs and their unplaceable segments,
// parsed-tree reuse with its failure ladder, the block populators, block
// population with the stale-content heal, and table rows in row coordinates.
#include "kelvara/pipeline/frontend_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/zh/analyzer.hpp"
#include "kelvara/ir/serialize.hpp"
#include "kelvara/pipeline/language_frontends.hpp"
#include "kelvara/pipeline/populate.hpp"

namespace {

using namespace kelvara;
using pipeline::FrontendDriver;
using pipeline::TreePools;

FrontendDriver driver_for(core::config::ProfilePtr profile) {
    FrontendDriver driver;
    driver.profile = profile->name;
    driver.profile_obj = std::move(profile);
    driver.analyzer = "auto";
    driver.resolver = "auto";
    return driver;
}

// A profile of a language no frontend or boundary pass serves.
FrontendDriver foreign_driver(std::string language = "xx") {
    return driver_for(std::make_shared<core::config::BrailleProfile>(
        core::config::BrailleProfileFields{.name = "test", .language = std::move(language)}));
}

FrontendDriver chinese_driver() { return driver_for(core::config::load_profile("cn_current")); }

struct RunScope {
    std::shared_ptr<core::WarningCollector> warnings;
    core::FrontendContext ctx;
    explicit RunScope(core::RunMode mode = core::RunMode::normal)
        : warnings(std::make_shared<core::WarningCollector>(mode)),
          ctx("test", {.mode = mode, .warnings = warnings}) {}
};

ir::BlockPtr paragraph(std::string text) {
    return std::make_shared<ir::Paragraph>(ir::BlockFields{.text = std::move(text)});
}

TEST(DriverOptions, LanguageKeysAndIdentity) {
    auto zh = chinese_driver();
    EXPECT_EQ(zh.parse_identity(), "");
    zh.fingerprint = "abc";
    EXPECT_EQ(zh.parse_identity(), "abc");
    auto options = zh.frontend_options();
    EXPECT_EQ(options.zh_analyzer, "auto");
    EXPECT_EQ(options.ja_analyzer, std::nullopt);
    EXPECT_EQ(options.graphic_asset_resolver, nullptr);

    auto ja = foreign_driver("ja-JP");
    EXPECT_EQ(ja.language(), "ja");
    EXPECT_EQ(ja.frontend_options().ja_analyzer, "auto");
    EXPECT_EQ(ja.frontend_options().zh_analyzer, std::nullopt);
    EXPECT_EQ(foreign_driver("xx").language(), "xx");
}

TEST(RunFrontend, ProseWithoutAFrontendIsReportedNotTranslated) {
    const auto driver = foreign_driver();
    RunScope empty;
    EXPECT_TRUE(driver.run_frontend("", empty.ctx).empty());
    EXPECT_TRUE(empty.warnings->empty());

    RunScope run;
    const auto nodes = driver.run_frontend("中文12", run.ctx);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->kind(), ir::InlineKind::number);
    ASSERT_EQ(run.warnings->size(), 1u);
    const auto& w = run.warnings->warnings()[0];
    EXPECT_EQ(w.code, "NO_LANGUAGE_FRONTEND");
    EXPECT_EQ(w.message, "no frontend registered for language 'xx'");
    EXPECT_EQ(w.span, core::Span(0, 2));
    EXPECT_EQ(w.source, "pipeline");
}

// Kana under a Chinese profile is Japanese text the profile cannot write,
// said as such, not a run of unknown punctuation marks.
TEST(RunFrontend, KanaUnderAChineseProfileIsTextItsLanguageCannotWrite) {
    const auto driver = chinese_driver();
    RunScope run;
    const auto nodes = driver.run_frontend("我们わたし去", run.ctx);
    EXPECT_FALSE(nodes.empty());
    ASSERT_EQ(run.warnings->size(), 1u);
    const auto& w = run.warnings->warnings()[0];
    EXPECT_EQ(w.code, "NO_LANGUAGE_FRONTEND");
    EXPECT_EQ(w.surface, "わたし");
    EXPECT_EQ(w.span, core::Span(2, 5));
    EXPECT_EQ(w.message, "language 'zh' frontend does not handle prose segment type 'ja_text'");
}

TEST(ProcessSegment, ThreeOutcomes) {
    const auto driver = chinese_driver();
    const auto frontend = driver.language_frontend("zh");
    ASSERT_NE(frontend, nullptr);
    RunScope run;
    const auto words = driver.process_segment(
        core::Segment{core::SegmentKind::hanzi_text, "中国", core::Span(7, 9)}, run.ctx,
        frontend.get(), "zh");
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.front()->span->start(), 7);
    EXPECT_TRUE(driver
                    .process_segment(core::Segment{core::SegmentKind::ja_text, "かな"}, run.ctx,
                                     frontend.get(), "zh")
                    .empty());
    EXPECT_TRUE(driver
                    .process_segment(core::Segment{core::SegmentKind::math_op, "+"}, run.ctx,
                                     frontend.get(), "zh")
                    .empty());
    ASSERT_EQ(run.warnings->size(), 2u);
    EXPECT_EQ(run.warnings->warnings()[0].message,
              "language 'zh' frontend does not handle prose segment type 'ja_text'");
    EXPECT_EQ(run.warnings->warnings()[1].code, "UNHANDLED_SEGMENT_TYPE");
    EXPECT_EQ(run.warnings->warnings()[1].message,
              "no frontend handler for segment type 'math_op'");
}

struct ParseCounter {
    int calls = 0;
};

pipeline::ParseRequest request(ParseCounter& counter, std::function<ir::serde::XmlTree()> body,
                               std::string identity = "f") {
    return pipeline::ParseRequest{
        .domain = "math",
        .source = "latex",
        .text = "x^2",
        .span = core::Span(0, 3),
        .salt = "",
        .identity = std::move(identity),
        .parse =
            [&counter, body] {
                ++counter.calls;
                return body();
            },
        .code = "MATH_BLOCK_PARSE_FAILED",
        .label = "math block",
    };
}

TEST(ParseCachedTree, ReuseAndRecord) {
    ParseCounter counter;
    const ir::serde::XmlTree tree = core::make_element("math");
    const auto parse = [tree] { return tree; };
    RunScope run;
    EXPECT_EQ(pipeline::parse_cached_tree(run.ctx, request(counter, parse), {}).tree, tree);
    EXPECT_EQ(counter.calls, 1);

    pipeline::TreeSubcache first;
    (void)pipeline::parse_cached_tree(run.ctx, request(counter, parse), {nullptr, &first});
    EXPECT_EQ(first.size(), 1u);
    pipeline::TreeSubcache second;
    const auto hit =
        pipeline::parse_cached_tree(run.ctx, request(counter, parse), {&first, &second});
    EXPECT_EQ(counter.calls, 2);
    EXPECT_EQ(hit.tree, tree);
    EXPECT_EQ(second, first);
    (void)pipeline::parse_cached_tree(run.ctx, request(counter, parse, "other"), {&first, nullptr});
    EXPECT_EQ(counter.calls, 3);

    pipeline::TreeSubcache none;
    const auto absent = pipeline::parse_cached_tree(
        run.ctx, request(counter, [] { return ir::serde::XmlTree(); }), {nullptr, &none});
    EXPECT_EQ(absent.tree, nullptr);
    EXPECT_EQ(absent.error, std::nullopt);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(run.warnings->empty());
}

TEST(ParseCachedTree, FailureLadder) {
    ParseCounter counter;
    const auto failing = []() -> ir::serde::XmlTree { throw core::ValueError("bad formula"); };
    struct Case {
        core::RunMode mode;
        core::WarningLevel stored;
    };
    for (const auto& c : {Case{core::RunMode::normal, core::WarningLevel::error},
                          Case{core::RunMode::lenient, core::WarningLevel::warn}}) {
        RunScope run(c.mode);
        pipeline::TreeSubcache out;
        const auto outcome =
            pipeline::parse_cached_tree(run.ctx, request(counter, failing), {nullptr, &out});
        EXPECT_EQ(outcome.tree, nullptr);
        EXPECT_EQ(outcome.error, "ValueError('bad formula')");
        EXPECT_TRUE(out.empty());
        ASSERT_EQ(run.warnings->size(), 1u);
        const auto& w = run.warnings->warnings()[0];
        EXPECT_EQ(w.code, "MATH_BLOCK_PARSE_FAILED");
        EXPECT_EQ(w.message, "math block parse failed: ValueError('bad formula')");
        EXPECT_EQ(w.level, c.stored);
        EXPECT_EQ(w.surface, "x^2");
        EXPECT_EQ(w.span, core::Span(0, 3));
    }
    RunScope strict(core::RunMode::strict);
    try {
        (void)pipeline::parse_cached_tree(strict.ctx, request(counter, failing), {});
        FAIL() << "no error";
    } catch (const core::StrictModeError& error) {
        EXPECT_EQ(error.warning().code, "MATH_BLOCK_PARSE_FAILED");
    }
    RunScope normal;
    EXPECT_THROW(
        (void)pipeline::parse_cached_tree(
            normal.ctx,
            request(counter, []() -> ir::serde::XmlTree { throw core::AttributeError("x"); }), {}),
        core::AttributeError);
    EXPECT_TRUE(normal.warnings->empty());
}

TEST(Populators, CodeMathMusicAndGraphic) {
    auto driver = chinese_driver();
    RunScope run;
    ir::CodeBlock code;
    pipeline::populate_leaf(driver, code, run.ctx, {});
    ASSERT_EQ(code.inlines.size(), 1u);
    EXPECT_EQ(code.inlines[0]->kind(), ir::InlineKind::code_inline);
    EXPECT_EQ(code.inlines[0]->span, core::Span(0, 0));

    ir::MathBlock math(ir::BlockFields{.text = "x"}, ir::EmbeddedFields{.source = "latex"});
    pipeline::TreeSubcache pool;
    pipeline::populate_leaf(driver, math, run.ctx, {nullptr, &pool});
    EXPECT_EQ(math.tree, nullptr);
    EXPECT_EQ(math.tree_text, "x");
    EXPECT_TRUE(pool.empty());
    EXPECT_EQ(run.warnings->warnings().back().code, "MATH_ADAPTER_MISSING");

    std::vector<std::string> modes;
    driver.parse_music_tree = [&](std::string_view, const core::MusicContext& ctx) {
        modes.push_back(ctx.mode);
        return core::make_element("score-partwise");
    };
    ir::ScoreBlock score(ir::BlockFields{.text = "X:1"}, ir::EmbeddedFields{.source = "abc"});
    ir::MusicBlock music(ir::BlockFields{.text = "X:1"}, ir::EmbeddedFields{.source = "abc"});
    pipeline::populate_leaf(driver, score, run.ctx, {&pool, &pool});
    pipeline::populate_leaf(driver, music, run.ctx, {&pool, &pool});
    EXPECT_EQ(modes, (std::vector<std::string>{"score", "block"}));
    EXPECT_EQ(pool.size(), 2u);

    driver.parse_graphic_tree = [](std::string_view,
                                   const core::GraphicsContext&) -> ir::serde::XmlTree {
        throw core::ValueError("no shape");
    };
    RunScope graphic_run;
    pipeline::TreeSubcache graphic_pool;
    ir::GraphicBlock figure(ir::BlockFields{.text = "<svg/>"});
    pipeline::populate_leaf(driver, figure, graphic_run.ctx, {nullptr, &graphic_pool});
    ASSERT_NE(figure.tree, nullptr);
    EXPECT_EQ(figure.tree->tag, "svg");
    ASSERT_NE(figure.tree->get("data-bk-error"), nullptr);
    EXPECT_EQ(*figure.tree->get("data-bk-error"), "ValueError('no shape')");
    EXPECT_EQ(graphic_pool.size(), 1u);
    EXPECT_EQ(graphic_run.warnings->size(), 1u);
    ir::GraphicBlock again(ir::BlockFields{.text = "<svg/>"});
    pipeline::populate_leaf(driver, again, graphic_run.ctx, {&graphic_pool, nullptr});
    EXPECT_EQ(again.tree, figure.tree);
    EXPECT_EQ(graphic_run.warnings->size(), 1u);
}

// A vertical this build has no parser for: one warning naming its domain and
// source, math and music left without a tree, a graphic given the error
// figure, which is pooled; the text is kept as the tree's text.
TEST(Populators, VerticalsWithoutAParser) {
    auto driver = chinese_driver();
    driver.parse_math_tree = nullptr;
    driver.parse_music_tree = nullptr;
    driver.parse_graphic_tree = nullptr;
    ir::MathBlock math(ir::BlockFields{.text = "x"}, ir::EmbeddedFields{.source = "latex"});
    ir::MusicBlock music(ir::BlockFields{.text = "X:1"}, ir::EmbeddedFields{.source = "abc"});
    ir::GraphicBlock graphic(ir::BlockFields{.text = "box"}, ir::EmbeddedFields{.source = "dot"});
    struct Case {
        ir::EmbeddedBlock* block;
        const char* code;
        const char* message;
        const char* text;
        const char* error_figure;  // nullptr: no tree, nothing pooled
    };
    const std::vector<Case> cases = {
        {&math, "MATH_ADAPTER_MISSING",
         "no math source adapter for 'latex' in this build; the source is left unparsed", "x",
         nullptr},
        {&music, "MUSIC_ADAPTER_MISSING",
         "no music source adapter for 'abc' in this build; the source is left unparsed", "X:1",
         nullptr},
        {&graphic, "GRAPHICS_ADAPTER_MISSING",
         "no graphic source adapter for 'dot' in this build; the source is left unparsed", "box",
         "no graphics frontend in this build"},
    };
    for (const Case& c : cases) {
        RunScope run;
        pipeline::TreeSubcache pool;
        pipeline::populate_leaf(driver, *c.block, run.ctx, {nullptr, &pool});
        ASSERT_EQ(run.warnings->size(), 1u) << c.code;
        EXPECT_EQ(run.warnings->warnings()[0].code, c.code);
        EXPECT_EQ(run.warnings->warnings()[0].message, c.message);
        EXPECT_EQ(c.block->tree_text, c.text) << c.code;
        EXPECT_EQ(pool.size(), c.error_figure == nullptr ? 0u : 1u) << c.code;
        if (c.error_figure == nullptr) {
            EXPECT_EQ(c.block->tree, nullptr) << c.code;
        } else {
            ASSERT_NE(c.block->tree, nullptr);
            EXPECT_EQ(c.block->tree->tag, "svg");
            ASSERT_NE(c.block->tree->get("data-bk-error"), nullptr);
            EXPECT_EQ(*c.block->tree->get("data-bk-error"), c.error_figure);
        }
    }
}

TEST(AttachMath, ReadyTreesAreRecordedAndPoolsSpareParses) {
    auto driver = chinese_driver();
    int parses = 0;
    driver.parse_math_tree = [&](std::string_view, const core::MathContext& ctx) {
        ++parses;
        EXPECT_EQ(ctx.mode, "inline");
        return core::make_element("math");
    };
    RunScope run;
    const ir::serde::XmlTree ready = core::make_element("math");
    pipeline::TreeSubcache out;
    auto node = std::make_shared<const ir::MathInline>("+", core::Span(0, 1), "mathml", ready);
    EXPECT_EQ(driver.attach_math(node, run.ctx, {nullptr, &out}), node);
    EXPECT_EQ(out.begin()->second, ready);
    EXPECT_EQ(parses, 0);

    auto formula = std::make_shared<const ir::MathInline>("x^2", core::Span(0, 3), "latex");
    pipeline::TreeSubcache first;
    const auto filled = driver.attach_math(formula, run.ctx, {nullptr, &first});
    pipeline::TreeSubcache second;
    const auto reused = driver.attach_math(formula, run.ctx, {&first, &second});
    EXPECT_EQ(parses, 1);
    EXPECT_EQ(static_cast<const ir::MathInline&>(*reused).tree,
              static_cast<const ir::MathInline&>(*filled).tree);
}

TEST(PopulateBlock, TheFilledCopyAndItsStampsShareTheParsedText) {
    auto driver = chinese_driver();
    driver.fingerprint = core::interned_string(std::string(64, 'f'));
    RunScope run;
    const auto parsed = paragraph("你好世界");
    const auto filled = driver.populate_block(parsed, run.ctx);
    ASSERT_NE(filled, parsed);
    EXPECT_FALSE(filled->inlines.empty());
    EXPECT_TRUE(filled->text.same_object(parsed->text));
    EXPECT_TRUE(filled->populated_text.same_object(parsed->text));
    EXPECT_TRUE(filled->frontend_fingerprint.same_object(driver.fingerprint));

    // A second driver under the same configuration stamps the same object.
    auto again = chinese_driver();
    again.fingerprint = core::interned_string(std::string(64, 'f'));
    const auto other = again.populate_block(paragraph("再见"), run.ctx);
    EXPECT_TRUE(other->frontend_fingerprint.same_object(filled->frontend_fingerprint));

    // Editing the copy's text leaves the stamp on the text it was built from.
    auto edited = pipeline::clone_block(*filled);
    edited->text = "世界";
    EXPECT_EQ(edited->populated_text, "你好世界");
    EXPECT_EQ(parsed->text, "你好世界");
    EXPECT_EQ(driver.populate_block(edited, run.ctx)->populated_text, "世界");
}

// The identifier and placement are held once however many copies of the
// block a document keeps, and read back as they were given.
TEST(PopulateBlock, TheFilledCopySharesTheIdentifierAndPlacement) {
    auto driver = chinese_driver();
    RunScope run;
    const ir::BlockPtr parsed = std::make_shared<ir::Heading>(
        ir::BlockFields{.id = "h1", .text = "你好", .align = "center"}, 2);
    const auto filled = driver.populate_block(parsed, run.ctx);
    ASSERT_NE(filled, parsed);
    EXPECT_FALSE(filled->inlines.empty());
    EXPECT_TRUE(filled->id.same_object(parsed->id));
    EXPECT_TRUE(filled->align.same_object(parsed->align));
    EXPECT_EQ(filled->id, "h1");
    EXPECT_EQ(filled->align, "center");
    EXPECT_EQ(to_dict(*filled).at("id"), "h1");
    EXPECT_EQ(to_dict(*filled).at("align"), "center");

    const auto bare = driver.populate_block(paragraph("你好"), run.ctx);
    EXPECT_FALSE(bare->id.has_value());
    EXPECT_FALSE(bare->align.has_value());
    EXPECT_FALSE(to_dict(*bare).contains("id"));
}

// The owners among the words of a list, each named by one of its words.
std::vector<ir::InlinePtr> word_owners(const ir::InlineList& nodes) {
    std::vector<ir::InlinePtr> owners;
    for (const ir::InlinePtr& node : nodes) {
        if (!node || node->kind() != ir::InlineKind::word || node.use_count() == 0) continue;
        const bool seen = std::any_of(owners.begin(), owners.end(), [&](const ir::InlinePtr& o) {
            return !o.owner_before(node) && !node.owner_before(o);
        });
        if (!seen) owners.push_back(node);
    }
    return owners;
}

// Blocks kept as the studio keeps them, readings shared; the pool of common
// words stays off, so that every word is its block's own.
struct KeptBlocks {
    KeptBlocks() {
        pipeline::share_common_word_nodes(true);
        frontend::zh::set_word_pool_enabled(false);
    }
    ~KeptBlocks() { pipeline::share_common_word_nodes(false); }
    KeptBlocks(const KeptBlocks&) = delete;
    KeptBlocks& operator=(const KeptBlocks&) = delete;
};

// The frontend makes a block's words run by run, each run's words held
// together. A filled block that is kept holds all of its words under one
// owner, the nodes reading exactly as the frontend made them; a run that
// drops its blocks keeps the frontend's arrays.
TEST(PopulateBlock, AKeptBlockHoldsTheWordsOfAllItsRunsUnderOneOwner) {
    auto driver = chinese_driver();
    RunScope run;
    struct Case {
        std::string text;
        // Whether the frontend gives its words under more than one owner.
        bool several_runs;
    };
    const Case cases[] = {
        {"你好，世界。今天天气很好，我们去公园散步。", true},
        {"中文12中文", true},
        {"我们都是学生。", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto dropped = driver.populate_block(paragraph(c.text), run.ctx);
        EXPECT_EQ(word_owners(dropped->inlines).size() > 1, c.several_runs);

        const KeptBlocks kept;
        const auto made = driver.run_frontend(c.text, run.ctx);
        EXPECT_EQ(word_owners(made).size() > 1, c.several_runs);
        const auto filled = driver.populate_block(paragraph(c.text), run.ctx);
        ASSERT_EQ(filled->inlines.size(), made.size());
        for (std::size_t i = 0; i < made.size(); ++i) {
            ASSERT_TRUE(filled->inlines[i]);
            EXPECT_EQ(filled->inlines[i]->kind(), made[i]->kind()) << i;
            EXPECT_EQ(*filled->inlines[i], *made[i]) << i;
        }
        EXPECT_EQ(word_owners(filled->inlines).size(), 1u);
    }
}

// A kept block's nodes share a few owners, so its list holds their
// addresses (ir/inline_list.hpp) and reads them as the frontend made them;
// a run that drops its blocks keeps the list as built.
TEST(PopulateBlock, AKeptBlockHoldsItsListCompactly) {
    auto driver = chinese_driver();
    RunScope run;
    const std::string text = "你好，世界。今天天气很好，我们去公园散步。我们都是学生，明天见。";
    EXPECT_FALSE(driver.populate_block(paragraph(text), run.ctx)->inlines.held());

    const KeptBlocks kept;
    const auto made = driver.run_frontend(text, run.ctx);
    const auto filled = driver.populate_block(paragraph(text), run.ctx);
    EXPECT_TRUE(filled->inlines.held());
    ASSERT_EQ(filled->inlines.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        ASSERT_TRUE(filled->inlines[i]) << i;
        EXPECT_EQ(*filled->inlines[i], *made[i]) << i;
    }
    EXPECT_EQ(ir::Block(ir::BlockFields{.inlines = filled->inlines.to_vector()}).inlines,
              filled->inlines);
}

TEST(PopulateBlock, ReuseEditEmptyAndConfigurationHeal) {
    auto driver = chinese_driver();
    driver.fingerprint = "A";
    RunScope run;
    auto block = driver.populate_block(paragraph("你好"), run.ctx);
    EXPECT_EQ(block->populated_text, "你好");
    EXPECT_EQ(block->frontend_fingerprint, "A");
    const auto inlines = block->inlines;
    const auto warnings_after_first = run.warnings->size();
    block = driver.populate_block(block, run.ctx);
    EXPECT_EQ(block->inlines, inlines);
    EXPECT_EQ(run.warnings->size(), warnings_after_first);

    auto edited = pipeline::clone_block(*block);
    edited->text = "世界";
    block = driver.populate_block(edited, run.ctx);
    EXPECT_EQ(block->populated_text, "世界");
    EXPECT_NE(block->inlines, inlines);

    auto emptied = pipeline::clone_block(*block);
    emptied->text = "";
    const auto old_span = emptied->span;
    block = driver.populate_block(emptied, run.ctx);
    EXPECT_TRUE(block->inlines.empty());
    EXPECT_EQ(block->populated_text, std::nullopt);
    EXPECT_EQ(block->frontend_fingerprint, std::nullopt);
    EXPECT_EQ(block->span, old_span);

    // With a Latin word, made afresh by every population: the pooled word
    // nodes of a short Chinese text are the same objects whether the block
    // was populated again or reused.
    auto stamped = driver.populate_block(paragraph("你好 world"), run.ctx);
    auto other = driver;
    other.fingerprint = "B";
    const auto rebuilt = other.populate_block(stamped, run.ctx);
    EXPECT_EQ(rebuilt->frontend_fingerprint, "B");
    EXPECT_NE(rebuilt->inlines, stamped->inlines);
    auto unstamped_driver = driver;
    unstamped_driver.fingerprint.reset();
    EXPECT_EQ(unstamped_driver.populate_block(stamped, run.ctx)->inlines, stamped->inlines);
}

TEST(PopulateBlock, HandBuiltAndPrePopulatedBlocks) {
    const auto driver = chinese_driver();
    RunScope run;
    const std::vector<ir::InlinePtr> nodes = {std::make_shared<ir::Word>("甲")};
    const auto hand = driver.populate_block(
        std::make_shared<ir::Paragraph>(ir::BlockFields{.inlines = nodes}), run.ctx);
    EXPECT_EQ(hand->inlines, nodes);
    EXPECT_EQ(hand->span, std::nullopt);

    const std::vector<ir::InlinePtr> three = {std::make_shared<ir::Word>("甲乙丙")};
    const auto pre = driver.populate_block(
        std::make_shared<ir::Paragraph>(ir::BlockFields{.inlines = three, .text = "甲乙丙"}),
        run.ctx);
    EXPECT_EQ(pre->inlines, three);
    EXPECT_EQ(pre->span, core::Span(0, 3));

    ir::MathBlock failed(ir::BlockFields{.text = "x"}, ir::EmbeddedFields{.tree_text = "x"});
    EXPECT_TRUE(pipeline::is_populated(failed));
    EXPECT_EQ(pipeline::populated_from(failed), "x");
}

TEST(PopulateBlock, NestedListsAndUndeclaredNestedBlocks) {
    const auto driver = chinese_driver();
    RunScope run;
    auto item = std::make_shared<ir::ListItem>(ir::BlockFields{.text = "一"});
    auto inner = std::make_shared<ir::List>(ir::BlockFields{.blocks = {item}});
    const auto outer = driver.populate_block(
        std::make_shared<ir::List>(ir::BlockFields{.blocks = {inner}}), run.ctx);
    EXPECT_EQ(outer->populated_text, std::nullopt);
    EXPECT_FALSE(outer->blocks[0]->blocks[0]->inlines.empty());

    // A quote holds blocks: they are filled as the quote's text is.
    const auto quote = driver.populate_block(
        std::make_shared<ir::Quote>(ir::BlockFields{.blocks = {paragraph("x")}, .text = "你好"}),
        run.ctx);
    EXPECT_TRUE(run.warnings->warnings().empty());
    EXPECT_FALSE(quote->inlines.empty());
    ASSERT_EQ(quote->blocks.size(), 1u);
    EXPECT_FALSE(quote->blocks[0]->inlines.empty());

    const auto note = driver.populate_block(
        std::make_shared<ir::Footnote>(ir::BlockFields{.blocks = {paragraph("x")}, .text = "你好"}),
        run.ctx);
    ASSERT_FALSE(run.warnings->warnings().empty());
    const auto& w = run.warnings->warnings().back();
    EXPECT_EQ(w.code, "BLOCK_UNDECLARED_NESTED_BLOCKS");
    EXPECT_EQ(w.message.rfind("Footnote holds nested blocks", 0), 0u);
    EXPECT_FALSE(note->inlines.empty());
}

TEST(PopulateSoleBlock, ASoleLeafIsFilledInPlaceAndAHeldOneInACopy) {
    const auto driver = chinese_driver();
    RunScope run;
    // Only the given reference: the same block comes back, filled.
    ir::BlockPtr sole = paragraph("你好世界");
    const ir::Block* const address = sole.get();
    const auto filled = driver.populate_sole_block(std::move(sole), run.ctx);
    EXPECT_EQ(filled.get(), address);
    EXPECT_FALSE(filled->inlines.empty());
    EXPECT_EQ(filled->populated_text, "你好世界");

    // Held elsewhere too (a document's block list): the holder's block is
    // left as it was and the caller gets a filled copy, as from populate_block.
    const ir::BlockPtr held = paragraph("你好世界");
    const auto copied = driver.populate_sole_block(held, run.ctx);
    EXPECT_NE(copied, held);
    EXPECT_TRUE(held->inlines.empty());
    EXPECT_EQ(held->populated_text, std::nullopt);
    EXPECT_EQ(copied->inlines.size(), filled->inlines.size());

    // A list is filled as populate_block fills it, its items in copies.
    auto item = std::make_shared<ir::ListItem>(ir::BlockFields{.text = "一"});
    ir::BlockPtr list = std::make_shared<ir::List>(ir::BlockFields{.blocks = {item}});
    const auto filled_list = driver.populate_sole_block(std::move(list), run.ctx);
    EXPECT_TRUE(item->inlines.empty());
    EXPECT_FALSE(filled_list->blocks[0]->inlines.empty());

    EXPECT_EQ(driver.populate_sole_block(nullptr, run.ctx), nullptr);
}

ir::BlockPtr row_of(std::vector<ir::BlockPtr> cells) {
    return std::make_shared<ir::TableRow>(ir::BlockFields{.blocks = std::move(cells)});
}
ir::BlockPtr text_cell(std::string text) {
    return std::make_shared<ir::TableCell>(ir::BlockFields{.text = std::move(text)});
}

TEST(TableRows, CellsAndTheirWarningsLandInRowCoordinates) {
    const auto driver = foreign_driver();
    RunScope run;
    auto table = std::make_shared<ir::Table>(
        ir::BlockFields{.blocks = {row_of({text_cell("12"), text_cell("中文字")})}});
    auto filled = driver.populate_block(table, run.ctx);
    const auto& cells = filled->blocks[0]->blocks;
    EXPECT_EQ(cells[0]->span, core::Span(0, 2));
    EXPECT_EQ(cells[1]->span, core::Span(4, 7));
    ASSERT_EQ(run.warnings->size(), 1u);
    EXPECT_EQ(run.warnings->warnings()[0].span, core::Span(4, 7));

    // Populating again changes nothing.
    auto again = driver.populate_block(filled, run.ctx);
    EXPECT_EQ(again->blocks[0]->blocks[1]->span, core::Span(4, 7));

    // Widening the first cell moves the second, with its content, by two.
    auto widened_row = pipeline::clone_block(*again->blocks[0]);
    auto wide = pipeline::clone_block(*widened_row->blocks[0]);
    wide->text = "1234";
    widened_row->blocks[0] = wide;
    const auto widened = driver.populate_row(widened_row, run.ctx, {});
    EXPECT_EQ(widened->blocks[1]->span, core::Span(6, 9));
    EXPECT_EQ(widened->blocks[0]->span, core::Span(0, 4));
}

TEST(TableRows, EmptyAndHandBuiltCellsAdvanceTheOffset) {
    const auto driver = chinese_driver();
    RunScope run;
    const std::vector<ir::InlinePtr> three = {std::make_shared<ir::LatinWord>("abc")};
    auto hand = std::make_shared<ir::TableCell>(ir::BlockFields{.inlines = three});
    const auto row =
        driver.populate_row(row_of({text_cell(""), hand, text_cell("12")}), run.ctx, {});
    EXPECT_EQ(row->blocks[1]->span, std::nullopt);
    EXPECT_EQ(row->blocks[2]->span, core::Span(7, 9));
    EXPECT_EQ(pipeline::table_cell_source_len(*hand), 3);
}

TEST(SpanShifting, DatesAndNestedNodesMove) {
    ir::DateComponent both{.digits = "2026",
                           .digits_span = core::Span(0, 4),
                           .marker = "年",
                           .marker_span = core::Span(4, 5)};
    const auto moved = pipeline::shift_value_object_spans(both, 3);
    EXPECT_EQ(moved.digits_span, core::Span(3, 7));
    EXPECT_EQ(moved.marker_span, core::Span(7, 8));
    ir::DateComponent bare{.digits = "5"};
    EXPECT_EQ(pipeline::shift_value_object_spans(bare, 3), bare);

    ir::TableCell cell(
        ir::BlockFields{.inlines = {std::make_shared<ir::Date>(
                            "2026年", core::Span(0, 5), std::vector<ir::DateComponent>{both})}});
    pipeline::shift_node_spans(cell, 2);
    EXPECT_EQ(cell.span, std::nullopt);
    EXPECT_EQ(cell.inlines[0]->span, core::Span(2, 7));
    EXPECT_EQ(static_cast<const ir::Date&>(*cell.inlines[0]).components[0].marker_span,
              core::Span(6, 7));
}

}  // namespace
