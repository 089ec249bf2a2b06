#pragma once
// The plain-text reader's incremental parse: the paragraphs of a text built
// from the paragraphs of the text before an edit. Every line is read on its
// own, so only the lines the edit touches are read again; the paragraphs
// before them are the previous objects themselves, those after them the
// previous paragraphs with their spans moved by the edit's length change.
//
// The result equals the blocks of parse_plain(text); it is absent when the
// text before or after the edit has no paragraph (the one verbatim block of
// a blank text is left to a full parse), when the inserted text is not
// well-formed UTF-8, or when a previous block has no span.
//
// Thread safety: a pure function of its arguments; the previous blocks are
// only read (they are shared, immutable trees).
#include <optional>
#include <string_view>
#include <vector>

#include "kelvara/input/markdown_reparse.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::input {

// The same shape as the Markdown reader's answer: blocks, and per block the
// index of the previous block it carries over or -1.
using PlainReparse = MarkdownReparse;

// `previous` are the blocks that parse_plain gave for `previous_text`
// (well-formed UTF-8); `text` is the text after the edit. `options.share`
// spreads the copying of the later paragraphs as for Markdown.
KELVARA_API std::optional<PlainReparse> reparse_plain(std::string_view previous_text,
                                                      const std::vector<ir::BlockPtr>& previous,
                                                      std::string_view text,
                                                      const MarkdownReparseOptions& options = {});

}  // namespace kelvara::input
