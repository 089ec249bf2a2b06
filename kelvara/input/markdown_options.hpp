#pragma once
// How a Markdown reader resolves inline marks: shared by the full parse and
// the incremental re-parse, so both read a block the same way.

namespace kelvara::input {

struct MarkdownInlineOptions {
    // Write a link's address after its text (as a code run); off by
    // default, since an address read cell by cell rarely helps a reader.
    bool link_addresses = false;
};

}  // namespace kelvara::input
