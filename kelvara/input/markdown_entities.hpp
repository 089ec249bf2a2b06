#pragma once
// The named character references of HTML (the names that end in ";"), as
// CommonMark 0.30 §6.2 reads them in a Markdown block's text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::input::markdown_detail {

// The longest name, without "&" and ";".
inline constexpr std::size_t MAX_ENTITY_NAME = 31;

// The one or two code points the name (without "&" and ";", letter case as
// written) stands for; absent for a name HTML does not define.
std::optional<std::u32string> html_entity(std::string_view name);

}  // namespace kelvara::input::markdown_detail
