#pragma once
// Shared pieces of the text backend tests: a small hand-built profile whose
// cells are easy to read in expectations, a context over a fresh collector,
// helpers that print cells as dots, and one runner for tables of nodes
// translated alone.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/config/profile.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara_test::text {

namespace cfg = kelvara::core::config;
using kelvara::core::Span;
using kelvara::ir::BrailleCell;

// Digits a..j, number sign 3456, point 3, separator 2, connector 36; a few
// marks ("，" with a blank after, "（" "）", the ASCII "(" "!" with computer
// cells, "——" of two cells); Latin letters a..z / A..Z and Greek α β / Α Β
// with their class signs; phonetic t ʃ tʃ e eɪ.
inline cfg::BrailleProfileFields small_fields(std::string language = "zh-CN") {
    cfg::BrailleProfileFields f{.name = "small", .language = std::move(language)};
    const cfg::CellMask digit_cells[10] = {{2, 4, 5}, {1},       {1, 2},       {1, 4},    {1, 4, 5},
                                           {1, 5},    {1, 2, 4}, {1, 2, 4, 5}, {1, 2, 5}, {2, 4}};
    for (int d = 0; d < 10; ++d) f.digits.insert_or_assign(std::to_string(d), digit_cells[d]);
    f.number_sign = {3, 4, 5, 6};
    f.decimal_point = {3};
    f.thousands_sep = {2};
    f.connector = {3, 6};
    f.punctuation.insert_or_assign("，", cfg::Cells{{5}});
    f.punctuation_spacing.insert_or_assign("，", {false, true});
    f.punctuation.insert_or_assign("！", cfg::Cells{{5, 6}, {2}});
    f.punctuation_spacing.insert_or_assign("！", {false, true});
    f.punctuation.insert_or_assign("（", cfg::Cells{{5, 6}, {3}});
    f.punctuation.insert_or_assign("）", cfg::Cells{{6}, {2, 3}});
    f.punctuation.insert_or_assign("(", cfg::Cells{{1, 2, 3, 5, 6}});
    f.punctuation.insert_or_assign(")", cfg::Cells{{2, 3, 4, 5, 6}});
    f.punctuation.insert_or_assign("!", cfg::Cells{{2, 3, 4, 6}});
    f.punctuation.insert_or_assign("'", cfg::Cells{{3}});
    f.punctuation.insert_or_assign("a", cfg::Cells{{1}});
    f.punctuation.insert_or_assign("——", cfg::Cells{{6}, {3, 6}});
    f.punctuation.insert_or_assign("×", cfg::Cells{});
    cfg::DotsTable lower, upper;
    const char* letters = "abcdefghijklmnopqrstuvwxyz";
    // Bare cells: a..j as digits, the rest any distinct cells for the tests.
    for (int i = 0; i < 26; ++i) {
        const cfg::CellMask cell =
            i < 10 ? digit_cells[(i + 1) % 10]
                   : cfg::CellMask::from_mask(static_cast<std::uint8_t>(0x40 | i));
        lower.insert_or_assign(std::string(1, letters[i]), cell);
        upper.insert_or_assign(std::string(1, static_cast<char>(letters[i] - 'a' + 'A')), cell);
    }
    f.latin_letters.insert_or_assign("lower", lower);
    f.latin_letters.insert_or_assign("upper", upper);
    cfg::DotsTable glower, gupper;
    glower.insert_or_assign("α", {1});
    glower.insert_or_assign("β", {1, 2});
    gupper.insert_or_assign("Α", {1});
    gupper.insert_or_assign("Β", {1, 2});
    f.greek_letters.insert_or_assign("lower", glower);
    f.greek_letters.insert_or_assign("upper", gupper);
    f.math_structures.insert_or_assign("letter_prefix.latin_lower", cfg::Cells{{5, 6}});
    f.math_structures.insert_or_assign("letter_prefix.latin_upper", cfg::Cells{{6}});
    f.math_structures.insert_or_assign("letter_prefix.greek_lower", cfg::Cells{{4, 6}});
    f.math_structures.insert_or_assign("letter_prefix.greek_upper", cfg::Cells{{6}, {4, 6}});
    f.phonetic.insert_or_assign("t", cfg::Cells{{2, 3, 4, 5}});
    f.phonetic.insert_or_assign("ʃ", cfg::Cells{{1, 4, 6}});
    f.phonetic.insert_or_assign("tʃ", cfg::Cells{{1, 2, 3, 4, 5, 6}, {1}});
    f.phonetic.insert_or_assign("e", cfg::Cells{{1, 5}});
    f.phonetic.insert_or_assign("eɪ", cfg::Cells{{2, 4, 6}});
    f.phonetic.insert_or_assign("ː", cfg::Cells{});
    return f;
}

inline std::shared_ptr<const cfg::BrailleProfile> make_profile(cfg::BrailleProfileFields f) {
    return std::make_shared<const cfg::BrailleProfile>(std::move(f));
}

inline kelvara::core::BackendContext make_ctx(std::string mode = "normal") {
    return kelvara::core::BackendContext(
        "small", {.mode = mode, .warnings = std::make_shared<kelvara::core::WarningCollector>()});
}

// "3456-14-0": each cell's dots joined, "0" for a blank, cells joined by "-".
inline std::string dots_text(const std::vector<BrailleCell>& cells) {
    std::string out;
    for (const BrailleCell& cell : cells) {
        if (!out.empty()) out += '-';
        const auto dots = cell.dots();
        if (dots.empty()) out += '0';
        for (int d : dots) out += static_cast<char>('0' + d);
    }
    return out;
}

// "role@start,end:text" per cell, for checks of roles, spans and sources.
inline std::string trace_text(const std::vector<BrailleCell>& cells) {
    std::string out;
    for (const BrailleCell& cell : cells) {
        if (!out.empty()) out += ' ';
        out += cell.role().value_or("None");
        if (cell.source_span()) {
            out += '@' + std::to_string(cell.source_span()->start()) + ',' +
                   std::to_string(cell.source_span()->end());
        }
        out += ':' + cell.source_text().value_or("None");
    }
    return out;
}

// The codes of the collected warnings, space-separated.
inline std::string codes(const kelvara::core::WarningCollector& warnings) {
    std::string out;
    for (const auto& w : warnings) out += (out.empty() ? "" : " ") + w.code;
    return out;
}

// One node translated on its own: its surface and span, then the expected
// trace of its cells and the codes of its warnings.
struct TraceCase {
    const char* surface;
    std::optional<Span> span;
    const char* trace;
    const char* codes;
};

// Translates each case on a fresh context with `translate(surface, span, ctx)`
// and checks the trace of the cells and the warning codes.
template <class Translate>
void expect_traces(const std::vector<TraceCase>& cases, Translate translate) {
    for (const TraceCase& c : cases) {
        auto ctx = make_ctx();
        EXPECT_EQ(trace_text(translate(c.surface, c.span, ctx)), c.trace) << c.surface;
        EXPECT_EQ(codes(*ctx.warnings), c.codes) << c.surface;
    }
}

}  // namespace kelvara_test::text
