// Routing of inline nodes and embedded blocks.
#include "kelvara/backend/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kelvara/backend/language.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "text_fixtures.hpp"

namespace kb = kelvara::backend;
namespace ir = kelvara::ir;
using namespace kelvara_test::text;

namespace {

// A kind the dispatcher has no entry for (the studio's view-only rows).
class ViewRow final : public ir::InlineNode {
  public:
    ViewRow() : InlineNode(ir::InlineKind::view, "row", Span(1, 4)) {}
    std::string_view tag() const noexcept override { return "view_row"; }
    std::string_view class_name() const noexcept override { return "ViewRow"; }
};

// Counts its constructions; each word becomes one cell, spanned or not.
std::atomic<int> constructed{0};
class CountingBackend final : public kelvara::core::LanguageBackend {
  public:
    explicit CountingBackend(bool traceable) : traceable_(traceable) { ++constructed; }
    std::vector<BrailleCell> translate_word(const ir::Word& node,
                                            const kelvara::core::BackendContext&,
                                            const cfg::BrailleProfile&) const override {
        return {BrailleCell({1}, std::string("w"), std::nullopt, node.surface),
                BrailleCell({2}, std::string("w"), traceable_ ? node.span : std::nullopt,
                            node.surface)};
    }
    std::vector<BrailleCell> translate_date_marker(const ir::DateComponent&,
                                                   const kelvara::core::BackendContext&,
                                                   const cfg::BrailleProfile&) const override {
        return {};
    }

  private:
    bool traceable_;
};

// Writes every word as one cell of the dot it was made with.
class OneDotBackend final : public kelvara::core::LanguageBackend {
  public:
    explicit OneDotBackend(int dot) : dot_(dot) {}
    std::vector<BrailleCell> translate_word(const ir::Word& node,
                                            const kelvara::core::BackendContext&,
                                            const cfg::BrailleProfile&) const override {
        return {BrailleCell(std::vector<int>{dot_}, std::string("w"), node.span, node.surface)};
    }
    std::vector<BrailleCell> translate_date_marker(const ir::DateComponent&,
                                                   const kelvara::core::BackendContext&,
                                                   const cfg::BrailleProfile&) const override {
        return {};
    }

  private:
    int dot_;
};

TEST(TranslateNode, WordsGoToTheBackendRegisteredNow) {
    const auto zz = make_profile(small_fields("zz-Latn"));
    const auto en = make_profile(small_fields("en"));
    auto ctx = make_ctx();
    for (int dot = 1; dot <= 3; ++dot) {
        auto scope = kb::language_backend_registry().overriding(
            {.name = "zz", .loader = [dot] { return std::make_shared<OneDotBackend>(dot); }});
        for (int word = 0; word < 2; ++word) {
            EXPECT_EQ(dots_text(kb::translate_node(ir::Word("ab"), ctx, *zz)), std::to_string(dot));
            EXPECT_TRUE(kb::translate_node(ir::Word("ab"), ctx, *en).empty());
        }
    }
    EXPECT_EQ(ctx.warnings->size(), 6u);
    EXPECT_TRUE(kb::translate_node(ir::Word("ab"), ctx, *zz).empty());
    ASSERT_EQ(ctx.warnings->size(), 7u);
    EXPECT_EQ(ctx.warnings->warnings()[6].message, "no backend registered for language 'zz'");
}

TEST(TranslateNode, WordWithoutABackendWarns) {
    for (const char* language : {"en-US", "ZH", "zh_CN"}) {
        const auto profile = make_profile(small_fields(language));
        auto ctx = make_ctx();
        EXPECT_TRUE(kb::translate_node(ir::Word("hi", Span(2, 4)), ctx, *profile).empty());
        ASSERT_EQ(ctx.warnings->size(), 1u);
        const auto& w = ctx.warnings->warnings()[0];
        EXPECT_EQ(w.code, "NO_LANGUAGE_BACKEND");
        EXPECT_EQ(w.surface, "hi");
        EXPECT_EQ(w.span, Span(2, 4));
        EXPECT_EQ(w.source, "backend.dispatch");
    }
    const auto en = make_profile(small_fields("en-US"));
    auto ctx = make_ctx();
    kb::translate_node(ir::Word("hi"), ctx, *en);
    EXPECT_EQ(ctx.warnings->warnings()[0].message, "no backend registered for language 'en'");
}

TEST(TranslateNode, WordsGoToTheRegisteredBackendBuiltOnce) {
    auto scope = kb::language_backend_registry().overriding(
        {.name = "zz", .loader = [] { return std::make_shared<CountingBackend>(false); }});
    const auto profile = make_profile(small_fields("zz-Latn"));
    auto ctx = make_ctx();
    const int before = constructed.load();
    // Spanless word: exempt from the check.
    EXPECT_EQ(dots_text(kb::translate_node(ir::Word("ab"), ctx, *profile)), "1-2");
    EXPECT_EQ(dots_text(kb::translate_node(ir::Word("cd"), ctx, *profile)), "1-2");
    EXPECT_EQ(constructed.load(), before + 1);
    try {
        kb::translate_node(ir::Word("ab", Span(0, 2)), ctx, *profile);
        ADD_FAILURE() << "no error";
    } catch (const kelvara::core::BackendContractError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(
            "language backend 'zz' returned cell 0 (role='w') without a source_span for Word "
            "'ab', which carries span Span(start=0, end=2);"))
            << e.what();
    }
}

TEST(TranslateNode, ConcurrentFirstFetchesBuildOneAdapter) {
    auto scope = kb::language_backend_registry().overriding(
        {.name = "zz", .loader = [] { return std::make_shared<CountingBackend>(true); }});
    const auto profile = make_profile(small_fields("zz"));
    const int before = constructed.load();
    std::vector<std::thread> threads;
    std::atomic<int> translated{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            auto ctx = make_ctx();
            for (int i = 0; i < 20; ++i) {
                if (kb::translate_node(ir::Word("ab"), ctx, *profile).size() == 2) ++translated;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(translated.load(), 160);
    EXPECT_EQ(constructed.load(), before + 1);
}

TEST(TranslateNode, JaWordsReachTheJapaneseEntry) {
    const auto profile = make_profile(small_fields("ja-JP"));
    auto ctx = make_ctx();
    // The kana backend: a word without a reading gives one blank cell per
    // character, each with its own span, and MISSING_READING.
    EXPECT_EQ(trace_text(kb::translate_node(ir::Word("ねこ", Span(0, 2)), ctx, *profile)),
              "unknown@0,1:ね unknown@1,2:こ");
    EXPECT_EQ(codes(*ctx.warnings), "MISSING_READING");
}

TEST(TranslateNode, KindsReachTheirTranslators) {
    const auto profile = make_profile(small_fields());
    auto ctx = make_ctx();
    EXPECT_EQ(dots_text(kb::translate_node(ir::Number("12", Span(0, 2)), ctx, *profile)),
              "3456-1-12");
    EXPECT_EQ(dots_text(kb::translate_node(ir::Punct("，", Span(0, 1)), ctx, *profile)), "5-0");
    EXPECT_EQ(dots_text(kb::translate_node(ir::Space(" ", Span(0, 1)), ctx, *profile)), "0");
    EXPECT_EQ(dots_text(kb::translate_node(ir::Connector("", Span(0, 0)), ctx, *profile)), "36");
    EXPECT_EQ(dots_text(kb::translate_node(ir::LatinWord("ab", Span(0, 2)), ctx, *profile)),
              "56-1-12");
    // In prose, code opens with the letter sign.
    EXPECT_EQ(dots_text(kb::translate_node(ir::CodeInline("(", Span(0, 1)), ctx, *profile)),
              "56-12356");
    EXPECT_EQ(dots_text(kb::translate_node(ir::PhoneticInline("t", Span(0, 1)), ctx, *profile)),
              "2345");
    EXPECT_EQ(dots_text(kb::translate_node(ir::Unknown("?", Span(0, 1)), ctx, *profile)), "0");
    const ir::Date date("3", Span(0, 1), {{.digits = "3", .digits_span = Span(0, 1)}});
    EXPECT_EQ(dots_text(kb::translate_node(date, ctx, *profile)), "3456-14");
    // A formula without a tree: one warning, one unknown cell per character.
    auto math_ctx = make_ctx();
    EXPECT_EQ(trace_text(kb::translate_node(ir::MathInline("x+1", Span(5, 8)), math_ctx, *profile)),
              "unknown@5,6:x unknown@6,7:+ unknown@7,8:1");
    ASSERT_EQ(math_ctx.warnings->size(), 1u);
    EXPECT_EQ(math_ctx.warnings->warnings()[0].code, "MATH_NO_IR");
    EXPECT_EQ(math_ctx.warnings->warnings()[0].message,
              "math node lacks a parsed MathML tree; emitting raw surface as unknown cells");
}

// Appending in place gives what translate_node gives, after the cells
// already there: for a backend that only writes lists (the protocol's own
// append), for the Chinese backend, which writes in place, and for the
// kinds that come through their translators.
TEST(AppendNode, AppendsWhatTranslateNodeGives) {
    auto scope = kb::language_backend_registry().overriding(
        {.name = "zz", .loader = [] { return std::make_shared<OneDotBackend>(4); }});
    const auto zz = make_profile(small_fields("zz"));
    const auto zh = kelvara::core::config::load_profile("cn_current");
    const auto small = make_profile(small_fields());
    const ir::Word word("ab", Span(3, 5));
    const ir::Word hanzi("\u6211\u4eec", Span(3, 5), "wo3 men5");
    const ir::Word unread("\u6211", Span(3, 4));
    const ir::Space blank(" ", Span(3, 4));
    const ir::Space separator("", Span(3, 3));
    const ir::Number number("12", Span(3, 5));
    const ir::LatinWord latin("ab", Span(3, 5));
    const struct {
        const ir::InlineNode* node;
        const cfg::BrailleProfile* profile;
    } cases[] = {{&word, zz.get()},     {&hanzi, zh.get()},        {&unread, zh.get()},
                 {&blank, small.get()}, {&separator, small.get()}, {&number, small.get()},
                 {&latin, small.get()}, {&word, small.get()}};
    const BrailleCell before({1, 2, 3}, std::string("before"), Span(0, 1), std::string("x"));
    for (const auto& c : cases) {
        for (const bool empty : {true, false}) {
            auto expect_ctx = make_ctx();
            const auto expected = kb::translate_node(*c.node, expect_ctx, *c.profile);
            auto ctx = make_ctx();
            std::vector<BrailleCell> out;
            if (!empty) out.push_back(before);
            kb::append_node(out, *c.node, ctx, *c.profile);
            std::vector<BrailleCell> wanted;
            if (!empty) wanted.push_back(before);
            wanted.insert(wanted.end(), expected.begin(), expected.end());
            EXPECT_EQ(trace_text(out), trace_text(wanted)) << c.node->surface;
            EXPECT_EQ(dots_text(out), dots_text(wanted)) << c.node->surface;
            EXPECT_EQ(codes(*ctx.warnings), codes(*expect_ctx.warnings)) << c.node->surface;
        }
    }
}

// A word whose cells lack spans is refused as translate_node refuses it, the
// cells counted from the word's first, whatever stood before it.
TEST(AppendNode, UntraceableWordCellsAreRefusedAfterEarlierCells) {
    auto scope = kb::language_backend_registry().overriding(
        {.name = "zz", .loader = [] { return std::make_shared<CountingBackend>(false); }});
    const auto profile = make_profile(small_fields("zz"));
    auto ctx = make_ctx();
    std::vector<BrailleCell> out{BrailleCell({1}, std::string("before"), std::nullopt, "x")};
    try {
        kb::append_node(out, ir::Word("ab", Span(0, 2)), ctx, *profile);
        ADD_FAILURE() << "no error";
    } catch (const kelvara::core::BackendContractError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(
            "language backend 'zz' returned cell 0 (role='w') without a source_span for Word "
            "'ab'"))
            << e.what();
    }
    // Spanless words and their cells pass, after what was there.
    std::vector<BrailleCell> kept{BrailleCell({1}, std::string("before"), std::nullopt, "x")};
    kb::append_node(kept, ir::Word("ab"), ctx, *profile);
    EXPECT_EQ(dots_text(kept), "1-1-2");
}

TEST(TranslateNode, KindWithoutATranslatorWarns) {
    const auto profile = make_profile(small_fields());
    auto ctx = make_ctx();
    EXPECT_TRUE(kb::translate_node(ViewRow(), ctx, *profile).empty());
    ASSERT_EQ(ctx.warnings->size(), 1u);
    const auto& w = ctx.warnings->warnings()[0];
    EXPECT_EQ(w.code, "UNHANDLED_NODE_TYPE");
    EXPECT_EQ(w.message, "no translator for ViewRow");
    EXPECT_EQ(w.surface, "row");
    EXPECT_EQ(w.span, Span(1, 4));
    EXPECT_EQ(w.source, "backend.dispatch");
}

TEST(TranslateEmbedded, DomainsAndLeafLocalSpans) {
    const auto profile = make_profile(small_fields());
    auto ctx = make_ctx();
    const auto graphic = std::make_shared<ir::GraphicBlock>(ir::BlockFields{.text = "<svg/>"});
    EXPECT_TRUE(kb::translate_embedded(*graphic, ctx, *profile).empty());
    EXPECT_TRUE(ctx.warnings->empty());

    const auto math =
        std::make_shared<ir::MathBlock>(ir::BlockFields{.text = "x+1", .span = Span(40, 43)});
    EXPECT_EQ(trace_text(kb::translate_embedded(*math, ctx, *profile)),
              "unknown@0,1:x unknown@1,2:+ unknown@2,3:1");
    ASSERT_EQ(ctx.warnings->size(), 1u);
    EXPECT_EQ(ctx.warnings->warnings()[0].span, Span(0, 3));

    auto empty_ctx = make_ctx();
    const auto empty = std::make_shared<ir::MathBlock>(ir::BlockFields{.span = Span(7, 7)});
    EXPECT_TRUE(kb::translate_embedded(*empty, empty_ctx, *profile).empty());
    ASSERT_EQ(empty_ctx.warnings->size(), 1u);
    EXPECT_EQ(empty_ctx.warnings->warnings()[0].surface, "");
    EXPECT_EQ(empty_ctx.warnings->warnings()[0].span, std::nullopt);

    auto music_ctx = make_ctx();
    const auto score = std::make_shared<ir::ScoreBlock>(ir::BlockFields{.text = "ab"});
    EXPECT_EQ(trace_text(kb::translate_embedded(*score, music_ctx, *profile)),
              "music_unknown@0,1:a music_unknown@1,2:b");
    EXPECT_EQ(codes(*music_ctx.warnings), "MUSIC_NO_IR");
}

TEST(TranslateEmbedded, UnknownDomainWarnsWithTheDocumentSpan) {
    const auto profile = make_profile(small_fields());
    auto ctx = make_ctx();
    const auto block =
        std::make_shared<ir::EmbeddedBlock>(ir::BlockFields{.text = "zz", .span = Span(9, 11)});
    EXPECT_TRUE(kb::translate_embedded(*block, ctx, *profile).empty());
    ASSERT_EQ(ctx.warnings->size(), 1u);
    const auto& w = ctx.warnings->warnings()[0];
    EXPECT_EQ(w.code, "UNHANDLED_NODE_TYPE");
    EXPECT_EQ(w.message,
              "no translator for embedded domain '' (" + std::string(block->class_name()) + ")");
    EXPECT_EQ(w.surface, "zz");
    EXPECT_EQ(w.span, Span(9, 11));
}

}  // namespace

// A formula with a tree goes to the math backend: its element handlers
// write the cells, under the node's span, and an element they do not know
// soft-fails there with one placeholder.
TEST(TranslateNode, FormulaWithATreeGoesToTheMathBackend) {
    const auto profile = kelvara::core::config::load_profile("cn_current");
    auto ctx = make_ctx();
    const ir::MathInline formula("x+1", Span(4, 7), "plain",
                                 kelvara::core::safe_fromstring("<math><foo/></math>"));
    const auto cells = kb::translate_node(formula, ctx, *profile);
    ASSERT_EQ(ctx.warnings->size(), 1u);
    EXPECT_EQ(ctx.warnings->warnings()[0].code, "MATH_UNSUPPORTED_ELEMENT");
    EXPECT_EQ(ctx.warnings->warnings()[0].span, Span(4, 7));
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].role(), "unknown");
    EXPECT_EQ(cells[0].source_text(), "foo");
    EXPECT_EQ(cells[0].source_span(), Span(4, 7));
}

TEST(TranslateEmbedded, MathBlockTreeGoesToTheMathBackendWithTheTextSpan) {
    const auto profile = kelvara::core::config::load_profile("cn_current");
    auto ctx = make_ctx();
    const ir::MathBlock block(ir::BlockFields{.text = "a?b"},
                              {.tree = kelvara::core::safe_fromstring("<math><foo/></math>")});
    const auto cells = kb::translate_embedded(block, ctx, *profile);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].source_span(), Span(0, 3));
    EXPECT_EQ(ctx.warnings->warnings()[0].code, "MATH_UNSUPPORTED_ELEMENT");
}
