#pragma once
// The one loop that turns a run of digit characters into braille cells, shared
// by prose numbers and the number leaves of formulas: an optional leading
// number sign, then "." through the profile's decimal point, "," through its
// thousands separator and every other character through its digit table.
// Each caller passes its own role labels, warning codes and folding choice.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/ir/braille.hpp"

namespace kelvara::core {
class WarningCollector;
}
namespace kelvara::core::config {
class BrailleProfile;
}

namespace kelvara::backend {

// The role labels of the cells one run emits.
struct DigitRoles {
    std::string digit;
    std::string decimal_point = "decimal_point";
    std::string thousands_sep = "thousands_sep";
    std::string number_sign = "number_sign";
};

// Everything that stays the same for one caller.
struct DigitRunPolicy {
    DigitRoles roles;
    // Read a non-ASCII decimal digit (full-width "２") as its ASCII key.
    bool fold_nonascii = false;
    std::string warn_source;
    // A character with no mapping.
    std::string unknown_code;
    // A mapped part without dots, and a suppressed number sign.
    std::string missing_code;
};

// The ASCII digit of a Unicode decimal digit ("２" gives "2"); absent for a
// character without a decimal value ("²") and for text that is not exactly
// one character.
std::optional<std::string> ascii_decimal_digit(std::string_view ch);

struct DigitRunOptions {
    const core::config::BrailleProfile& profile;
    core::WarningCollector& warnings;
    const DigitRunPolicy& policy;
    // The caller's own, already feature-gated decision.
    bool want_number_sign;
    // The span of character i, or absent.
    std::function<std::optional<core::Span>(std::size_t)> span_at;
    std::optional<core::Span> number_sign_span = std::nullopt;
};

// Appends the cells of `digits` to `cells`. Every problem becomes one warning
// and, where a cell cannot be written, one dot-less "unknown" cell, so the
// layout keeps its place; strict mode raises at the first warning.
void emit_digit_run(std::vector<ir::BrailleCell>& cells, std::string_view digits,
                    const DigitRunOptions& options);

}  // namespace kelvara::backend
