// A score that cannot be read: in the backend, every way a score fails
// writes the profile's note through the text translator; through the whole
// pipeline in every shipped profile the braille says so in the profile's
// prose, and a warning gives the reason. The broken scores are made here,
// one of each kind the engine reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../music_fixtures.hpp"
#include "kelvara/backend/music/entry.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/config/profile_json.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/plugin/context.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara::pipeline::Pipeline;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kelvara-unreadable-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// ---- in the backend: every unreadable score asks for the note ---------------

namespace km = kelvara::backend::music;
using kelvara_test::music::bana_profile;

kelvara::ir::serde::XmlTree nested(int levels) {
    auto root = kelvara::core::make_element("score-partwise");
    kelvara::core::Element* at = root.get();
    for (int i = 1; i < levels; ++i) at = at->append(kelvara::core::make_element("x")).get();
    return root;
}

TEST(UnreadableScoreNote, EachFailureWritesTheProfileNoteOnTheScoreSpan) {
    struct Case {
        const char* name;
        kelvara::ir::serde::XmlTree tree;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"soft-failure score",
         kelvara_test::music::xml("<score-partwise><music-error data-reason=\"parse error: x\">"
                                  "&lt;score</music-error></score-partwise>"),
         "MUSIC_PARSE_RECOVERY"},
        {"no tree", nullptr, "MUSIC_NO_IR"},
        {"too deep", nested(151), "MUSIC_ERROR"},
    };
    const kelvara::core::Json named = {{"music", {{"unreadable_score_note", "lost score"}}}};
    const std::vector<
        std::pair<std::shared_ptr<const kelvara::core::config::BrailleProfile>, std::string>>
        profiles = {{bana_profile(&named), "lost score"},
                    {bana_profile(), "score could not be read"}};
    for (const auto& [profile, note] : profiles) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ": " + note);
            auto ctx = kelvara_test::music::make_ctx();
            std::vector<std::string> asked;
            ctx.options.inline_text_translator =
                kelvara::core::InlineTextTranslator::from_function([&asked](std::string_view text) {
                    asked.emplace_back(text);
                    return std::vector<kelvara::ir::BrailleCell>{
                        kelvara::ir::BrailleCell({1, 2, 3}, "latin", kelvara::core::Span(0, 1),
                                                 "l"),
                        kelvara::ir::BrailleCell({1, 3, 5}, "latin", kelvara::core::Span(1, 2),
                                                 "o")};
                });
            const auto cells = km::translate_tree(
                c.tree, ctx, *profile, {.surface = "<score", .span = kelvara::core::Span(4, 10)});
            EXPECT_EQ(asked, std::vector<std::string>{note});
            ASSERT_EQ(cells.size(), 2u);
            EXPECT_EQ(cells[0].dots(), (std::vector<int>{1, 2, 3}));
            EXPECT_EQ(cells[1].dots(), (std::vector<int>{1, 3, 5}));
            for (const auto& cell : cells) {
                EXPECT_EQ(cell.role(), std::optional<std::string>("music_error"));
                EXPECT_EQ(cell.source_span(), kelvara::core::Span(4, 10));
            }
            ASSERT_EQ(kelvara_test::music::codes(*ctx.warnings), c.code);
        }
    }
}

// ---- through the pipeline -------------------------------------------------------

struct BrokenScore {
    const char* file;
    std::string bytes;
    // The warning that tells why, and how its message begins.
    const char* code;
    const char* message_start;
};

const std::vector<BrokenScore>& broken_scores() {
    static const std::vector<BrokenScore> scores = {
        {"unclosed.musicxml", "<score-partwise><part id=\"P1\"><measure", "MUSIC_PARSE_RECOVERY",
         "music adapter soft-failed: parse error: "},
        {"empty.mxl", "", "MUSIC_PARSE_RECOVERY", "music adapter soft-failed: "},
        {"not_midi.mid", "RIFF\x04\0\0\0WAVE", "MUSIC_PARSE_RECOVERY",
         "music adapter soft-failed: "},
        {"no_tune.abc", "% a comment and no tune\n", "MUSIC_PARSE_RECOVERY",
         "music adapter soft-failed: "},
        {"empty.abc", "", "MUSIC_NO_IR", "music node lacks a parsed MusicXML tree; "},
    };
    return scores;
}

std::string dots_of(const std::vector<kelvara::ir::BrailleCell>& cells) {
    std::string out;
    for (const auto& cell : cells) out += std::to_string(cell.dot_mask()) + " ";
    return out;
}

TEST(UnreadableScore, TheProfileNoteStandsInTheBrailleAndAWarningGivesTheReason) {
    const TempDir dir;
    for (const char* profile : {"cn_current", "cn_ncb", "ja_current"}) {
        const Pipeline pipeline({.profile = profile});
        const kelvara::core::Json* note =
            profile_feature(pipeline.resolved_profile(), "music.unreadable_score_note");
        ASSERT_NE(note, nullptr) << profile;
        ASSERT_TRUE(note->is_string()) << profile;
        // The note as prose of the same profile: the cells the score must get.
        const auto prose = pipeline.translate_text(note->get<std::string>());
        ASSERT_EQ(prose.braille_ir.blocks.size(), 1u);
        const std::string expected = dots_of(prose.braille_ir.blocks[0].cells);

        for (const auto& score : broken_scores()) {
            SCOPED_TRACE(std::string(profile) + " " + score.file);
            const fs::path path = dir.path() / score.file;
            std::ofstream(path, std::ios::binary) << score.bytes;
            const auto result = pipeline.translate_file(path);

            ASSERT_EQ(result.braille_ir.blocks.size(), 1u);
            const auto& block = result.braille_ir.blocks[0];
            EXPECT_EQ(block.block_type, "score");
            EXPECT_EQ(dots_of(block.cells), expected);
            int raised = 0;
            for (const auto& cell : block.cells) {
                EXPECT_EQ(cell.role(), std::optional<std::string>("music_error"));
                raised += cell.is_blank() ? 0 : 1;
            }
            EXPECT_GE(raised, 2);

            // The studio compiles block by block: the same cells.
            auto document = pipeline.parse_file(path);
            ASSERT_EQ(document.blocks.size(), 1u);
            const auto compiled = pipeline.translate_block(document.blocks[0]);
            ASSERT_EQ(compiled.braille_blocks.size(), 1u);
            EXPECT_EQ(compiled.braille_blocks[0].cells, block.cells);

            std::vector<std::string> reasons;
            for (const auto& warning : *result.warnings) {
                if (warning.code == score.code) reasons.push_back(warning.message);
            }
            ASSERT_EQ(reasons.size(), 1u);
            EXPECT_EQ(reasons[0].rfind(score.message_start, 0), 0u) << reasons[0];
            EXPECT_GT(reasons[0].size(), std::string(score.message_start).size()) << reasons[0];
        }
    }
}

// A score read as text (the command line's --in-format) takes the same note.
TEST(UnreadableScore, ScoreTextThatCannotBeReadTakesTheNoteToo) {
    const Pipeline pipeline({.profile = "cn_current"});
    const auto prose = pipeline.translate_text(
        profile_feature(pipeline.resolved_profile(), "music.unreadable_score_note")
            ->get<std::string>());
    for (const auto& [format, text] : std::vector<std::pair<std::string, std::string>>{
             {"musicxml", "<score-partwise><part"}, {"abc", "% no tune\n"}}) {
        SCOPED_TRACE(format);
        auto document = std::make_shared<kelvara::ir::DocumentIR>(
            pipeline.parse_text(text, {.format = format}));
        const auto result = pipeline.translate_document(document);
        ASSERT_EQ(result.braille_ir.blocks.size(), 1u);
        EXPECT_EQ(dots_of(result.braille_ir.blocks[0].cells),
                  dots_of(prose.braille_ir.blocks[0].cells));
    }
}

}  // namespace
