#include "kelvara/frontend/music/registry.hpp"

#include <gtest/gtest.h>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/music/adapters/musicxml.hpp"
#include "support/encoded_ascii.hpp"

namespace {

using kelvara::frontend::music::music_error_wrap;
using kelvara::frontend::music::music_source_registry;

TEST(MusicSourceRegistryTest, BuiltinNamesAndConverters) {
    auto& registry = music_source_registry();
    EXPECT_EQ(registry.names(),
              (std::vector<std::string>{"abc", "midi", "musicxml", "mxl", "plain"}));
    EXPECT_EQ(registry.get("musicxml")->source(), "musicxml");
    EXPECT_EQ(registry.get("musicxml"), registry.get("musicxml"));
    EXPECT_EQ(registry.get("plain")->source(), "plain");
    for (const std::string name : {"abc", "midi"}) {
        EXPECT_EQ(registry.get(name)->source(), name);
        EXPECT_TRUE(registry.available(name));
    }
    EXPECT_EQ(registry.get("mxl")->source(), "mxl");
    EXPECT_THROW((void)registry.get("xml"), kelvara::core::UnknownAdapterError);
}

TEST(MusicErrorWrapTest, EscapesAndQuotes) {
    struct Case {
        std::string surface, reason, expected;
    };
    const Case cases[] = {
        {"a<b&c>d", "empty input",
         "<score-partwise><music-error data-reason=\"empty "
         "input\">a&lt;b&amp;c&gt;d</music-error></score-partwise>"},
        {"", "say \"x\"",
         "<score-partwise><music-error data-reason='say \"x\"'></music-error></score-partwise>"},
        {"", "it's \"x\"",
         "<score-partwise><music-error data-reason=\"it's "
         "&quot;x&quot;\"></music-error></score-partwise>"},
        {"t\tn\n\x01", "a\nb\tc",
         "<score-partwise><music-error "
         "data-reason=\"a&#10;b&#9;c\">t\tn\n</music-error></score-partwise>"},
    };
    for (const auto& c : cases) {
        const std::string score = music_error_wrap(c.surface, c.reason);
        EXPECT_EQ(score, c.expected);
        const auto root = kelvara::core::safe_fromstring(score);
        EXPECT_EQ(root->tag, "score-partwise");
    }
}

TEST(MusicXmlAdapterTest, PassesWellFormedScoresAndSoftFailsTheRest) {
    const auto adapter = music_source_registry().get("musicxml");
    const std::string body = "<score-partwise><part-list/></score-partwise>";
    EXPECT_EQ(adapter->to_musicxml(
                  "<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE s [<!ENTITY e \"x\">]>\n" + body +
                  "\n\n"),
              body);
    EXPECT_EQ(adapter->to_musicxml(kelvara_test::utf16_bytes(body, false).insert(0, "\xFF\xFE")),
              body);
    EXPECT_EQ(adapter->to_musicxml(" \n "), music_error_wrap("", "empty input"));
    EXPECT_EQ(adapter->to_musicxml("<!DOCTYPE s [<!ENTITY e \"x\">]><a>&e;</a>")
                  .rfind("<score-partwise><music-error data-reason=\"parse error: ", 0),
              0U);
    EXPECT_EQ(adapter->to_musicxml("<?xml version=\"1.0\" encoding=\"utf-7\"?><a/>")
                  .rfind("<score-partwise><music-error data-reason=\"undecodable bytes: ", 0),
              0U);
    EXPECT_EQ(music_source_registry().get("plain")->to_musicxml("C D \xFF"),
              music_error_wrap("C D \xEF\xBF\xBD",
                               "plain music source unsupported -- declare a real source"));
}

}  // namespace
