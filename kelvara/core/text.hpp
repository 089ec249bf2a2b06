#pragma once
// UTF-8 <-> code points. Text crosses the engine's interfaces as UTF-8
// std::string; every offset (Span) counts code points. Code that indexes text
// by position converts once with to_u32 instead of walking UTF-8 per lookup.
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvara::core {

// Decodes UTF-8. Malformed sequences decode as U+FFFD, one per bad byte.
std::u32string to_u32(std::string_view utf8);

std::string to_utf8(std::u32string_view text);
std::string to_utf8(char32_t cp);
void append_utf8(std::string& out, char32_t cp);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view bytes);

// Number of code points (malformed bytes count one each, as in to_u32).
std::size_t cp_length(std::string_view utf8);

// The code points [start, start + count) as UTF-8; clamps at the end.
std::string cp_substr(std::string_view utf8, std::size_t start,
                      std::size_t count = std::string::npos);

}  // namespace kelvara::core
