// Chords: one member written as a full note, chosen by the clef, and every
// other member as its accidental and interval sign from it; then the
// chord's slur signs, then its tie, then the members' lyrics. When
// two or more members are tied, one chord tie follows the chord; when only
// one is, the single tie follows that note or interval.
//
// Treble and most C clefs write the uppermost member and read the intervals
// downward, bass and tenor clefs the lowermost and upward; in keyboard music
// the hand decides, the right reading downward and the left upward. Without a clef,
// or when a member's pitch cannot be read, the source order stands: the
// first source note is written and the others follow as they come.
#include <algorithm>
#include <charconv>
#include <set>
#include <string>

#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/core/ascii.hpp"
#include "kelvara/core/xml.hpp"

namespace kelvara::backend::music::handlers {
namespace {

using core::ascii_uppered;

// A decimal integer with an optional sign, nothing else.
std::optional<std::int64_t> parse_integer(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

// The diatonic position of a member's pitch; absent when it has no
// readable pitch.
std::optional<std::int64_t> position_of(const Element& note) {
    // An unpitched note stands at its staff place.
    const Element* pitch = find_child(note, "pitch");
    const Element* unpitched = pitch == nullptr ? find_child(note, "unpitched") : nullptr;
    const Element* place = pitch != nullptr ? pitch : unpitched;
    if (place == nullptr) return std::nullopt;
    const std::optional<std::string> step =
        first_child_text(*place, pitch != nullptr ? "step" : "display-step");
    const std::optional<std::string> octave_text =
        first_child_text(*place, pitch != nullptr ? "octave" : "display-octave");
    if (!step || !octave_text) return std::nullopt;
    const std::optional<std::int64_t> octave = parse_integer(*octave_text);
    if (!octave) return std::nullopt;
    return diatonic_position(ascii_uppered(*step), *octave);
}

// The members in writing order: the written note first.
std::vector<const Element*> writing_order(const MusicBrailleContext& mctx,
                                          const std::vector<const Element*>& members) {
    std::vector<const Element*> ordered = members;
    if (!mctx.current_clef_sign) return ordered;
    std::vector<std::pair<std::int64_t, const Element*>> measured;
    measured.reserve(members.size());
    for (const Element* member : members) {
        const std::optional<std::int64_t> position = position_of(*member);
        if (!position) return ordered;
        measured.emplace_back(*position, member);
    }
    const bool top = chord_written_is_top(mctx);
    // Stable both ways: equal pitches keep their source order.
    std::stable_sort(measured.begin(), measured.end(), [top](const auto& a, const auto& b) {
        return top ? a.first > b.first : a.first < b.first;
    });
    for (std::size_t i = 0; i < measured.size(); ++i) ordered[i] = measured[i].second;
    return ordered;
}

}  // namespace

void emit_chord_run(CellList& cells, MusicBrailleContext& mctx,
                    const std::vector<const Element*>& members) {
    // A member with no staff place writes nothing, nor its tie (the note
    // handler warns of it).
    std::vector<const Element*> placed;
    for (const Element* member : members) {
        if (has_staff_place(*member)) {
            placed.push_back(member);
        } else {
            emit_note(cells, mctx, *member, ChordRole::none);
        }
    }
    if (placed.empty()) return;
    const std::vector<const Element*> ordered = writing_order(mctx, placed);
    mctx.chord_root.reset();
    mctx.chord_previous.reset();
    const auto tied_members = static_cast<std::size_t>(
        std::count_if(ordered.begin(), ordered.end(),
                      [](const Element* member) { return has_tie_start(*member); }));
    mctx.chord_members.assign(ordered.begin() + 1, ordered.end());
    emit_note(cells, mctx, *ordered.front(), ChordRole::root);
    mctx.chord_members.clear();
    if (tied_members == 1 && has_tie_start(*ordered.front())) emit_single_tie(cells, mctx);
    for (std::size_t i = 1; i < ordered.size(); ++i) {
        emit_note(cells, mctx, *ordered[i], ChordRole::interval);
        if (tied_members == 1 && has_tie_start(*ordered[i])) emit_single_tie(cells, mctx);
    }
    emit_slur_signs(cells, mctx, slur_marks_of(mctx, *ordered.front()));
    if (tied_members > 1) {
        emit_required_entity(cells, mctx,
                             {.topic = "tie",
                              .entity = "tie_between_chords",
                              .role = "music_tie",
                              .source_text = "tie(chord)"});
    }
    // The chord's syllables, the written note's first, follow its intervals
    // (Music Braille Code 2015, intervals: their signs follow the written
    // note directly); a syllable authored on a member that became an
    // interval is still written.
    for (const Element* member : ordered) emit_lyrics(cells, mctx, *member);

    // Intervals carry no notations of their own: say which were lost.
    std::set<std::string> lost;
    for (std::size_t i = 1; i < ordered.size(); ++i) {
        for (const Element* notations : find_children(*ordered[i], "notations")) {
            for (const auto& child : notations->children) {
                // Ties, slurs, articulations, the arpeggio, the fermata and
                // the tuplet are the chord's and are written for it.
                if (child && child->is_element() && child->tag != "tied" && child->tag != "slur" &&
                    child->tag != "articulations" && child->tag != "arpeggiate" &&
                    child->tag != "fermata" && child->tag != "tuplet") {
                    lost.insert(child->tag);
                }
            }
        }
    }
    if (!lost.empty()) {
        std::string names;
        for (const std::string& name : lost) {
            if (!names.empty()) names += ", ";
            names += name;
        }
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "chord member(s) reordered to an interval carry notations not represented on "
                  "intervals: " +
                      names);
    }
}

bool chord_written_is_top(const MusicBrailleContext& mctx) {
    // Keyboard music reads the right hand's intervals downward and the left
    // hand's upward, whatever the clef (New International Manual, Table 15 A:
    // a hand sign of its own marks a part that reads the other way).
    if (mctx.keyboard_hand) return *mctx.keyboard_hand == 0;
    if (mctx.current_clef_sign == "G" || mctx.current_clef_sign == "PERCUSSION") return true;
    return mctx.current_clef_sign == "C" && mctx.current_clef_line != 4;
}

}  // namespace kelvara::backend::music::handlers
