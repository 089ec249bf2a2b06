#pragma once
// The three paragraph properties the body walk reads from a w:p's own w:pPr:
// its style id as stored, its alignment as far as braille layout uses it,
// and whether it is a list item (level, ordered). Neither the style
// definitions nor the numbering part are consulted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/core/xml.hpp"

namespace kelvara::input::docx {

class Numbering;

struct ListInfo {
    std::int64_t level = 0;  // 0-based
    bool ordered = false;
    // The list instance (w:numId) that numbers it; empty for a list style.
    std::string num_id = {};
    bool operator==(const ListInfo&) const = default;
};

std::optional<std::string> paragraph_style(const core::Element& p);
// "center", "right" or absent.
std::optional<std::string> paragraph_alignment(const core::Element& p);
// The level of a w:ilvl (null: 0); malformed or negative values give 0.
std::int64_t ilvl_value(const core::Element* ilvl_elem);
// Any w:numPr makes a list item (but one naming numbering id 0, which
// removes numbering), ordered when the document's numbering
// definitions show numbers at its level (unordered when they show bullets or
// do not say); otherwise a built-in list style id (ListBullet, ListNumber2,
// ...) decides.
// A paragraph numbered at a level that shows no label (pandoc's blank
// bullet for an item's code and further paragraphs): it stands under the
// item above it.
bool paragraph_under_item(const core::Element& p, const Numbering* numbering);
// The left indent (twips) a w:ind gives: its w:left, or else its w:start;
// absent when it gives neither or no integer.
std::optional<std::int64_t> left_indent_of(const core::Element& ind);
// A paragraph that is no list item and of no quote style, indented by its
// own w:ind: that indent, which may be the text column of a list item above
// it (LibreOffice writes an item's further paragraphs so, numbering 0 and
// the level's indent). Absent otherwise.
std::optional<std::int64_t> continuation_indent(const core::Element& p, const Numbering* numbering);
std::optional<ListInfo> paragraph_list_info(const core::Element& p,
                                            const std::optional<std::string>& style = std::nullopt,
                                            const Numbering* numbering = nullptr);

// A quotation set off from the body: a quote style (Quote, Intense Quote,
// Block Text, Quotations, in any letter case and spacing) or a left indent
// of its own (w:ind w:left or w:start) beyond the body's margin, unless the
// paragraph is a term or a definition of LibreOffice's definition lists.
bool paragraph_is_quote(const core::Element& p, const std::optional<std::string>& style);

// Reads text as an integer the way the level and heading numbers are read:
// white space around, an optional sign, decimal digits of any script with
// single underscores between them. Saturates at the int64 range.
std::optional<std::int64_t> parse_decimal_integer(std::string_view text);
// The heading level of a style id matching "heading", white space, digits
// (any letter case), or absent.
std::optional<std::int64_t> heading_level(std::string_view style);

}  // namespace kelvara::input::docx
