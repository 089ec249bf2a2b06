// The language frontend registry and the listings callers learn languages from.
#include "kelvara/pipeline/language_frontends.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/frontend/zh/analyzer.hpp"
#include "kelvara/frontend/zh/pinyin.hpp"
#include "kelvara/frontend/zh/word_joining.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/plugin/context.hpp"

namespace {

using namespace kelvara;

struct BareFrontend final : core::LanguageFrontend {
    std::vector<core::SegmentKind> prose_types() const override { return {}; }
    std::vector<core::Segment> segment(const ir::Block&,
                                       const core::FrontendContext*) const override {
        return {};
    }
    std::vector<std::shared_ptr<const ir::InlineNode>> process(
        std::string_view, std::int64_t, const core::FrontendContext&) const override {
        return {};
    }
};

TEST(LanguageListings, BuiltInLanguages) {
    EXPECT_EQ(pipeline::language_frontend_registry().names(),
              (std::vector<std::string>{"ja", "zh"}));
    EXPECT_EQ(pipeline::list_language_adapters("zh"), frontend::zh::list_analyzers());
    EXPECT_EQ(pipeline::list_language_adapters("zh", "resolver"), frontend::zh::list_resolvers());
    EXPECT_EQ(pipeline::list_language_adapters("ja"),
              (std::vector<std::string>{"auto", "fugashi", "janome", "kana", "sudachi"}));
    EXPECT_TRUE(pipeline::list_language_adapters("ja", "resolver").empty());
    EXPECT_TRUE(pipeline::list_language_adapters("xx").empty());
    EXPECT_TRUE(pipeline::list_language_adapters("zh", "tagger").empty());
    EXPECT_EQ(pipeline::language_display_name("zh"), "Chinese");
    EXPECT_EQ(pipeline::language_display_name("ja"), "Japanese");
    EXPECT_EQ(pipeline::language_display_name("xx"), "xx");
}

TEST(LanguageListings, ThirdLanguagesAndMissingComponents) {
    auto& registry = pipeline::language_frontend_registry();
    {
        auto scope = registry.overriding(
            {.name = "xx", .loader = [] { return std::make_shared<BareFrontend>(); }});
        EXPECT_EQ(pipeline::language_display_name("xx"), "xx");
        EXPECT_TRUE(pipeline::list_language_adapters("xx").empty());
    }
    {
        auto scope =
            registry.overriding({.name = "yy",
                                 .loader = []() -> std::shared_ptr<core::LanguageFrontend> {
                                     throw core::ModuleNotFoundError("no module named 'yy'", "yy");
                                 },
                                 .extra = "yy"});
        EXPECT_EQ(pipeline::language_display_name("yy"), "yy");
        EXPECT_THROW(pipeline::list_language_adapters("yy"), core::MissingExtraError);
    }
}

// A translation asks the registry for its language's frontend block by block
// and keeps the answer while the registry stands: a frontend installed or
// removed between two translations on the same thread is the one the next
// translation uses.
TEST(LanguageListings, ATranslationUsesTheFrontendRegisteredNow) {
    const pipeline::Pipeline p({.profile = "cn_current"});
    const auto cells = [&] {
        const auto result = p.translate_document(std::make_shared<ir::DocumentIR>(
            p.parse_text("\u6211\u5728\u91cd\u5e86\u3002", {.format = "plain"})));
        std::size_t count = 0;
        for (const auto& block : result.braille_ir.blocks) count += block.cells.size();
        return count;
    };
    const std::size_t usual = cells();
    ASSERT_GT(usual, 0U);
    {
        auto scope = pipeline::language_frontend_registry().overriding(
            {.name = "zh", .loader = [] { return std::make_shared<BareFrontend>(); }});
        EXPECT_EQ(cells(), 0U);
    }
    EXPECT_EQ(cells(), usual);
}

TEST(ChineseFrontend, ProcessLiftsSpansByBase) {
    const auto zh = pipeline::language_frontend_registry().get("zh");
    const core::FrontendContext ctx("cn_current", {.options = {.zh_analyzer = "char"}});
    const auto nodes = zh->process("中国", 7, ctx);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0]->span, core::Span(7, 8));
    EXPECT_EQ(nodes[1]->kind(), ir::InlineKind::space);
    EXPECT_EQ(nodes[1]->span, core::Span(8, 8));
    EXPECT_EQ(nodes[2]->span, core::Span(8, 9));
    EXPECT_FALSE(zh->segment(ir::Paragraph(ir::BlockFields{.text = "中文"}), nullptr).empty());
}

// The loads a language's first run waits for, made ahead on a pool's
// workers: Chinese by any of its tags, nothing for a language that loads
// nothing ahead. Run by many threads at once, in any order, each load is
// made once: every thread then finds the same shipped rules.
TEST(LanguageWarmUps, ChineseLoadsAheadOnceWhateverTheOrder) {
    struct Case {
        std::string language;
        bool loads;
    };
    for (const Case& c : std::vector<Case>{{"zh", true},
                                           {"zh-CN", true},
                                           {"zh-Hans-CN", true},
                                           {"ja", false},
                                           {"ja-JP", false},
                                           {"en", false},
                                           {"", false},
                                           {"zhx", false}}) {
        EXPECT_EQ(!pipeline::language_warm_ups(c.language).empty(), c.loads) << c.language;
    }
    constexpr int THREADS = 6;
    std::vector<const frontend::zh::WordJoiningRules*> seen(THREADS, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&seen, t] {
            auto tasks = pipeline::language_warm_ups("zh-CN");
            if (t % 2 == 1) std::reverse(tasks.begin(), tasks.end());
            for (auto& task : tasks) task();
            seen[static_cast<std::size_t>(t)] = frontend::zh::WordJoiningRules::shipped().get();
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_NE(seen[static_cast<std::size_t>(t)], nullptr) << t;
        EXPECT_EQ(seen[static_cast<std::size_t>(t)], seen[0]) << t;
    }
}

}  // namespace
