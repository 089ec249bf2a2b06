#include "kelvara/input/docx/footnotes.hpp"

namespace kelvara::input::docx {

// Footnotes are not read yet: no note resolves.
FootnoteMap build_footnote_map(const Package&) { return {}; }

std::shared_ptr<ir::Footnote> footnote_block(const core::Element&, const WalkSettings&) {
    return nullptr;
}

}  // namespace kelvara::input::docx
