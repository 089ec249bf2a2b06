#pragma once
// The JSON reader of graphic descriptions (primitives, figures, image
// settings). Beyond standard JSON it reads the literals NaN, Infinity and
// -Infinity as reals, a real too large for a double as an infinity, keeps
// integers exact (up to 64 bits; a larger integer becomes the nearest double)
// and keeps the last value of a repeated member, in the member's first
// place. Nesting is bounded, and repeated members are found through a hash
// index, so hostile text costs linear time and bounded stack.
#include <cstddef>
#include <string>
#include <string_view>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json.hpp"

namespace kelvara::frontend::graphics {

// Containers nested deeper than this are refused as a syntax error.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Text that is not JSON. The message names the fault and ends with its
// position: "Expecting value: line 1 column 1 (char 0)" (line and column
// from 1, the character offset from 0, all counted in code points).
class JsonSyntaxError : public virtual core::ValueError {
  public:
    explicit JsonSyntaxError(std::string message) : Error(std::move(message)) {}
};

// The value of `text` (UTF-8). Throws JsonSyntaxError; an integer beyond the
// range of a double throws ValueError (it can be neither drawn nor checked).
core::Json read_graphic_json(std::string_view text);

}  // namespace kelvara::frontend::graphics
