#pragma once
// Shared helpers of the leaf, root and script handler tests: a small profile
// whose math cells are easy to tell apart, one call that translates a MathML
// formula through the element dispatcher, and the runner of the case files
// under tests/data/backend/math/, where a transcriber writes formulas and the
// braille the shipped profiles must give for them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/dispatch.hpp"
#include "kelvara/backend/math/entry.hpp"
#include "kelvara/backend/text_fixtures.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/config/profile_json.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/normalizer.hpp"
#include "kelvara/ir/serde.hpp"
#include "kelvara/plugin/context.hpp"
#include "support/case_file.hpp"

namespace kelvara_test::math_leaves {

namespace cfg = kelvara::core::config;
using kelvara::core::Span;
using kelvara::ir::BrailleCell;
using text::codes;
using text::dots_text;
using text::trace_text;

// The text backend's small profile (digits a..j, number sign 3456, point 3,
// separator 2, Latin and a few Greek letters with their class signs) plus
// math entries whose cells are all different from each other:
//   operators   + (235, blanks both sides), - (36, both), = (2356, both),
//               < (246, both), ± (346, both, indicator "operation"),
//               , (punct 2, blank after), ( (1236) and ) (23456) delimiters,
//               ∑ (2346) and ∫ (12346, limit prefix) big operators, ′ (3)
//               accent, ⋯ (156) without role;
//   functions   sin (234-24-1345), lim (123-24-134, big operator with the
//               limit prefix), max (134-1-1346, big operator);
//   markers     script.sub 16, script.sup 34, script.close 156,
//               script.big_op_prefix 45, sqrt.open 146, sqrt.indicator 345,
//               sqrt.close 12456, indicator.symbol 456, indicator.operation 4,
//               font.bold 2456, matrix.op_prefix 5, accent.over 1246,
//               accent.under 1256;
//   prose marks ? (236) and, from the text profile, ! (2346, as ∑);
//   lowered digits 0..9 (the upper cells moved down: 1 is 2, 2 is 23 ...),
//   except 9, which has none.
inline cfg::BrailleProfileFields leaf_fields() {
    cfg::BrailleProfileFields f = text::small_fields();
    const auto symbol = [&f](const char* ch, cfg::Cells cells, const char* role, bool before,
                             bool after) {
        f.math_symbols.insert_or_assign(ch, std::move(cells));
        if (role != nullptr) f.math_symbol_roles.insert_or_assign(ch, role);
        if (before || after) f.math_symbol_spacing.insert_or_assign(ch, {before, after});
    };
    symbol("+", {{2, 3, 5}}, "op", true, true);
    symbol("-", {{3, 6}}, "op", true, true);
    symbol("=", {{2, 3, 5, 6}}, "rel", true, true);
    symbol("<", {{2, 4, 6}}, "rel", true, true);
    symbol("±", {{3, 4, 6}}, "op", true, true);
    f.math_symbol_indicator_flags.insert_or_assign("±", "operation");
    symbol(",", {{2}}, "punct", false, true);
    symbol("(", {{1, 2, 3, 6}}, "delim", false, false);
    symbol(")", {{2, 3, 4, 5, 6}}, "delim", false, false);
    symbol("∑", {{2, 3, 4, 6}}, "big_op", false, false);
    symbol("∫", {{1, 2, 3, 4, 6}}, "big_op", false, false);
    f.math_symbol_script_prefix_flags.insert_or_assign("∫", true);
    symbol("′", {{3}}, "accent", false, false);
    symbol("⋯", {{1, 5, 6}}, nullptr, false, false);
    // A prose mark whose cells no math sign has (the small profile's ! is
    // 2346, the cells of ∑ here).
    f.punctuation.insert_or_assign("?", cfg::Cells{{2, 3, 6}});
    f.math_functions.insert_or_assign("sin", cfg::Cells{{2, 3, 4}, {2, 4}, {1, 3, 4, 5}});
    f.math_functions.insert_or_assign("lim", cfg::Cells{{1, 2, 3}, {2, 4}, {1, 3, 4}});
    f.math_functions.insert_or_assign("max", cfg::Cells{{1, 3, 4}, {1}, {1, 3, 4, 6}});
    f.math_function_big_op_flags.insert_or_assign("lim", true);
    f.math_function_big_op_flags.insert_or_assign("max", true);
    f.math_function_script_prefix_flags.insert_or_assign("lim", true);
    const auto marker = [&f](const char* name, cfg::Cells cells) {
        f.math_structures.insert_or_assign(name, std::move(cells));
    };
    marker("script.sub", {{1, 6}});
    marker("script.sup", {{3, 4}});
    marker("script.close", {{1, 5, 6}});
    marker("script.big_op_prefix", {{4, 5}});
    marker("sqrt.open", {{1, 4, 6}});
    marker("sqrt.indicator", {{3, 4, 5}});
    marker("sqrt.close", {{1, 2, 4, 5, 6}});
    marker("indicator.symbol", {{4, 5, 6}});
    marker("indicator.operation", {{4}});
    marker("font.bold", {{2, 4, 5, 6}});
    marker("matrix.op_prefix", {{5}});
    marker("accent.over", {{1, 2, 4, 6}});
    marker("accent.under", {{1, 2, 5, 6}});
    const cfg::CellMask lowered[9] = {{3, 5, 6}, {2},       {2, 3},       {2, 5},   {2, 5, 6},
                                      {2, 6},    {2, 3, 5}, {2, 3, 5, 6}, {2, 3, 6}};
    for (int d = 0; d < 9; ++d) f.math_digits_lower.insert_or_assign(std::to_string(d), lowered[d]);
    return f;
}

// `features` is a JSON object of nested feature groups, e.g.
// {"math": {"op_spacing": false}}.
inline std::shared_ptr<const cfg::BrailleProfile> leaf_profile(std::string_view features = "") {
    cfg::BrailleProfileFields f = leaf_fields();
    if (!features.empty()) f.features = kelvara::core::Json::parse(features);
    return text::make_profile(std::move(f));
}

struct RunOptions {
    std::optional<Span> span = Span(0, 100);
    std::string mode = "normal";
    std::shared_ptr<const kelvara::core::InlineTextTranslator> translator = nullptr;
};

struct MathRun {
    std::vector<BrailleCell> cells;
    std::vector<kelvara::core::Warning> warnings;
};

// Translates a tree as the engine does (entry, depth guard, identifier runs
// merged, a fresh context), so every handler family is in force.
inline MathRun run_math_tree(const cfg::BrailleProfile& profile,
                             const kelvara::ir::serde::XmlTree& root, std::string_view surface,
                             const RunOptions& options = {}) {
    auto collector = std::make_shared<kelvara::core::WarningCollector>();
    kelvara::core::Options opts;
    opts.inline_text_translator = options.translator;
    kelvara::core::BackendContext backend(
        "test", {.mode = options.mode, .warnings = collector, .options = opts});
    MathRun run;
    run.cells = kelvara::backend::math::translate_tree(root, backend, profile,
                                                       {.surface = surface, .span = options.span});
    run.warnings = collector->warnings();
    return run;
}

// The MathML text parsed as it stands (no normalization), then translated.
inline MathRun run_math(const cfg::BrailleProfile& profile, std::string_view mathml,
                        const RunOptions& options = {}) {
    return run_math_tree(profile, kelvara::core::safe_fromstring(mathml), mathml, options);
}

inline std::string warning_codes(const MathRun& run) {
    std::string out;
    for (const auto& w : run.warnings) out += (out.empty() ? "" : " ") + w.code;
    return out;
}

// A formula in MathML and the cells it must give, with no warning.
struct DotsCase {
    const char* mathml;
    const char* dots;
};

inline void expect_dots_cases(const cfg::BrailleProfile& profile,
                              const std::vector<DotsCase>& cases) {
    for (const DotsCase& c : cases) {
        const MathRun run = run_math(profile, c.mathml);
        EXPECT_EQ(dots_text(run.cells), c.dots) << c.mathml;
        EXPECT_EQ(warning_codes(run), "") << c.mathml;
    }
}

// Expected braille as written in the case files: cells joined by "-", each
// cell its dots ("0" for a dot-less cell), and three kinds of reference to
// the profile in place of a group of cells: "@name" the cells of a math
// structure marker, "#x" those of the math symbol x, "%name" those of a
// registered function name. "@?x" stands for the limit prefix
// (script.big_op_prefix) when the big operator x carries the prefix flag,
// nothing otherwise. "_<x" and "_>x" stand for the blank the
// profile's spacing puts before and after the symbol x (nothing when its
// flag is off, or when "math.op_spacing" is off). A reference may be joined
// to its neighbours by "-" like a cell.
inline std::string expand_expected(const cfg::BrailleProfile& profile, std::string_view expected) {
    std::vector<std::string> out;
    std::size_t i = 0;
    const auto cell_text = [](cfg::CellMask cell) {
        std::string text;
        for (int d : cell) text += static_cast<char>('0' + d);
        return text.empty() ? std::string("0") : text;
    };
    while (i <= expected.size()) {
        std::size_t end = expected.find('-', i);
        if (end == std::string_view::npos) end = expected.size();
        // A reference may itself hold "-" (the symbol "-"): "#-" is read whole.
        if (expected.substr(i, 2) == "#-") end = i + 2;
        if (expected.substr(i, 3) == "_<-" || expected.substr(i, 3) == "_>-") end = i + 3;
        const std::string token(kelvara_test::trim_blanks(expected.substr(i, end - i)));
        if (!token.empty()) {
            const cfg::Cells* cells = nullptr;
            if (token[0] == '@') cells = &profile.math_structure(token.substr(1));
            if (token[0] == '#') cells = profile.math_symbol(token.substr(1));
            if (token[0] == '%') cells = profile.math_function(token.substr(1));
            if (token.size() > 2 && token[0] == '@' && token[1] == '?') {
                if (profile.math_symbol_script_prefix(token.substr(2))) {
                    for (const cfg::CellMask cell : profile.math_structure("script.big_op_prefix"))
                        out.push_back(cell_text(cell));
                }
            } else if (token.size() > 2 && token[0] == '_' &&
                       (token[1] == '<' || token[1] == '>')) {
                const auto [before, after] = profile.math_symbol_spaces(token.substr(2));
                const kelvara::core::Json spacing =
                    profile_feature(profile, "math.op_spacing", true);
                const bool on = !spacing.is_boolean() || spacing.get<bool>();
                if (on && (token[1] == '<' ? before : after)) out.push_back("0");
            } else if (token[0] == '@' || token[0] == '#' || token[0] == '%') {
                if (cells == nullptr) {
                    out.push_back("<missing " + token + ">");
                } else {
                    for (const cfg::CellMask cell : *cells) out.push_back(cell_text(cell));
                }
            } else {
                out.push_back(token);
            }
        }
        i = end + 1;
    }
    std::string joined;
    for (const std::string& cell : out) joined += (joined.empty() ? "" : "-") + cell;
    return joined;
}

// The feature overrides of a case line: "-" for none, else "key=value"
// pairs separated by ";" (values true or false).
inline kelvara::core::Json feature_overrides(std::string_view field) {
    kelvara::core::Json overrides = kelvara::core::Json::object();
    if (field == "-") return overrides;
    for (const std::string& pair : kelvara_test::split_fields(field, ";")) {
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos) {
            ADD_FAILURE() << "feature override without '=': " << pair;
            continue;
        }
        overrides[pair.substr(0, eq)] = pair.substr(eq + 1) == "true";
    }
    return overrides;
}

// Runs every case of tests/data/backend/math/<file>: profiles (comma
// separated), feature overrides, MathML, expected braille. The MathML goes
// through the math frontend's normalizer first. Each cell must also carry
// the formula's span.
inline void run_case_file(const std::string& file) {
    const auto path = std::filesystem::path(KELVARA_TEST_DATA) / "backend" / "math" / file;
    const auto cases = kelvara_test::read_line_cases(path, {.min_fields = 4, .max_fields = 4});
    ASSERT_FALSE(cases.empty()) << path;
    std::map<std::string, cfg::ProfilePtr> loaded;
    for (const auto& c : cases) {
        for (const std::string& name : kelvara_test::split_fields(c.fields[0], ",")) {
            if (!loaded.count(name)) loaded[name] = cfg::load_profile(name);
            const cfg::ProfilePtr profile =
                loaded[name]->with_features(feature_overrides(c.fields[1]));
            const Span span(0, static_cast<std::int64_t>(kelvara::core::cp_length(c.fields[2])));
            // The formula reaches the backend as the math frontend hands it over.
            const MathRun run =
                run_math_tree(*profile, kelvara::frontend::math::normalize(c.fields[2]),
                              c.fields[2], {.span = span});
            EXPECT_EQ(dots_text(run.cells), expand_expected(*profile, c.fields[3]))
                << file << ':' << c.line << " (" << name << ") " << c.fields[2];
            for (const BrailleCell& cell : run.cells)
                EXPECT_EQ(cell.source_span(), span) << file << ':' << c.line;
        }
    }
}

}  // namespace kelvara_test::math_leaves
