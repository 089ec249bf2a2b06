// Navigation signs of a <sound> (BANA Table 20: da capo, segno, dal segno,
// coda) and chord symbols of a <harmony> (Table 23, Par. 23.1). Which chord
// kinds have a suffix, and how it is spelled, is profile data: the recipes of
// the "chord_symbols" table's kind_spec section.
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/backend/music/handlers/text_values.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/core/ascii.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/config/profile_json.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::music::handlers {

namespace {

using core::is_ascii_digit;

std::optional<std::string_view> harmony_accidental_entity(std::int64_t alteration) {
    if (alteration == 1) return "sharp";
    if (alteration == -1) return "flat";
    return std::nullopt;
}

// An absent or unreadable alteration counts as none (a decimal such as 1.0
// included).
std::int64_t alteration_of(const Element& parent, std::string_view tag) {
    return parse_optional_integer(first_child_text(parent, tag)).value_or(0);
}

const std::string* nonempty_attribute(const Element& elem, std::string_view name) {
    const std::string* value = elem.get(name);
    return value && !value->empty() ? value : nullptr;
}

void emit_bare_letter(CellList& cells, MusicBrailleContext& mctx,
                      const core::config::CellMask& dots, const std::string& source) {
    emit_dot_seq(cells, mctx, {dots}, "music_chord_symbol", source);
}

}  // namespace

bool sound_writes_sign(const Element& sound) {
    const std::string* dacapo = sound.get("dacapo");
    if (dacapo != nullptr && *dacapo == "yes") return true;
    for (const std::string_view written : {"segno", "dalsegno", "coda", "tocoda"}) {
        if (nonempty_attribute(sound, written) != nullptr) return true;
    }
    return false;
}

namespace {

void emit_sound(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    if (!mctx.profile.typed_features().music.show_dynamics) return;
    if (const std::string* dacapo = elem.get("dacapo"); dacapo && *dacapo == "yes") {
        emit_required_entity(cells, mctx,
                             {.topic = "dacapo",
                              .entity = "print_da_capo",
                              .role = "music_dacapo",
                              .source_text = "D.C."});
    }
    if (const std::string* segno = nonempty_attribute(elem, "segno")) {
        if (lower_text(core::strip_white_space(*segno)) != "a") {
            mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                      "segno label " + core::repr(*segno) +
                          " has no per-letter braille marker; falling back to letter 'a'");
        }
        emit_required_entity(cells, mctx,
                             {.topic = "dacapo",
                              .entity = "braille_segno_with_letter",
                              .role = "music_segno",
                              .source_text = "segno:" + *segno});
    }
    if (const std::string* dalsegno = nonempty_attribute(elem, "dalsegno")) {
        const std::string label = "dal-segno:" + *dalsegno;
        const std::string entity =
            "braille_dal_segno_letter_" + lower_text(core::strip_white_space(*dalsegno));
        if (!emit_cells_for_entity(cells, mctx,
                                   {.topic = "dacapo",
                                    .entity = entity,
                                    .role = "music_dal_segno",
                                    .source_text = label})) {
            mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                      "dal segno label " + core::repr(*dalsegno) +
                          " has no per-letter braille marker; falling back to letter 'a'");
            emit_required_entity(cells, mctx,
                                 {.topic = "dacapo",
                                  .entity = "braille_dal_segno_letter_a",
                                  .role = "music_dal_segno",
                                  .source_text = label});
        }
    }
    if (const std::string* coda = nonempty_attribute(elem, "coda")) {
        emit_required_entity(cells, mctx,
                             {.topic = "dacapo",
                              .entity = "print_encircled_cross_coda",
                              .role = "music_coda",
                              .source_text = "coda:" + *coda});
    }
    if (const std::string* tocoda = nonempty_attribute(elem, "tocoda")) {
        emit_required_entity(cells, mctx,
                             {.topic = "dacapo",
                              .entity = "print_encircled_cross_coda",
                              .role = "music_coda",
                              .source_text = "to-coda:" + *tocoda});
    }
}

bool prints_in_kind(const Element& degree) {
    const Element* value_elem = find_child(degree, "degree-value");
    const std::string* printed = value_elem ? value_elem->get("text") : nullptr;
    return printed != nullptr && trim_text(*printed).empty();
}

// The number that opens a kind's printed text ("7sus", "9sus") when it names
// a tone added as it stands whose own text is empty: the exporter spells the
// chord by a kind without that tone (suspended-fourth) and prints the tone in
// the kind's text, so the number is the kind's as printed. Empty when the
// text opens otherwise, or the recipe opens with that number already.
std::string silent_lead_number(const Element& harmony, const Element& kind,
                               const core::Json& recipe) {
    const std::string* text = kind.get("text");
    if (text == nullptr) return {};
    const std::string printed(trim_text(*text));
    std::size_t end = 0;
    while (end < printed.size() && is_ascii_digit(static_cast<unsigned char>(printed[end]))) {
        ++end;
    }
    if (end == 0) return {};
    const std::string lead = printed.substr(0, end);
    if (!recipe.empty() && recipe[0].is_array() && recipe[0].size() == 2 &&
        recipe[0][1].is_string() && recipe[0][1].get_ref<const std::string&>().starts_with(lead)) {
        return {};
    }
    for (const Element* degree : find_children(harmony, "degree")) {
        if (!prints_in_kind(*degree) || alteration_of(*degree, "degree-alter") != 0) continue;
        const std::string type =
            lower_text(trim_text(first_child_text(*degree, "degree-type").value_or("")));
        if (type != "add") continue;
        const std::optional<std::int64_t> value =
            parse_optional_integer(first_child_text(*degree, "degree-value"));
        if (value && std::to_string(*value) == lead) return lead;
    }
    return {};
}

void emit_kind_suffix(CellList& cells, MusicBrailleContext& mctx, const Element& elem,
                      const std::string& source_label) {
    const Element* kind_elem = find_child(elem, "kind");
    const std::string kind_raw(
        core::strip_white_space(kind_elem ? kind_elem->text.value_or("") : std::string()));
    const std::string kind = lower_text(kind_raw);
    if (kind.empty()) return;
    const core::Json* recipes = profile_music_section(mctx.profile, "chord_symbols", "kind_spec");
    const core::Json* recipe = nullptr;
    if (recipes && recipes->is_object()) {
        const auto found = recipes->find(kind);
        if (found != recipes->end()) recipe = &*found;
    }
    if (!recipe) {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "<harmony><kind>" + core::repr(kind_raw) +
                      "</kind> is not a known chord kind (writing the root alone)");
        return;
    }
    if (!recipe->is_array()) return;
    const std::string source = source_label + "/" + kind;
    const auto& profile = mctx.profile;
    if (const std::string lead = silent_lead_number(elem, *kind_elem, *recipe); !lead.empty()) {
        for (const char digit : lead) {
            emit_bare_letter(cells, mctx,
                             numeral_dots(profile, "digit_lower_" + std::string(1, digit)), source);
        }
    }
    for (const core::Json& step : *recipe) {
        // Steps of another shape are skipped, as steps of an unknown type are.
        if (!step.is_array() || step.size() != 2 || !step[0].is_string() || !step[1].is_string()) {
            continue;
        }
        const std::string& type = step[0].get_ref<const std::string&>();
        const std::string& payload = step[1].get_ref<const std::string&>();
        if (type == "entity") {
            emit_required_entity(cells, mctx,
                                 {.topic = "chord_symbols",
                                  .entity = payload,
                                  .role = "music_chord_symbol",
                                  .source_text = source});
        } else if (type == "letters") {
            for (char32_t cp : core::to_u32(payload, core::OnInvalidUtf8::replace)) {
                const std::string ch = core::to_utf8(cp);
                if (is_ascii_digit(cp)) {
                    emit_bare_letter(cells, mctx, numeral_dots(profile, "digit_lower_" + ch),
                                     source);
                } else if (const auto* dots = profile.bare_letter(ch)) {
                    emit_bare_letter(cells, mctx, *dots, source);
                }
            }
        }
    }
}

// The altered tones a chord symbol names after its kind (C7 flat 9, Fmaj7
// sharp 5, sharp 11): each <degree> added or altered by a half step is its
// flat or sharp, then its number in lower-cell digits, as the kind's own
// flat 5 of half-diminished is spelled. An exporter may give one degree
// twice; the print shows it once. A degree left out of the print, or whose
// number prints as nothing of its own (the 7 of a kind printed "7sus", which
// the kind writes), is not written here; another subtracted or unaltered
// one is warned, not written.
void emit_degrees(CellList& cells, MusicBrailleContext& mctx, const Element& elem,
                  const std::string& source_label) {
    std::vector<std::pair<std::int64_t, std::int64_t>> written;
    for (const Element* degree : find_children(elem, "degree")) {
        if (const std::string* shown = degree->get("print-object");
            shown != nullptr && trim_text(*shown) == "no") {
            continue;
        }
        if (prints_in_kind(*degree)) continue;
        const std::optional<std::string> value_text = first_child_text(*degree, "degree-value");
        const std::optional<std::int64_t> value = parse_optional_integer(value_text);
        const std::int64_t alteration = alteration_of(*degree, "degree-alter");
        const std::string type =
            lower_text(trim_text(first_child_text(*degree, "degree-type").value_or("")));
        const auto entity = harmony_accidental_entity(alteration);
        if (!value || *value <= 0 || !entity || (type != "add" && type != "alter")) {
            mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                      "chord degree " + core::repr(value_text.value_or("")) + " (" +
                          core::repr(type) + ", alteration " + std::to_string(alteration) +
                          ") is not written");
            continue;
        }
        if (std::find(written.begin(), written.end(), std::pair{*value, alteration}) !=
            written.end()) {
            continue;
        }
        written.emplace_back(*value, alteration);
        const std::string digits = std::to_string(*value);
        const std::string source =
            source_label + "/degree:" + (alteration > 0 ? "#" : "b") + digits;
        emit_required_entity(cells, mctx,
                             {.topic = "chord_symbols",
                              .entity = *entity,
                              .role = "music_chord_symbol",
                              .source_text = source});
        for (const char digit : digits) {
            emit_bare_letter(cells, mctx,
                             numeral_dots(mctx.profile, "digit_lower_" + std::string(1, digit)),
                             source);
        }
    }
}

void emit_bass(CellList& cells, MusicBrailleContext& mctx, const Element& elem,
               const std::string& source_label) {
    const Element* bass = find_child(elem, "bass");
    if (!bass) return;
    const std::optional<std::string> step = first_child_text(*bass, "bass-step");
    if (!step) return;
    const std::string source = source_label + "/bass:" + *step;
    emit_required_entity(cells, mctx,
                         {.topic = "chord_symbols",
                          .entity = "slash",
                          .role = "music_chord_symbol",
                          .source_text = source});
    if (const auto* dots = mctx.profile.bare_letter(lower_text(*step))) {
        emit_bare_letter(cells, mctx, *dots, source);
    }
    const std::int64_t alteration = alteration_of(*bass, "bass-alter");
    if (const auto entity = harmony_accidental_entity(alteration)) {
        emit_required_entity(
            cells, mctx,
            {.topic = "chord_symbols",
             .entity = *entity,
             .role = "music_chord_symbol",
             .source_text = source_label + "/bass-alter:" + std::to_string(alteration)});
    }
}

void emit_harmony(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    if (!mctx.profile.typed_features().music.show_chord_symbols) return;
    const Element* root = find_child(elem, "root");
    if (!root) {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "<harmony> without <root> (e.g. roman <function>) not supported");
        return;
    }
    const std::optional<std::string> step = first_child_text(*root, "root-step");
    if (!step) return;
    const std::int64_t alteration = alteration_of(*root, "root-alter");
    const std::string source_label = "chord:" + *step;
    const std::string lower = lower_text(*step);
    if (lower.size() != 1 || lower[0] < 'a' || lower[0] > 'g') {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "chord root-step " + core::repr(*step) + " not in A-G");
        return;
    }
    const auto* letter = mctx.profile.bare_letter(lower);
    if (!letter) return;
    emit_bare_letter(cells, mctx, *letter, source_label);
    if (const auto entity = harmony_accidental_entity(alteration)) {
        emit_required_entity(
            cells, mctx,
            {.topic = "chord_symbols",
             .entity = *entity,
             .role = "music_chord_symbol",
             .source_text = source_label + "/alter:" + std::to_string(alteration)});
    }
    emit_kind_suffix(cells, mctx, elem, source_label);
    emit_degrees(cells, mctx, elem, source_label);
    emit_bass(cells, mctx, elem, source_label);
}

}  // namespace

void add_harmony_handlers(HandlerTable& table) {
    table.insert_or_assign("harmony", emit_harmony);
    table.insert_or_assign("sound", emit_sound);
}

}  // namespace kelvara::backend::music::handlers
