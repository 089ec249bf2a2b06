#pragma once
// Reading the small text values of MusicXML that the handlers of signatures,
// bar lines, directions, lyrics and chord symbols compare: case-folded
// names, and whole numbers written as an optional sign and decimal digits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::backend::music::handlers {

// The text lower-cased (upper-cased), code point by code point.
std::string lower_text(std::string_view text);
std::string upper_text(std::string_view text);

// The text trimmed and lower-cased: how attribute values such as a bar
// style, a repeat direction or a wedge type are compared.
std::string normalized_value(std::string_view text);

// An optional "+" or "-" then one or more ASCII digits, surrounding white
// space allowed; absent for anything else (a decimal point, "3+2", an empty
// text) and for a value outside the 64-bit range.
std::optional<std::int64_t> parse_decimal_integer(std::string_view text);
std::optional<std::int64_t> parse_optional_integer(const std::optional<std::string>& text);

}  // namespace kelvara::backend::music::handlers
