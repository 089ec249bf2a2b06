#include "kelvara/backend/digits.hpp"

#include <unicode/uchar.h>

#include <string>

#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/warning.hpp"

namespace kelvara::backend {

namespace {

using core::config::CellMask;

// The single code point of `ch`, or absent when it holds zero or several.
std::optional<char32_t> single_cp(std::string_view ch) {
    if (ch.empty()) return std::nullopt;
    const core::Utf8Step step = core::decode_utf8_at(ch, 0);
    if (step.fault != core::Utf8Fault::none || step.length != ch.size()) return std::nullopt;
    return step.cp;
}

// The digit-table entry of one character: its own when the table has it,
// else (folding) that of its ASCII decimal digit; null for neither.
const CellMask* digit_entry(std::string_view ch, const core::config::BrailleProfile& profile,
                            bool fold) {
    if (const CellMask* own = profile.digits.find(ch)) return own;
    if (!fold) return nullptr;
    const std::optional<std::string> ascii = ascii_decimal_digit(ch);
    return ascii ? profile.digits.find(*ascii) : nullptr;
}

// Ill-formed bytes stand as U+FFFD.
constexpr std::string_view REPLACEMENT_TEXT = "\xEF\xBF\xBD";

}  // namespace

std::optional<std::string> ascii_decimal_digit(std::string_view ch) {
    const auto cp = single_cp(ch);
    if (!cp) return std::nullopt;
    const auto c = static_cast<UChar32>(*cp);
    if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
    const int value = u_charDigitValue(c);
    if (value < 0 || value > 9) return std::nullopt;
    return std::string(1, static_cast<char>('0' + value));
}

void emit_digit_run(std::vector<ir::BrailleCell>& cells, std::string_view digits,
                    const DigitRunOptions& options) {
    if (digits.empty()) return;
    const auto& profile = options.profile;
    const auto& policy = options.policy;
    const auto span_at = [&](std::size_t i) -> std::optional<core::Span> {
        return options.span_at ? options.span_at(i) : std::nullopt;
    };

    // The characters as UTF-8 pieces, one per code point: views of the run
    // (a digit run is read for every number of a text).
    std::vector<std::string_view> chars;
    chars.reserve(digits.size());
    for (std::size_t i = 0; i < digits.size();) {
        const core::Utf8Step step = core::decode_utf8_at(digits, i);
        chars.push_back(step.fault == core::Utf8Fault::none ? digits.substr(i, step.length)
                                                            : REPLACEMENT_TEXT);
        i += step.length;
    }

    if (options.want_number_sign && !profile.number_sign.empty()) {
        const std::string_view first = chars.front();
        const bool clean =
            first == "." || digit_entry(first, profile, policy.fold_nonascii) != nullptr;
        if (clean) {
            // The role as a view: equal to from_mask with the strings.
            cells.push_back(
                ir::BrailleCell::labelled(profile.number_sign.mask(), policy.roles.number_sign,
                                          options.number_sign_span, std::string_view()));
        } else {
            options.warnings.warn(
                policy.missing_code,
                "digit run " + core::repr(digits) +
                    " does not start with a digit or decimal point; number sign "
                    "suppressed",
                {.surface = std::string(digits), .span = span_at(0), .source = policy.warn_source});
        }
    }

    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string_view ch = chars[i];
        const std::optional<core::Span> span = span_at(i);
        CellMask dots;
        const std::string* role = nullptr;
        if (ch == ".") {
            dots = profile.decimal_point;
            role = &policy.roles.decimal_point;
        } else if (ch == ",") {
            dots = profile.thousands_sep;
            role = &policy.roles.thousands_sep;
        } else {
            const CellMask* entry = digit_entry(ch, profile, policy.fold_nonascii);
            if (entry == nullptr) {
                options.warnings.warn(
                    policy.unknown_code, "no braille mapping for digit-run char " + core::repr(ch),
                    {.surface = std::string(ch), .span = span, .source = policy.warn_source});
                cells.push_back(
                    ir::BrailleCell::from_mask(0, std::string("unknown"), span, std::string(ch)));
                continue;
            }
            dots = *entry;
            role = &policy.roles.digit;
        }
        if (dots.empty()) {
            options.warnings.warn(
                policy.missing_code,
                "profile has no cells for " + core::repr(*role) + " (char " + core::repr(ch) + ")",
                {.surface = std::string(ch), .span = span, .source = policy.warn_source});
            cells.push_back(
                ir::BrailleCell::from_mask(0, std::string("unknown"), span, std::string(ch)));
            continue;
        }
        // The role and text as views: equal to from_mask with those strings.
        cells.push_back(ir::BrailleCell::labelled(dots.mask(), *role, span, ch));
    }
}

}  // namespace kelvara::backend
