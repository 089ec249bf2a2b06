#include "kelvara/frontend/graphics/numbers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_numbers.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::frontend::graphics {

namespace {

using core::ascii_lower;
using core::is_ascii_digit;

bool equals_folded(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != lower[i]) return false;
    }
    return true;
}

// Digits with single underscores between them (as a numeric literal may be
// grouped); the digits alone are appended to `out`. Returns the length read.
std::size_t read_digits(std::string_view text, std::size_t i, std::string& out) {
    const std::size_t start = i;
    while (i < text.size()) {
        if (is_ascii_digit(text[i])) {
            out += text[i++];
        } else if (text[i] == '_' && i > start && is_ascii_digit(text[i - 1]) &&
                   i + 1 < text.size() && is_ascii_digit(text[i + 1])) {
            ++i;
        } else {
            break;
        }
    }
    return i - start;
}

const core::Json& null_json() {
    static const core::Json none;
    return none;
}

}  // namespace

std::optional<double> read_numeral(std::string_view numeral) {
    double value = 0;
    const char* first = numeral.data();
    const char* last = numeral.data() + numeral.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (end != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        return std::nullopt;
    }
    if (ec == std::errc()) return value;
    // Out of range: the decimal exponent of the first significant digit
    // tells overflow (infinity) from underflow (zero).
    const bool negative = numeral.front() == '-';
    std::int64_t exponent = 0;
    const std::size_t e = numeral.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::string_view digits = numeral.substr(e + 1);
        const bool down = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
            digits.remove_prefix(1);
        }
        for (const char c : digits)
            exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1 << 30);
        if (down) exponent = -exponent;
    }
    const std::string_view mantissa = numeral.substr(0, e);
    const std::size_t point = mantissa.find('.');
    const std::size_t significant = mantissa.find_first_of("123456789");
    const auto integer_end =
        static_cast<std::int64_t>(point == std::string_view::npos ? mantissa.size() : point);
    std::int64_t position = static_cast<std::int64_t>(significant) < integer_end
                                ? integer_end - static_cast<std::int64_t>(significant)
                                : integer_end - static_cast<std::int64_t>(significant) + 1;
    const bool overflow = significant != std::string_view::npos && exponent + position > 0;
    const double magnitude = overflow ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

std::optional<double> read_decimal_text(std::string_view raw) {
    const std::string_view text = core::strip_white_space(raw);
    if (text.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        ++i;
    }
    const std::string_view word = text.substr(i);
    if (equals_folded(word, "inf") || equals_folded(word, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (equals_folded(word, "nan")) return std::numeric_limits<double>::quiet_NaN();
    std::string clean = negative ? "-" : "";
    const std::size_t whole = read_digits(text, i, clean);
    i += whole;
    std::size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        clean += '.';
        ++i;
        fraction = read_digits(text, i, clean);
        i += fraction;
    }
    if (whole == 0 && fraction == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        clean += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) clean += text[i++];
        const std::size_t exponent = read_digits(text, i, clean);
        if (exponent == 0) return std::nullopt;
        i += exponent;
    }
    if (i != text.size()) return std::nullopt;
    return read_numeral(clean);
}

std::optional<double> as_finite(const core::Json& value) {
    double number = 0;
    if (value.is_boolean()) return std::nullopt;
    if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        const auto read = read_decimal_text(value.get_ref<const std::string&>());
        if (!read) return std::nullopt;
        number = *read;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

std::string fmt_number(double value) {
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    // Correctly rounded to 12 places from the double's exact value; the
    // fixed conversion rounds exact ties to even.
    std::array<char, 400> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::fixed, 12);
    double rounded = value;
    if (ec == std::errc()) std::from_chars(buffer.data(), end, rounded);
    if (rounded == std::floor(rounded)) {
        if (rounded == 0) return "0";
        auto [whole_end, whole_ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                                   rounded, std::chars_format::fixed, 0);
        if (whole_ec == std::errc()) return std::string(buffer.data(), whole_end);
    }
    return core::format_float(rounded);
}

std::string general_format(double value) { return core::format_general(value); }

std::vector<std::string> non_finite_paths(const core::Json& value, std::size_t limit) {
    std::vector<std::string> findings;
    std::vector<std::pair<const core::Json*, std::string>> stack;
    stack.emplace_back(&value, std::string());
    while (!stack.empty()) {
        auto [node, path] = std::move(stack.back());
        stack.pop_back();
        if (node->is_number_float()) {
            const double number = node->get<double>();
            if (!std::isfinite(number)) {
                findings.push_back((path.empty() ? std::string("<value>") : path) + "=" +
                                   fmt_number(number));
            }
        } else if (node->is_object()) {
            for (auto it = node->begin(); it != node->end(); ++it) {
                stack.emplace_back(&it.value(), path.empty() ? it.key() : path + "." + it.key());
            }
        } else if (node->is_array()) {
            for (std::size_t i = 0; i < node->size(); ++i) {
                stack.emplace_back(&(*node)[i], path + "[" + std::to_string(i) + "]");
            }
        }
    }
    std::sort(findings.begin(), findings.end());
    if (findings.size() > limit) findings.resize(limit);
    return findings;
}

const core::Json& member(const core::Json& object, std::string_view key) {
    if (!object.is_object()) return null_json();
    const auto it = object.find(std::string(key));
    return it == object.end() ? null_json() : *it;
}

}  // namespace kelvara::frontend::graphics
