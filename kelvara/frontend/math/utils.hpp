#pragma once
// What every math source adapter and the normalizer share, so that no adapter
// borrows from another: the MathML namespace, the removal of inline-math
// delimiters, the failure document `merror_wrap`, the decoding of a formula
// that arrives as bytes, and two small element builders. Stateless.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/xml.hpp"

namespace kelvara::frontend::math {

// The namespace adapters declare as the default namespace of their root `math`.
inline constexpr std::string_view MATHML_NS = "http://www.w3.org/1998/Math/MathML";

// Removes one layer of "$...$", "\(...\)" or "\[...\]" (tried in that order).
// Nothing is trimmed: callers trim first. "$$x$$" becomes "$x$".
std::string strip_math_delimiters(std::string_view text);

// The document that stands for an unreadable formula:
//   <math xmlns="N"><merror data-reason=R><mtext>S</mtext></merror></math>
// with the characters XML cannot hold removed from both texts, the reason
// quoted by quote_attribute and the surface escaped by escape_text. Always
// well-formed, whatever it is given.
std::string merror_wrap(std::string_view surface, std::string_view reason);

// A formula given as bytes, as text: strictly as UTF-8 when `xml` is false (a
// UTF-8 byte order mark stays as U+FEFF), by XML's own encoding rules
// (decode_xml_bytes) when it is true. Absent when the bytes do not decode.
std::optional<std::string> decode_source_bytes(std::string_view bytes, bool xml = false);

// The bytes in the printable form an undecodable formula's surface takes:
// b'...' with \\, \', \t, \n, \r and \xNN escapes (double quotes when the
// bytes hold a single quote and no double quote). C3 28 reads b'\xc3('.
std::string printable_bytes(std::string_view bytes);

// Character data and quoted attribute values, as every MathML writer here
// needs them.
inline std::string escape_text(std::string_view text) { return core::escape_xml_text(text); }
inline std::string quote_attribute(std::string_view value) {
    return core::quote_xml_attribute(value);
}

// A new `mtext` holding `text`, without attributes or children.
core::ElementPtr mtext(std::string text);

// One element standing for `children`: the element itself when there is
// exactly one, else a new attribute-less `mrow` holding them in order.
core::ElementPtr mrow_wrap(std::vector<core::ElementPtr> children);

}  // namespace kelvara::frontend::math
