#include "kelvara/frontend/music/entry.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/frontend/music/adapters/musicxml.hpp"
#include "kelvara/frontend/music/normalizer.hpp"
#include "kelvara/frontend/music/registry.hpp"
#include "support/test_support.hpp"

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

// ---- Trees parsed once -----------------------------------------------------------

// The soft-failure score built as a tree equals the parse of its text form,
// whatever the surface and reason hold.
TEST(MusicErrorTree, EqualsTheParseOfTheTextForm) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "empty input"},
        {"  \n ", "blank"},
        {"<score>&amp;", "parse error: not well-formed"},
        {"line\r\nnext\rlast\r", "tab\there\r\nand\nbreaks"},
        {"ctrl\x01\x0B\x1Fgone", "ctrl\x02 too"},
        {"both 'quotes' \"here\"", "both 'quotes' \"here\""},
        {"only \"double\"", "only 'single'"},
        {"bad \xFF\xC3 bytes", "bad \xED\xA0\x80 surrogate"},
        {"\xE4\xB8\xAD\xF0\x9F\x8E\xB5", "non-BMP \xF0\x9F\x8E\xB5"},
    };
    for (const auto& [surface, reason] : cases) {
        SCOPED_TRACE(surface + " / " + reason);
        const auto built = music::music_error_tree(surface, reason);
        const auto parsed = core::safe_fromstring(music::music_error_wrap(surface, reason));
        EXPECT_TRUE(core::trees_equal(*built, *parsed)) << core::tostring(*built);
    }
}

std::string data(const std::string& name) {
    return kelvara_test::read_file(kelvara_test::data_dir() / "music" / name);
}

struct AdapterCase {
    std::string source;
    std::string name;  // file under tests/data/music, or "" for `input`
    std::string input;
    bool as_bytes;
    bool is_tree;  // a tree rather than a failure
    // XML parses on the pipeline's road: the score's own (an archive's
    // container.xml besides), none for a converted source or a failure
    // found before parsing.
    unsigned parses;
};

std::string input_of(const AdapterCase& c) { return c.name.empty() ? c.input : data(c.name); }

std::vector<AdapterCase> adapter_cases() {
    return {
        {"musicxml", "scale.musicxml", "", false, true, 1},
        {"musicxml", "minuet.musicxml", "", true, true, 1},
        {"musicxml", "", "<score-partwise><part>", false, false, 1},
        {"musicxml", "", "   ", false, false, 0},
        {"musicxml", "", "<?xml version=\"1.0\" encoding=\"x-no-such\"?><a/>", true, false, 0},
        {"mxl", "scale_musescore.mxl", "", true, true, 2},
        {"mxl", "", "not a zip", true, false, 0},
        {"mxl", "", "<score-partwise/>", false, true, 1},
        {"abc", "scale.abc", "", false, true, 0},
        {"abc", "two_tunes.abc", "", true, true, 0},
        {"abc", "", "X:1\nT:none\nK:C\n", false, false, 0},
        {"abc", "", "\xFF\xFE", true, false, 0},
        {"midi", "voices.mid", "", true, true, 0},
        {"midi", "", "MThd broken", true, false, 0},
        {"midi", "", "text is no midi", false, false, 0},
        {"plain", "", "c d e", false, false, 0},
    };
}

core::SourceTree tree_answer(const core::MusicSourceAdapter& adapter, const AdapterCase& c,
                             const core::MusicContext& ctx) {
    const std::string in = input_of(c);
    return c.as_bytes ? adapter.to_musicxml_tree(in, &ctx)
                      : adapter.to_musicxml_tree_text(in, &ctx);
}

// Every built-in adapter answers a valid score with its tree and a bad one
// with a failure record; normalized, the answer equals the normalized text
// answer (the text path readers keep).
TEST(SourceAdapters, AnswerATreeOrAFailureThatMatchesTheirText) {
    for (const AdapterCase& c : adapter_cases()) {
        SCOPED_TRACE(c.source + " " + c.name + " " + c.input);
        const auto adapter = music::music_source_registry().get(c.source);
        const auto ctx = context(c.source);
        core::SourceTree answer = tree_answer(*adapter, c, ctx);
        EXPECT_EQ(std::holds_alternative<core::ElementPtr>(answer), c.is_tree);
        const std::string in = input_of(c);
        const std::string text =
            c.as_bytes ? adapter->to_musicxml(in, &ctx) : adapter->to_musicxml_text(in, &ctx);
        const auto from_tree = music::normalize(std::move(answer), &ctx);
        const auto from_text = music::normalize(text, &ctx);
        EXPECT_TRUE(core::trees_equal(*from_tree, *from_text)) << core::tostring(*from_tree);
    }
}

// The pipeline's road parses a score once: text sources once, converted
// sources (and every failure's recovery score) never.
TEST(ParseMusicTree, ParsesEachScoreOnce) {
    for (const AdapterCase& c : adapter_cases()) {
        SCOPED_TRACE(c.source + " " + c.name + " " + c.input);
        const std::string in = input_of(c);
        const auto ctx = context(c.source);
        const std::uint64_t before = core::xml_parses_on_this_thread();
        const auto tree =
            c.as_bytes ? parse_music_tree(music::MusicBytes{in}, ctx) : parse_music_tree(in, ctx);
        ASSERT_TRUE(tree);
        EXPECT_EQ(core::xml_parses_on_this_thread() - before, c.parses);
    }
}

// A plug-in that gives text alone still reaches the tree through one parse.
struct CountingTextAdapter final : core::MusicSourceAdapter {
    mutable int calls = 0;
    std::string text;
    explicit CountingTextAdapter(std::string text_) : text(std::move(text_)) {}
    std::string source() const override { return "counting"; }
    std::string to_musicxml(std::string_view, const core::MusicContext*) const override {
        ++calls;
        return text;
    }
};

TEST(SourceAdapters, TextOnlyPluginIsParsedOnceByTheTreeMethods) {
    CountingTextAdapter good("<score-partwise><part id=\"P1\"/></score-partwise>");
    std::uint64_t before = core::xml_parses_on_this_thread();
    core::SourceTree answer = good.to_musicxml_tree("x");
    EXPECT_EQ(core::xml_parses_on_this_thread() - before, 1U);
    EXPECT_EQ(good.calls, 1);
    ASSERT_TRUE(std::holds_alternative<core::ElementPtr>(answer));
    EXPECT_EQ(std::get<core::ElementPtr>(answer)->tag, "score-partwise");

    CountingTextAdapter bad("<score-partwise>");
    before = core::xml_parses_on_this_thread();
    answer = bad.to_musicxml_tree_text("x");
    EXPECT_EQ(bad.calls, 1);
    ASSERT_TRUE(std::holds_alternative<core::SourceFailure>(answer));
    const auto& failure = std::get<core::SourceFailure>(answer);
    EXPECT_EQ(failure.surface, "<score-partwise>");
    EXPECT_TRUE(failure.reason.starts_with("parse error: ")) << failure.reason;
    // The recovery score is built, not parsed.
    const auto tree = music::normalize(std::move(answer));
    EXPECT_EQ(core::xml_parses_on_this_thread() - before, 1U);
    EXPECT_EQ(music_error_of(tree).text, "<score-partwise>");
}

}  // namespace
