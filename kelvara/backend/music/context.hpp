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
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/ir/braille.hpp"

namespace kelvara::core {
class BackendContext;
struct Element;
}  // namespace kelvara::core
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

// The hairpins whose closing sign is still due, by the wedge's `number`
// (MusicXML numbers overlapping wedges; "1" when a wedge gives none), so
// that overlapping hairpins each close their own kind.
class PendingHairpins {
  public:
    // Opens (or reopens) the hairpin of `number` with `kind` ("crescendo" or
    // "diminuendo").
    void open(const std::string& number, std::string kind);
    // The kind open under `number`, now closed; absent when none is open.
    std::optional<std::string> close(const std::string& number);
    // Forgets every open hairpin that `kept` does not hold open under the
    // same number with the same kind.
    void keep_only(const PendingHairpins& kept);
    // Forgets every open hairpin (a part, staff or voice starts).
    void reset() noexcept { open_.clear(); }
    bool has_value() const noexcept { return !open_.empty(); }
    explicit operator bool() const noexcept { return has_value(); }

  private:
    std::map<std::string, std::string> open_;
};

// The slur signs that follow a note (or chord): a slur of up to four notes
// puts one sign after every note but its last; a longer one puts the sign
// doubled after its first note and single after its next-to-last.
enum class SlurSigns : std::uint8_t { none, single, doubled };

// The slur signs of one note (or chord). A slur that has another slur
// inside it or across it is written as a bracket slur instead: its opening
// sign before its first note, its closing sign after its last, so that the
// inner slurs' signs cannot be read as its end. A bracket slur inside or
// across another bracket takes the second form of the bracket signs, so
// that the two brackets' ends are told apart.
struct SlurMarks {
    SlurSigns after = SlurSigns::none;
    bool opens_bracket = false;
    bool closes_bracket = false;
    bool opens_second_bracket = false;
    bool closes_second_bracket = false;
    // Where brackets of both forms open (or close) on this note, whether the
    // second form is the outer one, opening first and closing last.
    bool second_bracket_outside = false;
};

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
    // The hairpins open in this part, staff stream or voice.
    PendingHairpins pending_hairpin = {};
    std::optional<std::string> current_part_id = std::nullopt;
    std::optional<std::string> current_measure_number = std::nullopt;
    // The written note of the chord in progress; intervals count from it.
    std::optional<Pitch> chord_root = std::nullopt;
    // The chord note written last (the written note or the last interval):
    // an interval an octave or more beyond it takes an octave mark.
    std::optional<Pitch> chord_previous = std::nullopt;
    // The other members of the chord whose written note is being written:
    // their articulations are the chord's and stand before that note.
    std::vector<const core::Element*> chord_members = {};
    // The key signature in force in this stream (its fifths): a change to
    // a key without sharps or flats is written as the naturals cancelling it.
    std::optional<std::int64_t> key_fifths = std::nullopt;
    // "G", "F" or "C" while such a clef is in force.
    std::optional<std::string> current_clef_sign = std::nullopt;
    std::optional<std::int64_t> current_clef_line = std::nullopt;
    // "large", "small" or "v256": the value category of the previous note
    // or rest.
    std::optional<std::string> prev_value_category = std::nullopt;
    // The braille shape (note entity base) of the previous note or rest of
    // this measure: a change of value category on the same shape is what
    // a reader could misread, so it takes a value sign.
    std::optional<std::string> prev_value_shape = std::nullopt;
    // Each shape's value category, by shape and dots, as last written in
    // this measure (voice): a shape that comes back with as many dots as its
    // other value is as misread as one that follows at once, since the count
    // cannot tell which of the two is which.
    std::map<std::string, std::string> value_category_by_shape = {};
    // "large" or "small": the range the last value sign of this measure
    // (voice) told; a value in that range needs no second sign to be told.
    std::optional<std::string> told_value_range = std::nullopt;
    // The measure being walked (its per-staff view in a multi-staff part).
    const core::Element* current_measure = nullptr;
    // The slur signs due after each note, planned once per score over every
    // voice's notes (chord members share their chord's entry).
    std::unordered_map<const core::Element*, SlurMarks> slur_signs = {};
    // Whether the measure just written set its voices in accord: the first
    // note of the next measure then carries an octave mark (Music Braille
    // Code 1997, 10.1; Code 2015, Sec. 11), whatever its interval.
    bool after_in_accord = false;
    // Whether the direction being walked has written printed words.
    bool words_written = false;
    // Whether a note or rest of the measure being walked is written already.
    bool music_in_measure = false;
    // Whether a measure may be divided between the notes being walked; off
    // for a measure in accord, whose voices must stay on one line.
    bool divisions_allowed = true;
    // Where the music hyphen and blank that a text inside the measure
    // writes before itself end, until the next note: a division point there
    // lets that hyphen end the line.
    std::optional<std::size_t> text_hyphen_end = std::nullopt;
    // The timing of the part being walked, from its <attributes>: the
    // divisions of a quarter note, and the length of one beat in divisions.
    // A measure is divided between lines at a beat where they are known.
    std::optional<std::int64_t> divisions = std::nullopt;
    std::optional<std::int64_t> beat_length = std::nullopt;
    // The hand of the keyboard staff stream whose first measure is still to
    // come (its sign begins that measure): 0 right, 1 left.
    std::optional<std::size_t> pending_hand = std::nullopt;
    // The hand of the keyboard staff stream being walked (0 right, 1 left),
    // for its whole length; none outside keyboard music.
    std::optional<std::size_t> keyboard_hand = std::nullopt;
    // Into the keyboard staff stream of `hand`: its sign opens the stream's
    // first measure, and it reads its intervals its way throughout.
    void enter_keyboard_hand(std::size_t hand) {
        pending_hand = hand;
        keyboard_hand = hand;
    }
    void leave_keyboard_hand() {
        pending_hand.reset();
        keyboard_hand.reset();
    }
    // A run of four or more measures of rest is written as its count before
    // the first measure's rest (ir::MUSIC_REST_COUNT): the count the measure
    // being walked writes (0: none), whether its rest is one of a counted
    // run's later measures (ir::MUSIC_LAYOUT_MEASURE_REST), and how many of
    // those follow the measure being walked.
    std::size_t rest_count = 0;
    bool rest_in_count = false;
    std::size_t counted_rests_left = 0;
    // The measures of the score's longest part: a part that ends before it
    // keeps the parallels aligned with a measure rest in each measure it
    // lacks, in a format that writes every measure (bar over bar).
    std::size_t score_measure_count = 0;
    // The pedal lines of this stream begun and not yet ended. Exporters
    // draw a retake as a new line begun before the old one ends: a start
    // while a line is open releases and depresses at once, and the old
    // line's stop after it writes nothing.
    std::size_t pedal_lines_open = 0;
    // The syllable of the part being walked that is a converter's text
    // event (handlers::text_event_syllable), left out as no sung text.
    std::optional<std::string> text_event_syllable = std::nullopt;
    // The syllables left out as no sung text, by part id: each is warned
    // once a part.
    std::set<std::pair<std::string, std::string>> dropped_syllables = {};
    // The parts where a note's syllable given twice for one verse was
    // written once (warned once a part).
    std::set<std::string> repeated_syllable_parts = {};
    // The parts whose unpitched notes were warned (once a part).
    std::set<std::string> unpitched_parts = {};
    // The part names of the score's part list, by part id.
    std::map<std::string, std::string> part_names = {};
    // The short names of the parts of a score for several parts, by part
    // id (none for a score of one part).
    std::map<std::string, std::string> part_abbreviations = {};

    // One warning of level warn on the compilation's collector, anchored
    // with "part_id" and "measure_number" (each only when set; no anchor
    // when neither is). In strict mode the collector throws StrictModeError.
    void warn(std::string code, std::string message, MusicWarnDetails details = {}) const;
};

}  // namespace kelvara::backend::music
