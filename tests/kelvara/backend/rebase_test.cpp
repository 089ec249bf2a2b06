#include "kelvara/backend/rebase.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using kelvara::backend::rebase_translated_cells;
using kelvara::core::Span;
using kelvara::ir::BrailleCell;

// What a private one-paragraph translation hands back: spans from 0, a
// blank, a cell without role and one without source text.
std::vector<BrailleCell> translated() {
    return {
        BrailleCell({1, 2}, std::string("zh_initial"), Span(0, 1), std::string("北")),
        BrailleCell({}, std::string("space"), Span(1, 1), std::string()),
        BrailleCell({3, 4, 5}, std::nullopt, Span(1, 2), std::string("京")),
        BrailleCell({6}, std::string("punct"), Span(2, 3)),
    };
}

TEST(RebaseTranslatedCells, EmptyInputGivesEmptyResult) {
    EXPECT_TRUE(rebase_translated_cells({}, Span(4, 9)).empty());
    EXPECT_TRUE(rebase_translated_cells({}, Span(4, 9), {.role = "music_lyric"}).empty());
}

TEST(RebaseTranslatedCells, MovesEveryCellOntoTheHostSpanAndKeepsTheRest) {
    const std::vector<BrailleCell> input = translated();
    const std::vector<BrailleCell> before = input;
    struct Row {
        const char* name;
        std::optional<Span> host;
        std::optional<std::string> role;
    };
    const std::vector<Row> rows = {
        {"host span, roles kept", Span(40, 52), std::nullopt},
        {"host span, lyric role", Span(40, 52), std::string("music_lyric")},
        {"no host span", std::nullopt, std::nullopt},
        {"empty role text", Span(7, 7), std::string()},
    };
    for (const Row& row : rows) {
        const auto out = rebase_translated_cells(input, row.host, {.role = row.role});
        ASSERT_EQ(out.size(), input.size()) << row.name;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].source_span(), row.host) << row.name << " cell " << i;
            EXPECT_EQ(out[i].role(), row.role ? row.role : input[i].role())
                << row.name << " cell " << i;
            EXPECT_EQ(out[i].dots(), input[i].dots()) << row.name << " cell " << i;
            EXPECT_EQ(out[i].source_text(), input[i].source_text()) << row.name << " cell " << i;
        }
    }
    EXPECT_EQ(input, before);
}

TEST(RebaseTranslatedCells, SpellsOutTheLyricCase) {
    const auto out = rebase_translated_cells(translated(), Span(40, 52), {.role = "music_lyric"});
    const std::vector<BrailleCell> expected = {
        BrailleCell({1, 2}, std::string("music_lyric"), Span(40, 52), std::string("北")),
        BrailleCell({}, std::string("music_lyric"), Span(40, 52), std::string()),
        BrailleCell({3, 4, 5}, std::string("music_lyric"), Span(40, 52), std::string("京")),
        BrailleCell({6}, std::string("music_lyric"), Span(40, 52)),
    };
    EXPECT_EQ(out, expected);
}

}  // namespace
