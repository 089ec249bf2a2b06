#pragma once
// Reading JSON text into the engine's ordered value in linear time.
//
// nlohmann's own reader inserts each member of an ordered object through a
// linear search for a repeated key, so one object of n members costs n*n/2
// key comparisons: a file of a few megabytes of short keys takes minutes.
// These readers build the value themselves, finding repeated keys through a
// hash index, with the same result: a repeated key keeps its first place and
// takes the last value. They also refuse nesting deeper than a limit while
// reading, before anything of that depth is built.
//
// read_json_text (json_text.hpp, the public face of these readers) is the one
// reader of outside JSON text.
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/json_text.hpp"

namespace kelvara::core {

// Thrown by parse_json_linear for text nested deeper than its limit.
struct JsonTooDeep : std::exception {
    const char* what() const noexcept override { return "JSON nested too deeply"; }
};

// Why read_json_linear stopped (the raw form; read_json_text turns it into a
// JsonProblem).
struct JsonReadFailure {
    // A container opened deeper than the limit.
    bool too_deep = false;
    // Otherwise the reader's own error (a parse_error, or out_of_range for a
    // number no C++ type holds), its byte position and its text.
    std::exception_ptr error;
    std::size_t position = 0;
    // Where the offending token starts (the position less the token read).
    std::size_t token_start = 0;
    std::string description;
};

// Reads `text` into `out`; false, with `failure` filled, when it is not JSON
// or holds more than `max_depth` nested containers.
bool read_json_linear(std::string_view text, std::size_t max_depth, Json& out,
                      JsonReadFailure& failure, const JsonStringHook& on_string = {});

// The same through the library's reader alone.
bool read_json_library(std::string_view text, std::size_t max_depth, Json& out,
                       JsonReadFailure& failure, const JsonStringHook& on_string = {});

// The value of plain JSON text into `out`, read without the library's
// lexer; false, with `out` untouched, for any text it leaves to the library
// (a code point written as an escape, a number that no type holds exactly,
// any fault, nesting deeper than `max_depth`). read_json_linear asks it first.
bool read_plain_json(std::string_view text, std::size_t max_depth, Json& out);

// The value of `text`. Throws JsonTooDeep, or rethrows exactly the exception
// nlohmann::ordered_json::parse would have thrown for the same text.
Json parse_json_linear(std::string_view text, std::size_t max_depth);

}  // namespace kelvara::core
