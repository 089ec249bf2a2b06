#include "kelvara/core/measure.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::core {

namespace {

[[noreturn]] void refuse(const MeasureOptions& options, const std::string& message) {
    if (options.error) std::rethrow_exception(options.error(message));
    throw ValueError(message);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// A run of decimal digits, single underscores allowed between digits
// ("1_000"), as hand-edited configuration values write large numbers.
bool take_digits(std::string_view s, std::size_t& i, std::string& clean) {
    const std::size_t start = i;
    while (i < s.size()) {
        if (s[i] >= '0' && s[i] <= '9') {
            clean += s[i++];
        } else if (s[i] == '_' && i > start && i + 1 < s.size() && s[i + 1] >= '0' &&
                   s[i + 1] <= '9' && s[i - 1] != '_') {
            ++i;
        } else {
            break;
        }
    }
    return i > start;
}

// The value of `clean` ([+-]digits[.digits][e[+-]digits], already checked),
// read the same under every process locale (strtod would take the decimal
// separator from LC_NUMERIC). A value beyond the double range becomes an
// infinity, one below it zero, as a C library conversion gives them.
double decimal_value(const std::string& clean) {
    const bool negative = !clean.empty() && clean.front() == '-';
    const std::size_t first =
        (!clean.empty() && (clean.front() == '-' || clean.front() == '+')) ? 1 : 0;
    double value = 0.0;
    const char* begin = clean.data() + first;
    const char* end = clean.data() + clean.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Decide overflow or underflow from the decimal magnitude: the
        // position of the first non-zero digit plus the exponent.
        const std::size_t e = clean.find_first_of("eE");
        const std::string mantissa =
            clean.substr(first, e == std::string::npos ? std::string::npos : e - first);
        const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
        const std::size_t nonzero = mantissa.find_first_of("123456789");
        std::int64_t magnitude = 0;
        if (nonzero != std::string::npos) {
            magnitude = nonzero < point ? static_cast<std::int64_t>(point - nonzero)
                                        : -static_cast<std::int64_t>(nonzero - point - 1);
        }
        if (e != std::string::npos) {
            std::int64_t exponent = 0;
            std::size_t k = e + 1;
            const bool exponent_negative = k < clean.size() && clean[k] == '-';
            if (k < clean.size() && (clean[k] == '-' || clean[k] == '+')) ++k;
            for (; k < clean.size(); ++k) {
                exponent = std::min<std::int64_t>(exponent * 10 + (clean[k] - '0'), 1'000'000'000);
            }
            magnitude += exponent_negative ? -exponent : exponent;
        }
        value = magnitude > 0 ? HUGE_VAL : 0.0;
    } else if (ec != std::errc() || ptr != end) {
        return std::nan("");  // cannot happen for checked text; refused as not finite
    }
    return negative ? -value : value;
}

// Hexadecimal and the other forms a C library conversion would take are
// refused.
std::optional<double> read_number_text(std::string_view text) {
    const std::u32string cps = to_u32(text);
    std::size_t first = 0;
    std::size_t last = cps.size();
    while (first < last && is_white_space(cps[first])) ++first;
    while (last > first && is_white_space(cps[last - 1])) --last;
    std::string body;
    for (std::size_t i = first; i < last; ++i) {
        if (cps[i] <= 0x7F) {
            body += static_cast<char>(cps[i]);
            continue;
        }
        // A decimal digit of any script (the full-width 1 of a Chinese input
        // method among them) writes its digit; nothing else outside ASCII
        // belongs in a number.
        const auto cp = static_cast<UChar32>(cps[i]);
        if (cps[i] > 0x10FFFF || u_charType(cp) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
        body += static_cast<char>('0' + u_charDigitValue(cp));
    }
    std::size_t i = 0;
    std::string clean;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) clean += body[i++];
    const std::string_view rest = std::string_view(body).substr(i);
    if (ascii_iequals(rest, "nan")) return clean == "-" ? -std::nan("") : std::nan("");
    if (ascii_iequals(rest, "inf") || ascii_iequals(rest, "infinity")) {
        return clean == "-" ? -HUGE_VAL : HUGE_VAL;
    }
    const bool int_part = take_digits(body, i, clean);
    bool frac_part = false;
    if (i < body.size() && body[i] == '.') {
        clean += body[i++];
        frac_part = take_digits(body, i, clean);
    }
    if (!int_part && !frac_part) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        clean += body[i++];
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) clean += body[i++];
        if (!take_digits(body, i, clean)) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    return decimal_value(clean);
}

}  // namespace

std::optional<double> parse_number_text(std::string_view text) { return read_number_text(text); }

double as_positive_finite(const Json& value, std::string_view what, const MeasureOptions& options) {
    const std::string head(what);
    if (value.is_boolean()) refuse(options, head + " must be a number, got " + repr(value));
    std::optional<double> num;
    if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float()) {
        num = value.get<double>();
    } else if (value.is_string()) {
        num = read_number_text(value.get_ref<const std::string&>());
    }
    if (!num) refuse(options, head + " must be a number, got " + repr(value));
    if (!std::isfinite(*num)) {
        refuse(options, head + " must be a finite number, got " + format_float(*num));
    }
    if (*num <= 0.0) refuse(options, head + " must be > 0, got " + format_float(*num));
    return *num;
}

}  // namespace kelvara::core
