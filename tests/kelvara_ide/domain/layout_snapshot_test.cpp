#include "kelvara_ide/domain/layout_snapshot.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using kelvara::core::Json;
using namespace kelvara_ide::domain;
using kelvara_ide::domain::project::LayoutSnapshot;

TEST(LayoutSnapshotWrite, SevenKeysInFieldOrderWithValuesUnchanged) {
    const LayoutSnapshot snapshot{.line_width = 32,
                                  .page_height = 25,
                                  .show_page_numbers = true,
                                  .show_page_break_marker = false,
                                  .page_number_position = "bottom-left",
                                  .paragraph_indent = 4,
                                  .music_scheme = "bar_over_bar"};
    EXPECT_EQ(snapshot.to_dict().dump(),
              R"({"line_width":32,"page_height":25,"show_page_numbers":true,)"
              R"("show_page_break_marker":false,"page_number_position":"bottom-left",)"
              R"("paragraph_indent":4,"music_scheme":"bar_over_bar"})");
    EXPECT_EQ(LayoutSnapshot::from_dict(snapshot.to_dict()), snapshot);
}

TEST(LayoutSnapshotRead, EmptyObjectAndNonObjectGiveAllDefaults) {
    const LayoutSnapshot defaults{};
    EXPECT_EQ(defaults.line_width, DEFAULT_BRAILLE_LINE_WIDTH);
    EXPECT_EQ(defaults.music_scheme, DEFAULT_BRAILLE_MUSIC_SCHEME);
    EXPECT_EQ(LayoutSnapshot::from_dict(Json::object()), defaults);
    EXPECT_EQ(LayoutSnapshot::from_dict(Json::array({1, 2})), defaults);
    // A member it does not know is kept, and changes nothing else.
    LayoutSnapshot with_other = defaults;
    with_other.unknown_members = {{"other", 5}};
    EXPECT_EQ(LayoutSnapshot::from_dict(Json::parse(R"({"other": 5})")), with_other);
    EXPECT_EQ(with_other.to_dict().dump(),
              defaults.to_dict().dump().substr(0, defaults.to_dict().dump().size() - 1) +
                  R"(,"other":5})");
}

// One member at a time, and the field it must produce.
struct IntCase {
    const char* json;
    std::int64_t line_width;
    std::int64_t page_height;
    std::int64_t paragraph_indent;
};

TEST(LayoutSnapshotRead, IntegerFieldsTakeOnlyIntegersAndArePinnedIntoRange) {
    const std::vector<IntCase> cases = {
        {R"({"line_width": 9999})", MAX_BRAILLE_LINE_WIDTH, DEFAULT_BRAILLE_PAGE_HEIGHT,
         DEFAULT_BRAILLE_PARAGRAPH_INDENT},
        {R"({"line_width": -3})", MIN_BRAILLE_LINE_WIDTH, DEFAULT_BRAILLE_PAGE_HEIGHT,
         DEFAULT_BRAILLE_PARAGRAPH_INDENT},
        {R"({"line_width": true})", DEFAULT_BRAILLE_LINE_WIDTH, DEFAULT_BRAILLE_PAGE_HEIGHT,
         DEFAULT_BRAILLE_PARAGRAPH_INDENT},
        {R"({"line_width": 32.0})", DEFAULT_BRAILLE_LINE_WIDTH, DEFAULT_BRAILLE_PAGE_HEIGHT,
         DEFAULT_BRAILLE_PARAGRAPH_INDENT},
        {R"({"line_width": "32"})", DEFAULT_BRAILLE_LINE_WIDTH, DEFAULT_BRAILLE_PAGE_HEIGHT,
         DEFAULT_BRAILLE_PARAGRAPH_INDENT},
        {R"({"line_width": null})", DEFAULT_BRAILLE_LINE_WIDTH, DEFAULT_BRAILLE_PAGE_HEIGHT,
         DEFAULT_BRAILLE_PARAGRAPH_INDENT},
        // An integer beyond 64 bits is still an integer: pinned to the top.
        {R"({"line_width": 18446744073709551615})", MAX_BRAILLE_LINE_WIDTH,
         DEFAULT_BRAILLE_PAGE_HEIGHT, DEFAULT_BRAILLE_PARAGRAPH_INDENT},
        {R"({"line_width": 8, "page_height": 200})", 8, 200, DEFAULT_BRAILLE_PARAGRAPH_INDENT},
        {R"({"page_height": 201, "paragraph_indent": 21})", DEFAULT_BRAILLE_LINE_WIDTH,
         MAX_BRAILLE_PAGE_HEIGHT, MAX_BRAILLE_PARAGRAPH_INDENT},
        {R"({"page_height": -1, "paragraph_indent": -1})", DEFAULT_BRAILLE_LINE_WIDTH,
         MIN_BRAILLE_PAGE_HEIGHT, MIN_BRAILLE_PARAGRAPH_INDENT},
        {R"({"paragraph_indent": 1e1})", DEFAULT_BRAILLE_LINE_WIDTH, DEFAULT_BRAILLE_PAGE_HEIGHT,
         DEFAULT_BRAILLE_PARAGRAPH_INDENT},
    };
    for (const auto& c : cases) {
        const auto snapshot = LayoutSnapshot::from_dict(Json::parse(c.json));
        EXPECT_EQ(snapshot.line_width, c.line_width) << c.json;
        EXPECT_EQ(snapshot.page_height, c.page_height) << c.json;
        EXPECT_EQ(snapshot.paragraph_indent, c.paragraph_indent) << c.json;
    }
}

TEST(LayoutSnapshotRead, BooleansTakeOnlyJsonBooleans) {
    Json flipped = Json::object();
    flipped["show_page_numbers"] = !DEFAULT_BRAILLE_SHOW_PAGE_NUMBERS;
    flipped["show_page_break_marker"] = !DEFAULT_BRAILLE_SHOW_PAGE_BREAK_MARKER;
    const auto taken = LayoutSnapshot::from_dict(flipped);
    EXPECT_EQ(taken.show_page_numbers, !DEFAULT_BRAILLE_SHOW_PAGE_NUMBERS);
    EXPECT_EQ(taken.show_page_break_marker, !DEFAULT_BRAILLE_SHOW_PAGE_BREAK_MARKER);

    for (const char* bad : {"0", "1", "\"true\"", "\"false\"", "null", "[]"}) {
        const auto snapshot =
            LayoutSnapshot::from_dict(Json::parse(std::string(R"({"show_page_numbers": )") + bad +
                                                  R"(, "show_page_break_marker": )" + bad + "}"));
        EXPECT_EQ(snapshot.show_page_numbers, DEFAULT_BRAILLE_SHOW_PAGE_NUMBERS) << bad;
        EXPECT_EQ(snapshot.show_page_break_marker, DEFAULT_BRAILLE_SHOW_PAGE_BREAK_MARKER) << bad;
    }
}

TEST(LayoutSnapshotRead, ChoicesMustMatchExactly) {
    for (const auto position : BRAILLE_PAGE_NUMBER_POSITIONS) {
        Json raw = {{"page_number_position", std::string(position)}};
        EXPECT_EQ(LayoutSnapshot::from_dict(raw).page_number_position, position);
    }
    for (const auto scheme : BRAILLE_MUSIC_SCHEMES) {
        Json raw = {{"music_scheme", std::string(scheme)}};
        EXPECT_EQ(LayoutSnapshot::from_dict(raw).music_scheme, scheme);
    }
    for (const char* bad : {R"("BOTTOM-LEFT")", R"(" bottom-left")", R"("middle")", "3", "null"}) {
        const auto snapshot =
            LayoutSnapshot::from_dict(Json::parse(std::string(R"({"page_number_position": )") +
                                                  bad + R"(, "music_scheme": )" + bad + "}"));
        EXPECT_EQ(snapshot.page_number_position, DEFAULT_BRAILLE_PAGE_NUMBER_POSITION) << bad;
        EXPECT_EQ(snapshot.music_scheme, DEFAULT_BRAILLE_MUSIC_SCHEME) << bad;
    }
    EXPECT_EQ(
        LayoutSnapshot::from_dict(Json::parse(R"({"music_scheme": "Bar_Over_Bar"})")).music_scheme,
        DEFAULT_BRAILLE_MUSIC_SCHEME);
}

TEST(LayoutSnapshotRead, BuildingDirectlyChecksNothing) {
    // Only the reader coerces: an out-of-range record is kept as built and
    // written as it is.
    const LayoutSnapshot wide{.line_width = 9999, .page_number_position = "middle"};
    EXPECT_EQ(wide.to_dict()["line_width"], 9999);
    EXPECT_EQ(wide.to_dict()["page_number_position"], "middle");
    EXPECT_EQ(LayoutSnapshot::from_dict(wide.to_dict()).line_width, MAX_BRAILLE_LINE_WIDTH);
}

}  // namespace
