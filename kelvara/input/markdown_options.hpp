#pragma once
// How a Markdown reader resolves inline marks: shared by the full parse and
// the incremental re-parse, so both read a block the same way.

#include <string>
#include <unordered_set>

namespace kelvara::input {

class MarkdownLinkLabels;

// The labels a text's link reference definitions give, each as
// normalize_link_label makes it (markdown_inline.hpp).
using MarkdownLabelSet = std::unordered_set<std::u32string>;

struct MarkdownInlineOptions {
    // Write a link's address after its text (as a code run); off by
    // default, since an address read cell by cell rarely helps a reader.
    bool link_addresses = false;
    // The labels the document defines (markdown_inline.hpp): brackets make
    // a reference link only with a label among them. Null: none is defined,
    // and every reference stays text; the block loop reads its text's own
    // unless given the whole document's.
    const MarkdownLinkLabels* link_labels = nullptr;
};

}  // namespace kelvara::input
