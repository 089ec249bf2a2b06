#pragma once
// The LibreOffice routes of the Word reader: converting a document through
// LibreOffice's command line and reading the result, and deciding when the
// native result's equation objects call for that retry.
#include <cstdint>
#include <filesystem>

#include "kelvara/core/xml.hpp"
#include "kelvara/input/docx.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::input::docx {

ir::DocumentIR parse_docx_via_libreoffice(const std::filesystem::path& path,
                                          const DocxOptions& options);
std::int64_t count_equation_oles(const core::Element& body);
bool mtef_recovery_needed(const ir::DocumentIR& result, std::int64_t count);

}  // namespace kelvara::input::docx
