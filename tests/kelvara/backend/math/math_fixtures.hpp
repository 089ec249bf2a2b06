#pragma once
// Shared pieces of the math backend tests: MathML text parsed into a tree, a
// small profile whose cells are easy to read, a math context over a fresh
// collector, and the cell printers of the text backend tests.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/text_fixtures.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara_test::math {

namespace cfg = kelvara::core::config;
using kelvara::backend::math::MathBrailleContext;
using kelvara::core::Span;
using kelvara::ir::BrailleCell;
using text::codes;
using text::dots_text;
using text::trace_text;

inline kelvara::core::ElementPtr xml(std::string_view text) {
    return kelvara::core::safe_fromstring(text);
}

// The text backend's small profile plus a few math entries: fraction markers
// of one, one and two cells, "+" as an operator, "cos" as a function.
inline std::shared_ptr<const cfg::BrailleProfile> small_math_profile(
    bool simplify_fraction = true) {
    cfg::BrailleProfileFields f = text::small_fields();
    f.math_structures.insert_or_assign("fraction.open", cfg::Cells{{2, 3}});
    f.math_structures.insert_or_assign("fraction.bar", cfg::Cells{{3, 4}});
    f.math_structures.insert_or_assign("fraction.close", cfg::Cells{{5, 6}, {2, 3}});
    f.math_structures.insert_or_assign("script.sub", cfg::Cells{{5, 6}});
    f.math_symbols.insert_or_assign("+", cfg::Cells{{2, 3, 5}});
    f.math_symbol_roles.insert_or_assign("+", "op");
    f.math_functions.insert_or_assign("cos", cfg::Cells{{1, 4}, {1, 3, 5}, {2, 3, 4}});
    f.math_digits_lower.insert_or_assign("1", cfg::CellMask{2});
    f.math_digits_lower.insert_or_assign("2", cfg::CellMask{2, 3});
    f.math_digits_lower.insert_or_assign("3", cfg::CellMask{});
    if (!simplify_fraction) {
        f.features = kelvara::core::Json::parse(R"({"math": {"simplify_fraction": false}})");
    }
    return text::make_profile(std::move(f));
}

// A backend context over a fresh collector, and a math context over it.
struct MathFixture {
    explicit MathFixture(std::shared_ptr<const cfg::BrailleProfile> p = small_math_profile(),
                         std::optional<Span> span = std::nullopt, std::string mode = "normal")
        : profile(std::move(p)),
          backend(text::make_ctx(std::move(mode))),
          mctx({.profile = *profile, .backend = backend, .span = span}) {}

    std::shared_ptr<const cfg::BrailleProfile> profile;
    kelvara::core::BackendContext backend;
    MathBrailleContext mctx;
    std::vector<BrailleCell> cells;
};

}  // namespace kelvara_test::math
