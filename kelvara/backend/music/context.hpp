#pragma once
// MusicBrailleContext: the reading state of one score's translation.
//
// translate_tree builds one for every tree it walks and drops it afterwards,
// so nothing (octave reference, accidentals, hairpins, clef, provenance)
// passes from one score to the next. Every handler receives it next to the
// cell list and the element; the container handlers reset its fields at
// part, staff, voice and measure boundaries. `warn` is the backend's one way
// of reporting: it stamps each warning with the part and measure being
// walked, since a normalized score has no text offsets to point at.
//
// A context belongs to one call on one thread and is never shared.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/ir/braille.hpp"

namespace kelvara::core {
class BackendContext;
}
namespace kelvara::core::config {
class BrailleProfile;
}

namespace kelvara::backend::music {

// The running cell list of one score, appended to in place by every handler.
using CellList = std::vector<ir::BrailleCell>;

// (step "A".."G" upper-cased, octave number); MusicXML octave 4 starts at
// middle C, as in braille music.
using Pitch = std::pair<std::string, std::int64_t>;

// An accidental written in the current measure: (pitch, accidental entity).
using PrintedAccidental = std::pair<Pitch, std::string>;

// The optional fields of MusicBrailleContext::warn.
struct MusicWarnDetails {
    std::optional<std::string> surface = std::nullopt;
    std::optional<core::Span> span = std::nullopt;
    std::vector<std::string> candidates = {};
    std::optional<std::string> source = std::string("backend.music");
};

struct MusicBrailleContext {
    MusicBrailleContext(const core::config::BrailleProfile& profile_,
                        core::BackendContext& backend_)
        : profile(profile_), backend(backend_) {}

    const core::config::BrailleProfile& profile;
    core::BackendContext& backend;
    // The span of the whole score passage; every music cell carries it.
    std::optional<core::Span> span = std::nullopt;
    // The last written note; absent means the next note starts a line and
    // takes an octave mark.
    std::optional<Pitch> prev_pitch = std::nullopt;
    // "interval16", "every_measure" or "always".
    std::string octave_rule = "interval16";
    // Accidentals already written in this measure (they hold to its end).
    std::set<PrintedAccidental> measure_accidentals = {};
    // "crescendo" or "diminuendo" while a hairpin is open.
    std::optional<std::string> pending_hairpin = std::nullopt;
    std::optional<std::string> current_part_id = std::nullopt;
    std::optional<std::string> current_measure_number = std::nullopt;
    // The written note of the chord in progress; intervals count from it.
    std::optional<Pitch> chord_root = std::nullopt;
    // "G", "F" or "C" while such a clef is in force.
    std::optional<std::string> current_clef_sign = std::nullopt;
    std::optional<std::int64_t> current_clef_line = std::nullopt;
    // "large", "small" or "v256": the value category of the previous note
    // or rest; a value sign is written when it changes.
    std::optional<std::string> prev_value_category = std::nullopt;

    // One warning of level warn on the compilation's collector, anchored
    // with "part_id" and "measure_number" (each only when set; no anchor
    // when neither is). In strict mode the collector throws StrictModeError.
    void warn(std::string code, std::string message, MusicWarnDetails details = {}) const;
};

}  // namespace kelvara::backend::music
