#pragma once
// The "svg" source: SVG text passed through after a well-formedness check,
// and the one soft-failure document every graphic adapter returns.
#include <memory>
#include <string>
#include <string_view>

#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::graphics::adapters {

// Stateless; one instance serves every thread.
class SvgSourceAdapter final : public core::GraphicSourceAdapter {
  public:
    std::string source() const override { return "svg"; }
    // Trimmed, without its prologue; an error document when the text is
    // empty or not well-formed. Records no warning.
    std::string to_svg(std::string_view src, const core::GraphicsContext* ctx) const override;
    // Decoded by XML's own encoding rules first.
    std::string to_svg_bytes(std::string_view bytes,
                             const core::GraphicsContext* ctx) const override;
    // The same checks, the text parsed once.
    core::SourceTree to_svg_tree(std::string_view src,
                                 const core::GraphicsContext* ctx) const override;
    core::SourceTree to_svg_tree_bytes(std::string_view bytes,
                                       const core::GraphicsContext* ctx) const override;
};

std::shared_ptr<core::GraphicSourceAdapter> load_svg_adapter();

// The error document: <svg data-bk-error=R><desc>S</desc></svg>, with the
// characters XML 1.0 forbids removed from both, S escaped as character data
// and R quoted as an attribute value. Always well-formed.
std::string svg_error_wrap(std::string_view surface, std::string_view reason);

// The same error document as a tree, equal to the parse of svg_error_wrap's
// text (line ends in the surface read as XML reads them).
core::ElementPtr svg_error_tree(std::string_view surface, std::string_view reason);

// How the description adapters write a drawing they built as a tree:
// attributes in the order set, in double quotes, with &, <, >, " escaped and
// tab, line feed and carriage return as "&#09;", "&#10;", "&#13;"; text with
// &, < and > escaped; an element without text or children as "<tag ... />".
// Nothing is refused, so that a value XML cannot carry meets the parser.
inline const core::XmlWriteOptions DRAWING_TEXT_STYLE{.escaping = core::XmlEscaping::markup,
                                                      .unwritable = core::XmlUnwritable::keep};

// An adapter's answer as SVG text: the tree in DRAWING_TEXT_STYLE, or the
// error document.
std::string svg_text(const core::SourceTree& answer);

// A drawing built in code, as the pipeline takes it: the tree itself when
// XML text can carry it; otherwise the parser's verdict on its text (a
// failure), as when drawings were handed on as text. A failure passes.
core::SourceTree checked_drawing(core::SourceTree drawing);

// How bytes appear as a surface: b'...' with \\, \', \t, \n, \r and \xNN
// escapes (double quotes when the bytes hold ' and no ").
std::string byte_literal(std::string_view bytes);

}  // namespace kelvara::frontend::graphics::adapters
