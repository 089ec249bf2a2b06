#include "kelvara_ide/ui/mapping/display_text.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kelvara/core/text.hpp"

namespace {

using namespace kelvara_ide::ui::mapping;
using kelvara::core::to_u32;
using kelvara::core::to_utf8;

// Every count a text's pieces give equals counting its code points.
TextUnits counted(std::u32string_view cps) {
    TextUnits out;
    for (const char32_t c : cps) {
        ++out.code_points;
        out.utf16_units += c > 0xFFFF ? 2 : 1;
    }
    return out;
}

std::u16string utf16(std::u32string_view cps) {
    std::u16string out;
    for (const char32_t c : cps) {
        if (c <= 0xFFFF) {
            out += static_cast<char16_t>(c);
        } else {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::u16string written(const DisplayText& text, std::size_t from, std::size_t to) {
    std::u16string out(static_cast<std::size_t>(text.count_range(from, to).utf16_units), u'?');
    text.write_utf16(from, to, out.data());
    return out;
}

DisplayText of(const std::vector<std::string>& pieces) {
    std::vector<DisplayPiecePtr> made;
    for (const auto& p : pieces) made.push_back(make_display_piece(p));
    return DisplayText(std::move(made));
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces) {
        if (p.empty()) continue;
        if (!out.empty()) out += '\n';
        out += p;
    }
    return out;
}

const std::vector<std::vector<std::string>> TEXTS = {
    {},
    {"⠁"},
    {"⠁⠃", "⠉"},
    {"", "⠁", "", "⠃⠉\n⠙"},
    {"Page 1", "⠁𠀀⠃", "[figure: 地图]", "⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿⠿"},
    {"⠀⣿", "\n⠀", "x⠀\n"},
};

TEST(DisplayPiece, HoldsACellAsItsDotsAndAnyOtherCodePointBesideIt) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string cells;
        std::vector<PieceChar> others;
        std::vector<std::uint32_t> line_feeds;
        std::int64_t utf16_units;
    };
    const std::vector<Case> cases = {
        {"empty", "", "", {}, {}, 0},
        {"braille only", "⠁⠃⠿", "\x01\x03\x3F", {}, {}, 3},
        {"no dots and every dot", "⠀⣿", std::string("\x00\xFF", 2), {}, {}, 2},
        {"rows and line feeds",
         "⠁\n⠃\n\n⠉",
         std::string("\x01\x00\x03\x00\x00\x09", 6),
         {},
         {1, 3, 4},
         6},
        {"a page mark row",
         "Page 2\n⠁",
         std::string("\x00\x00\x00\x00\x00\x00\x00\x01", 8),
         {{0, U'P'}, {1, U'a'}, {2, U'g'}, {3, U'e'}, {4, U' '}, {5, U'2'}},
         {6},
         8},
        {"a label of hanzi", "⠁图", std::string("\x01\x00", 2), {{1, U'图'}}, {}, 2},
        {"beyond the basic plane", "𠀀⠃", std::string("\x00\x03", 2), {{0, U'\U00020000'}}, {}, 3},
        {"next to the braille block",
         "\u27FF\u2900⠁",
         std::string("\x00\x00\x01", 3),
         {{0, U'\u27FF'}, {1, U'\u2900'}},
         {},
         3},
        {"a label row between rows",
         "⠁\nx\n⠃",
         std::string("\x01\x00\x00\x00\x03", 5),
         {{2, U'x'}},
         {1, 3},
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DisplayPiecePtr piece = make_display_piece(c.utf8);
        EXPECT_EQ(piece->cells, c.cells);
        EXPECT_EQ(piece->others, c.others);
        EXPECT_EQ(piece->line_feeds, c.line_feeds);
        const std::u32string cps = to_u32(c.utf8);
        EXPECT_EQ(piece->size(), cps.size());
        EXPECT_EQ(piece->units, (TextUnits{.code_points = static_cast<std::int64_t>(cps.size()),
                                           .utf16_units = c.utf16_units}));
        EXPECT_EQ(piece->str(), c.utf8);
        for (std::size_t i = 0; i < cps.size(); ++i) EXPECT_EQ(piece->at(i), cps[i]) << i;
        // An empty piece is no piece of a text.
        EXPECT_EQ(DisplayText(std::vector<DisplayPiecePtr>{piece}).pieces().size(),
                  c.utf8.empty() ? 0U : 1U);
    }
}

TEST(DisplayPiece, ABuilderJoinsCellsCodePointsAndStretchesOfOtherPieces) {
    const DisplayPiecePtr source = make_display_piece("⠁x⠃\n⠉𠀀");
    DisplayPieceBuilder builder;
    builder.append_cells(std::string("\x07\x00", 2));
    builder.append_code_point(U'\n');
    builder.append_range(*source, 1, 6);
    builder.append_code_point(U'⠿');
    builder.append_utf8("页");
    builder.append_range(*source, 0, 0);
    EXPECT_EQ(builder.size(), 10U);
    const DisplayPiecePtr made = builder.make();
    EXPECT_EQ(made->str(), "⠇⠀\nx⠃\n⠉𠀀⠿页");
    EXPECT_EQ(*made, *make_display_piece("⠇⠀\nx⠃\n⠉𠀀⠿页"));
    EXPECT_EQ(made->units, (TextUnits{.code_points = 10, .utf16_units = 11}));
    // The builder starts over.
    EXPECT_TRUE(builder.empty());
    EXPECT_EQ(builder.make()->size(), 0U);
}

TEST(DisplayText, ReadsAsItsPiecesJoinedByLineFeeds) {
    for (const auto& pieces : TEXTS) {
        const DisplayText text = of(pieces);
        const std::string expected = joined(pieces);
        const std::u32string cps = to_u32(expected);
        SCOPED_TRACE(expected);
        EXPECT_EQ(text.str(), expected);
        EXPECT_EQ(text.size(), cps.size());
        EXPECT_EQ(text.empty(), expected.empty());
        EXPECT_EQ(text, expected);
        EXPECT_EQ(text, DisplayText(expected));
        EXPECT_FALSE(text == expected + "⠁");
        EXPECT_EQ(text.units(), counted(cps));
        std::ostringstream printed;
        printed << text;
        EXPECT_EQ(printed.str(), expected);
        // No empty piece is kept.
        for (const auto& piece : text.pieces()) EXPECT_GT(piece->size(), 0U);
        // Every stretch, those across the line feeds between pieces among them.
        for (std::size_t from = 0; from <= cps.size(); ++from) {
            for (std::size_t to = from; to <= cps.size(); ++to) {
                const std::u32string_view part = std::u32string_view(cps).substr(from, to - from);
                EXPECT_EQ(text.substr(from, to), to_utf8(part)) << from << " " << to;
                EXPECT_EQ(text.count_range(from, to), counted(part)) << from << " " << to;
                EXPECT_EQ(written(text, from, to), utf16(part)) << from << " " << to;
            }
            if (from < cps.size()) {
                EXPECT_EQ(text.at(from), cps[from]) << from;
            }
        }
        for (std::size_t i = 0; i < text.pieces().size(); ++i) {
            EXPECT_EQ(text.units_before_piece(i),
                      counted(std::u32string_view(cps).substr(0, text.piece_start(i))));
        }
        std::vector<std::size_t> pairs;
        for (std::size_t i = 0; i < cps.size(); ++i) {
            if (cps[i] > 0xFFFF) pairs.push_back(i);
        }
        EXPECT_EQ(text.beyond_bmp(), pairs);
    }
}

TEST(DisplayText, OffsetsCountCodePointsAcrossPieceBorders) {
    // Pieces "⠁⠃", "x⠉", "⠙": the line feeds between them stand at 2 and 5.
    const DisplayText text = of({"⠁⠃", "x⠉", "⠙"});
    EXPECT_EQ(text.size(), 7U);
    EXPECT_EQ(text.piece_start(0), 0U);
    EXPECT_EQ(text.piece_start(1), 3U);
    EXPECT_EQ(text.piece_start(2), 6U);
    struct Case {
        std::size_t from;
        std::size_t to;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {0, 2, "⠁⠃"}, {1, 3, "⠃\n"},       {2, 3, "\n"},    {2, 4, "\nx"},
        {3, 5, "x⠉"}, {4, 7, "⠉\n⠙"},      {6, 7, "⠙"},     {5, 6, "\n"},
        {7, 7, ""},   {0, 7, "⠁⠃\nx⠉\n⠙"}, {5, 100, "\n⠙"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.to));
        EXPECT_EQ(text.substr(c.from, c.to), c.utf8);
        EXPECT_EQ(text.count_range(c.from, c.to).code_points,
                  static_cast<std::int64_t>(to_u32(c.utf8).size()));
    }
    EXPECT_EQ(text.at(2), U'\n');
    EXPECT_EQ(text.at(3), U'x');
    EXPECT_EQ(text.at(5), U'\n');
}

TEST(DisplayText, ATextSplitAtLineFeedsReadsAsItWas) {
    const std::vector<std::string> texts = {"",    "⠁",  "⠁\n⠃",         "\n\n⠁\n\n⠃",
                                            "⠁\n", "\n", "⠁⠃⠉\n⠙\n\n⠑⠋", "Page 1\n⠁⠃\n⠉"};
    for (const std::string& text : texts) {
        for (const std::size_t cells : {0, 1, 2, 3, 4, 7, 100}) {
            SCOPED_TRACE(text + " / " + std::to_string(cells));
            const DisplayText split = DisplayText::split(text, cells);
            EXPECT_EQ(split, text);
            EXPECT_EQ(split.units(), counted(to_u32(text)));
            for (std::size_t i = 0; i < split.pieces().size(); ++i) {
                const DisplayPiece& piece = *split.pieces()[i];
                EXPECT_GT(piece.size(), 0U);
                if (i + 1 < split.pieces().size()) {
                    EXPECT_GE(piece.size(), std::max<std::size_t>(cells, 1));
                }
            }
        }
    }
    // A long text is cut into many pieces.
    std::string rows;
    for (int r = 0; r < 100; ++r) {
        if (r > 0) rows += '\n';
        rows += "⠁⠃⠉⠙";
    }
    EXPECT_GE(DisplayText::split(rows, 10).pieces().size(), 10U);
}

TEST(DisplayText, FindsWhatTwoTextsShareAcrossTheirPieces) {
    struct Case {
        std::vector<std::string> a;
        std::vector<std::string> b;
    };
    const std::vector<Case> cases = {
        {{"⠁⠃", "⠉⠙"}, {"⠁⠃\n⠉⠙"}},
        {{"⠁⠃", "⠉⠙", "⠑"}, {"⠁⠃", "⠉⠋", "⠑"}},
        {{"⠁⠃", "⠉⠙"}, {"⠁", "⠃⠉⠙"}},
        {{"abc"}, {"abd"}},
        {{"⠁"}, {}},
        {{"⠁", "⠃"}, {"⠁", "⠃", "⠉"}},
        // A code point held beside the cells has the blank cell's zero byte.
        {{"⠀⠁⠀"}, {"a⠁b"}},
        {{"⠁⠀\n⠃"}, {"⠁x\n⠃"}},
        {{"⠁\n⠃⠀"}, {"⠁", "⠃\n"}},
        {{"页⠁图"}, {"页⠁图"}},
        {{"页⠁图"}, {"页⠁地"}},
        {{"𠀀⠁"}, {"𠀁⠁"}},
        // Line feeds are listed apart from the other code points: a line
        // feed opposite a blank cell, another code point, or one further.
        {{"⠁\n⠃"}, {"⠁⠀⠃"}},
        {{"⠁\nx⠃"}, {"⠁x\n⠃"}},
        {{"a\nb\n⠃"}, {"a\nc\n⠃"}},
        {{"⠁⠃\n⠉\n⠙"}, {"⠁⠃\n⠉⠙\n"}},
    };
    for (const auto& c : cases) {
        const DisplayText a = of(c.a);
        const DisplayText b = of(c.b);
        const std::u32string x = to_u32(joined(c.a));
        const std::u32string y = to_u32(joined(c.b));
        SCOPED_TRACE(joined(c.a) + " | " + joined(c.b));
        const std::size_t shorter = std::min(x.size(), y.size());
        for (std::size_t from = 0; from <= shorter; ++from) {
            std::size_t prefix = 0;
            while (from + prefix < shorter && x[from + prefix] == y[from + prefix]) ++prefix;
            std::size_t suffix = 0;
            while (from + suffix < shorter &&
                   x[x.size() - from - suffix - 1] == y[y.size() - from - suffix - 1]) {
                ++suffix;
            }
            EXPECT_EQ(DisplayText::common_prefix(a, b, from, shorter - from), prefix) << from;
            EXPECT_EQ(DisplayText::common_suffix(a, b, from, shorter - from), suffix) << from;
        }
        // A limit is kept.
        EXPECT_LE(DisplayText::common_prefix(a, b, 0, 1), 1U);
        EXPECT_EQ(a == b, x == y);
    }
}

}  // namespace
