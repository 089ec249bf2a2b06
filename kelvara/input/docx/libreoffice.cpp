#include "kelvara/input/docx/libreoffice.hpp"

#include "kelvara/core/errors.hpp"

namespace kelvara::input::docx {

// The conversion is not wired yet: asking for it is refused like a missing
// converter, and the automatic retry never finds objects to recover.
ir::DocumentIR parse_docx_via_libreoffice(const std::filesystem::path& path, const DocxOptions&) {
    throw core::ParseError("cannot convert " + path.string() +
                           " through LibreOffice: this build has no converter route");
}

std::int64_t count_equation_oles(const core::Element&) { return 0; }

bool mtef_recovery_needed(const ir::DocumentIR&, std::int64_t) { return false; }

}  // namespace kelvara::input::docx
