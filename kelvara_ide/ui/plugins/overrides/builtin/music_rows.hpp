#pragma once
// What the music handlers share: the note row a request is about, the
// anchor that names that note in a score, and the note's values read from
// its element.
//
// A request from the IR tree carries the clicked row itself. A request to
// edit an existing music override from the overrides pane carries the score
// block (the override's block path names only the block); the row is then
// rebuilt from the override's own anchor, so both ways open the same editor.
// GUI thread, like every handler.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/core/json.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara_ide/core/override_handlers.hpp"
#include "kelvara_ide/ui/mapping/ir_tree.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin::music_rows {

using NoteRow = std::shared_ptr<const mapping::MusicXmlNode>;

// The music row a payload holds, or null.
const mapping::MusicXmlNode* as_music_row(const core::OverridePayload& payload);

// True for a row of kind "note" or "chord" (rests, parts, measures and
// directions are refused).
bool is_note_row(const core::OverridePayload& payload);

// The request's note row: the payload's music row, else, for a music block
// with an existing override that carries an anchor map, the row that anchor
// names (its element null when the score no longer has that note); null
// otherwise.
NoteRow note_row(const core::OverrideContext& ctx);

// {"part_id", "measure_number", "element_index"} of a row, in this order.
kelvara::core::Json anchor_of(const mapping::MusicXmlNode& row);

// The text of the first element down `path` ("pitch/step"): absent when
// there is none, empty when it has no text.
std::optional<std::string> path_text(const kelvara::core::Element& element, std::string_view path);

// The number of the note's direct "dot" children.
std::size_t dot_count(const kelvara::core::Element& note);

// The row label the IR tree shows for the row.
std::string descriptor(const NoteRow& row);

// The first `limit` code points of `text` (all of it when shorter).
std::string first_code_points(std::string_view text, std::size_t limit);

}  // namespace kelvara_ide::ui::plugins::overrides::builtin::music_rows
