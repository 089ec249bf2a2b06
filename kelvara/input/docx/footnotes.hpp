#pragma once
// Footnotes: the map of a document's notes by id, and the Footnote block a
// w:footnoteReference stands for.
#include <memory>

#include "kelvara/core/xml.hpp"
#include "kelvara/input/docx/package.hpp"
#include "kelvara/input/docx/walk.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::input::docx {

FootnoteMap build_footnote_map(const Package& package);

// The note a reference points at, or null when it resolves to none.
std::shared_ptr<ir::Footnote> footnote_block(const core::Element& ref,
                                             const WalkSettings& settings);

}  // namespace kelvara::input::docx
