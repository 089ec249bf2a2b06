#pragma once
// Shared pieces of the tests of fractions, accents, matrices, equation
// systems and chemistry: a hand-built profile whose structure markers carry
// distinct cells (dots 7 and 8 mark the invented ones, so that an
// expectation names each marker unmistakably), a runner that translates one
// MathML fragment, and a printer of cells as "dots role".
//
// Letters, digits, lowered digits and the number sign are those of the
// braille standard (Latin letters a = 1, b = 12, ...; digits 1-0 on a-j;
// lowered digits one row down: 1 = 2, 2 = 23, 3 = 25, ...; number sign
// 3456), so that expectations written for them read like printed braille.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/dispatch.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara_test::math_struct {

namespace cfg = kelvara::core::config;
using kelvara::core::Span;
using kelvara::ir::BrailleCell;

inline cfg::CellMask mask_of(std::initializer_list<int> dots) { return cfg::CellMask(dots); }

inline cfg::BrailleProfileFields struct_fields() {
    cfg::BrailleProfileFields f{.name = "struct", .language = "zh-CN"};
    const cfg::CellMask upper[10] = {{2, 4, 5}, {1},       {1, 2},       {1, 4},    {1, 4, 5},
                                     {1, 5},    {1, 2, 4}, {1, 2, 4, 5}, {1, 2, 5}, {2, 4}};
    const cfg::CellMask lower[10] = {{3, 5, 6}, {2},       {2, 3},       {2, 5},    {2, 5, 6},
                                     {2, 6},    {2, 3, 5}, {2, 3, 5, 6}, {2, 3, 6}, {3, 5}};
    for (int d = 0; d < 10; ++d) {
        f.digits.insert_or_assign(std::to_string(d), upper[d]);
        f.math_digits_lower.insert_or_assign(std::to_string(d), lower[d]);
    }
    f.number_sign = {3, 4, 5, 6};
    f.decimal_point = {2, 5, 6};
    f.thousands_sep = {3};
    // The 26 Latin letters of standard braille.
    const std::vector<std::vector<int>> latin = {
        {1},          {1, 2},          {1, 4},       {1, 4, 5},    {1, 5},
        {1, 2, 4},    {1, 2, 4, 5},    {1, 2, 5},    {2, 4},       {2, 4, 5},
        {1, 3},       {1, 2, 3},       {1, 3, 4},    {1, 3, 4, 5}, {1, 3, 5},
        {1, 2, 3, 4}, {1, 2, 3, 4, 5}, {1, 2, 3, 5}, {2, 3, 4},    {2, 3, 4, 5},
        {1, 3, 6},    {1, 2, 3, 6},    {2, 4, 5, 6}, {1, 3, 4, 6}, {1, 3, 4, 5, 6},
        {1, 3, 5, 6}};
    cfg::DotsTable lo, up;
    for (int i = 0; i < 26; ++i) {
        cfg::CellMask cell;
        std::uint8_t bits = 0;
        for (int dot : latin[static_cast<std::size_t>(i)])
            bits |= static_cast<std::uint8_t>(1u << (dot - 1));
        cell = cfg::CellMask::from_mask(bits);
        lo.insert_or_assign(std::string(1, static_cast<char>('a' + i)), cell);
        up.insert_or_assign(std::string(1, static_cast<char>('A' + i)), cell);
    }
    f.latin_letters.insert_or_assign("lower", lo);
    f.latin_letters.insert_or_assign("upper", up);
    cfg::DotsTable glo;
    glo.insert_or_assign("α", mask_of({1}));
    glo.insert_or_assign("β", mask_of({1, 2}));
    f.greek_letters.insert_or_assign("lower", glo);

    auto structure = [&f](const char* name, std::vector<std::initializer_list<int>> cells) {
        cfg::Cells seq;
        for (auto dots : cells) seq.push_back(cfg::CellMask(dots));
        f.math_structures.insert_or_assign(name, seq);
    };
    structure("letter_prefix.latin_lower", {{5, 6}});
    structure("letter_prefix.latin_upper", {{6}});
    structure("letter_prefix.greek_lower", {{4, 6}});
    structure("letter_prefix.greek_upper", {{6}, {4, 6}});
    structure("fraction.open", {{7}});
    structure("fraction.bar", {{3, 4}});
    structure("fraction.close", {{8}});
    structure("script.sub", {{1, 6, 7}});
    structure("script.sup", {{2, 6, 7}});
    structure("script.close", {{3, 6, 7}});
    structure("script.big_op_prefix", {{4, 6, 7}});
    structure("indicator.symbol", {{4, 5, 6}});
    structure("accent.over", {{1, 5, 6, 7}});
    structure("accent.under", {{2, 5, 6, 7}});
    structure("accent.mark.arrow.single", {{2, 5, 7}});
    structure("accent.mark.arrow.double", {{2, 5, 7}, {2, 5, 8}});
    structure("accent.mark.bar.single", {{3, 7}});
    structure("accent.mark.bar.double", {{3, 7}, {3, 8}});
    structure("matrix.op_prefix", {{4, 5, 8}});
    structure("cases.first", {{1, 3, 4, 7}});
    structure("cases.middle", {{1, 3, 5, 7}});
    structure("cases.last", {{1, 4, 5, 7}});
    structure("chem.indicator", {{7, 8}});
    structure("chem.bond_double", {{2, 3, 5, 8}});
    structure("chem.bond_triple", {{2, 3, 6, 8}});
    structure("chem.arrow_reverse", {{2, 4, 6, 7}});
    structure("chem.heat", {{1, 2, 4, 8}});
    structure("chem.charge", {{4, 7, 8}});
    structure("chem.charge_plus_guard", {{5, 7, 8}});

    auto symbol = [&f](const char* ch, std::initializer_list<int> dots, const char* role,
                       bool before = false, bool after = false) {
        f.math_symbols.insert_or_assign(ch, cfg::Cells{cfg::CellMask(dots)});
        if (role) f.math_symbol_roles.insert_or_assign(ch, role);
        f.math_symbol_spacing.insert_or_assign(ch, {before, after});
    };
    symbol("+", {2, 3, 5}, "op", true, true);
    symbol("\u2212", {3, 6}, "op", true, true);
    symbol("=", {2, 3, 5, 6}, "rel", true, true);
    symbol("\u21CC", {1, 2, 4, 5, 6}, "rel", true, true);
    symbol("\u22C5", {3}, "op");
    symbol("\u2191", {3, 4, 5}, "rel");
    symbol("\u2193", {1, 2, 6}, "rel");
    symbol("(", {1, 2, 3, 5, 6}, "delim");
    symbol(")", {2, 3, 4, 5, 6}, "delim");
    symbol("[", {1, 2, 3, 5, 6, 7}, "delim");
    symbol("]", {2, 3, 4, 5, 6, 7}, "delim");
    symbol("|", {4, 5, 6, 8}, "delim");
    symbol("{", {2, 4, 6}, "delim");
    symbol("}", {1, 3, 5}, "delim");
    symbol("/", {3, 4, 8}, "op");
    symbol("\u2192", {1, 2, 5, 6, 8}, "rel");
    f.math_symbol_accent_marks.insert_or_assign("\u2192", "arrow");
    symbol("\u00AF", {2, 5, 8}, "accent");
    f.math_symbol_accent_marks.insert_or_assign("\u00AF", "bar");
    symbol("~", {2, 3, 5, 8}, "accent");
    symbol("\u2032", {3, 5, 6, 8}, "accent");
    f.math_functions.insert_or_assign("cos", cfg::Cells{mask_of({1, 4}), mask_of({1, 3, 5})});
    return f;
}

inline std::shared_ptr<const cfg::BrailleProfile> struct_profile() {
    return std::make_shared<const cfg::BrailleProfile>(struct_fields());
}

// The same profile with one feature set.
inline std::shared_ptr<const cfg::BrailleProfile> struct_profile_with(const char* feature,
                                                                      bool value) {
    return struct_profile()->with_features(nlohmann::json::object({{feature, value}}));
}

// "dots role", dots as digits ("125 math_identifier"); a cell without dots
// prints "- role".
inline std::string describe(const BrailleCell& cell) {
    std::string dots;
    for (int d : cell.dots()) dots += std::to_string(d);
    if (dots.empty()) dots = "-";
    return dots + " " + cell.role().value_or("?");
}

inline std::vector<std::string> describe(const std::vector<BrailleCell>& cells) {
    std::vector<std::string> out;
    for (const auto& cell : cells) out.push_back(describe(cell));
    return out;
}

// Cell descriptions of consecutive stretches of output, joined.
inline std::vector<std::string> join(std::initializer_list<std::vector<std::string>> groups) {
    std::vector<std::string> out;
    for (const auto& group : groups) out.insert(out.end(), group.begin(), group.end());
    return out;
}

// What one translation left: its cells and its warnings.
struct Translation {
    std::vector<BrailleCell> cells;
    std::vector<kelvara::core::Warning> warnings;
    std::vector<std::string> described() const { return describe(cells); }
};

// Options of one run: the formula's span and an injected text translator.
struct RunOptions {
    std::optional<Span> span = Span(0, 40);
    std::shared_ptr<const kelvara::core::InlineTextTranslator> translator = nullptr;
};

// Translates one MathML fragment (its root element dispatched like any
// element) with a fresh context over a fresh collector. `emit` may replace
// the dispatcher by a handler under test.
template <class Emit>
Translation run_with(const cfg::BrailleProfile& profile, std::string_view mathml, Emit emit,
                     const RunOptions& options = {}) {
    const auto tree = kelvara::core::safe_fromstring(mathml);
    auto warnings = std::make_shared<kelvara::core::WarningCollector>();
    kelvara::core::Options backend_options;
    backend_options.inline_text_translator = options.translator;
    kelvara::core::BackendContext backend("struct",
                                          {.warnings = warnings, .options = backend_options});
    kelvara::backend::math::MathBrailleContext mctx(
        {.profile = profile, .backend = backend, .span = options.span});
    Translation result;
    emit(result.cells, mctx, *tree);
    result.warnings = warnings->warnings();
    return result;
}

inline Translation run(const cfg::BrailleProfile& profile, std::string_view mathml,
                       const RunOptions& options = {}) {
    return run_with(
        profile, mathml,
        [](auto& cells, auto& mctx, const auto& root) {
            kelvara::backend::math::emit_element(cells, mctx, root);
        },
        options);
}

}  // namespace kelvara_test::math_struct
