#pragma once
// Footnotes: the map of a document's notes by id, and the Footnote block a
// w:footnoteReference stands for.
#include <memory>

#include "kelvara/core/xml.hpp"
#include "kelvara/input/docx/package.hpp"
#include "kelvara/input/docx/walk.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::input::docx {

// A notes part that cannot be read (a damaged member, bad XML, over the tag
// cap) gives no notes and one warning DOCX_FOOTNOTES_UNREADABLE into
// `warnings`; `unreadable`, when given, is then set.
FootnoteMap build_footnote_map(const Package& package, core::WarningCollector* warnings = nullptr,
                               bool* unreadable = nullptr);

// The note a reference points at, or null when it resolves to none; under
// footnotes_unreadable an empty note with the reference's id, so that the
// reference stays as a marker.
std::shared_ptr<ir::Footnote> footnote_block(const core::Element& ref,
                                             const WalkSettings& settings);

}  // namespace kelvara::input::docx
