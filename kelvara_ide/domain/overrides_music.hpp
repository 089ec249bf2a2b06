#pragma once
// The music override kinds: "music_element" changes one note of a score
// (step, octave, type, accidental, dots, fingering) and "music_annotate"
// places a words direction before one note. Both edit a private copy of the
// music block's MusicXML tree (the tree may be shared with the engine's
// parsed-tree cache) and re-anchor structurally: active while the payload's
// anchor (part id, measure number, note ordinal) still finds a note in the
// block the path names, otherwise lost, never stale.
//
// Payloads from a hand-edited file are bounded: a "changes" map of more than
// 64 members changes nothing, and a dot count above 64 skips the dots edit
// alone, as a count that does not convert does.
//
// Nothing registers on include or load: register_music_overrides() (called
// by register_builtin_overrides at start-up) installs the four entries.
#include <cstdint>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara_ide/domain/overrides.hpp"

namespace kelvara_ide::domain::overrides_music {

inline constexpr std::string_view MUSIC_ELEMENT = "music_element";
inline constexpr std::string_view MUSIC_ANNOTATE = "music_annotate";
// The attribute that marks a proofreader's annotation direction.
inline constexpr std::string_view ANNOTATION_MARKER = "data-bk-annotation";

// register_apply for both kinds, then register_reanchor for both; calling
// it again changes nothing.
void register_music_overrides();

void apply_music_element(kelvara::ir::DocumentIR& document, const Override& ov);
void apply_music_annotate(kelvara::ir::DocumentIR& document, const Override& ov);
Override reanchor_music(const kelvara::ir::DocumentIR& document, const Override& ov);

// The note the anchor names under `root` (part / measure / note ordinal), or
// null. Exposed for the music panes and tests.
const kelvara::core::Element* locate_music_element(const kelvara::core::Element* root,
                                                   const kelvara::core::Json& anchor);
// The first measure with the anchor's number in a part with its id, or null.
const kelvara::core::Element* locate_music_measure(const kelvara::core::Element* root,
                                                   const kelvara::core::Json& anchor);

}  // namespace kelvara_ide::domain::overrides_music
