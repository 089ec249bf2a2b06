// Grace notes, tuplets, ornaments and the signs that follow a note:
// tremolos, fingerings, string techniques, slurs, ties and glissandos.
//
// The note handler calls emit_appoggiatura, emit_tuplet_marker,
// emit_articulations and emit_ornaments_before_note before the note's
// accidental and octave mark (an ornament sign stands before the note it
// decorates, and nothing but the octave mark may come between an accidental
// and its note), and emit_notations_post_note after its dots. Slurs are
// planned over the whole voice beforehand (slurs.cpp); ties and tuplets are
// read off the note at hand. Only the first <notations> of a note is read.
// Every sign comes from the profile's music tables; an entry the profile
// lacks writes nothing and is reported, and a notation without a sign here
// is reported too, so no sign of the score is dropped unnoticed.
#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/core/ascii.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/xml.hpp"

namespace kelvara::backend::music::handlers {
namespace {

using core::ascii_lowered;

using Row = std::pair<std::string_view, std::string_view>;

// MusicXML ornament elements and their signs. MusicXML's <mordent> is the
// mordent with the stroke (main note, the note below, main note), the
// Code's mordent; its <inverted-mordent> is the short trill (the note
// above), the Code's short trill or inverted (upper) mordent.
constexpr std::array<Row, 5> ORNAMENT_ENTITY = {{
    {"trill-mark", "trill"},
    {"turn", "turn_between_notes"},
    {"inverted-turn", "inverted_turn_between_notes"},
    {"mordent", "lower_mordent"},
    {"inverted-mordent", "upper_mordent"},
}};

// Tremolo signs by stroke count (1 to 5): repetition of one note or chord,
// and alternation with the next note.
constexpr std::array<std::string_view, 5> TREMOLO_REPETITION_ENTITY = {
    "repetition_8ths", "repetition_16ths", "repetition_32nds", "repetition_64ths",
    "repetition_128ths"};
constexpr std::array<std::string_view, 5> TREMOLO_ALTERNATION_ENTITY = {
    "alternation_8ths", "alternation_16ths", "alternation_32nds", "alternation_64ths",
    "alternation_128ths"};

constexpr std::array<Row, 5> FINGERING_ENTITY = {{
    {"1", "first_finger"},
    {"2", "second_finger"},
    {"3", "third_finger"},
    {"4", "fourth_finger"},
    {"5", "fifth_finger"},
}};

// <technical> children with a sign of their own; <harmonic> is decided by
// its <artificial> child.
constexpr std::array<Row, 4> STRING_TECHNIQUE_ENTITY = {{
    {"up-bow", "up_bow"},
    {"down-bow", "down_bow"},
    {"open-string", "open_string"},
    {"thumb-position", "left_hand_thumb"},
}};

// MusicXML articulations and their signs (table "articulations"). Other
// articulations (breath marks, caesuras, scoops, ...) have no sign here and
// are reported.
constexpr std::array<Row, 6> ARTICULATION_ENTITY = {{
    {"staccato", "staccato"},
    {"staccatissimo", "staccatissimo"},
    {"detached-legato", "mezzo_staccato"},
    {"tenuto", "tenuto"},
    {"accent", "accent"},
    {"strong-accent", "strong_accent"},
}};

// Tuplet counts with a sign of their own; 3 is decided by music.tuplet_form
// and every other count is synthesized.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 2> TUPLET_NUMBER_ENTITY = {{
    {2, "group_of_two_notes"},
    {10, "group_of_ten_notes"},
}};

template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<Row, N>& table, std::string_view key) {
    for (const auto& [name, entity] : table) {
        if (name == key) return entity;
    }
    return std::nullopt;
}

// An attribute trimmed and lower-cased, `missing` when absent.
std::string attribute(const core::Element& elem, std::string_view name, std::string_view missing) {
    const std::string* value = elem.get(name);
    return value == nullptr ? std::string(missing) : ascii_lowered(trim_text(*value));
}

std::string trimmed_text(const core::Element& elem) {
    return elem.text ? trim_text(*elem.text) : std::string();
}

// A decimal integer with an optional sign. `digits` keeps the number as
// written without sign or leading zeros, so a count too large for 64 bits
// can still be named in a message.
struct ParsedInteger {
    std::optional<std::int64_t> value;
    std::string digits;
    bool negative = false;
};

std::optional<ParsedInteger> parse_integer(std::string_view text) {
    ParsedInteger out;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        out.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const std::size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
    out.digits = std::string(text.substr(first));
    if (out.digits == "0") out.negative = false;
    std::int64_t magnitude = 0;
    const auto [end, ec] =
        std::from_chars(out.digits.data(), out.digits.data() + out.digits.size(), magnitude);
    if (ec == std::errc() && end == out.digits.data() + out.digits.size()) {
        out.value = out.negative ? -magnitude : magnitude;
    }
    return out;
}

// The first child whose "type" attribute (trimmed, lower-cased) is "start".
const core::Element* first_start(const core::Element& notations, std::string_view tag) {
    for (const core::Element* child : find_children(notations, tag)) {
        if (attribute(*child, "type", "") == "start") return child;
    }
    return nullptr;
}

void emit_tremolo(CellList& cells, MusicBrailleContext& mctx, const core::Element& elem) {
    const std::string type = attribute(elem, "type", "single");
    const std::string text = trimmed_text(elem);
    // An empty or unreadable stroke count reads as one stroke.
    std::int64_t count = 1;
    std::string count_text = "1";
    if (!text.empty()) {
        if (const auto parsed = parse_integer(text)) {
            count_text = (parsed->negative ? "-" : "") + parsed->digits;
            count = parsed->value.value_or(0);
        }
    }
    const std::array<std::string_view, 5>* table = nullptr;
    if (type == "single") {
        table = &TREMOLO_REPETITION_ENTITY;
    } else if (type == "start") {
        table = &TREMOLO_ALTERNATION_ENTITY;
    } else if (type == "stop") {
        return;  // the alternation sign stands once, on the first note
    } else if (type == "unmeasured") {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION", "<tremolo type='unmeasured'/> not supported in M6");
        return;
    } else {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION", "unknown tremolo type " + core::repr(type));
        return;
    }
    if (count < 1 || count > 5) {
        mctx.warn(
            "MUSIC_UNSUPPORTED_NOTATION",
            "tremolo with " + count_text + " strokes is not supported (only 1 to 5 strokes are)");
        return;
    }
    emit_required_entity(cells, mctx,
                         {.topic = "tremolo",
                          .entity = (*table)[static_cast<std::size_t>(count - 1)],
                          .role = "music_tremolo",
                          .source_text = "tremolo:" + type + ":" + count_text});
}

// The ornament signs of the note's <ornaments>, which stand before the
// note, and their warnings. Tremolos are written after the note.
void emit_ornament_signs(CellList& cells, MusicBrailleContext& mctx,
                         const core::Element& ornaments_elem) {
    if (!mctx.profile.typed_features().music.show_ornaments) return;
    for (const auto& slot : ornaments_elem.children) {
        if (!slot || !slot->is_element()) continue;
        const core::Element& child = *slot;
        // The tremolo follows the note; the accidental of an ornament's
        // auxiliary note is not written.
        if (child.tag == "tremolo" || child.tag == "accidental-mark") {
            continue;
        } else if (const auto entity = lookup(ORNAMENT_ENTITY, child.tag)) {
            emit_required_entity(cells, mctx,
                                 {.topic = "ornaments",
                                  .entity = *entity,
                                  .role = "music_ornament",
                                  .source_text = child.tag});
        } else {
            mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                      "<ornaments><" + child.tag +
                          "/></ornaments> not in M6 ornament set (trill/turn/mordent + inverted "
                          "forms)");
        }
    }
}

void emit_tremolos(CellList& cells, MusicBrailleContext& mctx,
                   const core::Element& ornaments_elem) {
    if (!mctx.profile.typed_features().music.show_ornaments) return;
    for (const core::Element* tremolo : find_children(ornaments_elem, "tremolo")) {
        emit_tremolo(cells, mctx, *tremolo);
    }
}

// Children of <notations> that this module writes (or, for <tuplet>, that
// the tuplet sign reads); anything else is reported.
constexpr std::array<std::string_view, 9> NOTATIONS_WRITTEN = {
    "tied",      "slur",    "tuplet",        "glissando", "ornaments",
    "technical", "fermata", "articulations", "arpeggiate"};

void emit_technical_signs(CellList& cells, MusicBrailleContext& mctx,
                          const core::Element& technical) {
    // All fingerings first, then the string techniques, whatever their
    // order in the document.
    if (mctx.profile.typed_features().music.show_fingering) {
        for (const core::Element* fingering : find_children(technical, "fingering")) {
            const std::string text = trimmed_text(*fingering);
            if (const auto entity = lookup(FINGERING_ENTITY, text)) {
                emit_required_entity(cells, mctx,
                                     {.topic = "fingerings",
                                      .entity = *entity,
                                      .role = "music_fingering",
                                      .source_text = "finger:" + text});
            } else {
                mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                          "<fingering>" + core::repr(text) +
                              "</fingering> is not a finger number from 1 to 5; skipped");
            }
        }
    }
    if (!mctx.profile.typed_features().music.show_string_techniques) return;
    for (const auto& slot : technical.children) {
        if (!slot || !slot->is_element()) continue;
        const core::Element& child = *slot;
        std::optional<std::string_view> entity;
        if (child.tag == "harmonic") {
            entity = find_child(child, "artificial") != nullptr ? "artificial_harmonic"
                                                                : "natural_harmonic";
        } else {
            entity = lookup(STRING_TECHNIQUE_ENTITY, child.tag);
        }
        if (!entity) continue;  // fingerings (written above), pluck, fret, ...
        emit_required_entity(cells, mctx,
                             {.topic = "instruments.strings",
                              .entity = *entity,
                              .role = "music_string_technique",
                              .source_text = "technical:" + child.tag});
    }
}

}  // namespace

namespace {

enum class GraceSign { single, doubled, none };

// The grace sign of `elem` among the grace notes that run together in its
// voice of the measure (a chord counts once). Up to four take the sign
// each; a longer run of short appoggiaturas takes it doubled before its
// first note and single before its last, and none between (Music Braille
// Code 2015, Sec. 16). A run holding a long appoggiatura keeps the sign on
// each note: the doubled form of that two-cell sign is not confirmed, and
// the sign on every note reads right all the same.
GraceSign grace_sign_in_run(const MusicBrailleContext& mctx, const Element& elem) {
    if (mctx.current_measure == nullptr) return GraceSign::single;
    const std::string voice = first_child_text(elem, "voice").value_or("1");
    // The chord heads of the voice, in order, and whether each is a grace.
    std::vector<std::pair<const Element*, bool>> heads;
    std::vector<bool> slashed;
    std::optional<std::size_t> own;
    bool in_voice = false;
    for (const core::ElementChild& child : mctx.current_measure->children) {
        if (!child || child->tag != "note") continue;
        const Element& note = *child;
        if (find_child(note, "chord") != nullptr) {
            if (&note == &elem && in_voice && !heads.empty()) own = heads.size() - 1;
            continue;
        }
        in_voice = first_child_text(note, "voice").value_or("1") == voice;
        if (!in_voice) continue;
        if (&note == &elem) own = heads.size();
        const Element* grace = find_child(note, "grace");
        heads.emplace_back(&note, grace != nullptr);
        slashed.push_back(grace != nullptr && attribute(*grace, "slash", "no") == "yes");
    }
    if (!own || !heads[*own].second) return GraceSign::single;
    std::size_t first = *own;
    while (first > 0 && heads[first - 1].second) --first;
    std::size_t last = *own;
    while (last + 1 < heads.size() && heads[last + 1].second) ++last;
    if (last - first + 1 <= 4) return GraceSign::single;
    for (std::size_t i = first; i <= last; ++i) {
        if (!slashed[i]) return GraceSign::single;
    }
    if (*own == first) return GraceSign::doubled;
    return *own == last ? GraceSign::single : GraceSign::none;
}

}  // namespace

void emit_appoggiatura(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    const core::Element* grace = find_child(elem, "grace");
    if (grace == nullptr || !mctx.profile.typed_features().music.show_ornaments) return;
    const GraceSign sign = grace_sign_in_run(mctx, elem);
    if (sign == GraceSign::none) return;
    const bool slashed = attribute(*grace, "slash", "no") == "yes";
    std::string entity = slashed ? "short_appoggiatura" : "long_appoggiatura";
    std::string source = slashed ? "appoggiatura:short" : "appoggiatura:long";
    if (sign == GraceSign::doubled) {
        // Only a run of short appoggiaturas is doubled.
        entity += "_doubled";
        source += "(doubled)";
    }
    emit_required_entity(cells, mctx,
                         {.topic = "ornaments",
                          .entity = entity,
                          .role = "music_appoggiatura",
                          .source_text = source});
}

bool opens_tuplet(const Element& note) {
    const core::Element* notations = find_child(note, "notations");
    const core::Element* tuplet = notations ? find_child(*notations, "tuplet") : nullptr;
    return tuplet != nullptr && attribute(*tuplet, "type", "") == "start";
}

void emit_tuplet_marker(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    const core::Element* notations = find_child(elem, "notations");
    if (notations == nullptr) return;
    // Only the first <tuplet> is read: the sign stands once, on the note
    // that opens the group.
    const core::Element* tuplet = find_child(*notations, "tuplet");
    if (tuplet == nullptr || attribute(*tuplet, "type", "") != "start") return;
    const core::Element* modification = find_child(elem, "time-modification");
    if (modification == nullptr) return;
    const std::optional<std::string> actual = first_child_text(*modification, "actual-notes");
    if (!actual) return;
    const auto parsed = parse_integer(*actual);
    if (!parsed || !parsed->value) return;
    const std::int64_t n = *parsed->value;
    std::optional<std::string_view> entity;
    if (n == 3) {
        // Another form is reported when the profile loads and written as
        // the single cell.
        entity =
            mctx.profile.typed_features().music.tuplet_form == core::config::TupletForm::three_cell
                ? "triplet_three_cell"
                : "triplet_single_cell";
    } else {
        for (const auto& [count, name] : TUPLET_NUMBER_ENTITY) {
            if (count == n) entity = name;
        }
    }
    if (!entity) {
        emit_synthesized_tuplet_marker(cells, mctx, n);
        return;
    }
    emit_required_entity(cells, mctx,
                         {.topic = "grouping",
                          .entity = *entity,
                          .role = "music_tuplet",
                          .source_text = "tuplet:" + std::to_string(n)});
}

namespace {

const core::Element* articulations_of(const Element& note) {
    const core::Element* notations = find_child(note, "notations");
    return notations == nullptr ? nullptr : find_child(*notations, "articulations");
}

void emit_articulation(CellList& cells, MusicBrailleContext& mctx, const Element& slot) {
    if (const auto entity = lookup(ARTICULATION_ENTITY, slot.tag)) {
        emit_required_entity(cells, mctx,
                             {.topic = "articulations",
                              .entity = *entity,
                              .role = "music_articulation",
                              .source_text = slot.tag});
    } else {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "<articulations><" + slot.tag +
                      "/></articulations> has no sign here; it is not written");
    }
}

}  // namespace

void emit_articulations(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    // An articulation printed at one note of a chord is the whole chord's:
    // it stands once before the written note, whichever member carries it
    // in the score (Music Braille Code 1997, 18.1: signs of expression
    // precede the notes they affect; New International Manual 5-1: one
    // note of a chord is written).
    std::vector<const core::Element*> sources{articulations_of(elem)};
    for (const core::Element* member : mctx.chord_members) {
        sources.push_back(articulations_of(*member));
    }
    std::set<std::string, std::less<>> written;
    for (const core::Element* articulations : sources) {
        if (articulations == nullptr) continue;
        for (const auto& slot : articulations->children) {
            if (!slot || !slot->is_element()) continue;
            if (!written.insert(slot->tag).second) continue;
            emit_articulation(cells, mctx, *slot);
        }
    }
}

namespace {

const core::Element* arpeggiate_of(const Element& note) {
    const core::Element* notations = find_child(note, "notations");
    return notations == nullptr ? nullptr : find_child(*notations, "arpeggiate");
}

// The arpeggio spreads the whole chord: its sign stands once before the
// written note, ahead of the other ornaments, whichever members carry the
// print's line (New International Manual, Table 11; Music Braille Code 1997,
// 15.1: an ornament sign is placed immediately before its note). A line with
// the arrow down is the downward arpeggio.
void emit_arpeggio(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    if (!mctx.profile.typed_features().music.show_ornaments) return;
    const core::Element* arpeggiate = arpeggiate_of(elem);
    for (const core::Element* member : mctx.chord_members) {
        if (arpeggiate == nullptr) arpeggiate = arpeggiate_of(*member);
    }
    if (arpeggiate == nullptr) return;
    const bool downward = attribute(*arpeggiate, "direction", "up") == "down";
    emit_required_entity(cells, mctx,
                         {.topic = "ornaments",
                          .entity = downward ? "arpeggio_downward" : "arpeggio_upward",
                          .role = "music_ornament",
                          .source_text = downward ? "arpeggio:down" : "arpeggio:up"});
}

}  // namespace

void emit_ornaments_before_note(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    emit_arpeggio(cells, mctx, elem);
    const core::Element* notations = find_child(elem, "notations");
    if (notations == nullptr) return;
    if (const core::Element* ornaments = find_child(*notations, "ornaments")) {
        emit_ornament_signs(cells, mctx, *ornaments);
    }
}

void emit_single_tie(CellList& cells, MusicBrailleContext& mctx) {
    emit_required_entity(cells, mctx,
                         {.topic = "tie",
                          .entity = "tie_between_single_notes",
                          .role = "music_tie",
                          .source_text = "tie"});
}

void emit_notations_post_note(CellList& cells, MusicBrailleContext& mctx, const Element& elem,
                              bool in_chord) {
    const core::Element* notations = find_child(elem, "notations");
    // The fermata belongs to the note itself: it follows the note and its
    // dots, before the signs that lead on to the next note. One printed at
    // any note of a chord holds the whole chord and is written once there,
    // whichever member carries it in the score (notation programs and ABC
    // give it to one member, often one written as an interval).
    const auto has_fermata = [](const core::Element& note) {
        const core::Element* of_note = find_child(note, "notations");
        return of_note != nullptr && find_child(*of_note, "fermata") != nullptr;
    };
    bool fermata = has_fermata(elem);
    if (in_chord) {
        for (const core::Element* member : mctx.chord_members) {
            fermata = fermata || (member != nullptr && has_fermata(*member));
        }
    }
    if (fermata) {
        emit_required_entity(cells, mctx,
                             {.topic = "articulations",
                              .entity = "fermata",
                              .role = "music_fermata",
                              .source_text = "fermata"});
    }
    if (notations != nullptr) {
        if (const core::Element* ornaments = find_child(*notations, "ornaments")) {
            emit_tremolos(cells, mctx, *ornaments);
        }
        if (const core::Element* technical = find_child(*notations, "technical")) {
            emit_technical_signs(cells, mctx, *technical);
        }
        for (const auto& slot : notations->children) {
            if (!slot || !slot->is_element()) continue;
            if (std::find(NOTATIONS_WRITTEN.begin(), NOTATIONS_WRITTEN.end(), slot->tag) ==
                NOTATIONS_WRITTEN.end()) {
                mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                          "<notations><" + slot->tag +
                              "/></notations> has no sign here; it is "
                              "not written");
            }
        }
    }
    // A chord's written note leaves its slurs and tie to the chord. The tie
    // follows the slur and fingering of its note.
    if (!in_chord) {
        emit_slur_signs(cells, mctx, slur_marks_of(mctx, elem));
        if (notations != nullptr && first_start(*notations, "tied") != nullptr) {
            emit_single_tie(cells, mctx);
        }
    }
    if (notations != nullptr && first_start(*notations, "glissando") != nullptr &&
        mctx.profile.typed_features().music.show_ornaments) {
        emit_required_entity(cells, mctx,
                             {.topic = "ornaments",
                              .entity = "glissando_line_between_notes",
                              .role = "music_ornament",
                              .source_text = "glissando"});
    }
}

}  // namespace kelvara::backend::music::handlers
