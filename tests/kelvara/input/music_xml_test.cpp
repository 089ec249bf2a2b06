#include "kelvara/input/music_xml.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "input_test_support.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/frontend/music/registry.hpp"
#include "markdown_test_support.hpp"
#include "support/error_message.hpp"
#include "support/midi_bytes.hpp"

namespace {

using kelvara::input::ScoreReadOptions;
using kelvara_test::message_of;
using kelvara_test::ScratchDir;

const ScoreReadOptions OPTIONS{.language = "zh-CN", .profile = "cn_current"};

const std::string SCORE = "<score-partwise version=\"4.0\"><part-list/></score-partwise>";

TEST(ScoreReaderTest, SuffixRules) {
    using kelvara::input::file_suffix;
    EXPECT_EQ(file_suffix("Score.MXL"), ".mxl");
    EXPECT_EQ(file_suffix("a/archive.tar.md"), ".md");
    EXPECT_EQ(file_suffix(".mxl"), "");
    EXPECT_EQ(file_suffix("name."), "");
    EXPECT_EQ(file_suffix("README"), "");
}

TEST(ScoreReaderTest, MusicXmlTextIsDecodedAndWrapped) {
    ScratchDir dir;
    for (const std::string name : {"score.musicxml", "score.XML"}) {
        const auto document =
            kelvara::input::parse_musicxml(dir.write(name, SCORE + "\r\n"), OPTIONS);
        EXPECT_EQ(kelvara_test::describe_blocks(document),
                  (std::vector<std::string>{"score '" + SCORE + "\n' source=musicxml"}));
        EXPECT_EQ(document.metadata->dump(), R"({"language":"zh-CN","profile":"cn_current"})");
    }
}

TEST(ScoreReaderTest, UnsupportedSuffixesNameTheRightEntry) {
    ScratchDir dir;
    EXPECT_EQ(message_of<kelvara::core::ValueError>(
                  [&] { (void)kelvara::input::parse_musicxml(dir.root() / "score.txt", OPTIONS); }),
              "unsupported music file extension '.txt' (expected .musicxml / .xml / .mxl)");
    EXPECT_EQ(message_of<kelvara::core::ValueError>(
                  [&] { (void)kelvara::input::parse_musicxml(dir.root() / "score", OPTIONS); }),
              "unsupported music file extension '' (expected .musicxml / .xml / .mxl)");
    EXPECT_EQ(message_of<kelvara::core::ValueError>([&] {
                  (void)kelvara::input::parse_score_file(dir.root() / "tune.abc", OPTIONS);
              }),
              "unsupported binary score extension '.abc' (expected ['.mid', '.midi']; use "
              "parse_deferred_score for ['.abc'], parse_musicxml for .musicxml / .xml / .mxl)");
    EXPECT_EQ(
        message_of<kelvara::core::ValueError>(
            [&] { (void)kelvara::input::parse_deferred_score(dir.root() / "song.mid", OPTIONS); }),
        "unsupported deferred score extension '.mid' (expected ['.abc']; use parse_score_file "
        "for .mid / .midi, parse_musicxml for .musicxml / .xml / .mxl)");
}

TEST(ScoreReaderTest, AbcIsKeptRawWithLineFeeds) {
    ScratchDir dir;
    const auto document = kelvara::input::parse_deferred_score(
        dir.write("tune.abc", "X:1\r\nK:C\r\nCDE|\r"), OPTIONS);
    EXPECT_EQ(kelvara_test::describe_blocks(document),
              (std::vector<std::string>{"score 'X:1\nK:C\nCDE|\n' source=abc"}));
}

TEST(ScoreReaderTest, MissingConverterIsReportedBeforeTheFileIsRead) {
    ScratchDir dir;
    {
        // A build whose MIDI converter cannot be loaded.
        auto& registry = kelvara::frontend::music::music_source_registry();
        const auto scope = registry.overriding();
        registry.register_adapter("midi",
                                  []() -> std::shared_ptr<kelvara::core::MusicSourceAdapter> {
                                      throw kelvara::core::ModuleNotFoundError(
                                          "No module named 'smf'", "smf");
                                  },
                                  {.extra = "midi"});
        EXPECT_THROW((void)kelvara::input::parse_score_file(dir.root() / "missing.mid", OPTIONS),
                     kelvara::core::MissingExtraError);
    }
    // ".mxl" needs no extra: a bad archive reads as the placeholder score.
    const auto placeholder =
        kelvara::input::parse_musicxml(dir.write("s.mxl", "not a zip"), OPTIONS);
    EXPECT_EQ(placeholder.blocks.size(), 1U);
}

// What the MIDI converter leaves out (a drum part on General MIDI's channel
// 10) is told to the caller's collector, and the score keeps the melody.
TEST(ScoreReaderTest, AMidiFilesLeftOutDrumPartIsWarnedToTheCaller) {
    ScratchDir dir;
    kelvara_test::MidiTrackBytes drums;
    drums.event(0, {0x99, 36, 100}).event(480, {0x89, 36, 0});
    const auto path = dir.write(
        "song.mid",
        kelvara_test::midi_file_bytes({kelvara_test::MidiTrackBytes{}.note(0, 72, 960), drums}));
    kelvara::core::WarningCollector warnings;
    ScoreReadOptions options = OPTIONS;
    options.warnings = &warnings;
    const auto document = kelvara::input::parse_score_file(path, options);
    EXPECT_EQ(document.blocks.size(), 1U);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings.warnings()[0].code, "MUSIC_UNSUPPORTED_NOTATION");
    // Without a collector the warning is dropped, the score alike.
    EXPECT_EQ(kelvara_test::describe_blocks(kelvara::input::parse_score_file(path, OPTIONS)),
              kelvara_test::describe_blocks(document));
}

TEST(ScoreReaderTest, TextCeilingAppliesToTheScoreText) {
    ScratchDir dir;
    const auto path = dir.write("s.musicxml", SCORE);
    const auto length = static_cast<std::int64_t>(SCORE.size());
    ScoreReadOptions exact = OPTIONS;
    exact.limits = kelvara::input::InputLimits({.max_file_bytes = 1000, .max_text_chars = length});
    EXPECT_NO_THROW((void)kelvara::input::parse_musicxml(path, exact));
    ScoreReadOptions under = OPTIONS;
    under.limits =
        kelvara::input::InputLimits({.max_file_bytes = 1000, .max_text_chars = length - 1});
    EXPECT_THROW((void)kelvara::input::parse_musicxml(path, under),
                 kelvara::input::InputTooLargeError);
}

}  // namespace
