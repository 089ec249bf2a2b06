#pragma once
// Lookup in the HTML5 named character references (used for math symbol keys).
#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvara::core::config {

// The expansion (UTF-8) of an entity name given without "&" and ";"
// ("plus" -> "+"); nullopt when the set has no such name. Case-sensitive.
std::optional<std::string_view> html5_entity(std::string_view name);
std::size_t html5_entity_count();

}  // namespace kelvara::core::config
