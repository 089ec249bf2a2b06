#include "kelvara/renderer/music_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "kelvara/ir/music_roles.hpp"
#include "kelvara/renderer/layout.hpp"
#include "kelvara/renderer/music_scheme.hpp"
#include "kelvara/renderer/renderer_test_support.hpp"
#include "support/error_message.hpp"

namespace kr = kelvara::renderer;
namespace ir = kelvara::ir;
using kelvara_test::content;
using kelvara_test::role_cell;

namespace {

using Cells = std::vector<ir::BrailleCell>;

// A named stream (written as `stream` below) laid out at a width, and the
// lines it gives.
struct LayoutCase {
    const char* name;
    const char* stream;
    std::int64_t width;
    std::vector<std::string> lines;
};

// A stream written as text: a digit n is a measure of n cells with dots
// (each cell its own span, so every cell can be told apart), "|" a measure
// separator, "/" a part separator, "_" one dotless cell of no role inside a
// measure. Multi-digit widths are written in brackets: "[45]".
Cells stream(const std::string& shape) {
    Cells cells;
    std::int64_t next = 0;
    const auto music = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) cells.push_back(content(0x07, next++));
    };
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = shape[i];
        if (c == '|') {
            cells.push_back(role_cell("music_measure_sep"));
        } else if (c == '/') {
            cells.push_back(role_cell("music_part_sep"));
        } else if (c == '_') {
            cells.push_back(kelvara_test::marker(0));
        } else if (c == '[') {
            const std::size_t close = shape.find(']', i);
            music(std::stoul(shape.substr(i + 1, close - i - 1)));
            i = close;
        } else if (c >= '0' && c <= '9') {
            music(static_cast<std::size_t>(c - '0'));
        }
    }
    return cells;
}

// A line as text: "." a blank the scheme added (ir::BLANK_CELL), "|" and "/"
// the boundary cells kept from the stream, "_" another dotless stream cell,
// "x" a cell with dots.
std::string shape_of(const kr::DisplayLine& line) {
    std::string out;
    for (const auto& cell : line) {
        if (cell.get() == &ir::BLANK_CELL) {
            out += '.';
        } else if (cell->role() == std::optional<std::string>("music_measure_sep")) {
            out += '|';
        } else if (cell->role() == std::optional<std::string>("music_part_sep")) {
            out += '/';
        } else if (cell->is_blank()) {
            out += '_';
        } else {
            out += 'x';
        }
    }
    return out;
}

std::vector<std::size_t> sizes(const kr::DisplayLines& lines) {
    std::vector<std::size_t> out;
    for (const auto& line : lines) out.push_back(line.size());
    return out;
}

std::vector<std::string> shapes(const kr::DisplayLines& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(shape_of(line));
    return out;
}

// The shapes of a layout of `shape` (the lines borrow the cells, so they are
// read while the cells live).
std::vector<std::string> laid_out(const kr::MusicLayoutScheme& scheme, const std::string& shape,
                                  const kr::LayoutOptions& options) {
    const Cells cells = stream(shape);
    return shapes(scheme.lay_out(cells, options));
}

kr::LayoutOptions width(std::int64_t w) {
    kr::LayoutOptions options;
    options.line_width = w;
    return options;
}

// Every stream cell on the lines is the stream's own cell, shown once; in
// stream order when `in_order` (bar over bar interleaves the parts).
void expect_borrowed(const Cells& cells, const kr::DisplayLines& lines, bool in_order) {
    std::vector<const ir::BrailleCell*> shown;
    for (const auto& line : lines) {
        for (const auto& cell : line) {
            if (cell.get() == &ir::BLANK_CELL) continue;
            ASSERT_GE(cell.get(), cells.data());
            ASSERT_LT(cell.get(), cells.data() + cells.size());
            shown.push_back(cell.get());
        }
    }
    if (!in_order) std::sort(shown.begin(), shown.end());
    EXPECT_TRUE(std::adjacent_find(shown.begin(), shown.end(),
                                   [](auto a, auto b) { return a >= b; }) == shown.end());
}

struct SingleLineCase {
    const char* name;
    std::string stream;
    std::int64_t width;
    std::vector<std::size_t> sizes;
};

TEST(SingleLineScheme, BreaksOnlyBetweenMeasuresAndIndentsRunOverLines) {
    const std::vector<SingleLineCase> cases = {
        {"empty stream", "", 40, {}},
        {"empty stream, no wrapping", "", 0, {}},
        // 10 + 1 + 12 + 1 + 15 = 39 with both boundaries kept, then 2 + 8.
        {"three measures fill a line", "[10]|[12]|[15]|8", 40, {39, 10}},
        {"a line may reach the width exactly", "[10]|[12]|[15]|8", 39, {39, 10}},
        {"one cell short of the width", "[10]|[12]|[15]|8", 38, {23, 26}},
        // A measure wider than the line stands alone and overflows.
        {"wide measure overflows on its own line", "5|[45]|5", 40, {5, 47, 7}},
        {"width 0: the whole stream on one line", "5|[45]|5", 0, {57}},
        {"only boundary cells: one empty line", "|/|", 40, {0}},
        {"only dotless cells: one empty line", "___", 40, {0}},
    };
    for (const auto& c : cases) {
        const Cells cells = stream(c.stream);
        const auto lines = kr::SingleLineScheme().lay_out(cells, width(c.width));
        EXPECT_EQ(sizes(lines), c.sizes) << c.name;
        expect_borrowed(cells, lines, true);
    }
}

TEST(SingleLineScheme, KeepsTheBoundaryBetweenMeasuresAndDropsItAtABreak) {
    const Cells cells = stream("[10]|[12]|[15]|8");
    const auto lines = kr::SingleLineScheme().lay_out(cells, width(40));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(shape_of(lines[0]),
              std::string(10, 'x') + "|" + std::string(12, 'x') + "|" + std::string(15, 'x'));
    // The run-over line starts in the third cell; the boundary at the break
    // is gone.
    EXPECT_EQ(shape_of(lines[1]), ".." + std::string(8, 'x'));
    // The kept boundary is the stream's own cell (role and span kept).
    EXPECT_EQ(lines[0][10].get(), &cells[10]);
}

TEST(SingleLineScheme, BoundariesAtTheEdgesOrInARowNeverReachTheOutput) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"|3|2|", "xxx|xx"},
        {"3||2", "xxx|xx"},
        {"/3/|2|", "xxx|xx"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(laid_out(kr::SingleLineScheme(), input, width(40)),
                  std::vector<std::string>{expected})
            << input;
    }
    // With no wrapping the stream passes whole, boundaries included.
    EXPECT_EQ(laid_out(kr::SingleLineScheme(), "|3|2|", width(0)),
              std::vector<std::string>{"|xxx|xx|"});
}

TEST(SingleLineScheme, DotlessCellsEndingAMeasureGoOnlyWhereTheyEndALine) {
    // 3 + 2 dotless, then a 4-cell measure: together 10 cells.
    const Cells cells = stream("3__|4");
    EXPECT_EQ(shapes(kr::SingleLineScheme().lay_out(cells, width(10))),
              (std::vector<std::string>{"xxx__|xxxx"}));
    EXPECT_EQ(shapes(kr::SingleLineScheme().lay_out(cells, width(9))),
              (std::vector<std::string>{"xxx", "..xxxx"}));
}

TEST(SingleLineScheme, BreakRolesComeFromTheOptions) {
    // With only the measure separator breaking, a part boundary stays inside
    // the measure it ends, and that measure and the next part's first one
    // are one unbreakable unit.
    kr::LayoutOptions options = width(8);
    options.measure_break_roles = {"music_measure_sep"};
    EXPECT_EQ(laid_out(kr::SingleLineScheme(), "2|3/3|2", options),
              (std::vector<std::string>{"xx", "..xxx/xxx", "..xx"}));
    // With the defaults the part boundary is a break, and the later part
    // begins a line of its own at the margin.
    EXPECT_EQ(laid_out(kr::SingleLineScheme(), "2|3/3|2", width(8)),
              (std::vector<std::string>{"xx|xxx", "xxx|xx"}));
}

TEST(WrapMeasures, TakesItsIndentsAndRefusesNegativeOnes) {
    const Cells cells = stream("4|4|4");
    EXPECT_EQ(shapes(kr::wrap_measures(cells, width(10), {.first_indent = 1, .cont_indent = 3})),
              (std::vector<std::string>{".xxxx|xxxx", "...xxxx"}));
    EXPECT_EQ(kelvara_test::message_of<kelvara::core::ValueError>([&] {
                  kr::wrap_measures(cells, width(10), {.first_indent = -1, .cont_indent = 0});
              }),
              "music layout first_indent is -1; it must be 0 or more");
}

struct BarOverBarCase {
    const char* name;
    std::string stream;
    std::int64_t width;
    std::vector<std::string> lines;
};

TEST(BarOverBarScheme, AlignsMeasuresOfAllPartsInParallels) {
    const std::vector<BarOverBarCase> cases = {
        {"empty stream", "", 40, {}},
        {"empty stream, no wrapping", "", 0, {}},
        // Columns 5, 6, 7; parallels of measures 1-2 (5 + 1 + 6 = 12) and 3.
        {"two parts, two parallels",
         "5|3|7/4|6",
         14,
         {"xxxxx.xxx", "xxxx..xxxxxx", ".", "xxxxxxx", ""}},
        {"one part: measures joined by one blank, never filled out",
         "3|2|4",
         7,
         {"xxx.xx", ".", "xxxx"}},
        {"width 0: one parallel", "5|3|7/4|6", 0, {"xxxxx.xxx....xxxxxxx", "xxxx..xxxxxx"}},
        {"a column wider than the line is a parallel of its own",
         "2|9|2/1|1|1",
         6,
         {"xx", "x", ".", "xxxxxxxxx", "x", ".", "xx", "x"}},
        {"a measure empty in every part is a column of width 0",
         "2||3/1||1",
         40,
         {"xx..xxx", "x...x"}},
        {"a part of dotless cells gives an empty line", "3|3/__|_", 40, {"xxx.xxx", ""}},
    };
    for (const auto& c : cases) {
        const Cells cells = stream(c.stream);
        const auto lines = kr::BarOverBarScheme().lay_out(cells, width(c.width));
        EXPECT_EQ(shapes(lines), c.lines) << c.name;
        expect_borrowed(cells, lines, false);
    }
}

TEST(BarOverBarScheme, ParallelsAreSeparatedByTheSharedBlankLine) {
    const Cells cells = stream("3|3/3|3");
    const auto lines = kr::BarOverBarScheme().lay_out(cells, width(4));
    ASSERT_EQ(lines.size(), 5u);
    ASSERT_EQ(lines[2].size(), 1u);
    EXPECT_EQ(lines[2][0].get(), &ir::BLANK_CELL);
}

TEST(BarOverBarScheme, AHugeAlignmentFallsBackToTheSingleLineFormat) {
    // One part with a 3000-cell first measure and a second measure, and 3000
    // parts of one cell in each of two measures: aligned, every short part's
    // second measure starts in column 3001, nine million cells in all.
    std::string shape = "[3000]|1";
    for (int i = 0; i < 3000; ++i) shape += "/1|1";
    const Cells cells = stream(shape);
    const auto started = std::chrono::steady_clock::now();
    const auto lines = kr::BarOverBarScheme().lay_out(cells, width(0));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // The single-line format with no wrapping: the stream as one line.
    EXPECT_EQ(sizes(lines), std::vector<std::size_t>{cells.size()});
}

TEST(MusicSchemes, BuiltInsAreRegisteredInOrderAndUnknownNamesGetSingleLine) {
    const auto names = kr::scheme_names();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "single_line");
    EXPECT_EQ(names[1], "bar_over_bar");
    for (const std::optional<std::string_view> name :
         {std::optional<std::string_view>("line_by_line"), std::optional<std::string_view>(""),
          std::optional<std::string_view>()}) {
        EXPECT_EQ(kr::get_scheme(name)->name(), "single_line");
        EXPECT_NE(dynamic_cast<const kr::SingleLineScheme*>(kr::get_scheme(name).get()), nullptr);
    }
    EXPECT_NE(dynamic_cast<const kr::BarOverBarScheme*>(kr::get_scheme("bar_over_bar").get()),
              nullptr);
}

TEST(MusicSchemes, ReplacingABuiltInKeepsItsPlace) {
    const auto built_in = kr::get_scheme("bar_over_bar");
    const auto other = std::make_shared<const kr::SingleLineScheme>("bar_over_bar");
    kr::register_scheme(other);
    EXPECT_EQ(kr::get_scheme("bar_over_bar"), other);
    const auto names = kr::scheme_names();
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2),
              (std::vector<std::string>{"single_line", "bar_over_bar"}));
    kr::register_scheme(built_in);
    EXPECT_EQ(kr::get_scheme("bar_over_bar"), built_in);
}

kr::DisplayLines score_lines(const ir::BrailleBlock& block, const std::string& scheme,
                             std::int64_t w) {
    kr::LayoutRenderer renderer;
    renderer.options.line_width = w;
    renderer.options.music_scheme = scheme;
    return renderer.lay_out_block(block);
}

TEST(MusicSchemes, AScoreBlockLaysOutInEitherFormatThroughTheBlockLayout) {
    // Two parts (say right and left hand) of three measures each.
    ir::BrailleBlock score;
    score.block_type = "score";
    score.cells = stream("4|5|6/3|3|3");
    // Single line: a line breaks only between measures, and the second part
    // begins a line of its own at the margin instead of running on after
    // the first; the score is framed by one blank line before and after.
    EXPECT_EQ(shapes(score_lines(score, "single_line", 16)),
              (std::vector<std::string>{".", "xxxx|xxxxx", "..xxxxxx", "xxx|xxx|xxx", "."}));
    // Bar over bar: measure k starts in one column in both parts.
    EXPECT_EQ(shapes(score_lines(score, "bar_over_bar", 20)),
              (std::vector<std::string>{".", "xxxx.xxxxx.xxxxxx", "xxx..xxx...xxx", "."}));
    EXPECT_EQ(shapes(score_lines(score, "bar_over_bar", 16)),
              (std::vector<std::string>{".", "xxxx.xxxxx", "xxx..xxx", ".", "xxxxxx", "xxx", "."}));
    // An unknown format name lays out as the single-line format.
    EXPECT_EQ(shapes(score_lines(score, "line_by_line", 16)),
              shapes(score_lines(score, "single_line", 16)));
}

TEST(MusicSchemes, ALineWiderThanTheWidthRunsOverAtTheSingleLineIndent) {
    // A measure with no point to divide at that is wider than a line (a long
    // text in it) is broken where the block layout breaks a row, after the
    // last blank that fits, else at the width; in the single-line format the
    // pieces after the first are run-over lines, in the third cell.
    const std::vector<LayoutCase> cases = {
        // The blank the line ends at is not written.
        {"broken after a blank",
         "[10]_[10]|3",
         16,
         {".", "xxxxxxxxxx", "..xxxxxxxxxx", "..xxx", "."}},
        {"cut at the width", "[20]|3", 16, {".", std::string(16, 'x'), "..xxxx", "..xxx", "."}},
        {"the rest takes the width less the indent",
         "[31]",
         16,
         {".", std::string(16, 'x'), ".." + std::string(14, 'x'), "..x", "."}},
        {"a line that fits is untouched",
         "[10]_[5]|3",
         16,
         {".", "xxxxxxxxxx_xxxxx", "..xxx", "."}},
    };
    for (const LayoutCase& c : cases) {
        ir::BrailleBlock score;
        score.block_type = "score";
        score.cells = stream(c.stream);
        EXPECT_EQ(shapes(score_lines(score, "single_line", c.width)), c.lines) << c.name;
    }
}

TEST(BreakScoreLines, KeepsTheOpeningNumberWithTheMusicAndEndsNoLineInABlank) {
    // "N" a measure-number cell, "P" a cell of a part's short name, "x"
    // another cell with dots, "_" a blank;
    // a metronome mark's note "q", equals sign "=" and number cells "#";
    // "-" the music hyphen.
    const auto line_of = [](const std::string& shape, std::vector<ir::BrailleCell>& keep) {
        keep.clear();
        keep.reserve(shape.size());
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const auto at = static_cast<std::int64_t>(i);
            if (shape[i] == 'N') {
                keep.push_back(ir::BrailleCell::from_mask(0x3C,
                                                          std::string(ir::MUSIC_MEASURE_NUMBER),
                                                          ir::Span(at, at + 1), std::nullopt));
            } else if (shape[i] == 'P') {
                keep.push_back(ir::BrailleCell::from_mask(0x07, std::string(ir::MUSIC_PART_NAME),
                                                          ir::Span(at, at + 1), std::nullopt));
            } else if (shape[i] == '_') {
                keep.push_back(kelvara_test::marker(0));
            } else if (shape[i] == '-') {
                keep.push_back(ir::BrailleCell::from_mask(0x10, std::string(ir::MUSIC_HYPHEN),
                                                          ir::Span(at, at + 1), std::nullopt));
            } else if (shape[i] == 'q' || shape[i] == '=' || shape[i] == '#') {
                const char* role = shape[i] == 'q'   ? "music_tempo_note"
                                   : shape[i] == '=' ? "music_tempo_equals"
                                                     : "music_tempo_bpm";
                keep.push_back(ir::BrailleCell::from_mask(0x3C, role, ir::Span(at, at + 1),
                                                          std::string(1, shape[i])));
            } else {
                keep.push_back(content(0x07, at));
            }
        }
        kr::DisplayLine line;
        for (const ir::BrailleCell& cell : keep) line.push_back(kr::borrow(cell));
        return line;
    };
    struct Case {
        const char* name;
        const char* line;
        std::int64_t indent;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"the number's blank is no place to break",
         "N_xxxxxxxxxxxx_xxx",
         2,
         {"x_xxxxxxxx", "..xxxx_xxx"}},
        {"after a later blank, which goes", "N_xxxxx_xxxxxx", 2, {"x_xxxxx", "..xxxxxx"}},
        {"bar over bar keeps the margin", "N_xxxxxxxxxxxx", 0, {"x_xxxxxxxx", "xxxx"}},
        {"nor is the blank after a part's short name",
         "PP__xxxxxxxxxxx",
         0,
         {"xx__xxxxxx", "xxxxx"}},
        {"a line that fits is untouched", "N_xxxxxxx_", 2, {"x_xxxxxxx_"}},
        {"not inside a metronome mark", "N_xxxxxq=##x", 0, {"x_xxxxx", "xxxxx"}},
        {"nor between the equals sign and the number", "N_xxxxxxq=#", 0, {"x_xxxxxx", "xxx"}},
        {"nor before the music hyphen", "xxxxxxxxxq-", 2, {"xxxxxxxxx", "..xx"}},
    };
    for (const Case& c : cases) {
        std::vector<ir::BrailleCell> keep;
        kr::DisplayLines lines{line_of(c.line, keep)};
        EXPECT_EQ(shapes(kr::break_score_lines(std::move(lines), 10, c.indent, {})), c.lines)
            << c.name;
    }
}

TEST(BreakScoreLines, AMeasureDividedInsideItsMusicEndsWithTheHyphenAndKeepsItsChords) {
    // A line of one measure with no blank to break at, as a measure with no
    // marked point to divide at is: "n" a note, "i" an interval, "a" an
    // accidental, "r" a rest, "l" the word sign of a note's syllable, "v" the
    // in-accord sign (two cells), "w" a cell of a word, "_" a blank; "-" the
    // music hyphen. Inside the music the line ends with the music hyphen
    // (dot 5), which the line's width holds, except after the in-accord sign
    // (Music Braille Code 1997, 10.4); no line ends between a note and the
    // intervals that follow it, nor before an interval's accidental or a
    // syllable's word sign.
    const auto role_of = [](char c) -> const char* {
        switch (c) {
            case 'n':
                return "music_note";
            case 'i':
                return "music_interval";
            case 'a':
                return "music_accidental";
            case 'r':
                return "music_rest";
            case 'l':
                return "music_lyric_marker";
            case 'v':
                return "music_in_accord";
            case 'k':
            case '3':
                return "music_clef";
            default:
                return "music_word";
        }
    };
    const auto letter_of = [](const kr::DisplayCell& cell) {
        if (cell.get() == &ir::BLANK_CELL) return '.';
        if (cell->is_blank()) return '_';
        const std::string role = cell->role().value_or("");
        if (role == ir::MUSIC_HYPHEN) return cell->dot_mask() == 0x10 ? '-' : '?';
        if (role == "music_note") return 'n';
        if (role == "music_interval") return 'i';
        if (role == "music_accidental") return 'a';
        if (role == "music_rest") return 'r';
        if (role == "music_lyric_marker") return 'l';
        if (role == "music_in_accord") return 'v';
        if (role == "music_clef") return cell->dot_mask() == 0x04 ? '3' : 'k';
        return 'w';
    };
    struct Case {
        const char* name;
        const char* line;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"the hyphen ends the first line, within the width",
         "nnnnnnnnnnnnnn",
         {"nnnnnnnnn-", "..nnnnn"}},
        {"a chord stays whole", "nnnnnnnniinnn", {"nnnnnnn-", "..niinnn"}},
        {"with an interval's accidental", "nnnnnnnnaiinn", {"nnnnnnn-", "..naiinn"}},
        {"a rest ends a line as a note does", "nnnnnnnrrrrnn", {"nnnnnnnrr-", "..rrnn"}},
        {"a syllable's sign stays with its note", "nnnnnnnnnlnn", {"nnnnnnnn-", "..nlnn"}},
        {"none after the in-accord sign", "nnnnnnnnvvnn", {"nnnnnnnnvv", "..nn"}},
        {"a word is cut without the hyphen", "nnwwwwwwwwwwww", {"nnwwwwwwww", "..wwww"}},
        {"a blank is still the place to break", "nnnn_nnnnnnnn", {"nnnn", "..nnnnnnnn"}},
        // "k" a clef's cell, "3" the dot 3 after the clef for the rest it
        // meets (New International Manual 2-4): where the line ends after
        // the clef the hyphen follows it, and the dot is left out.
        {"a clef ends the line", "nnnnnkkk3rrr", {"nnnnnkkk-", "..rrr"}},
        {"a clef inside the line", "nnkkk3rrrr", {"nnkkk3rrrr"}},
    };
    for (const Case& c : cases) {
        std::vector<ir::BrailleCell> keep;
        const std::string shape = c.line;
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const auto at = static_cast<std::int64_t>(i);
            if (shape[i] == '_') {
                keep.push_back(kelvara_test::marker(0));
            } else {
                // The in-accord sign's two cells are one sign, of one source,
                // and so are a clef's cells with the dot 3 written for it.
                const bool clef = shape[i] == 'k' || shape[i] == '3';
                const std::string source = shape[i] == 'v' ? std::string("in-accord")
                                           : clef          ? std::string("clef")
                                                  : std::string(1, shape[i]) + std::to_string(i);
                const std::uint8_t mask = shape[i] == '3' ? 0x04 : 0x0B;
                keep.push_back(ir::BrailleCell::from_mask(mask, std::string(role_of(shape[i])),
                                                          ir::Span(at, at + 1), source));
            }
        }
        kr::DisplayLine line;
        for (const ir::BrailleCell& cell : keep) line.push_back(kr::borrow(cell));
        std::vector<std::string> got;
        for (const kr::DisplayLine& row : kr::break_score_lines({line}, 10, 2, {})) {
            std::string text;
            for (const kr::DisplayCell& cell : row) text += letter_of(cell);
            got.push_back(text);
        }
        EXPECT_EQ(got, c.lines) << c.name;
    }
}

// ---- what the backend marks for the layout ---------------------------------------

// A marked stream as text: "n" a note (role music_note), "x" another sign,
// "N" a measure number (one cell), "o" a line-start octave mark, "h" a point
// where the measure may be divided (its cell the music hyphen), "H" a hand
// sign (two cells), "k" a key signature cell, "s" the blank after a
// signature, "T", "C", "P" a title, composer and part-name cell, "A" a cell
// of a part's short name, "a" an
// accidental, "G" the grace sign of a long appoggiatura (two cells), "j" a tie (two cells of one
// sign), "c" a clef (three cells), "e" the dot 3 after a clef, "O" an octave mark the note shows in
// any case, "|" and "/" the boundaries; "w" and "b" the music hyphen and blank before a text inside
// the measure, "g" the dotless division point after them. Digits right after "h" are the beat the
// point stands at, in quarter notes from the measure's start ("h3": the fourth quarter); an "h"
// without them has no beat, as where the timing was not followed.
Cells marked_stream(const std::string& shape) {
    Cells cells;
    std::int64_t next = 0;
    const auto add = [&](const char* role, std::uint8_t mask) {
        cells.push_back(ir::BrailleCell::from_mask(mask, std::string(role),
                                                   kelvara::core::Span(next, next + 1)));
        ++next;
    };
    for (std::size_t at = 0; at < shape.size(); ++at) {
        const char c = shape[at];
        if (c == 'h' && at + 1 < shape.size() && shape[at + 1] >= '0' && shape[at + 1] <= '9') {
            std::string beat;
            while (at + 1 < shape.size() && shape[at + 1] >= '0' && shape[at + 1] <= '9') {
                beat += shape[++at];
            }
            cells.push_back(ir::BrailleCell::from_mask(
                0x10, std::string("music_lay_hyph"), kelvara::core::Span(next, next + 1),
                std::string(ir::MUSIC_DIVISION_AT) + beat + "/1"));
            ++next;
            continue;
        }
        switch (c) {
            case 'n':
                add("music_note", 0x09);
                break;
            case 'x':
                add("music_dot", 0x04);
                break;
            case 'N':
                add("music_lay_num", 0x3c);
                break;
            case 'o':
                add("music_lay_oct", 0x10);
                break;
            case 'h':
                add("music_lay_hyph", 0x10);
                break;
            case 'H':
                add("music_lay_hand", 0x28);
                add("music_lay_hand", 0x1c);
                break;
            case 'k':
                add("music_key_signature", 0x29);
                break;
            case 's':
                add("music_signature_space", 0);
                break;
            case 'T':
                add("music_lay_title", 0x01);
                break;
            case 'C':
                add("music_lay_comp", 0x03);
                break;
            case 'P':
                add("music_lay_part", 0x07);
                break;
            case 'A':
                add("music_lay_abbr", 0x05);
                break;
            case 'O':
                add("music_octave", 0x10);
                break;
            case 'a':
                add("music_accidental", 0x25);
                break;
            case 'G':
                // The grace sign of a long appoggiatura (5-26).
                add("music_appoggiatura", 0x10);
                add("music_appoggiatura", 0x22);
                break;
            case 'w':
                add("music_word", 0x10);
                break;
            case 'b':
                add("music_word", 0x00);
                break;
            case 'g':
                add("music_lay_hyph", 0x00);
                break;
            case 'c':
                // The G clef (345-34-123), its cells of one source.
                for (const std::uint8_t mask :
                     {std::uint8_t{0x1c}, std::uint8_t{0x0c}, std::uint8_t{0x07}}) {
                    cells.push_back(ir::BrailleCell::from_mask(
                        mask, "music_clef", kelvara::core::Span(next, next + 1), "clef"));
                    ++next;
                }
                break;
            case 'e':
                // The dot 3 the backend writes after a clef, with the clef's role.
                cells.push_back(ir::BrailleCell::from_mask(
                    0x04, "music_clef", kelvara::core::Span(next, next + 1), "clef"));
                ++next;
                break;
            case 'j':
                for (const std::uint8_t mask : {std::uint8_t{0x08}, std::uint8_t{0x09}}) {
                    cells.push_back(ir::BrailleCell::from_mask(
                        mask, "music_tie", kelvara::core::Span(next, next + 1), "tie"));
                    ++next;
                }
                break;
            case '|':
                cells.push_back(role_cell("music_measure_sep"));
                break;
            case '/':
                cells.push_back(role_cell("music_part_sep"));
                break;
            default:
                break;
        }
    }
    return cells;
}

// A laid-out line of a marked stream: "." an added blank, "|" "/" kept
// boundaries, then by role: "#" a measure number, "O" an octave mark, "-" the
// music hyphen, "R" a hand sign, "n" a note, "a" an accidental, "G" a grace sign's cell, "j" a tie
// cell, "K" a clef's cell and "3" the dot 3 after it, "x" another sign, "k" a key signature, "t"
// "c" "p" heading cells,
// "_" another dotless cell.
std::string marked_shape(const kr::DisplayLine& line) {
    std::string out;
    for (const auto& cell : line) {
        const std::string role = cell->role().value_or("");
        if (cell.get() == &ir::BLANK_CELL) {
            out += '.';
        } else if (role == "music_measure_sep") {
            out += '|';
        } else if (role == "music_part_sep") {
            out += '/';
        } else if (cell->is_blank()) {
            out += '_';
        } else if (role == "music_measure_number") {
            out += '#';
        } else if (role == "music_octave") {
            out += 'O';
        } else if (role == "music_hyphen") {
            out += '-';
        } else if (role == "music_hand_sign") {
            out += 'R';
        } else if (role == "music_note") {
            out += 'n';
        } else if (role == "music_accidental") {
            out += 'a';
        } else if (role == "music_appoggiatura") {
            out += 'G';
        } else if (role == "music_tie") {
            out += 'j';
        } else if (role == "music_clef") {
            out += cell->dot_mask() == 0x04 ? '3' : 'K';
        } else if (role == "music_key_signature") {
            out += 'k';
        } else if (role == "music_title") {
            out += 't';
        } else if (role == "music_composer") {
            out += 'c';
        } else if (role == "music_part_name") {
            out += 'p';
        } else {
            out += role.rfind("music_lay_", 0) == 0 ? '!' : 'x';
        }
    }
    return out;
}

std::vector<std::string> marked_layout(const kr::MusicLayoutScheme& scheme,
                                       const std::string& shape, std::int64_t w) {
    const Cells cells = marked_stream(shape);
    std::vector<std::string> out;
    for (const auto& line : scheme.lay_out(cells, width(w))) out.push_back(marked_shape(line));
    return out;
}

TEST(MarkedSingleLine, NumbersOctavesAndDividedMeasures) {
    const std::vector<LayoutCase> cases = {
        // Mid-line, a measure's number and line-start octave mark drop out.
        {"one line", "Nnn|Nonn", 40, {"#.nn|nn"}},
        // Every line starts with its measure's number and a blank, and its
        // first note shows its octave.
        {"a line per measure", "Nnnnn|Nonnnn", 9, {"#.nnnn", "#.Onnnn"}},
        // A measure too wide for a line of its own is divided at the last
        // point where the line and the hyphen fit; the rest is a run-over
        // line in the third cell, without the number (at the margin it would
        // say that its measure begins there), with an octave mark.
        {"a divided measure", "Nnhonhonhon", 5, {"#.nn-", "..Onn"}},
        {"divided twice", "Nnhonhonhonhon", 5, {"#.nn-", "..On-", "..Onn"}},
        // The measure after the divided one opens its own line with its
        // number.
        {"the next measure's number", "Nnhonhonhon|Nonn", 5, {"#.nn-", "..Onn", "#.Onn"}},
        // A measure that fits a line of its own is not divided.
        {"fits undivided", "Nnhonhonhon", 6, {"#.nnnn"}},
        // Without a point to divide at, the measure overflows its line.
        {"no point to divide at", "Nnnnnnn", 5, {"#.nnnnnn"}},
        // Without numbers the first line starts at the margin and run-over
        // lines in the third cell; each first note shows its octave.
        {"no numbers", "onn|onn", 5, {"Onn", "..Onn"}},
        // A note after rests is still the first note of its line.
        {"rests first", "Nxx|Nxonn", 6, {"#.xx", "#.xOnn"}},
        // "c" a clef, "e" the dot 3 after it for the character it meets (New
        // International Manual 2-4): where the line ends after the clef, the
        // music hyphen (dot 5) follows it instead, and the dot is left out.
        {"a line ends after a clef", "Ncehonn", 7, {"#.KKK-", "..Onn"}},
        {"the clef's dot before the line's first note", "Ncehonn", 9, {"#.KKK3Onn"}},
    };
    for (const LayoutCase& c : cases) {
        EXPECT_EQ(marked_layout(kr::SingleLineScheme(), c.stream, c.width), c.lines) << c.name;
    }
}

TEST(MarkedScoreRows, ARunOverLineShowsItsFirstOctaveAndBreaksBetweenSigns) {
    // A measure without a point to divide at (in accord, say) is wider than
    // the line and is cut where the music hyphen still fits at the end of
    // the line (Music Braille Code 2015, the music hyphen: a measure divided
    // between lines): the first note of each run-over line shows its octave
    // (Music Braille Code 2015, octave marks: the first note of every
    // braille line), and no line ends between an accidental and its note or
    // inside a tie, nor leaves the tie behind. In the bar-over-bar format
    // each further line is a parallel of its own that opens with blanks in
    // the measure number's place, as the rest of a measure divided at a
    // marked point.
    struct Case {
        const char* name;
        const char* stream;
        std::vector<std::string> single_line;
        std::vector<std::string> bar_over_bar;
    };
    const std::vector<Case> cases = {
        {"notes only",
         "Nonononononononononon",
         {".", "#.Onnnn-", "..Onnnn-", "..Onn", "."},
         {".", "#.Onnnn-", ".", "..Onnnn-", ".", "..Onn", "."}},
        {"an accidental goes with its note",
         "Nononononaonon",
         {".", "#.Onnnn-", "..aOnn", "."},
         {".", "#.Onnnn-", ".", "..aOnn", "."}},
        {"a grace sign goes with its note",
         "NononGononon",
         {".", "#.Onn-", "..GGOnnn", "."},
         {".", "#.Onn-", ".", "..GGOnnn", "."}},
        {"a tie stays with its note",
         "Nonononjonon",
         {".", "#.Onn-", "..Onjjnn", "."},
         {".", "#.Onn-", ".", "..Onjjnn", "."}},
        // A note that shows its octave anyway takes no second mark.
        {"a marked note", "NononononOnon", {".", "#.Onnnn-", "..Onn", "."}, {}},
        // A note without a line-start mark (none was left) is written as
        // it stands.
        {"no mark left", "Nononononnnn", {".", "#.Onnnn-", "..nnn", "."}, {}},
    };
    for (const Case& c : cases) {
        ir::BrailleBlock score;
        score.block_type = "score";
        score.cells = marked_stream(c.stream);
        for (const auto& [scheme, expected] :
             {std::pair{"single_line", c.single_line}, std::pair{"bar_over_bar", c.bar_over_bar}}) {
            if (expected.empty()) continue;
            std::vector<std::string> got;
            for (const auto& line : score_lines(score, scheme, 8))
                got.push_back(marked_shape(line));
            EXPECT_EQ(got, expected) << c.name << " " << scheme;
        }
        // A score laid out as it is read, a measure at a time, alike.
        kr::LayoutRenderer renderer;
        renderer.options.line_width = 8;
        renderer.options.music_scheme = "single_line";
        std::vector<std::string> got;
        auto pieces = renderer.lay_out_in_pieces(score, [&](kr::DisplayLines&& lines) {
            for (const auto& line : lines) got.push_back(marked_shape(line));
        });
        ASSERT_NE(pieces, nullptr);
        pieces->cells(marked_stream(c.stream));
        pieces->finish();
        EXPECT_EQ(got, c.single_line) << c.name << " read a measure at a time";
    }
}

TEST(MarkedSingleLine, HeadingsAndTheOpeningSignature) {
    // Title centred, composer at the right margin, part name centred, the
    // opening key signature centred on a line of its own, its blank dropped.
    EXPECT_EQ(marked_layout(kr::SingleLineScheme(), "TTCPPPNksnn|Nonn", 10),
              (std::vector<std::string>{"....tt", ".........c", "...ppp", "....k", "#.nn|nn"}));
    // A later part's name is a heading line of its own; the music after it
    // starts a new line at the margin.
    EXPECT_EQ(marked_layout(kr::SingleLineScheme(), "Nnn/PNnn", 40),
              (std::vector<std::string>{"#.nn", std::string(19, '.') + "p", "#.nn"}));
    // A later part opening with the same signature does not repeat it, and
    // begins its own line with its measure number.
    EXPECT_EQ(marked_layout(kr::SingleLineScheme(), "Nksnn/Nksnn", 40),
              (std::vector<std::string>{std::string(19, '.') + "k", "#.nn", "#.nn"}));
    // A heading wider than the line breaks between its words, each piece
    // centred.
    {
        Cells cells = marked_stream("TTTT");
        const auto blank = ir::BrailleCell::from_mask(0, std::string("music_lay_title"));
        cells.insert(cells.begin() + 3, blank);
        cells.insert(cells.begin() + 2, blank);
        const auto heading = [&](std::int64_t w) {
            std::vector<std::string> lines;
            for (const auto& line : kr::SingleLineScheme().lay_out(cells, width(w))) {
                lines.push_back(marked_shape(line));
            }
            return lines;
        };
        EXPECT_EQ(heading(3), (std::vector<std::string>{"tt", "t_t"}));
        EXPECT_EQ(heading(2), (std::vector<std::string>{"tt", "t", "t"}));
        EXPECT_EQ(heading(8), (std::vector<std::string>{".tt_t_t"}));
    }
    // Without wrapping the marks are left out, as in the plain form.
    EXPECT_EQ(marked_layout(kr::SingleLineScheme(), "TNnn|Nonn", 0),
              (std::vector<std::string>{"nn|nn"}));
}

TEST(MarkedBarOverBar, HandSignsAndNumbersKeepTheHandsAligned) {
    // Right hand above, left hand below: the number of the parallel's first
    // measure on the top line, blanks in its place below, then the hand
    // sign; the measures aligned after them, each line's first note marked.
    EXPECT_EQ(marked_layout(kr::BarOverBarScheme(), "NHnnn|Nonn/NHnn|Nonnn", 40),
              (std::vector<std::string>{"#.RRnnn.nn", "..RRnn..nnn"}));
    // A new parallel repeats the hand signs and takes its own number; its
    // first notes show their octaves.
    EXPECT_EQ(marked_layout(kr::BarOverBarScheme(), "NHnnn|Nonn/NHnn|Nonnn", 9),
              (std::vector<std::string>{"#.RRnnn", "..RRnn", ".", "#.RROnn", "..RROnnn"}));
    // The opening signature both hands share is centred once above.
    EXPECT_EQ(marked_layout(kr::BarOverBarScheme(), "NHksnn/NHksnn", 12),
              (std::vector<std::string>{".....k", "#.RRnn", "..RRnn"}));
}

TEST(MarkedBarOverBar, TheNumberStandsOnTheFirstLineThatHoldsMusic) {
    // A part silent all through the parallel has an empty line; the
    // parallel's number goes to the first line with music, not lost with it.
    EXPECT_EQ(marked_layout(kr::BarOverBarScheme(), "N/Nnn", 40),
              (std::vector<std::string>{"", "#.nn"}));
    EXPECT_EQ(marked_layout(kr::BarOverBarScheme(), "Nnn|N/Nnn|Nnn", 40),
              (std::vector<std::string>{"#.nn", "..nn.nn"}));
}

TEST(MarkedBarOverBar, AMeasureWiderThanTheLineIsDividedAtAMarkedPointInEveryPart) {
    // Each part's measure is divided at the last marked point where the
    // line and the music hyphen fit; the rest is the next parallel, which
    // repeats the hand signs but not the measure number (Music Braille Code
    // 2015, bar-over-bar format: blanks keep its place in every line), its
    // first notes showing their octaves.
    const std::vector<LayoutCase> cases = {
        {"two parts", "Nnhonhonhon/Nnhonhonhon", 5, {"#.nn-", "..nn-", ".", "..Onn", "..Onn"}},
        {"divided twice", "Nnhonhonhonhon", 5, {"#.nn-", ".", "..On-", ".", "..Onn"}},
        // A part that fits is written whole in the first parallel; only the
        // line that ended in the hyphen goes on, no empty line for the other
        // (it would read as the blank between parallels).
        {"one part fits", "Nnhonhonhon/Nnn", 5, {"#.nn-", "..nn", ".", "..Onn"}},
        {"the lower part goes on", "Nnn/Nnhonhonhon", 5, {"#.nn", "..nn-", ".", "..Onn"}},
        {"hand signs",
         "NHnhonhonhon/NHnhonhonhon",
         7,
         {"#.RRnn-", "..RRnn-", ".", "..RROnn", "..RROnn"}},
        // A measure that fits is not divided.
        {"fits undivided", "Nnhonhonhon/Nnhonhonhon", 6, {"#.nnnn", "..nnnn"}},
        // Without a marked point (in accord, say) the line is divided
        // between two notes, the hyphen after it, and goes on in a parallel
        // of its own with the number's blanks before it: never at the
        // margin, where it would read as a line of no part.
        {"no point to divide at", "Nnnnnnn", 5, {"#.nn-", ".", "..nn-", ".", "..nn"}},
        // A signature that opens the measure stays with its music: the line
        // ends inside the music, not at the blank after the signature.
        {"a signature before the music", "Nn|Nksnnnnnn", 8, {"#.n", ".", "#.k_nnn-", ".", "..nnn"}},
        // A text's run-over is its own affair: its line ("x" its words) is
        // left whole here.
        {"a long text", "Nwwwbwwwbwww", 5, {"#.xxx_xxx_xxx"}},
        // A part's line that ends after a clef ends in the hyphen alone, the
        // clef's dot 3 (for the character after it) left out.
        {"a line ends after a clef", "Ncehonn", 7, {"#.KKK-", ".", "..Onn"}},
    };
    for (const LayoutCase& c : cases) {
        EXPECT_EQ(marked_layout(kr::BarOverBarScheme(), c.stream, c.width), c.lines) << c.name;
    }
}

TEST(MarkedBarOverBar, EveryPartIsDividedAtTheSameBeat) {
    // Music Braille Code 2015, bar-over-bar format: the parts of a parallel
    // stay aligned, so a measure too long for a parallel is divided at one
    // beat in all of them, the last common beat where every part and its
    // hyphen fit; the rest opens the next parallel and the measures after
    // it follow in that parallel as they fit.
    const std::vector<LayoutCase> cases = {
        // The upper part alone would be divided before its fourth quarter,
        // the lower one has no point there: both are divided before the
        // third.
        {"the common beat",
         "Nnh1onh2onh3onnn/Nnnh2onnnn",
         7,
         {"#.nn-", "..nn-", ".", "..Onnnn", "..Onnnn"}},
        // A part that fits is divided with the others all the same.
        {"a part that fits alone",
         "Nnh1onh2onh3onnn/Nnh1onh2onh3on",
         7,
         {"#.nnn-", "..nnn-", ".", "..Onnn", "..On"}},
        // A part without a point to divide at (a measure rest) is written
        // whole in the first parallel, and the rest has no line for it.
        {"a part without points", "Nnh1onh2onh3onnn/Nx", 7, {"#.nnn-", "..x", ".", "..Onnn"}},
        // The rest of the measure shares its parallel with the next
        // measure, aligned in every part.
        {"the rest and the next measure",
         "Nnh1onh2onh3onh4onh5onh6on|Non/Nnh1onh2onh3onh4onh5onh6on|Nonn",
         8,
         {"#.nnnnn-", "..nnnnn-", ".", "..Onn.n", "..Onn.nn"}},
        // Without a beat common to the parts, or with a point whose beat is
        // unknown, each part is divided on its own.
        {"no common beat",
         "Nnh1onnnnn/Nnnh2onnnn",
         6,
         {"#.n-", "..nn-", ".", "..Onn-", "..Onn-", ".", "..nnn", "..nn"}},
        {"a point without a beat",
         "Nnhonh2onh3onnn/Nnnh2onnnn",
         7,
         {"#.nnn-", "..nn-", ".", "..Onnn", "..Onnnn"}},
    };
    for (const LayoutCase& c : cases) {
        EXPECT_EQ(marked_layout(kr::BarOverBarScheme(), c.stream, c.width), c.lines) << c.name;
    }
}

TEST(MarkedLayouts, ADivisionAfterATextsHyphenEndsTheLineWithThatHyphen) {
    // The point after a text's own hyphen and blank has no dots: the line
    // ends in the text's hyphen, and the text begins the next line (a
    // run-over line in the single-line format, a parallel without the
    // number bar over bar).
    EXPECT_EQ(marked_layout(kr::SingleLineScheme(), "Nnnwbgxxnn", 6),
              (std::vector<std::string>{"#.nnx", "..xxnn"}));
    EXPECT_EQ(marked_layout(kr::BarOverBarScheme(), "Nnnwbgxxnn", 6),
              (std::vector<std::string>{"#.nnx", ".", "..xxnn"}));
}

TEST(MarkedSingleLine, EachHandBeginsALineOfItsOwn) {
    const std::vector<LayoutCase> cases = {
        // The left hand does not run on after the right hand's last measure:
        // its line opens with the number of its measure, then its hand sign.
        {"numbered", "NHnnn|Nonn/NHnn|Nonnn", 40, {"#.RRnnn|nn", "#.RRnn|nnn"}},
        // Without numbers both hands start at the margin, where the hand
        // signs stand one under the other, not at the run-over indent.
        {"unnumbered", "Hnnnn|onnnn/Hnn", 8, {"RRnnnn", "..Onnnn", "RRnn"}},
        // A part without a hand sign (another instrument's part after a
        // melody) does not run on either: it opens a line with its number.
        {"no hand sign", "Nnn/Nnn", 40, {"#.nn", "#.nn"}},
        // Nor without numbers: it starts at the margin, not the run-over
        // indent.
        {"unnumbered, no hand sign", "nnnn|nnnn/nn", 8, {"nnnn", "..nnnn", "nn"}},
    };
    for (const LayoutCase& c : cases) {
        EXPECT_EQ(marked_layout(kr::SingleLineScheme(), c.stream, c.width), c.lines) << c.name;
    }
}

}  // namespace

TEST(MarkedBarOverBar, EveryNamedPartOpensEachOfItsLinesWithItsShortName) {
    // A named part and a keyboard part of two hands: the short names with
    // the names they stand for are listed before the music in place of the
    // first part's centred name; every line of a parallel opens with its
    // part's short name at the margin, padded to one column with a blank
    // after it (the other hand has blanks there), then the measure number or
    // its blanks and the hand sign.
    const std::string ensemble = "PPAANnn|Nnn/PAANHnn|Nnn/NHnn|Nnn";
    EXPECT_EQ(marked_layout(kr::BarOverBarScheme(), ensemble, 40),
              (std::vector<std::string>{"pp.pp", "pp.p", "pp.#...nn.nn", "pp...RRnn.nn",
                                        ".....RRnn.nn"}));
    // A new parallel opens with the short names again.
    EXPECT_EQ(marked_layout(kr::BarOverBarScheme(), ensemble, 10),
              (std::vector<std::string>{"pp.pp", "pp.p", "pp.#...nn", "pp...RRnn", ".....RRnn", ".",
                                        "pp.#...nn", "pp...RRnn", ".....RRnn"}));
    // One named part needs no names on its lines: its name stays a heading.
    EXPECT_EQ(marked_layout(kr::BarOverBarScheme(), "PAANnn|Nnn", 10),
              (std::vector<std::string>{"....p", "#.nn.nn"}));
    // The single-line format names each part by its heading as before.
    EXPECT_EQ(marked_layout(kr::SingleLineScheme(), "PPAANnn/PAANnn", 10),
              (std::vector<std::string>{"....pp", "#.nn", "....p", "#.nn"}));
}
