#include "kelvara/frontend/music/entry.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/frontend/music/adapters/musicxml.hpp"
#include "kelvara/frontend/music/registry.hpp"

namespace {

namespace core = kelvara::core;
namespace music = kelvara::frontend::music;
using music::parse_music_tree;

// An adapter whose answer the test chooses.
struct Scripted final : core::MusicSourceAdapter {
    std::function<std::string(std::string_view)> answer;
    explicit Scripted(std::function<std::string(std::string_view)> answer_)
        : answer(std::move(answer_)) {}
    std::string source() const override { return "scripted"; }
    std::string to_musicxml(std::string_view src, const core::MusicContext*) const override {
        return answer(src);
    }
};

auto install(std::function<std::string(std::string_view)> answer) {
    return music::music_source_registry().overriding(
        {.name = "scripted",
         .loader = [answer = std::move(answer)] { return std::make_shared<Scripted>(answer); }});
}

core::MusicContext context(std::string source, core::RunMode mode = core::RunMode::normal) {
    return core::MusicContext(
        "cn_current",
        {.source = std::move(source), .warnings = std::make_shared<core::WarningCollector>(mode)});
}

// The tree stays alive in a test-wide holder, so the element can be read.
const core::Element& music_error_of(core::ElementPtr tree) {
    static std::vector<core::ElementPtr> held;
    held.push_back(tree);
    EXPECT_EQ(tree->tag, "score-partwise");
    EXPECT_EQ(tree->children.size(), 1u);
    EXPECT_EQ(tree->children.at(0)->tag, "music-error");
    return *tree->children.at(0);
}

TEST(ParseMusicTree, MusicXmlIsNormalized) {
    const auto ctx = context("musicxml");
    const auto tree = parse_music_tree(
        "<?xml version=\"1.0\"?>\n<score-partwise xmlns=\"urn:m\"><part><measure><note>"
        "<voice>3</voice></note></measure></part></score-partwise>\n",
        ctx);
    ASSERT_TRUE(tree);
    EXPECT_EQ(core::tostring(*tree),
              "<score-partwise><part><measure><note><voice>1</voice></note></measure></part>"
              "</score-partwise>");
    EXPECT_EQ(ctx.warnings->size(), 0u);
}

TEST(ParseMusicTree, AnUnregisteredSourceGivesNoTreeAndOneWarning) {
    const auto ctx = context("xml");
    EXPECT_EQ(parse_music_tree("<a/>", ctx), nullptr);
    EXPECT_EQ(parse_music_tree(music::MusicBytes{"<a/>"}, ctx), nullptr);
    const auto& warnings = ctx.warnings->warnings();
    ASSERT_EQ(warnings.size(), 2u);
    for (const auto& warning : warnings) {
        EXPECT_EQ(warning.code, "MUSIC_ADAPTER_MISSING");
        EXPECT_EQ(warning.source, "frontend.music");
        EXPECT_NE(warning.message.find("'xml'"), std::string::npos);
        EXPECT_NE(warning.message.find("'music.source'"), std::string::npos);
        EXPECT_EQ(warning.candidates,
                  (std::vector<std::string>{"abc", "midi", "musicxml", "mxl", "plain"}));
    }
    EXPECT_EQ(warnings[0].surface, "<a/>");
    EXPECT_EQ(warnings[1].surface, std::nullopt);

    try {
        (void)parse_music_tree("x", context("xml", core::RunMode::strict));
        FAIL() << "no strict-mode error";
    } catch (const core::StrictModeError& error) {
        EXPECT_EQ(error.warning().code, "MUSIC_ADAPTER_MISSING");
    }
}

TEST(ParseMusicTree, AMissingLibraryGivesNoTreeEachTime) {
    auto& registry = music::music_source_registry();
    const auto scope = registry.overriding();
    int loads = 0;
    registry.register_adapter("midi",
                              [&loads]() -> std::shared_ptr<core::MusicSourceAdapter> {
                                  ++loads;
                                  throw core::ModuleNotFoundError("No module named 'smf'", "smf");
                              },
                              {.extra = "midi"});
    const auto ctx = context("midi");
    EXPECT_EQ(parse_music_tree(music::MusicBytes{"MThd"}, ctx), nullptr);
    EXPECT_EQ(parse_music_tree(music::MusicBytes{"MThd"}, ctx), nullptr);
    EXPECT_EQ(loads, 2);
    ASSERT_EQ(ctx.warnings->size(), 2u);
    const auto& warning = ctx.warnings->warnings()[0];
    EXPECT_EQ(warning.code, "MUSIC_ADAPTER_MISSING");
    EXPECT_TRUE(warning.candidates.empty());
    EXPECT_EQ(warning.surface, std::nullopt);
}

TEST(ParseMusicTree, AFailingAdapterGivesTheSoftFailureScore) {
    const auto scope =
        install([](std::string_view) -> std::string { throw core::ValueError("no good"); });
    const auto ctx = context("scripted");
    const std::string fragment = std::string(4800, 'a') + std::string(200, 'b');
    const core::Element& error = music_error_of(parse_music_tree(fragment, ctx));
    EXPECT_EQ(*error.get("data-reason"), "adapter failure: ValueError('no good')");
    EXPECT_EQ(error.text, std::string(200, 'a'));
    EXPECT_EQ(ctx.warnings->size(), 0u);

    const core::Element& from_bytes =
        music_error_of(parse_music_tree(music::MusicBytes{std::string(300, '\xff')}, ctx));
    std::string rendered;
    for (int i = 0; i < 50; ++i) rendered += "\\xff";
    EXPECT_EQ(from_bytes.text, rendered);
}

TEST(ParseMusicTree, MalformedAdapterOutputIsTheNormalizersSoftFailure) {
    const auto scope = install([](std::string_view) { return std::string("<score-partwise>"); });
    const core::Element& error = music_error_of(parse_music_tree("x", context("scripted")));
    EXPECT_TRUE(error.get("data-reason")->starts_with("parse error: "));
    EXPECT_EQ(error.text, "<score-partwise>");
}

TEST(ParseMusicTree, StrictAndProgrammingErrorsPassThrough) {
    {
        const auto scope = install([](std::string_view) -> std::string {
            throw core::AttributeError("'Score' object has no attribute 'x'");
        });
        for (const auto mode : {core::RunMode::normal, core::RunMode::strict}) {
            EXPECT_THROW((void)parse_music_tree("x", context("scripted", mode)),
                         core::AttributeError);
        }
    }
    const auto ctx = context("musicxml", core::RunMode::strict);
    EXPECT_THROW(
        (void)parse_music_tree(
            "<score-partwise><part><measure><attributes><divisions>2</divisions></attributes>"
            "<note><duration>3</duration></note></measure></part></score-partwise>",
            ctx),
        core::StrictModeError);
    // The registry's verdict on a broken adapter leaves the entry too.
    const auto scope = music::music_source_registry().overriding(
        {.name = "scripted",
         .loader = []() -> std::shared_ptr<core::MusicSourceAdapter> { return nullptr; }});
    EXPECT_THROW((void)parse_music_tree("x", context("scripted")), core::TypeError);
}

TEST(ParseMusicTree, PlainMusicIsReportedNotGuessed) {
    const core::MusicContext ctx("cn_current");
    ASSERT_EQ(ctx.source, "plain");
    const core::Element& error = music_error_of(parse_music_tree("C D E", ctx));
    EXPECT_EQ(*error.get("data-reason"), "plain music source unsupported -- declare a real source");
    EXPECT_EQ(error.text, "C D E");
}

TEST(ParseMusicTree, ThreadsShareTheAdapters) {
    const std::string abc = "X:1\nK:D\n|: (3DEF G2 [DFA]2- [DFA] :|\n";
    const auto reference = core::tostring(*parse_music_tree(abc, context("abc")));
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                results[t] = core::tostring(*parse_music_tree(abc, context("abc")));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, reference);
}

}  // namespace
