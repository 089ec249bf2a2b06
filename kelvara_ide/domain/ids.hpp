#pragma once
// Typed identifiers of the studio's persistent records: a registered prefix,
// "_", and a body (for generated ids the 32 lower-case hexadecimal digits of a
// UUID, version 7 where we can make one). Ids are written into project and
// identity files, so this text form never changes.
//
// Stateless and thread-safe.
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace kelvara_ide::domain {

// Every registered prefix, in ascending code-point order (the order error
// messages list them in).
inline constexpr std::array<std::string_view, 11> ID_PREFIXES = {
    "anno", "cmd", "cmt", "evt", "ovr", "plg", "proj", "sug", "usr", "wrn", "ws"};

bool is_registered_prefix(std::string_view prefix) noexcept;

// A fresh id with `prefix`. Throws kelvara::core::ValueError when the prefix
// is not registered.
std::string new_id(std::string_view prefix);

// Splits at the first "_" into (prefix, body); the body is not checked.
// Throws kelvara::core::ValueError when there is no "_" or the prefix is not
// registered.
std::pair<std::string, std::string> parse_id(std::string_view id_str);

// True exactly when parse_id accepts the text.
bool is_valid_id(std::string_view id_str) noexcept;

}  // namespace kelvara_ide::domain
