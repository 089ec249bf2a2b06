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
#include "kelvara/plugin/protocols.hpp"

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

// The same document as the tree that parsing merror_wrap's text gives: tags
// in the MathML namespace, the surface's line ends as the parser reads them,
// no `mtext` text when the surface is empty.
core::ElementPtr merror_tree(std::string_view surface, std::string_view reason);

// How the MathML text of a tree is written: the namespace declared as the
// default one on the root, ahead of its attributes (tags bare or in the
// MathML namespace are both written bare), in the writer's own style.
core::XmlWriteOptions mathml_write_options();

// A source adapter's answer as MathML text: the tree written with
// mathml_write_options, a failure as its merror_wrap document. Throws
// ValueError for a tree XML text cannot carry.
std::string mathml_text(const core::SourceTree& answer);

// An adapter that builds its MathML tree: its text answers are that tree
// written, so a subclass gives the two tree conversions only.
class TreeMathSourceAdapter : public core::MathSourceAdapter {
  public:
    std::string to_mathml(std::string_view formula,
                          const core::MathContext* ctx = nullptr) const final {
        return mathml_text(to_mathml_tree(formula, ctx));
    }
    std::string to_mathml_bytes(std::string_view bytes,
                                const core::MathContext* ctx = nullptr) const final {
        return mathml_text(to_mathml_tree_bytes(bytes, ctx));
    }
    core::SourceTree to_mathml_tree(std::string_view formula,
                                    const core::MathContext* ctx = nullptr) const override = 0;
    core::SourceTree to_mathml_tree_bytes(
        std::string_view bytes, const core::MathContext* ctx = nullptr) const override = 0;
};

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

// An accent as Word and MathML writers spell it, a combining character, and
// as the LaTeX reader writes the same command (\hat, \tilde, \bar ...): the
// spacing mark and the accent attribute. Every reader gives one MathML, so
// one braille. pandoc's \underline, a low line under the term, is the bar
// the LaTeX reader writes there.
struct AccentForm {
    std::string_view chr;     // the combining character
    std::string_view mark;    // the spacing mark the LaTeX reader writes
    std::string_view accent;  // its accent attribute, or empty for none
};

// The form of the combining accent `chr`, or null when it is none of them.
const AccentForm* accent_form(std::string_view chr) noexcept;

}  // namespace kelvara::frontend::math
