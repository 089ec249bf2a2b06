#include "kelvara/frontend/music/normalizer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/warning.hpp"

namespace {

namespace core = kelvara::core;
namespace music = kelvara::frontend::music;

core::MusicContext context(core::RunMode mode = core::RunMode::normal) {
    return core::MusicContext(
        "cn_current",
        {.source = "musicxml", .warnings = std::make_shared<core::WarningCollector>(mode)});
}

std::string score(const std::string& parts) {
    return "<score-partwise>" + parts + "</score-partwise>";
}

// Every `voice` text of the tree, in document order (absent text as "-").
std::vector<std::string> voice_texts(const core::Element& root) {
    std::vector<std::string> out;
    std::vector<const core::Element*> stack{&root};
    while (!stack.empty()) {
        const core::Element* node = stack.back();
        stack.pop_back();
        if (node->tag == "voice") out.push_back(node->text.value_or("-"));
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            stack.push_back(it->get());
        }
    }
    return out;
}

std::string voices_part(const std::vector<std::string>& voices) {
    std::string notes;
    for (const auto& v : voices) notes += "<note><voice>" + v + "</voice></note>";
    return "<part><measure>" + notes + "</measure></part>";
}

TEST(MusicNormalize, TagsLoseTheirNamespaceAndBlankTextGoes) {
    const auto root = music::normalize(
        "<score-partwise xmlns=\"urn:m\" xmlns:x=\"urn:x\">\n  <part x:id=\"P1\">\n"
        "    <measure><direction><words> rit. </words></direction></measure>\n"
        "  </part>\n</score-partwise>");
    EXPECT_EQ(core::tostring(*root),
              "<score-partwise xmlns:ns0=\"urn:x\"><part ns0:id=\"P1\"><measure><direction>"
              "<words> rit. </words></direction></measure></part></score-partwise>");
}

TEST(MusicNormalize, TimewiseScoresKeepTheirRoot) {
    const auto root = music::normalize(
        "<score-timewise><measure><part><note><voice>5</voice></note></part></measure>"
        "</score-timewise>");
    EXPECT_EQ(root->tag, "score-timewise");
    EXPECT_EQ(voice_texts(*root), std::vector<std::string>{"5"});
}

TEST(MusicNormalize, TextThatDoesNotParseBecomesTheSoftFailureScore) {
    struct Case {
        std::string text, reason_start;
    };
    const Case cases[] = {
        {"<score-partwise><part>", "parse error: "},
        {"<!DOCTYPE s [<!ENTITY e \"x\">]><score-partwise/>",
         "parse error: XML entity declarations are not allowed (possible billion-laughs "
         "expansion bomb)"},
    };
    for (const auto& c : cases) {
        const auto root = music::normalize(c.text);
        EXPECT_EQ(root->tag, "score-partwise");
        ASSERT_EQ(root->children.size(), 1u);
        const core::Element& error = *root->children[0];
        EXPECT_EQ(error.tag, "music-error");
        EXPECT_TRUE(error.get("data-reason")->starts_with(c.reason_start))
            << *error.get("data-reason");
        EXPECT_EQ(error.text, c.text);
    }
}

TEST(MusicNormalize, VoicesAreNumberedPerPart) {
    struct Case {
        std::vector<std::string> in, out;
    };
    const Case cases[] = {
        {{"1", "5", "9", "13"}, {"1", "2", "3", "4"}},
        {{"1", "2"}, {"1", "2"}},
        {{"3"}, {"1"}},
        {{"10", "2"}, {"2", "1"}},
        {{"1", "01"}, {"2", "1"}},
        {{"A", "1"}, {"2", "1"}},
        {{" 5 ", "1"}, {"2", "1"}},
        {{" 1 ", "2"}, {" 1 ", "2"}},     // already dense: untouched
        {{"\xD9\xA3", "2"}, {"2", "1"}},  // Arabic-Indic three counts as 3
        {{"b", "a", "B"}, {"3", "2", "1"}},
        {{"99999999999999999999999", "100000000000000000000000"}, {"1", "2"}},
    };
    for (const auto& c : cases) {
        const auto root = music::normalize(score(voices_part(c.in)));
        EXPECT_EQ(voice_texts(*root), c.out) << c.in.front();
    }
    const auto two = music::normalize(score(voices_part({"1", "5"}) + voices_part({"1", "2"})));
    EXPECT_EQ(voice_texts(*two), (std::vector<std::string>{"1", "2", "1", "2"}));
    const auto where = music::normalize(score(
        "<part><measure><note><voice>5</voice></note><forward><voice>9</voice></forward>"
        "<direction><voice>5</voice></direction><note><voice/></note><note/></measure></part>"));
    EXPECT_EQ(voice_texts(*where), (std::vector<std::string>{"1", "2", "1", "-"}));
}

TEST(MusicNormalize, ChordMembersTakeTheRootsStaffAndVoice) {
    const auto root = music::normalize(
        score("<part><measure>"
              "<note><chord/><pitch/></note>"  // starts the measure: nothing to inherit
              "<note><staff>2</staff><voice>5</voice><voice>9</voice></note>"
              "<note><chord/></note>"
              "<note><chord/><staff>1</staff><voice></voice></note>"
              "<note/><note><chord/></note>"
              "</measure><measure><note><chord/></note></measure></part>"));
    const auto& m1 = root->children[0]->children[0]->children;
    EXPECT_EQ(core::tostring(*m1[0]), "<note><chord /><pitch /></note>");
    EXPECT_EQ(core::tostring(*m1[2]), "<note><chord /><staff>2</staff><voice>1</voice></note>");
    EXPECT_EQ(core::tostring(*m1[3]), "<note><chord /><staff>1</staff><voice /></note>");
    EXPECT_EQ(core::tostring(*m1[5]), "<note><chord /></note>");
    const auto& m2 = root->children[0]->children[1]->children;
    EXPECT_EQ(core::tostring(*m2[0]), "<note><chord /></note>");
}

// A forward repeat on a measure's right bar line (as Denemo writes the one
// that opens the next measure) becomes the next measure's left bar line, put
// first in it; other bar lines stay where they are.
TEST(MusicNormalize, AForwardRepeatOnTheRightBarLineOpensTheNextMeasure) {
    const std::string forward = "<repeat direction=\"forward\" />";
    const std::string backward = "<barline><repeat direction=\"backward\" /></barline>";
    struct Case {
        const char* name;
        std::string first;   // the first measure's children
        std::string second;  // the second measure's children
        std::string first_after;
        std::string second_after;
    };
    const std::vector<Case> cases = {
        {"no location", "<note />" + backward + "<barline>" + forward + "</barline>", "<note />",
         "<measure><note />" + backward + "</measure>",
         "<measure><barline location=\"left\">" + forward + "</barline><note /></measure>"},
        {"on the right", "<note /><barline location=\"right\">" + forward + "</barline>",
         "<attributes /><note />", "<measure><note /></measure>",
         "<measure><barline location=\"left\">" + forward +
             "</barline><attributes /><note /></measure>"},
        {"on the left already", "<note />",
         "<barline location=\"left\">" + forward + "</barline><note />",
         "<measure><note /></measure>",
         "<measure><barline location=\"left\">" + forward + "</barline><note /></measure>"},
        {"a backward repeat stays", "<note />" + backward, "<note />",
         "<measure><note />" + backward + "</measure>", "<measure><note /></measure>"},
        // On the part's last measure it opens nothing.
        {"at the part's end", "<note />", "<note /><barline>" + forward + "</barline>",
         "<measure><note /></measure>", "<measure><note /></measure>"},
    };
    for (const Case& c : cases) {
        const auto root = music::normalize(score(
            "<part><measure>" + c.first + "</measure><measure>" + c.second + "</measure></part>"));
        const auto& part = *root->children.at(0);
        ASSERT_EQ(part.children.size(), 2u) << c.name;
        EXPECT_EQ(core::tostring(*part.children[0]), c.first_after) << c.name;
        EXPECT_EQ(core::tostring(*part.children[1]), c.second_after) << c.name;
    }
}

std::string typed_measure(const std::string& divisions, const std::vector<std::string>& durations) {
    std::string out = "<measure>";
    if (!divisions.empty())
        out += "<attributes><divisions>" + divisions + "</divisions></attributes>";
    for (const auto& d : durations) {
        out += d == "grace" ? "<note><grace/></note>"
                            : "<note><notations/><duration>" + d + "</duration></note>";
    }
    return out + "</measure>";
}

// The type of every note (or "-"), and the warnings' messages.
std::pair<std::vector<std::string>, std::vector<std::string>> types_of(const std::string& part) {
    const auto ctx = context();
    const auto root = music::normalize(score("<part>" + part + "</part>"), &ctx);
    std::vector<std::string> types;
    for (const auto& measure : root->children[0]->children) {
        for (const auto& note : measure->children) {
            if (note->tag != "note") continue;
            const bool last_is_type =
                !note->children.empty() && note->children.back()->tag == "type";
            types.push_back(last_is_type ? *note->children.back()->text : "-");
        }
    }
    std::vector<std::string> messages;
    for (const auto& w : ctx.warnings->warnings()) {
        EXPECT_EQ(w.code, "MUSIC_DURATION_AMBIGUOUS");
        EXPECT_EQ(w.source, "frontend.music");
        messages.push_back(w.message);
    }
    return {types, messages};
}

std::string ambiguous(const std::string& duration, const std::string& divisions) {
    return "<note> without <type>: duration=" + duration + " divisions=" + divisions +
           " is not a plain note value (dotted / tuplet?); left to backend fallback";
}

TEST(MusicNormalize, MissingNoteTypesAreInferred) {
    struct Case {
        std::string part;
        std::vector<std::string> types, messages;
    };
    const Case cases[] = {
        {typed_measure("1", {"4"}), {"whole"}, {}},
        {typed_measure("2", {"3"}), {"-"}, {ambiguous("3", "2")}},
        {typed_measure("3", {"1"}), {"-"}, {ambiguous("1", "3")}},
        {typed_measure("4", {"32", "64"}), {"breve", "-"}, {ambiguous("64", "4")}},
        {typed_measure("480", {"240"}), {"eighth"}, {}},
        {typed_measure("", {"4"}), {"-"}, {}},
        {typed_measure("0", {"1"}), {"-"}, {ambiguous("1", "0")}},
        {typed_measure("1", {"0", "007"}), {"-", "-"}, {ambiguous("0", "1"), ambiguous("7", "1")}},
        {typed_measure("1", {"1.5", "-2", "grace", " "}), {"-", "-", "-", "-"}, {}},
        {typed_measure("1", {"3"}), {"-"}, {ambiguous("3", "1")}},
        {typed_measure("64", {"1"}), {"256th"}, {}},
        // A rest keeps the type its value names; one of no plain value (the
        // whole-measure rest of 3/4) is left to the backend, unwarned here.
        {"<measure><attributes><divisions>4</divisions></attributes>"
         "<note><rest/><duration>12</duration></note><note><rest/><duration>2</duration></note>"
         "<note><rest/><duration>6</duration></note></measure>",
         {"-", "eighth", "-"},
         {}},
        {typed_measure("1", {"1"}) + typed_measure("", {"2"}), {"quarter", "half"}, {}},
        {"<measure><attributes><divisions>1</divisions></attributes><note><duration>1</duration>"
         "</note><attributes><divisions>4</divisions></attributes><note><duration>1</duration>"
         "</note></measure>" +
             typed_measure("", {"2"}),
         {"quarter", "16th", "eighth"},
         {}},
        {"<measure><attributes><divisions>x</divisions></attributes></measure>" +
             typed_measure("", {"1"}),
         {"-"},
         {}},
        {typed_measure("100000000000000000000", {"400000000000000000000"}), {"whole"}, {}},
        {"<measure><note><type/><duration>3</duration></note></measure>", {"-"}, {}},
    };
    for (const auto& c : cases) {
        const auto [types, messages] = types_of(c.part);
        EXPECT_EQ(types, c.types) << c.part;
        EXPECT_EQ(messages, c.messages) << c.part;
    }
    // Divisions do not carry into the next part; without a context nothing is
    // reported and the tree is the same.
    const std::string two = score("<part>" + typed_measure("2", {"3"}) + "</part><part>" +
                                  typed_measure("", {"1"}) + "</part>");
    const auto ctx = context();
    const auto with = music::normalize(two, &ctx);
    EXPECT_EQ(ctx.warnings->size(), 1u);
    EXPECT_TRUE(core::trees_equal(*with, *music::normalize(two)));
}

// The measure attribute of every rest of the part (or "-").
std::vector<std::string> measure_marks_of(const std::string& part) {
    const auto root = music::normalize(score("<part>" + part + "</part>"));
    std::vector<std::string> marks;
    for (const auto& measure : root->children[0]->children) {
        for (const auto& note : measure->children) {
            for (const auto& child : note->children) {
                if (child->tag != "rest") continue;
                const std::string* mark = child->get("measure");
                marks.push_back(mark != nullptr ? *mark : "-");
            }
        }
    }
    return marks;
}

TEST(MusicNormalize, ARestWithoutATypeLastingItsMeasureAloneIsTheMeasureRest) {
    const std::string two_four =
        "<attributes><divisions>2</divisions><time><beats>2</beats><beat-type>4</beat-type>"
        "</time></attributes>";
    const std::string rest_of = "<note><rest/><duration>";
    struct Case {
        std::string part;
        std::vector<std::string> marks;
    };
    const Case cases[] = {
        // Alone in its voice for the whole 2/4 measure, as MuseScore writes it.
        {"<measure>" + two_four + rest_of + "4</duration></note></measure>", {"yes"}},
        // Half the measure, or among notes of its voice: a rest of its value.
        {"<measure>" + two_four + rest_of + "2</duration></note></measure>", {"-"}},
        {"<measure>" + two_four + rest_of + "2</duration></note><note><duration>2</duration>" +
             "</note></measure>",
         {"-"}},
        // Alone in the second voice beside the first voice's notes.
        {"<measure>" + two_four +
             "<note><duration>4</duration><voice>1</voice></note><backup><duration>4</duration>"
             "</backup><note><rest/><duration>4</duration><voice>2</voice></note></measure>",
         {"yes"}},
        // A written type is the print's: a half rest stays one.
        {"<measure>" + two_four + rest_of + "4</duration><type>half</type></note></measure>",
         {"-"}},
        // The time signature holds in later measures; 3/4 as well.
        {"<measure>" + two_four + "<note><duration>4</duration></note></measure><measure>" +
             rest_of + "4</duration></note></measure>",
         {"yes"}},
        {"<measure><attributes><divisions>1</divisions><time><beats>3</beats><beat-type>4"
         "</beat-type></time></attributes>" +
             rest_of + "3</duration></note></measure>",
         {"yes"}},
        // No plain meter to measure by: left as it was.
        {"<measure><attributes><divisions>1</divisions><time><beats>3+2</beats><beat-type>4"
         "</beat-type></time></attributes>" +
             rest_of + "5</duration></note></measure>",
         {"-"}},
    };
    for (const auto& c : cases) EXPECT_EQ(measure_marks_of(c.part), c.marks) << c.part;
}

TEST(MusicNormalize, StrictModeStopsAtTheFirstAmbiguousDuration) {
    const auto ctx = context(core::RunMode::strict);
    try {
        (void)music::normalize(score("<part>" + typed_measure("2", {"3", "5"}) + "</part>"), &ctx);
        FAIL() << "no strict-mode error";
    } catch (const core::StrictModeError& error) {
        EXPECT_EQ(error.warning().message, ambiguous("3", "2"));
    }
}

TEST(MusicNormalize, DurationToTypeUsesExactRatios) {
    EXPECT_EQ(music::duration_to_type(240, 480), "eighth");
    EXPECT_EQ(music::duration_to_type(8, 1), "breve");
    EXPECT_EQ(music::duration_to_type(0, 1), std::nullopt);
    EXPECT_EQ(music::duration_to_type(1, -1), std::nullopt);
    EXPECT_EQ(music::duration_to_type(3, 2), std::nullopt);
}

TEST(MusicNormalize, DeepTreesAreSafe) {
    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "<g>";
    for (int i = 0; i < 20000; ++i) deep += "</g>";
    const auto root =
        music::normalize(score("<part><measure><note>" + deep + "</note></measure></part>"));
    EXPECT_EQ(root->tag, "score-partwise");
}

}  // namespace
