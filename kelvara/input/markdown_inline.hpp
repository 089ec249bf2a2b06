#pragma once
// The inline marks of a Markdown block's text, as converters write them,
// resolved before the text reaches the language frontends: a link becomes
// its text, emphasis marks are dropped (no braille code here has an
// emphasis indicator in its profile), and inline code and addresses become
// code islands (see core/inline_math.hpp) that the text normalization turns
// into code runs, written in computer braille.
//
// The scan is linear in the text: brackets are paired and backtick runs
// indexed once, and every look-ahead for a link's address or title is
// capped. Inline formulas between single dollar signs and islands already in
// the text are copied untouched, so marks inside a formula stay its own.
#include <string>
#include <string_view>

#include "kelvara/input/markdown_options.hpp"

namespace kelvara::input {

// `text` with its inline marks resolved; returned unchanged when it holds
// none of the characters that open a mark.
std::string resolve_inline_marks(std::string_view text, const MarkdownInlineOptions& options = {});

}  // namespace kelvara::input
