#pragma once
// The music element handlers, by family. Each family file contributes its
// rows of the tag table through one add_*_handlers function;
// build_handler_table merges them in a fixed order (containers, attributes,
// bar lines, harmony, directions, notes, fallback), so a later family would
// win on a repeated tag (none is repeated).
//
// Every handler has the shape (cells, mctx, elem): it appends cells, may
// update the reading state, and answers unreadable content with a warning
// (through mctx.warn) and at most a placeholder cell, never an exception.
//
// Files: containers.cpp (score, part, measure walk), staves.cpp (staff
// streams), accord.cpp (voices in accord), signatures.cpp (clef, key, time),
// barlines.cpp (bar lines, repeats, voltas), directions.cpp (dynamics,
// words, hairpins, tempo), lyrics.cpp, navigation.cpp (da capo, segno, coda,
// chord symbols), notes.cpp (notes, rests, value signs, intervals),
// chords.cpp, notations.cpp (grace notes, tuplets, ties, slurs, ornaments,
// technique), fallback.cpp (skips, failures, catch-all), common.cpp (the
// warnings several families share).
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/backend/music/context.hpp"
#include "kelvara/backend/music/dispatch.hpp"
#include "kelvara/core/json.hpp"

namespace kelvara::core {
struct Element;
}

namespace kelvara::backend::music::handlers {

using core::Element;

// ---- the table -------------------------------------------------------------------

HandlerTable build_handler_table();

void add_container_handlers(HandlerTable& table);  // score-partwise, part, measure
void add_attribute_handlers(HandlerTable& table);  // attributes, clef, key, time
void add_barline_handlers(HandlerTable& table);    // barline
void add_harmony_handlers(HandlerTable& table);    // harmony, sound
void add_direction_handlers(HandlerTable& table);  // direction, direction-type, dynamics,
                                                   // words, wedge, metronome
void add_note_handlers(HandlerTable& table);       // note
void add_fallback_handlers(HandlerTable& table);   // music-error and the skipped tags

// ---- shared warnings (common.cpp) -----------------------------------------------

// Warns (the source text as surface) and appends one blank "music_unknown"
// cell with the source text.
void warn_and_fallback(MusicBrailleContext& mctx, CellList& cells, std::string code,
                       std::string message, std::optional<std::string> source_text);
// MUSIC_UNSUPPORTED_NOTATION "{feature}={value} is not supported
// ({supported}); falling back", the value as a quoted literal and `supported`
// saying in plain words what is written instead. No cell.
void warn_feature_unimplemented(MusicBrailleContext& mctx, std::string_view feature,
                                const core::Json& value, std::string_view supported);
// The element as XML text, cut to 117 characters and "..." when it has 120
// characters or more.
std::string serialise_short(const Element& elem);

// ---- fallback.cpp ------------------------------------------------------------------

void emit_music_error(CellList& cells, MusicBrailleContext& mctx, const Element& elem);
void emit_skip(CellList& cells, MusicBrailleContext& mctx, const Element& elem);
// The catch-all: MUSIC_UNSUPPORTED_NOTATION "no handler for music element
// <{tag}>", no cells, children not visited.
void emit_unsupported(CellList& cells, MusicBrailleContext& mctx, const Element& elem);

// ---- containers.cpp ----------------------------------------------------------------

void emit_score_partwise(CellList& cells, MusicBrailleContext& mctx, const Element& elem);
void emit_part(CellList& cells, MusicBrailleContext& mctx, const Element& elem);
// Measures of one part or staff stream, with a "music_measure_sep" cell
// between consecutive measures while `separator` is "space".
void emit_measures(CellList& cells, MusicBrailleContext& mctx,
                   const std::vector<const Element*>& children, const std::string& separator);
void emit_measure(CellList& cells, MusicBrailleContext& mctx, const Element& elem);
// "space" when the profile separates measures, else "".
std::string measure_separator(const MusicBrailleContext& mctx);
// Clears previous pitch, value category, hairpin and clef.
void reset_part_reading_state(MusicBrailleContext& mctx);
// The children of a measure (or of one voice) in order, chord runs batched.
void emit_note_sequence(CellList& cells, MusicBrailleContext& mctx,
                        const std::vector<const Element*>& children);
// Runs of measures of rest (Music Braille Code 2015, multiple measures of
// rest; Code 1997, 4.3): a silence of two or three measures repeats the
// measure rest, one of four or more is written once as the number of its
// measures before one measure rest. A run starts at a measure whose last
// written sign is its only note, a measure rest (signs before it, such as a
// clef or a text, stand before the count); each later measure of the run
// holds nothing but its measure rest. A run holds at most
// MAX_COUNTED_REST_RUN measures (one longer goes on as a new run), so that a
// walk reading a measure at a time holds a bounded number of them.
inline constexpr std::size_t MIN_COUNTED_REST_RUN = 4;
inline constexpr std::size_t MAX_COUNTED_REST_RUN = 999;
// How a measure stands to a run of measures of rest: outside it, in it, or
// in it as its last measure (a later measure whose rest is followed by a
// repeat, a double or final double bar or a direction: the sign follows the
// run's rest, as the print ends its multiple rest at the sign).
enum class RestFit { none, goes_on, ends };
// How `measure` (a staff's view on several staves) may start a run
// (`first`) or go on with one.
RestFit is_measure_of_rest(const Element& measure, bool first);
// Before a measure is walked: whether it writes a run's count, is a counted
// run's later measure, or neither. `rest_at(k, first)` says how the part's
// k-th child from this measure (0 is this one) may start (`first`) or go
// on with a run; a walk asks it only about children it holds.
// The whole rest as the measure rest of a measure a part lacks, left to a
// format that writes every measure (ir::MUSIC_LAYOUT_MEASURE_REST).
void emit_silent_rest(CellList& cells, const MusicBrailleContext& mctx);
// After a stream's last measure, `written` measures: a measure rest in each
// measure the score's longest part has beyond them (score_measure_count),
// where the measures are `separated` by boundary cells.
void emit_lacking_measures(CellList& cells, const MusicBrailleContext& mctx, std::size_t written,
                           bool separated);
void plan_measure_rests(MusicBrailleContext& mctx,
                        const std::function<RestFit(std::size_t, bool)>& rest_at);
// The role of the boundary before the measure planned last: the sentinel
// ir::MUSIC_LAYOUT_REST_MEASURE_SEP before a counted run's later measure,
// else "music_measure_sep".
std::string_view measure_boundary_role(const MusicBrailleContext& mctx);
// A blank boundary cell of role "music_part_sep" or "music_measure_sep".
ir::BrailleCell boundary_cell(const MusicBrailleContext& mctx, std::string_view role);

// ---- directions.cpp ----------------------------------------------------------------

// Ends each word-sign expression among the cells from `from` on (one
// measure's) in dot 3 where the sign after it would read as a letter.
void close_word_expressions(CellList& cells, const MusicBrailleContext& mctx, std::size_t from);
// Puts the music prefix between a tempo mark's number and a sign right
// after it that would read as more of the number (a whole or 16th rest, a
// sign in a lower-cell digit's cell), among the cells from `from` on (one
// measure's).
void separate_tempo_numbers(CellList& cells, const MusicBrailleContext& mctx, std::size_t from);
// Whether a <direction> shows nothing in print and writes no braille: its
// direction types hold only empty <words>, and its <sound> (a playback
// tempo, a dynamics level) names no jump or sign that is written.
bool direction_prints_nothing(const Element& direction);

// ---- signatures.cpp ----------------------------------------------------------------

// Ends each clef sign among the cells from `from` on (one measure's) in dot 3
// where the character after it contains dots 1, 2 or 3.
void close_clefs(CellList& cells, const MusicBrailleContext& mctx, std::size_t from);

// ---- navigation.cpp ----------------------------------------------------------------

// Whether a <sound> names a jump or sign that its handler writes (da capo,
// segno, dal segno, coda, to coda).
bool sound_writes_sign(const Element& sound);

// ---- layout_marks.cpp (cells only the music layout gives a place) ---------------

// The title the score's heading carries: its work title, else its movement
// title, else the title its first page prints, placeholders passed over.
std::optional<std::string> score_heading_title(const Element& score);
// The title and composer heading cells of the score; fills the context's
// part names from the part list.
void emit_score_headings(CellList& cells, MusicBrailleContext& mctx, const Element& score);
// The heading cells of the part's name (none for a part named as the piece).
void emit_part_heading(CellList& cells, MusicBrailleContext& mctx, const Element& part);
// The measure's number (number sign, lower-cell digits) as a line-start cell
// run; a measure begins where a braille line may begin.
void emit_measure_number(CellList& cells, MusicBrailleContext& mctx, const Element& measure);
// A place where the measure may be divided, inserted at `at` (before the
// signs that lead up to the next note), with the offset from the measure's
// start, in divisions of a quarter, when the timing is known; nothing in
// accord.
void emit_division_point(CellList& cells, MusicBrailleContext& mctx, std::size_t at,
                         std::optional<std::int64_t> offset = std::nullopt);
// The octave mark of a note written without one, for the layout to keep
// when the note begins a braille line: at a measure, at a division point,
// or where a line too wide is cut (Music Braille Code 2015, octave marks:
// the first note of every braille line shows its octave).
void emit_line_start_octave(CellList& cells, MusicBrailleContext& mctx, std::int64_t octave);
// The hand sign of the keyboard stream whose first measure begins here.
void emit_hand_sign(CellList& cells, MusicBrailleContext& mctx);

// ---- staves.cpp (parts written on several staves) -------------------------------

// The most staff streams one part is split into (a grand staff has two, an
// organ score three).
inline constexpr std::size_t MAX_STAFF_STREAMS = 16;

// The staves a part's measures use: those its notes stand on and those a
// tablature clef (sign TAB) opens.
// The syllables of a part as its first reading finds them: converters from
// MIDI put a text event of the file (a credit, a track's label) on the
// part's first note as if it were sung.
struct PartSyllables {
    // The part's distinct syllables, no more than two kept.
    std::set<std::string> texts;
    // Whether a syllable stands on a note other than the part's first.
    bool off_first_note = false;
    // Where the reading stands against the part's first note (not a rest)
    // and its chord.
    enum class FirstNote { before, in, after };
    FirstNote first_note = FirstNote::before;
};
struct PartStaves {
    std::set<std::string> noted;
    std::set<std::string> tablature;
    PartSyllables syllables;
};
// The part's one syllable when it is a text event rather than sung: the
// only syllable of the part, on its first note, of two words or more.
std::optional<std::string> text_event_syllable(const PartStaves& staves);
// The staff streams of a part, sorted as text: its noted staves, less the
// tablature staves that repeat the notes of a staff beside them (braille
// music writes the staff notation, not tablature); empty when the part is
// walked as one stream.
std::vector<std::string> staff_streams(const PartStaves& staves);
// The tablature staves staff_streams leaves out, each said in a warning.
void warn_tablature_left_out(MusicBrailleContext& mctx, const PartStaves& staves);
// The staves of the part's measures and its staff streams.
PartStaves part_staff_set(const Element& part);
std::vector<std::string> part_staves(const Element& part);
// The staves one measure uses, added to `staves`.
void add_measure_staves(const Element& measure, PartStaves& staves);
// The view of `measure` a staff stream walks: its own notes, clef and
// directions, everything else shared (the nodes themselves, not copies).
std::shared_ptr<const Element> measure_for_staff(const Element& measure, std::string_view staff);
// The multi-staff branch of the part walk: one stream per staff, separated
// by "music_part_sep" cells, each reset and walked with emit_measures.
void emit_staff_streams(CellList& cells, MusicBrailleContext& mctx, const Element& part,
                        const std::vector<std::string>& staves, const std::string& separator);

// ---- accord.cpp (voices in accord) -------------------------------------------------

// The distinct voices of the measure's notes; two or more take the
// in-accord path.
std::vector<std::string> scan_voices(const Element& measure);
// The measure without the notes of a voice none of whose notes is in print
// (all print-object="no"), or null when it has no such voice.
std::shared_ptr<const Element> without_unprinted_voices(const Element& measure);
void emit_multi_voice(CellList& cells, MusicBrailleContext& mctx, const Element& measure,
                      const std::vector<std::string>& voices);

// ---- lyrics.cpp ---------------------------------------------------------------------

// The lyric signs of a note's <lyric> children.
void emit_lyrics(CellList& cells, MusicBrailleContext& mctx, const Element& note);

// ---- notes.cpp ----------------------------------------------------------------------

enum class ChordRole { none, root, interval };

// One <note>: a rest, a written note, or a chord member written as an
// interval (ChordRole::none lets a <chord> child decide).
// False for an unpitched note without a display step and octave: it has no
// staff place to be written at. True for every other note and rest.
bool has_staff_place(const Element& note);
void emit_note(CellList& cells, MusicBrailleContext& mctx, const Element& elem,
               ChordRole chord_role = ChordRole::none);
void emit_value_sign(CellList& cells, MusicBrailleContext& mctx, std::string_view type_name,
                     std::size_t dots = 0);
void emit_note_accidental(CellList& cells, MusicBrailleContext& mctx, const Element& elem,
                          const Pitch& curr_pitch);
void emit_dots(CellList& cells, MusicBrailleContext& mctx, const Element& elem);
void emit_rest(CellList& cells, MusicBrailleContext& mctx, const Element& elem);
// Whether the note's first <notations> holds a <tied type="start">, also
// after a <tied type="stop">.
bool has_tie_start(const Element& elem);
void emit_chord_interval(CellList& cells, MusicBrailleContext& mctx,
                         const std::optional<Pitch>& root, const Pitch& curr);

// ---- chords.cpp ---------------------------------------------------------------------

// One chord: its root note then its <chord/> members, in document order
// (two or more notes).
void emit_chord_run(CellList& cells, MusicBrailleContext& mctx,
                    const std::vector<const Element*>& members);
// True when the uppermost member is written (treble and C clefs but the
// tenor C clef), false when the lowermost is.
bool chord_written_is_top(const MusicBrailleContext& mctx);

// ---- notations.cpp ------------------------------------------------------------------

void emit_appoggiatura(CellList& cells, MusicBrailleContext& mctx, const Element& elem);
void emit_tuplet_marker(CellList& cells, MusicBrailleContext& mctx, const Element& elem);
// Whether the note's notations open a tuplet (<tuplet type="start">).
bool opens_tuplet(const Element& note);
// Staccato, accent and the other articulation signs of the note, which
// stand before its accidental and octave mark.
void emit_articulations(CellList& cells, MusicBrailleContext& mctx, const Element& elem);
// Ornaments (trills, turns, mordents), which stand before the note, its
// accidental and octave mark.
void emit_ornaments_before_note(CellList& cells, MusicBrailleContext& mctx, const Element& elem);
// The signs after the note and its dots: fermata, tremolo, fingerings,
// string techniques, slurs, tie and glissando. A chord's written note
// (`in_chord`) leaves its slurs and tie to the chord, which writes them
// after its intervals.
void emit_notations_post_note(CellList& cells, MusicBrailleContext& mctx, const Element& elem,
                              bool in_chord = false);
// The single-note tie sign.
void emit_single_tie(CellList& cells, MusicBrailleContext& mctx);

// ---- slurs.cpp ----------------------------------------------------------------------

// Plans the slur signs of every voice of `score` into the context.
void plan_slurs(MusicBrailleContext& mctx, const Element& score);
// The slur signs planned for `note` (any member of a chord).
SlurMarks slur_marks_of(const MusicBrailleContext& mctx, const Element& note);
// The slurs of one part (or staff stream) planned as its measures come, for
// a walk that holds only a few of them. Each voice (staff and voice, as
// plan_slurs reads them; a chord one note, stops before starts) is planned
// a stretch at a time: once no slur is open in it, the slurs since it was
// last at rest are planned as plan_slurs plans them over the whole part, for
// slurs only interact where they share a note. A measure is settled once
// every voice is planned past it.
//
// A slur that never ends in its voice would hold every later measure, and
// so would one whose number starts again before it ends (plan_slurs keeps
// only the later start). When an earlier reading of the part has found
// such starts (open_slurs() at its end, dropped()), a planner told of them
// leaves them out of the stretches: a start that never ends is written as
// plan_slurs writes it (a slur to the next note), without the warning,
// which the caller gives before the walk as plan_slurs does; a start that
// is started again is left out, as plan_slurs leaves it.
class SlurPlanner {
  public:
    // Where a slur starts: the part child, the note among its notes (rests
    // counted), the slur's number.
    struct StartAt {
        std::size_t seq = 0;
        std::size_t note = 0;
        std::string number;
        auto operator<=>(const StartAt&) const = default;
    };
    // A slur still open, at its last start in its voice.
    struct Open {
        StartAt at;
        std::string staff;
        std::string voice;
        std::optional<std::string> measure;
    };
    // What an earlier reading found of a start.
    enum class Fate : std::uint8_t { unended, dropped };
    // The signs go to `mctx` (none are kept without it), warnings under the
    // part's `part_id`; `known` are the starts that never end.
    explicit SlurPlanner(MusicBrailleContext* mctx = nullptr,
                         std::optional<std::string> part_id = std::nullopt,
                         std::map<StartAt, Fate> known = {})
        : mctx_(mctx), part_id_(std::move(part_id)), known_(std::move(known)) {}
    // The measure, the `seq`-th child of its part. False when a voice's first
    // note in it belongs to a chord begun in an earlier measure, which a
    // stretch could not end before.
    bool add(const Element& measure, std::size_t seq);
    // The first child of the part whose slurs are not planned yet; absent
    // when every one is.
    std::optional<std::size_t> unsettled_from() const;
    // Plans what is left (a slur never closed is warned of, as plan_slurs does).
    void finish();
    // The slurs open now, voice by voice (staff, then voice), by number.
    std::vector<Open> open_slurs() const;
    // The starts given as known that add() has met, unended ones with their
    // voices.
    const std::vector<Open>& unended_met() const { return unended_met_; }
    std::size_t dropped_met() const { return dropped_met_; }
    // The starts whose number started again before they ended.
    const std::vector<StartAt>& dropped() const { return dropped_; }

  private:
    struct Start {
        std::string number;
        const Element* slur = nullptr;
        std::size_t note = 0;
        bool unended = false;
    };
    struct Voice {
        std::set<std::string> open;
        std::vector<Start> starts;
        std::vector<std::string> stops;
        std::vector<const Element*> unit_dropped;
        // The last start of each open slur.
        std::map<std::string, Open> started;
        // The unended and dropped starts of the units since the voice was
        // last at rest.
        std::set<const Element*> unended;
        std::set<const Element*> dropped;
        std::vector<const Element*> unit;
        const std::string* unit_measure = nullptr;
        std::size_t unit_seq = 0;
        bool has_units = false;
        // The units since the voice was last at rest.
        std::vector<std::vector<const Element*>> units;
        std::vector<const std::string*> measures;
        std::optional<std::size_t> since;
    };
    void settle(Voice& voice);
    void plan(Voice& voice);
    MusicBrailleContext* mctx_;
    std::optional<std::string> part_id_;
    std::map<StartAt, Fate> known_;
    std::vector<Open> unended_met_;
    std::size_t dropped_met_ = 0;
    std::vector<StartAt> dropped_;
    std::map<std::pair<std::string, std::string>, Voice> voices_;
};
// The opening of a bracket slur, before everything else of its first note.
void emit_bracket_slur_opening(CellList& cells, MusicBrailleContext& mctx, const Element& note);
// The signs after the note: slur signs, then the closing of a bracket slur.
void emit_slur_signs(CellList& cells, MusicBrailleContext& mctx, const SlurMarks& marks);

}  // namespace kelvara::backend::music::handlers
