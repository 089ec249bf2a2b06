#include "kelvara/frontend/music/adapters/musicxml.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/music/adapters/mxl.hpp"
#include "kelvara/frontend/music/entry.hpp"
#include "kelvara/plugin/context.hpp"

namespace {

namespace core = kelvara::core;
namespace music = kelvara::frontend::music;

TEST(MusicXmlTextPath, TextIsNotDecodedAgain) {
    const music::MusicXMLSourceAdapter adapter;
    // UTF-8 text whose declaration names Latin-1: the declaration is not
    // applied to text a second time.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<score-partwise><work><work-title>"
        "Caf\xC3\xA9</work-title></work></score-partwise>\n";
    EXPECT_EQ(adapter.to_musicxml_text(text),
              "<score-partwise><work><work-title>Caf\xC3\xA9</work-title></work></score-partwise>");
    struct Case {
        std::string text, expected_start;
    };
    const Case cases[] = {
        {" \n\t ", music::music_error_wrap("", "empty input")},
        {"<a>&e;</a>", "<score-partwise><music-error data-reason=\"parse error: "},
        {"<a><!-- <!ENTITY x 'y'> --></a>",
         "<score-partwise><music-error data-reason=\"parse error: XML entity declarations are "
         "not allowed (possible billion-laughs expansion bomb)\">"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(adapter.to_musicxml_text(c.text).starts_with(c.expected_start)) << c.text;
    }
}

TEST(MusicXmlTextPath, TextGivenToTheArchiveAdapterIsMusicXml) {
    const music::MxlSourceAdapter adapter;
    EXPECT_EQ(adapter.to_musicxml_text(""), music::music_error_wrap("", "empty input"));
    EXPECT_EQ(adapter.to_musicxml_text("\n<score-partwise/>\n"), "<score-partwise/>");
    // Through the entry: a score block's text under "mxl" is read as MusicXML.
    const core::MusicContext ctx("cn_current", {.source = "mxl"});
    const auto tree = music::parse_music_tree("<score-partwise><part/></score-partwise>", ctx);
    ASSERT_TRUE(tree);
    EXPECT_EQ(core::tostring(*tree), "<score-partwise><part /></score-partwise>");
    // Bytes under "mxl" are an archive.
    const auto archive = music::parse_music_tree(music::MusicBytes{"<score-partwise/>"}, ctx);
    ASSERT_TRUE(archive);
    EXPECT_TRUE(archive->children.at(0)->get("data-reason")->starts_with("not a valid ZIP: "));
}

}  // namespace
