#include "kelvara/backend/music/handlers/text_values.hpp"

#include <unicode/uchar.h>

#include <limits>

#include "kelvara/core/text.hpp"

namespace kelvara::backend::music::handlers {

namespace {

template <class Map>
std::string map_code_points(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t cp : core::to_u32(text, core::OnInvalidUtf8::replace)) {
        core::append_utf8(out, static_cast<char32_t>(map(static_cast<UChar32>(cp))));
    }
    return out;
}

}  // namespace

std::string lower_text(std::string_view text) {
    return map_code_points(text, [](UChar32 cp) { return u_tolower(cp); });
}

std::string upper_text(std::string_view text) {
    return map_code_points(text, [](UChar32 cp) { return u_toupper(cp); });
}

std::string normalized_value(std::string_view text) {
    return lower_text(core::strip_white_space(text));
}

std::optional<std::int64_t> parse_decimal_integer(std::string_view text) {
    const std::string_view s = core::strip_white_space(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i == s.size()) return std::nullopt;
    // Accumulated as a negative number so that the 64-bit minimum fits too.
    std::int64_t value = 0;
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    for (; i < s.size(); ++i) {
        const char ch = s[i];
        if (ch < '0' || ch > '9') return std::nullopt;
        const int digit = ch - '0';
        if (value < (min + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == min) return std::nullopt;
    return -value;
}

std::optional<std::int64_t> parse_optional_integer(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return parse_decimal_integer(std::string_view(*text));
}

}  // namespace kelvara::backend::music::handlers
