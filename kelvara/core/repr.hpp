#pragma once
// The one place that prints values the way the engine's messages show them:
// strings between quotes (single unless the text holds a single quote and no
// double one), True/False/None, integers, floats in shortest round-trip form
// (3.0, 1e-05, 1e+16), lists [1, 2], tuples (1,) and (1, 2), dicts {'a': 1};
// decoded JSON values and their kind names through repr_json.hpp. No other
// code formats such values by hand.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/api/export.hpp"

namespace kelvara::core {

// A printable character: everything but the categories Cc, Cf, Cs, Co, Cn,
// Zl, Zp and Zs other than the plain space. repr escapes what fails it, so a
// message never carries an invisible or control character; segmentation
// calls what fails it unknown.
KELVARA_API bool is_printable(char32_t cp) noexcept;

KELVARA_API std::string repr(std::string_view text);
inline std::string repr(const char* text) { return repr(std::string_view(text)); }
inline std::string repr(const std::string& text) { return repr(std::string_view(text)); }
KELVARA_API std::string repr(bool value);
KELVARA_API std::string repr(std::int64_t value);
inline std::string repr(int value) { return repr(static_cast<std::int64_t>(value)); }
KELVARA_API std::string repr(std::uint64_t value);
KELVARA_API std::string repr(double value);

// "None".
inline std::string repr_none() { return "None"; }

// A list of strings printed as a list: ['a', 'b'].
KELVARA_API std::string repr_list(const std::vector<std::string>& items);
// Items already printed, joined as a list: [x, y].
KELVARA_API std::string join_list(const std::vector<std::string>& printed);
// Items already printed, joined as a tuple: (x,) or (x, y) or ().
KELVARA_API std::string join_tuple(const std::vector<std::string>& printed);

// A caught failure as its kind name followed by its message in parentheses,
// the message printed by repr and left out when empty: ValueError('bad'),
// KeyError(). The kind is the error's own class without its namespace (the
// kind carried, for an error thrown with a cause).
KELVARA_API std::string repr_error(const std::exception& error);

// A float in the form messages show it: the shortest text that reads back as
// the same double, with ".0" on whole numbers and an exponent below 1e-4 and
// from 1e16 on (3.0, 1e-05, 1e+16).
KELVARA_API std::string format_float(double value);

}  // namespace kelvara::core
