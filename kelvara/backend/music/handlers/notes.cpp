// Notes, rests, value signs, accidentals, added-value dots and the interval
// signs of chord members. Cell order of a written note: opening of a
// bracket slur, value sign, grace prefix, tuplet sign, articulations,
// ornaments, accidental, octave mark, note, dots, the signs that follow the
// note, lyrics.
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/core/config/music_entities.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/music_roles.hpp"

namespace kelvara::backend::music::handlers {

namespace cfg = core::config;

namespace {

std::string_view value_sign_entity(std::string_view category) {
    if (category == "small") return cfg::MUSIC_VALUE_SIGN_SMALL;
    if (category == "v256") return cfg::MUSIC_VALUE_SIGN_256;
    return cfg::MUSIC_VALUE_SIGN_LARGE;
}

// A decimal integer with an optional sign, nothing else.
std::optional<std::int64_t> parse_octave(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

std::string type_name_of(const Element& elem) {
    return first_child_text(elem, "type").value_or("quarter");
}

// No chord spans more octaves than a keyboard has; a wider distance comes
// from a corrupt <octave>, whose octave mark would be a clamped guess.
constexpr std::int64_t MAX_INTERVAL_OCTAVES = 10;

std::string pitch_label(const Pitch& pitch) { return pitch.first + std::to_string(pitch.second); }

// A cue note: <cue/>, or a <type> printed at cue size.
bool is_cue_note(const Element& elem) {
    if (find_child(elem, "cue") != nullptr) return true;
    const Element* type = find_child(elem, "type");
    const std::string* size = type != nullptr ? type->get("size") : nullptr;
    return size != nullptr && trim_text(*size) == "cue";
}

std::string voice_of_note(const Element& note) {
    const std::string voice = first_child_text(note, "voice").value_or("");
    return voice.empty() ? std::string("1") : voice;
}

// A rest that stands alone in its voice of the measure fills the measure.
bool fills_its_measure(const MusicBrailleContext& mctx, const Element& rest) {
    if (mctx.current_measure == nullptr) return false;
    const std::string voice = voice_of_note(rest);
    for (const Element* note : find_children(*mctx.current_measure, "note")) {
        if (note != &rest && voice_of_note(*note) == voice) return false;
    }
    return true;
}

// The braille shape a value is written in: one shape serves two values.
std::string value_shape(std::string_view type_name) { return note_entity_name("", type_name); }

// The octave mark of `octave`; a profile without one is warned.
void emit_octave_mark(CellList& cells, MusicBrailleContext& mctx, std::int64_t octave) {
    const std::string octave_entity = octave_entity_name(octave);
    if (!emit_cells_for_entity(cells, mctx,
                               {.topic = "octaves",
                                .entity = octave_entity,
                                .role = "music_octave",
                                .source_text = octave_entity})) {
        mctx.warn("MUSIC_UNKNOWN_OCTAVE", "no octave entry for octave " + std::to_string(octave));
    }
}

}  // namespace

bool has_staff_place(const Element& note) {
    if (find_child(note, "pitch") != nullptr || find_child(note, "rest") != nullptr) return true;
    const Element* unpitched = find_child(note, "unpitched");
    return unpitched == nullptr || (first_child_text(*unpitched, "display-step").has_value() &&
                                    first_child_text(*unpitched, "display-octave").has_value());
}

void emit_note(CellList& cells, MusicBrailleContext& mctx, const Element& elem,
               ChordRole chord_role) {
    mctx.music_in_measure = true;
    if (find_child(elem, "rest") != nullptr) {
        emit_rest(cells, mctx, elem);
        return;
    }
    const Element* pitch = find_child(elem, "pitch");
    const Element* unpitched = pitch == nullptr ? find_child(elem, "unpitched") : nullptr;
    if (unpitched != nullptr) {
        // A note on a percussion staff is written as the note of the staff
        // place print shows it on, the instruments of the places named apart
        // (Music Braille Code 2015, percussion; New International Manual,
        // percussion instruments). A note with no place (MIDI's drum keys)
        // has nothing a reader could take for it: no cell is written.
        const bool placed = has_staff_place(elem);
        if (mctx.unpitched_parts.insert(mctx.current_part_id.value_or("")).second) {
            mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                      placed ? "unpitched percussion notes are written as the notes of their "
                               "staff places; which instrument each place stands for is not "
                               "written"
                             : "unpitched percussion notes have no staff place to write: they "
                               "are left out, and the part's measures hold only its rests");
        }
        if (!placed) return;
    }
    const Element* place = pitch != nullptr ? pitch : unpitched;
    if (place == nullptr) {
        warn_and_fallback(mctx, cells, "MUSIC_UNSUPPORTED_NOTATION",
                          "<note> has neither <pitch> nor <rest>", serialise_short(elem));
        return;
    }
    const std::optional<std::string> step =
        first_child_text(*place, pitch != nullptr ? "step" : "display-step");
    const std::optional<std::string> octave_text =
        first_child_text(*place, pitch != nullptr ? "octave" : "display-octave");
    const std::string type_name = type_name_of(elem);
    if (!step || !octave_text) {
        warn_and_fallback(mctx, cells, "MUSIC_UNSUPPORTED_NOTATION",
                          "<pitch> missing <step> or <octave>", serialise_short(elem));
        return;
    }
    const std::optional<std::int64_t> octave = parse_octave(*octave_text);
    if (!octave) {
        warn_and_fallback(mctx, cells, "MUSIC_UNSUPPORTED_NOTATION",
                          "<octave> not an integer: " + core::repr(*octave_text),
                          serialise_short(elem));
        return;
    }
    // The pitch holds the step upper-cased exactly as the entity name does.
    const std::string entity = note_entity_name(*step, type_name);
    const Pitch curr_pitch{entity.substr(note_entity_name("", type_name).size()), *octave};

    const bool as_interval =
        chord_role == ChordRole::interval ||
        (chord_role == ChordRole::none && find_child(elem, "chord") != nullptr);
    if (as_interval) {
        emit_note_accidental(cells, mctx, elem, curr_pitch);
        emit_chord_interval(cells, mctx, mctx.chord_root, curr_pitch);
        return;
    }

    if (is_cue_note(elem)) {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "cue note " + pitch_label(curr_pitch) + " is written as a full-size note");
    }
    emit_bracket_slur_opening(cells, mctx, elem);
    emit_value_sign(cells, mctx, type_name, find_children(elem, "dot").size());
    emit_appoggiatura(cells, mctx, elem);
    // The tuplet sign stands before the group's first chord, whichever
    // member the file opened the bracket on: a member written as an interval
    // has no place for it (irregular note-grouping, Music Braille Code 1997,
    // Table 7).
    const Element* bracket = &elem;
    if (chord_role == ChordRole::root && !opens_tuplet(elem)) {
        for (const Element* member : mctx.chord_members) {
            if (member != nullptr && opens_tuplet(*member)) {
                bracket = member;
                break;
            }
        }
    }
    emit_tuplet_marker(cells, mctx, *bracket);
    emit_articulations(cells, mctx, elem);
    emit_ornaments_before_note(cells, mctx, elem);
    emit_note_accidental(cells, mctx, elem, curr_pitch);
    if (mctx.octave_rule == "always" || needs_octave_mark(mctx.prev_pitch, curr_pitch)) {
        emit_octave_mark(cells, mctx, *octave);
    } else {
        emit_line_start_octave(cells, mctx, *octave);
    }
    if (!is_known_note_type(type_name)) {
        mctx.warn("MUSIC_DURATION_AMBIGUOUS", "unknown <type>" + core::repr(type_name) +
                                                  "</type>; falling back to quarter-note shape");
    }
    if (!emit_cells_for_entity(cells, mctx,
                               {.topic = "notes",
                                .entity = entity,
                                .role = "music_note",
                                .source_text = *step + std::to_string(*octave)})) {
        mctx.warn("MUSIC_UNKNOWN_NOTE", "no note entry for " + entity);
        cells.push_back(unknown_cell(mctx, "music_unknown", *step));
    }
    emit_dots(cells, mctx, elem);
    emit_notations_post_note(cells, mctx, elem, chord_role == ChordRole::root);
    // A chord's written note leaves its syllables to the chord, which writes
    // them after the intervals: nothing stands between a note and them.
    if (chord_role != ChordRole::root) emit_lyrics(cells, mctx, elem);
    mctx.chord_root = curr_pitch;
    mctx.chord_previous = curr_pitch;
    mctx.prev_pitch = curr_pitch;
}

void emit_value_sign(CellList& cells, MusicBrailleContext& mctx, std::string_view type_name,
                     std::size_t dots) {
    const std::optional<std::string> category = value_category(type_name);
    const std::string shape = value_shape(type_name);
    const std::optional<std::string> prev = mctx.prev_value_category;
    const std::optional<std::string> prev_shape = mctx.prev_value_shape;
    // An unknown type is written in the quarter shape: a large value.
    mctx.prev_value_category = category.value_or("large");
    mctx.prev_value_shape = shape;
    if (!category) return;
    if (!mctx.profile.typed_features().music.value_signs) return;
    // The count of a measure tells a reader which of its two values a shape
    // stands for; a sign is due only where that count cannot: before a run
    // of 256ths (their prefix), after such a run, where a value follows the
    // same shape of the other value (a half and then a 32nd read as two
    // halves), and before a smaller value opening an incomplete measure.
    // A shape that comes back later in the measure, with as many dots, as
    // its other value is misread the same way: the two swapped count the
    // same, so the count cannot tell which is the larger (New International
    // Manual 1-4) and it takes the sign, unless the last sign of the
    // measure already told that range.
    const std::string dotted_shape = shape + std::string(dots, '.');
    const auto seen = mctx.value_category_by_shape.find(dotted_shape);
    const bool shape_changes_value = seen != mctx.value_category_by_shape.end() &&
                                     seen->second != *category &&
                                     mctx.told_value_range != *category;
    if (*category != "v256") {
        mctx.value_category_by_shape.insert_or_assign(dotted_shape, *category);
    }
    bool due = false;
    if (*category == "v256") {
        due = prev != "v256";
    } else if (prev == "v256") {
        due = true;
    } else if (prev_shape == shape && prev && *prev != *category) {
        due = true;
    } else if (shape_changes_value) {
        due = true;
    } else if (!prev && *category == "small" && mctx.current_measure != nullptr) {
        const std::string* implicit = mctx.current_measure->get("implicit");
        due = implicit != nullptr && trim_text(*implicit) == "yes";
    }
    if (!due) return;
    if (*category != "v256") mctx.told_value_range = *category;
    emit_required_entity(cells, mctx,
                         {.topic = "notes",
                          .entity = value_sign_entity(*category),
                          .role = "music_value_sign",
                          .source_text = "value:" + *category});
}

void emit_note_accidental(CellList& cells, MusicBrailleContext& mctx, const Element& elem,
                          const Pitch& curr_pitch) {
    const Element* accidental = find_child(elem, "accidental");
    if (accidental == nullptr || !accidental->text) return;
    const std::string raw = trim_text(*accidental->text);
    if (raw.empty()) return;
    const std::optional<std::string> entity = accidental_entity_name(raw);
    if (!entity) {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION", "unknown accidental " + core::repr(raw));
        return;
    }
    if (mctx.profile.typed_features().music.accidental_persist_in_measure) {
        // An accidental holds for its pitch until the measure ends or
        // another accidental on that pitch replaces it: sharp, natural,
        // sharp on one pitch writes all three.
        if (mctx.measure_accidentals.count({curr_pitch, *entity}) != 0) return;
        auto& printed = mctx.measure_accidentals;
        auto at = printed.lower_bound({curr_pitch, std::string()});
        while (at != printed.end() && at->first == curr_pitch) at = printed.erase(at);
        printed.emplace(curr_pitch, *entity);
    }
    emit_required_entity(cells, mctx,
                         {.topic = "accidentals_key",
                          .entity = *entity,
                          .role = "music_accidental",
                          .source_text = raw});
}

void emit_dots(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    const std::vector<const Element*> dots = find_children(elem, "dot");
    if (dots.empty()) return;
    // Another "music.dot_form" is reported when the profile loads.
    for (std::size_t i = 0; i < dots.size(); ++i) {
        emit_required_entity(cells, mctx,
                             {.topic = "notes",
                              .entity = cfg::MUSIC_DOT_ENTITY,
                              .role = "music_dot",
                              .source_text = "dot"});
    }
}

void emit_rest(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    const Element* rest = find_child(elem, "rest");
    const std::string* measure = rest != nullptr ? rest->get("measure") : nullptr;
    const std::optional<std::string> written_type = first_child_text(elem, "type");
    std::string type_name = written_type.value_or("quarter");
    // A whole-measure rest is the whole rest in any time signature, and so
    // is a rest without a type that is alone in its voice of the measure.
    if ((measure != nullptr && *measure == "yes") ||
        (!written_type && fills_its_measure(mctx, elem))) {
        type_name = "whole";
    } else if (!written_type) {
        mctx.warn("MUSIC_DURATION_AMBIGUOUS",
                  "<rest> without <type> in a measure with other notes; written as a quarter rest");
    }
    const std::size_t rest_start = cells.size();
    if (mctx.rest_count > 0) {
        // The first measure of a counted run: the number of its measures,
        // number sign and upper-cell digits, stands before the rest.
        std::vector<cfg::CellMask> dots{numeral_dots(mctx.profile, "number_sign")};
        const auto digits = digits_upper(mctx.profile, static_cast<std::int64_t>(mctx.rest_count));
        dots.insert(dots.end(), digits.begin(), digits.end());
        emit_dot_seq(cells, mctx, dots, ir::MUSIC_REST_COUNT,
                     "rests:" + std::to_string(mctx.rest_count));
        mctx.rest_count = 0;
    }
    emit_value_sign(cells, mctx, type_name, find_children(elem, "dot").size());
    // A group that opens on a rest takes its sign before the rest, as it
    // would before a note: the rest is the group's first member.
    emit_tuplet_marker(cells, mctx, elem);
    const std::string entity = rest_entity_name(type_name);
    if (!emit_cells_for_entity(cells, mctx,
                               {.topic = "rests",
                                .entity = entity,
                                .role = "music_rest",
                                .source_text = "rest:" + type_name})) {
        mctx.warn("MUSIC_UNKNOWN_REST", "no rest entry for " + entity);
        cells.push_back(unknown_cell(mctx, "music_unknown", std::string("rest")));
        return;
    }
    emit_dots(cells, mctx, elem);
    if (mctx.rest_in_count) {
        // A later measure of a counted run: its rest is left to a format
        // that writes every measure.
        mctx.rest_in_count = false;
        for (std::size_t i = rest_start; i < cells.size(); ++i) {
            const ir::BrailleCell& cell = cells[i];
            cells[i] = ir::BrailleCell::from_mask(cell.dot_mask(),
                                                  std::string(ir::MUSIC_LAYOUT_MEASURE_REST),
                                                  cell.source_span(), cell.source_text());
        }
    }
}

bool has_tie_start(const Element& elem) {
    const Element* notations = find_child(elem, "notations");
    if (notations == nullptr) return false;
    // A note inside a run of ties ends one and begins the next: its
    // <tied type="stop"> comes first, so every <tied> is looked at.
    for (const Element* tied : find_children(*notations, "tied")) {
        const std::string* type = tied->get("type");
        if (type == nullptr) continue;
        std::string value = trim_text(*type);
        for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (value == "start") return true;
    }
    return false;
}

void emit_chord_interval(CellList& cells, MusicBrailleContext& mctx,
                         const std::optional<Pitch>& root, const Pitch& curr) {
    if (!root) {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "<note><chord/></note> without a prior root note in the same measure; can't "
                  "compute interval");
        cells.push_back(unknown_cell(mctx, "music_unknown", std::string("chord-orphan")));
        return;
    }
    const auto from = diatonic_position(root->first, root->second);
    const auto to = diatonic_position(curr.first, curr.second);
    if (!from || !to) {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "unknown step name in chord interval: " + core::repr(root->first) + "/" +
                      core::repr(curr.first));
        return;
    }
    const std::string label = "chord:" + pitch_label(*root) + "->" + pitch_label(curr);
    const std::int64_t distance = *to > *from ? *to - *from : *from - *to;
    // The note an interval lies beyond: the written note for the first
    // interval, the interval before it for the others.
    std::int64_t gap = distance;
    if (mctx.chord_previous && *mctx.chord_previous != *root) {
        if (const auto previous =
                diatonic_position(mctx.chord_previous->first, mctx.chord_previous->second)) {
            gap = *to > *previous ? *to - *previous : *previous - *to;
        }
    }
    if (distance / 7 > MAX_INTERVAL_OCTAVES) {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION", "chord interval " + label + " spans more than " +
                                                    std::to_string(MAX_INTERVAL_OCTAVES) +
                                                    " octaves; no interval written");
        return;
    }
    mctx.chord_previous = curr;
    // An interval sign names the distance within an octave. A unison is the
    // octave sign after the octave mark of the written note's own octave; an
    // interval beyond an octave is its sign within the octave after the
    // octave mark of the octave the member lies in, unless it lies within
    // an octave of the interval before it (which already shows its octave).
    const bool marked = distance == 0 || (distance > 7 && (gap == distance || gap >= 7));
    if (marked) {
        emit_octave_mark(cells, mctx, curr.second);
    }
    const std::int64_t within = distance % 7;
    emit_required_entity(
        cells, mctx,
        {.topic = "intervals",
         .entity = within == 0 ? cfg::MUSIC_INTERVAL_OCTAVE
                               : cfg::MUSIC_INTERVAL_ENTITIES[static_cast<std::size_t>(within - 1)],
         .role = "music_interval",
         .source_text = label});
}

void add_note_handlers(HandlerTable& table) {
    table.insert_or_assign("note", [](CellList& cells, MusicBrailleContext& mctx,
                                      const Element& elem) { emit_note(cells, mctx, elem); });
}

}  // namespace kelvara::backend::music::handlers
