#pragma once
// MusicXML text into the music IR: one element tree per fragment, cleaned up
// so that the music backend meets fewer exporter quirks.
//
// After `normalize`, tags are bare local names, text made only of white space
// is gone, the voices of each part are numbered 1..N (digit names first, by
// value, then the other names), chord members carry their root's staff and
// voice, a note without a type has one wherever its duration is a plain
// note value under the prevailing divisions, a rest without a type that
// lasts its measure alone in its voice is marked as the measure rest, and a
// forward repeat written on a measure's right bar line opens the next
// measure. Text that does not parse becomes the soft-failure score. The one
// thing reported is a note whose type cannot be inferred
// (MUSIC_DURATION_AMBIGUOUS), through the context's collector, so strict
// mode stops there with StrictModeError.
//
// Nothing recurses: the strips walk with explicit stacks and the passes look
// only at the fixed levels root, part, measure and note (plus one flat search
// for `voice` elements per part), so any depth is safe. Voice names,
// durations and divisions are digit strings of any length and are compared
// and cross-multiplied exactly. Stateless; safe on many threads at once.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/plugin/context.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::music {

// The root of the normalized tree (`score-partwise` for partwise scores and
// for the soft-failure score; any other root is kept as parsed). `ctx` may be
// null: nothing is then reported.
core::ElementPtr normalize(std::string_view musicxml, const core::MusicContext* ctx = nullptr);
// The same for undecoded bytes (byte-order mark and declared encoding apply).
core::ElementPtr normalize(core::XmlBytes musicxml, const core::MusicContext* ctx = nullptr);
// The same for a source adapter's answer, parsed already: the tree is tidied
// in place, a failure becomes the soft-failure score.
core::ElementPtr normalize(core::SourceTree answer, const core::MusicContext* ctx = nullptr);

// The tree passes, each in place.
void normalize_voice_numbers(core::Element& root);
void inherit_chord_member_staff_voice(core::Element& root);
void infer_missing_note_types(core::Element& root, const core::MusicContext* ctx);
void move_forward_repeats_to_their_measure(core::Element& root);

// The same passes one part child at a time, for a reader that holds a
// measure at a time (measure_stream.hpp). Each gives what its whole-tree pass
// above gives for that child.
//
// The voice numbering of one part: every voice name is seen first (collect),
// then each child is renumbered (apply).
class PartVoiceNumbering {
  public:
    // The `voice` elements of the subtree, the child itself included.
    void collect(const core::Element& child);
    // Fixes the numbers once every child was collected.
    void settle();
    void apply(core::Element& child) const;
    // True when the voices are numbered 1..N already (nothing to rename).
    bool unchanged() const noexcept { return number_of_.empty(); }

  private:
    struct Name {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<Name> names_;
    std::map<std::string, std::string, std::less<>> number_of_;
};

// Chord members of one measure take their root's staff and voice.
void inherit_chord_member_staff_voice_in_measure(core::Element& measure);

// The note types of one part, measure after measure: the divisions and the
// time signature in force pass from one measure to the next.
class PartNoteTypes {
  public:
    // Gives the notes of `measure` without a type the one their duration
    // names, and reports those it cannot through `ctx` when given. A rest
    // without a type that is alone in its voice and lasts the whole measure
    // is marked as the measure rest (measure="yes"), as its exporters mean
    // it, whatever value its length names.
    void infer(core::Element& measure, const core::MusicContext* ctx);
    // The same, the messages of those it cannot type appended to `ambiguous`
    // instead of reported.
    void infer(core::Element& measure, std::vector<std::string>& ambiguous);

  private:
    std::optional<std::string> divisions_;
    // Beats and beat type of the time signature, when both are plain
    // numbers of at most four digits.
    std::optional<std::pair<int, int>> meter_;
};

// A forward repeat written on a measure's right bar line (or one without a
// location, whose place is the right), as Denemo writes the repeat that opens
// the next measure, made that next measure's left bar line: the forward
// repeat sign stands before the music it opens (Music Braille Code 2015,
// repeats). One part's measures go through `carry` in order; a repeat on the
// part's last measure opens nothing and is let go.
class PartForwardRepeats {
  public:
    void carry(core::Element& measure);

  private:
    core::ElementPtr pending_;
};

// Reports one message of PartNoteTypes::infer (MUSIC_DURATION_AMBIGUOUS)
// through `ctx`.
void report_ambiguous_duration(const core::MusicContext& ctx, std::string message);

// The MusicXML type whose length in quarter notes is duration/divisions, or
// absent (either one 0 or less, or no plain note value: dotted, tuplet).
std::optional<std::string> duration_to_type(std::int64_t duration, std::int64_t divisions);

// The trimmed text of the note's first direct `tag` child; absent when there
// is none or its trimmed text is empty.
std::optional<std::string> note_part_text(const core::Element& note, std::string_view tag);

}  // namespace kelvara::frontend::music
