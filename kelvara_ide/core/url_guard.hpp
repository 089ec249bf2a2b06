#pragma once
// The one place that says which URL schemes the studio fetches. Callers
// (model downloads, update downloads, the update channel, the language-model
// transport) ask offending_scheme before any fetch and word their own error.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara_ide::core {

// The schemes a fetch may use, lower case.
inline constexpr std::array<std::string_view, 2> ALLOWED_URL_SCHEMES{"http", "https"};

// A URL whose authority the generic URL syntax rejects (unbalanced square
// brackets, or brackets around something that is neither an IPv6 address
// nor a future-format "v<hex>.<text>" address).
class InvalidUrlError : public virtual kelvara::core::ValueError {
  public:
    explicit InvalidUrlError(std::string message) : kelvara::core::Error(std::move(message)) {}
};

// None when `url` may be fetched; otherwise the text to reject it for: its
// scheme in lower case, or "(no scheme)". Never the empty text. Only the
// scheme is judged. Throws InvalidUrlError for a malformed authority.
std::optional<std::string> offending_scheme(std::string_view url);

}  // namespace kelvara_ide::core
