#include "kelvara/renderer/unicode_braille.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/renderer/brf.hpp"
#include "kelvara/renderer/renderer_test_support.hpp"
#include "support/case_file.hpp"
#include "support/error_message.hpp"
#include "support/test_support.hpp"

namespace kr = kelvara::renderer;
namespace ir = kelvara::ir;
using kelvara::core::ValueError;
using kelvara_test::message_of;

namespace {

std::string cp(char32_t code) { return kelvara::core::to_utf8(code); }

struct EncodingCase {
    std::vector<std::int64_t> dots;
    char32_t unicode;
    char brf;
};

// tests/data/renderer/cell_encodings.txt: "dots | code point | 'c'".
std::vector<EncodingCase> encoding_cases() {
    const auto path = kelvara_test::data_dir() / "renderer" / "cell_encodings.txt";
    std::vector<EncodingCase> cases;
    for (const auto& row : kelvara_test::read_line_cases(
             path, {.separator = " | ", .min_fields = 3, .max_fields = 3})) {
        const std::string& dots = row.fields[0];
        const std::string& brf = row.fields[2];
        // The BRF character stands between single quotes: 'c'.
        if (brf.size() != 3 || brf.front() != '\'' || brf.back() != '\'') {
            ADD_FAILURE() << kelvara_test::where(path, row.line) << ": the BRF column is not 'c'";
            continue;
        }
        EncodingCase c{};
        if (dots != "-") {
            for (const std::string& part : kelvara_test::split_fields(dots, ","))
                c.dots.push_back(std::stoll(part));
        }
        c.unicode = static_cast<char32_t>(std::stoul(row.fields[1], nullptr, 16));
        c.brf = brf[1];
        cases.push_back(std::move(c));
    }
    return cases;
}

TEST(UnicodeBrailleEncoding, CasesFromDataFileEncodeToUnicodeAndBrf) {
    const auto cases = encoding_cases();
    ASSERT_GE(cases.size(), 20u);
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.dots));
        EXPECT_EQ(kr::dots_to_char(c.dots), cp(c.unicode));
        EXPECT_EQ(kr::dots_to_brf(c.dots), c.brf);
        const ir::BrailleCell cell(c.dots.empty() ? std::vector<std::int64_t>{} : c.dots);
        EXPECT_EQ(kr::cell_to_char(cell), cp(c.unicode));
        EXPECT_EQ(kr::cell_to_brf(cell), c.brf);
    }
}

TEST(UnicodeBrailleEncoding, RepeatedDotsChangeNothing) {
    EXPECT_EQ(kr::dots_to_char({1, 1}), kr::dots_to_char({1}));
    EXPECT_EQ(kr::dots_to_char({2, 1}), kr::dots_to_char({1, 2}));
}

TEST(UnicodeBrailleEncoding, InvalidDotIsRefusedWithTheFirstOffender) {
    struct Case {
        std::vector<std::int64_t> dots;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{1, 9}, "invalid dot 9 in (1, 9); dot positions must be integers 1..8"},
        {{1, 9, 0}, "invalid dot 9 in (1, 9, 0); dot positions must be integers 1..8"},
        {{0}, "invalid dot 0 in (0,); dot positions must be integers 1..8"},
        {{-1, 2}, "invalid dot -1 in (-1, 2); dot positions must be integers 1..8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message_of<ValueError>([&] { (void)kr::dots_to_char(c.dots); }), c.message);
        EXPECT_EQ(message_of<ValueError>([&] { (void)kr::dots_to_brf(c.dots); }), c.message);
    }
    // Dot 7 alone would be dropped in BRF, but 9 after it is still refused.
    EXPECT_EQ(message_of<ValueError>([] {
                  (void)kr::dots_to_brf({7, 9});
              }),
              "invalid dot 9 in (7, 9); dot positions must be integers 1..8");
}

TEST(UnicodeBrailleEncoding, CharToDotsInvertsEveryPattern) {
    for (char32_t code = 0x2800; code <= 0x28FF; ++code) {
        const std::string ch = cp(code);
        EXPECT_EQ(kr::dots_to_char(kr::char_to_dots(ch)), ch);
    }
    EXPECT_EQ(kr::char_to_dots(cp(0x283C)), (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ(kr::char_to_dots(cp(0x2800)), std::vector<int>{});
    EXPECT_EQ(kr::char_to_dots(cp(0x28FF)), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(UnicodeBrailleEncoding, CharToDotsRefusesOtherText) {
    EXPECT_EQ(message_of<ValueError>([] { (void)kr::char_to_dots(""); }),
              "expected one character, got 0");
    EXPECT_EQ(message_of<ValueError>([] { (void)kr::char_to_dots(cp(0x2801) + cp(0x2802)); }),
              "expected one character, got 2");
    EXPECT_EQ(message_of<ValueError>([] { (void)kr::char_to_dots("A"); }),
              "not a Unicode braille char: U+0041");
    EXPECT_EQ(message_of<ValueError>([] { (void)kr::char_to_dots(cp(0x2900)); }),
              "not a Unicode braille char: U+2900");
    EXPECT_EQ(message_of<ValueError>([] { (void)kr::char_to_dots(cp(0x1F600)); }),
              "not a Unicode braille char: U+1F600");
}

std::string render(const kr::UnicodeBrailleRenderer& r, const ir::BrailleDocument& d) {
    return std::get<kelvara::core::RenderedText>(r.render(&d)).text;
}

TEST(UnicodeBrailleRenderer, SequenceTurnsBreaksIntoLineFeedsAndDropsMarkers) {
    using kelvara_test::role_cell;
    ir::BrailleSequence seq{
        {ir::BrailleCell({1}), role_cell("line_break", 0x3F), ir::BrailleCell({1, 2})}};
    const kr::UnicodeBrailleRenderer renderer;
    EXPECT_EQ(std::get<kelvara::core::RenderedText>(renderer.render(&seq)).text,
              cp(0x2801) + "\n" + cp(0x2803));
    for (const std::string role :
         {"hang_open", "hang_close", "cases_open", "cases_close", "cases_palette"}) {
        ir::BrailleSequence marked{
            {ir::BrailleCell({1}), role_cell(role, 0x07), ir::BrailleCell({2})}};
        EXPECT_EQ(renderer.render_text(marked), cp(0x2801) + cp(0x2802)) << role;
    }
    // Blanks stay braille blanks, never plain spaces.
    ir::BrailleSequence spaced{{ir::BrailleCell({1}), kelvara_test::space(), ir::BrailleCell({1})}};
    EXPECT_EQ(renderer.render_text(spaced), cp(0x2801) + cp(0x2800) + cp(0x2801));
}

// Every dot pattern as its own code point, whatever stands at either end:
// a line break, a marker that writes nothing, or nothing at all.
TEST(UnicodeBrailleRenderer, EveryPatternIsItsCodePointAtEitherEnd) {
    using kelvara_test::role_cell;
    std::vector<ir::BrailleCell> all;
    std::string expected;
    for (unsigned mask = 0; mask < 256; ++mask) {
        all.push_back(ir::BrailleCell::from_mask(static_cast<std::uint8_t>(mask)));
        expected += cp(0x2800 + mask);
    }
    EXPECT_EQ(kr::cells_to_str(all), expected);
    EXPECT_EQ(kr::cells_to_str({}), "");
    const ir::BrailleCell full = ir::BrailleCell::from_mask(0xFF);
    const ir::BrailleCell one({1});
    struct Case {
        std::vector<ir::BrailleCell> cells;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{full}, cp(0x28FF)},
        {{role_cell("line_break", 0)}, "\n"},
        {{full, role_cell("line_break", 0)}, cp(0x28FF) + "\n"},
        {{role_cell("line_break", 0), full}, "\n" + cp(0x28FF)},
        {{full, role_cell("hang_open", 0x07)}, cp(0x28FF)},
        {{role_cell("hang_close", 0x07), one, role_cell("hang_open", 0x07)}, cp(0x2801)},
        {{role_cell("hang_open", 0x07)}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(kr::cells_to_str(c.cells), c.text);
}

// Every role the cells can carry (each of the set, none, and one outside
// it) with every dot pattern: a line break writes a line feed, a layout
// marker nothing, any other cell its pattern, whatever its dots.
TEST(UnicodeBrailleRenderer, EveryRoleWithEveryPatternWritesWhatItsRoleSays) {
    std::vector<std::optional<std::string>> roles = {std::nullopt, std::string("my_role")};
    for (unsigned id = 0; id < 256; ++id) {
        const std::string_view name = ir::cell_role_name(static_cast<ir::CellRole>(id));
        if (!name.empty()) roles.emplace_back(name);
    }
    ASSERT_GT(roles.size(), 100U);
    std::vector<ir::BrailleCell> all;
    std::string expected;
    for (const std::optional<std::string>& role : roles) {
        const bool line_break = role == "line_break";
        const bool marker = role && ir::SENTINEL_ROLES.contains(*role);
        for (unsigned mask = 0; mask < 256; ++mask) {
            ir::BrailleCell cell = ir::BrailleCell::from_mask(static_cast<std::uint8_t>(mask), role,
                                                              kelvara::core::Span(0, 1), "x");
            std::string written = line_break ? "\n" : marker ? "" : cp(0x2800 + mask);
            EXPECT_EQ(kr::cells_to_str({cell}), written) << role.value_or("(none)") << mask;
            all.push_back(std::move(cell));
            expected += written;
        }
    }
    EXPECT_EQ(kr::cells_to_str(all), expected);
}

TEST(UnicodeBrailleRenderer, DocumentJoinsBlocksWithOneLineFeed) {
    const kr::UnicodeBrailleRenderer renderer;
    ir::BrailleDocument doc;
    EXPECT_EQ(render(renderer, doc), "");
    doc.blocks.push_back(kelvara_test::block_of({ir::BrailleCell({1})}));
    EXPECT_EQ(render(renderer, doc), cp(0x2801));
    doc.blocks.push_back(ir::BrailleBlock{});
    doc.blocks.push_back(kelvara_test::block_of({ir::BrailleCell({2})}));
    EXPECT_EQ(render(renderer, doc), cp(0x2801) + "\n\n" + cp(0x2802));
}

TEST(UnicodeBrailleRenderer, TactileRasterIsRefused) {
    const kr::UnicodeBrailleRenderer renderer;
    const ir::TactileRaster* raster = nullptr;
    EXPECT_THROW((void)renderer.render(raster), kelvara::core::TypeError);
    EXPECT_EQ(renderer.name(), "unicode");
    EXPECT_EQ(renderer.consumes(), "braille");
}

}  // namespace
