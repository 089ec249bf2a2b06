#pragma once
// The formula assistant's request and reply: a description of a formula in
// words (and the formula being refined, when the editor holds one) becomes
// one chat request asking for a JSON object {"latex": ...}, and the reply
// becomes the bare LaTeX source, or nothing when it holds no usable one.
// This layer only extracts the formula; the proofreader judges it in the
// formula editor's braille preview before accepting. Pure functions without
// state, safe on any thread.
#include <optional>
#include <string>
#include <string_view>

#include "kelvara_ide/llm/llm.hpp"

namespace kelvara_ide::llm {

struct FormulaRequestOptions {
    // Not blank: the request asks to change this formula as described.
    std::string current_source = {};
    // Empty: the provider's default model.
    std::string model = {};
    double temperature = 0.2;
    double timeout_sec = 30.0;
};

// The system prompt and one user message; the reply is asked for as one
// JSON object. The description and the current source go in unchanged.
LLMRequest build_formula_request(std::string_view description,
                                 const FormulaRequestOptions& options = {});

// The reply's "latex" text, trimmed and stripped of one layer of math
// delimiters ($$ $$, $ $, \[ \], \( \)); absent when the reply holds no JSON
// object, the member is no text, or the result is empty or still holds a
// dollar sign or a line feed.
std::optional<std::string> parse_formula_reply(std::string_view reply);

namespace detail {
// The user message of a request.
std::string format_formula_user_prompt(std::string_view description,
                                       std::string_view current_source);
// At most one layer of surrounding math delimiters removed, the inside
// trimmed; the text unchanged when no pair encloses it.
std::string strip_math_delimiters(std::string_view text);
}  // namespace detail

}  // namespace kelvara_ide::llm
