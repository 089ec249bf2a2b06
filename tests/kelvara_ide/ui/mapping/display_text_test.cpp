#include "kelvara_ide/ui/mapping/display_text.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kelvara/core/text.hpp"

namespace {

using namespace kelvara_ide::ui::mapping;

// Every count a text's pieces give equals counting its joined bytes.
TextUnits counted(const std::string& utf8) {
    const std::u32string cps = kelvara::core::to_u32(utf8);
    TextUnits out;
    for (const char32_t c : cps) {
        ++out.code_points;
        out.utf16_units += c > 0xFFFF ? 2 : 1;
    }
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
};

TEST(DisplayText, ReadsAsItsPiecesJoinedByLineFeeds) {
    for (const auto& pieces : TEXTS) {
        const DisplayText text = of(pieces);
        const std::string expected = joined(pieces);
        SCOPED_TRACE(expected);
        EXPECT_EQ(text.str(), expected);
        EXPECT_EQ(text.size(), expected.size());
        EXPECT_EQ(text.empty(), expected.empty());
        EXPECT_EQ(text, expected);
        EXPECT_EQ(text, DisplayText(expected));
        EXPECT_EQ(text.units(), counted(expected));
        std::ostringstream printed;
        printed << text;
        EXPECT_EQ(printed.str(), expected);
        // No empty piece is kept.
        for (const auto& piece : text.pieces()) EXPECT_FALSE(piece->text.empty());
        // Every stretch between character boundaries.
        std::vector<std::size_t> cuts;
        for (std::size_t i = 0; i <= expected.size(); ++i) {
            if (i == expected.size() || (static_cast<unsigned char>(expected[i]) & 0xC0) != 0x80) {
                cuts.push_back(i);
            }
        }
        for (const std::size_t from : cuts) {
            for (const std::size_t to : cuts) {
                if (to < from) continue;
                EXPECT_EQ(text.substr(from, to), expected.substr(from, to - from));
                EXPECT_EQ(text.count_range(from, to), counted(expected.substr(from, to - from)))
                    << from << " " << to;
            }
            if (from < expected.size()) {
                EXPECT_EQ(text.at(from), expected[from]);
                const std::string_view view = text.view_from(from);
                ASSERT_FALSE(view.empty());
                EXPECT_EQ(view, std::string_view(expected).substr(from, view.size()));
            }
            if (from > 0) {
                const std::string_view view = text.view_to(from);
                ASSERT_FALSE(view.empty());
                ASSERT_LE(view.size(), from);
                EXPECT_EQ(view, std::string_view(expected).substr(from - view.size(), view.size()));
            }
        }
        for (std::size_t i = 0; i < text.pieces().size(); ++i) {
            EXPECT_EQ(text.units_before_piece(i), counted(expected.substr(0, text.piece_start(i))));
        }
    }
}

TEST(DisplayText, ATextSplitAtLineFeedsReadsAsItWas) {
    const std::vector<std::string> texts = {"",    "⠁",  "⠁\n⠃",        "\n\n⠁\n\n⠃",
                                            "⠁\n", "\n", "⠁⠃⠉\n⠙\n\n⠑⠋"};
    for (const std::string& text : texts) {
        for (const std::size_t bytes : {0, 1, 2, 3, 4, 7, 100}) {
            SCOPED_TRACE(text + " / " + std::to_string(bytes));
            const DisplayText split = DisplayText::split(text, bytes);
            EXPECT_EQ(split, text);
            EXPECT_EQ(split.units(), counted(text));
            for (std::size_t i = 0; i < split.pieces().size(); ++i) {
                const std::string& piece = split.pieces()[i]->text;
                EXPECT_FALSE(piece.empty());
                if (i + 1 < split.pieces().size()) {
                    EXPECT_GE(piece.size(), std::max<std::size_t>(bytes, 1));
                }
            }
        }
    }
    // A long text is cut into many pieces.
    std::string rows;
    for (int r = 0; r < 100; ++r) rows += (r > 0 ? "\n" : "") + std::string("⠁⠃⠉⠙");
    EXPECT_GE(DisplayText::split(rows, 30).pieces().size(), 10U);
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
    };
    for (const auto& c : cases) {
        const DisplayText a = of(c.a);
        const DisplayText b = of(c.b);
        const std::string x = joined(c.a);
        const std::string y = joined(c.b);
        SCOPED_TRACE(x + " | " + y);
        const std::size_t shorter = std::min(x.size(), y.size());
        for (std::size_t from = 0; from <= shorter; ++from) {
            EXPECT_EQ(DisplayText::common_prefix(a, b, from, shorter - from),
                      kelvara::core::common_prefix(std::string_view(x).substr(from),
                                                   std::string_view(y).substr(from)));
            EXPECT_EQ(DisplayText::common_suffix(a, b, from, shorter - from),
                      kelvara::core::common_suffix(std::string_view(x).substr(0, x.size() - from),
                                                   std::string_view(y).substr(0, y.size() - from),
                                                   shorter - from));
        }
        // A limit is kept.
        EXPECT_LE(DisplayText::common_prefix(a, b, 0, 1), 1U);
        EXPECT_EQ(a == b, x == y);
    }
}

}  // namespace
