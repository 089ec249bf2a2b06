#include "kelvara/api/sources.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "kelvara/core/builtin_errors.hpp"

namespace {

namespace sources = kelvara::api::sources;

struct StrictCase {
    std::string_view bytes;
    std::string_view codec;
    std::optional<std::string> text;
};

TEST(SourcesDecodeStrict, DecodesOrSaysItCannot) {
    const StrictCase cases[] = {
        {"abc", "utf-8", "abc"},
        {"\xE4\xB8\xAD", "utf-8", "\xE4\xB8\xAD"},
        {"\xFF", "utf-8", std::nullopt},
        {"\xE4", "iso8859-1", "\xC3\xA4"},
        // An odd byte count is not UTF-16.
        {"\xFF\xFE\x41", "utf-16", std::nullopt},
        {std::string_view("\xFF\xFE\x41\x00", 4), "utf-16", "A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sources::decode_strict(c.bytes, c.codec), c.text) << c.codec;
    }
}

TEST(SourcesDecodeStrict, AnUnknownCodecIsAnErrorNotAnAbsentText) {
    EXPECT_THROW((void)sources::decode_strict("abc", "no-such-codec"), kelvara::core::Error);
}

TEST(SourcesDecodeScoreText, FollowsTheXmlRuleAndRefusesWhatItRefuses) {
    // The byte order mark is consumed.
    EXPECT_EQ(sources::decode_score_text("\xEF\xBB\xBF<a/>"), std::optional<std::string>("<a/>"));
    EXPECT_EQ(
        sources::decode_score_text("<?xml version=\"1.0\" encoding=\"iso8859-1\"?><a>\xE4</a>"),
        std::optional<std::string>(
            "<?xml version=\"1.0\" encoding=\"iso8859-1\"?><a>\xC3\xA4</a>"));
    // Neither a mark nor a declaration: UTF-8, and these bytes are not.
    EXPECT_EQ(sources::decode_score_text("<a>\xFF</a>"), std::nullopt);
}

TEST(SourcesSuffixes, EachReaderHasItsNames) {
    EXPECT_TRUE(sources::markdown_suffixes().contains(".md"));
    EXPECT_TRUE(sources::docx_suffixes().contains(".docx"));
    EXPECT_TRUE(sources::docx_suffixes().contains(".docm"));
    EXPECT_TRUE(sources::doc_suffixes().contains(".doc"));
    EXPECT_FALSE(sources::docx_suffixes().contains(".doc"));
    EXPECT_TRUE(sources::mxl_suffixes().contains(".mxl"));
    EXPECT_TRUE(sources::music_suffixes().contains(".musicxml"));
    EXPECT_TRUE(sources::binary_score_suffixes().contains(".mid"));
    EXPECT_TRUE(sources::deferred_score_suffixes().contains(".abc"));
    EXPECT_EQ(sources::file_suffix("A/Score.MusicXML"), ".musicxml");
    EXPECT_EQ(sources::file_suffix("notes."), "");
    EXPECT_EQ(sources::file_suffix(".bashrc"), "");
}

TEST(SourcesWordFiles, AMissingFileIsReportedWhicheverReaderItNames) {
    for (const char* name : {"/nonexistent/kelvara/a.docx", "/nonexistent/kelvara/a.doc"}) {
        EXPECT_THROW(
            (void)sources::read_word_file(name, {.language = "zh-CN", .profile = "cn_current"}),
            kelvara::core::FileNotFoundError)
            << name;
    }
}

TEST(SourcesMarkdown, FenceFactsAgreeWithTheReader) {
    EXPECT_EQ(sources::graphic_fence_open("svg"), "```graphic-svg");
    EXPECT_TRUE(sources::is_closing_fence("```"));
    EXPECT_FALSE(sources::is_closing_fence("```graphic-svg"));
    const auto document =
        sources::parse_markdown("# T\n\n```graphic-svg\n<svg/>\n```\n", "zh-CN", "cn_current");
    EXPECT_EQ(document.blocks.size(), 2u);
}

}  // namespace
