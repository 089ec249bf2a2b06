#include "kelvara/backend/rebase.hpp"

namespace kelvara::backend {

std::vector<ir::BrailleCell> rebase_translated_cells(const std::vector<ir::BrailleCell>& cells,
                                                     std::optional<core::Span> span,
                                                     const RebaseOptions& options) {
    std::vector<ir::BrailleCell> out;
    out.reserve(cells.size());
    for (const ir::BrailleCell& cell : cells) {
        out.push_back(ir::BrailleCell::from_mask(
            cell.dot_mask(), options.role ? options.role : cell.role(), span, cell.source_text()));
    }
    return out;
}

}  // namespace kelvara::backend
