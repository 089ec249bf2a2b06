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
};

std::shared_ptr<core::GraphicSourceAdapter> load_svg_adapter();

// The error document: <svg data-bk-error=R><desc>S</desc></svg>, with the
// characters XML 1.0 forbids removed from both, S escaped as character data
// and R quoted as an attribute value. Always well-formed.
std::string svg_error_wrap(std::string_view surface, std::string_view reason);

// How bytes appear as a surface: b'...' with \\, \', \t, \n, \r and \xNN
// escapes (double quotes when the bytes hold ' and no ").
std::string byte_literal(std::string_view bytes);

}  // namespace kelvara::frontend::graphics::adapters
