#include "kelvara/frontend/music/adapters/musicxml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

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

// The soft-failure score of a body that does not parse, with the parser's
// own reason.
std::string parse_failure(const std::string& body) {
    try {
        core::safe_fromstring(body);
    } catch (const core::XmlParseError& error) {
        return music::music_error_wrap(body, "parse error: " + error.message());
    }
    ADD_FAILURE() << "parses: " << body;
    return {};
}

// Bytes become the same MusicXML text whether the adapter borrows them or is
// given them (the text then made in place): decoded by their byte-order
// mark or declared encoding, white space of the engine's set trimmed at both
// ends (only whole characters; a broken sequence stops the trim), the
// prologue dropped. The tree of the same bytes is the parse of that text.
TEST(MusicXmlTextPath, OwnedBytesGiveTheTextOfBorrowedOnes) {
    const std::string score = "<score-partwise><part id=\"P1\"/></score-partwise>";
    const std::string utf16le = [&score] {
        std::string out = "\xFF\xFE";
        for (const char c : score) out += std::string{c, '\0'};
        return out;
    }();
    struct Case {
        std::string label, bytes, text;
    };
    const std::vector<Case> cases = {
        {"plain", score, score},
        {"declaration and line ends", "<?xml version=\"1.0\"?>\n" + score + "\n\n", score},
        {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"utf8\"?>" + score, score},
        {"byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n" + score, score},
        {"UTF-16", utf16le, score},
        {"declared Latin-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><score-partwise><work><work-title>"
         "Caf\xE9</work-title></work></score-partwise>",
         "<score-partwise><work><work-title>Caf\xC3\xA9</work-title></work></score-partwise>"},
        {"comment and document type",
         "<?xml version='1.0'?>\n<!-- by hand -->\n<!DOCTYPE score-partwise PUBLIC "
         "\"-//Recordare//DTD MusicXML 3.1 Partwise//EN\" "
         "\"http://www.musicxml.org/dtds/partwise.dtd\">\n" +
             score,
         score},
        {"wide white space at both ends",
         "\xE3\x80\x80\xC2\xA0 \t" + score + "\xE2\x80\xA8\xC2\xA0\r\n\xE3\x80\x80", score},
        {"white space after a broken character", score + "\xE3\x80 \n",
         parse_failure(score + "\xE3\x80")},
        {"not well-formed", "<?xml version=\"1.0\"?> <score-partwise><part>",
         parse_failure("<score-partwise><part>")},
        {"white space only", " \n\xE3\x80\x80", music::music_error_wrap("", "empty input")},
    };
    const music::MusicXMLSourceAdapter adapter;
    for (const Case& c : cases) {
        // A broken character is not decodable as bytes: that case is text.
        if (c.label != "white space after a broken character") {
            EXPECT_EQ(adapter.to_musicxml(c.bytes), c.text) << c.label;
            EXPECT_EQ(adapter.to_musicxml_owned(c.bytes), c.text) << c.label;
        }
        if (c.label != "UTF-16" && c.label != "declared Latin-1" && c.label != "byte-order mark") {
            EXPECT_EQ(adapter.to_musicxml_text(c.bytes), c.text) << c.label;
        }
        const core::SourceTree tree = c.label == "white space after a broken character"
                                          ? adapter.to_musicxml_tree_text(c.bytes)
                                          : adapter.to_musicxml_tree(c.bytes);
        if (const auto* root = std::get_if<core::ElementPtr>(&tree)) {
            EXPECT_EQ(core::tostring(**root), core::tostring(*core::safe_fromstring(c.text)))
                << c.label;
        } else {
            EXPECT_EQ(music::musicxml_text(tree), c.text) << c.label;
        }
    }
    // Bytes that do not decode keep their soft failure.
    EXPECT_EQ(adapter.to_musicxml_owned(score + "\xFF"), adapter.to_musicxml(score + "\xFF"));
    EXPECT_TRUE(adapter.to_musicxml_owned(score + "\xFF")
                    .starts_with("<score-partwise><music-error data-reason=\"undecodable bytes: "));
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
