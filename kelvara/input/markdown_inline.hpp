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
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "kelvara/input/markdown_options.hpp"

namespace kelvara::input {

// The labels of a document's link reference definitions (CommonMark 0.30
// §4.7): a definition may stand anywhere, before its use or after it, so
// they are read from the whole text, on the first question asked (a text of
// no reference link is never read for them). A definition is a line
// "[label]: address" standing outside code fences, indented less than code,
// where no paragraph goes on (first, or after a blank line, a heading, a
// rule, a closing fence, an HTML comment's last line, a pandoc div's fence
// or another definition). Not for sharing between
// threads: the first question fills it. `text` must outlive it.
class MarkdownLinkLabels {
  public:
    explicit MarkdownLinkLabels(std::string_view text) : text_(text) {}
    // Labels already read, of a text that defines the same ones as this
    // one's: the text is not read again.
    explicit MarkdownLinkLabels(std::shared_ptr<const MarkdownLabelSet> read)
        : labels_(std::move(read)) {}
    // Whether a definition's label matches `label` (as written between the
    // brackets) once both are normalized.
    bool defines(std::u32string_view label) const;
    // The labels, once a question has read them (or as given); null before.
    const std::shared_ptr<const MarkdownLabelSet>& read_labels() const noexcept { return labels_; }

  private:
    std::string_view text_;
    mutable std::shared_ptr<const MarkdownLabelSet> labels_;
};

// A label as labels are matched (CommonMark 0.30 §4.7): Unicode case fold,
// white space at either end removed and each run of it inside made one
// blank; empty for a label of white space alone.
std::u32string normalize_link_label(std::u32string_view label);

// `text` with its inline marks resolved; returned unchanged when it holds
// none of the characters that open a mark.
std::string resolve_inline_marks(std::string_view text, const MarkdownInlineOptions& options = {});

}  // namespace kelvara::input
