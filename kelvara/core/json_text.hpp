#pragma once
// The one reader of outside JSON text (files, payloads), and what went wrong
// with a text it refuses: besides the value, read_json_text gives a
// JsonProblem, the one account of a failure from which every reader builds
// its message, whatever the JSON library said. It reads in linear time and
// refuses nesting deeper than a limit while reading (json_linear.cpp).
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvara/api/export.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json.hpp"

namespace kelvara::core {

// Called for every string of the text in text order, object keys included,
// before it is stored. For a key `value` holds its text and changes are
// ignored; a string value may be replaced by any other value. An exception
// thrown here ends the read and reaches the caller unchanged.
using JsonStringHook = std::function<void(bool is_key, Json& value)>;

// Why a text is not acceptable JSON.
struct KELVARA_API JsonProblem {
    enum class Kind {
        byte_order_mark,  // the text begins with one (the library would skip it)
        not_utf8,         // bytes that are not UTF-8
        too_deep,         // a container opens deeper than the limit
        syntax,           // anything the JSON library refuses (numbers beyond range too)
    };
    Kind kind = Kind::syntax;
    // Where it lies: 1-based line and column (the column counting code
    // points), and the byte offset. For the library's syntax errors, line and
    // column are the ones the library names.
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t offset = 0;
    // The fault alone, without the library's tag or a position:
    // "syntax error while parsing value - unexpected end of input; ...",
    // "number overflow parsing '1e400'", "unexpected UTF-8 byte-order mark",
    // "bytes that are not UTF-8", "nesting deeper than 512 levels".
    std::string reason = {};
    // The JSON library's own exception, when it raised one.
    std::exception_ptr cause = nullptr;

    // The whole account: "parse error at line L, column C: <reason>" for a
    // syntax error, "<reason> at line L, column C" otherwise, and for a
    // byte-order mark the remedy after it.
    std::string message() const;
};

struct KELVARA_API JsonTextRules {
    // Containers nested deeper than this are refused while reading.
    std::size_t max_depth = 512;
    // The JSON library would skip a leading byte-order mark silently.
    bool refuse_byte_order_mark = true;
    bool require_utf8 = true;
    JsonStringHook on_string = {};
};

// A problem of `kind` at byte `offset` of `text`, its line and column counted
// there (for a reader's own checks around the JSON library).
KELVARA_API JsonProblem json_problem_at(JsonProblem::Kind kind, std::string_view text,
                                        std::size_t offset, std::string reason);

// Reads `text` into `out`; the problem instead when the text breaks a rule
// or is not JSON (`out` is then unspecified).
KELVARA_API std::optional<JsonProblem> read_json_text(std::string_view text,
                                                      const JsonTextRules& rules, Json& out);

// A text refused by parse_json_text; the message is the problem's.
class KELVARA_API JsonTextError : public virtual ValueError {
  public:
    explicit JsonTextError(JsonProblem problem)
        : Error(problem.message()), problem_(std::move(problem)) {}
    const JsonProblem& problem() const noexcept { return problem_; }

  private:
    JsonProblem problem_;
};

// The value of `text`, or JsonTextError carrying the library's exception
// (when there is one) as its cause.
KELVARA_API Json parse_json_text(std::string_view text, const JsonTextRules& rules);

// Throws `error` (the caller's own message made from `problem`), with the
// JSON library's exception as its cause when there is one.
template <class E>
[[noreturn]] void throw_for_json_problem(const JsonProblem& problem, E error) {
    if (problem.cause) {
        try {
            std::rethrow_exception(problem.cause);
        } catch (...) {
            throw_with_cause(std::move(error));
        }
    }
    throw std::move(error);
}

// The JSON library's message without its "[json.exception.<kind>.<n>] " tag.
KELVARA_API std::string json_library_text(const std::exception& error);

}  // namespace kelvara::core
