// Clef, key and time signatures (BANA Table 4, Par. 6.5 with Table 6, Table 7
// and Par. 7.1). <attributes> is only a container: each of its three leaves
// has its own switch, and every sign is named here and read from the
// profile's "clefs", "accidentals_key" and "meter" tables.
#include <algorithm>
#include <array>
#include <cstddef>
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
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::music::handlers {

namespace {

constexpr std::array<std::string_view, 7> ATTRIBUTE_SKIP = {
    "divisions", "staves",    "instruments",  "staff-details",
    "transpose", "directive", "measure-style"};

struct ClefRow {
    std::string_view sign;
    std::int64_t line;
    std::string_view entity;
};
constexpr std::array<ClefRow, 6> CLEF_ENTITY_MAP = {{
    {"G", 2, "g_clef_treble"},
    {"G", 1, "g_clef_first_line"},
    {"F", 4, "f_clef_bass"},
    {"F", 3, "f_clef_third_line"},
    {"C", 3, "c_clef_alto"},
    {"C", 4, "c_clef_fourth_line"},
}};

std::optional<std::string_view> clef_sign_default(std::string_view sign) {
    if (sign == "G") return "g_clef_treble";
    if (sign == "F") return "f_clef_bass";
    if (sign == "C") return "c_clef_alto";
    return std::nullopt;
}

bool skipped_attribute(std::string_view tag) {
    for (std::string_view skip : ATTRIBUTE_SKIP) {
        if (skip == tag) return true;
    }
    return false;
}

void emit_time_entity(CellList& cells, MusicBrailleContext& mctx, std::string_view entity,
                      const std::string& source) {
    if (!emit_cells_for_entity(cells, mctx,
                               {.topic = "meter",
                                .entity = entity,
                                .role = "music_time_signature",
                                .source_text = source})) {
        mctx.warn("MUSIC_UNKNOWN_TIME", "no meter entry for " + core::repr(entity));
    }
}

std::string clef_entity_name(std::string_view sign, std::optional<std::int64_t> line) {
    if (line) {
        for (const ClefRow& row : CLEF_ENTITY_MAP) {
            if (row.sign == sign && row.line == *line) return std::string(row.entity);
        }
    }
    return std::string(clef_sign_default(sign).value_or("g_clef_treble"));
}

void emit_attributes(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    // The key and time signatures come first and stand apart from the music
    // with a space after them, and the note after them shows its octave; a
    // clef is written right before the note it governs. So the clefs of an
    // <attributes> follow its other signs, whatever their order in the file.
    const std::size_t before = cells.size();
    std::vector<const Element*> clefs;
    for (const auto& child : elem.children) {
        if (!child || !child->is_element()) continue;
        if (child->tag == "measure-style") {
            // Each measure of a multi-measure rest holds its own rest; the
            // run is counted from those measures (plan_measure_rests), as
            // the braille groups them, not as the print does.
            continue;
        }
        if (child->tag == "divisions") {
            const std::optional<std::int64_t> divisions =
                parse_optional_integer(first_child_text(elem, "divisions"));
            if (divisions && *divisions > 0) mctx.divisions = divisions;
            continue;
        }
        if (skipped_attribute(child->tag)) continue;
        if (child->tag == "clef") {
            clefs.push_back(child.get());
            continue;
        }
        emit_element(cells, mctx, *child);
    }
    const bool signature_written = std::any_of(cells.begin() + static_cast<std::ptrdiff_t>(before),
                                               cells.end(), [](const ir::BrailleCell& cell) {
                                                   return cell.role() == "music_key_signature" ||
                                                          cell.role() == "music_time_signature";
                                               });
    if (signature_written) {
        cells.push_back(unknown_cell(mctx, "music_signature_space"));
        mctx.prev_pitch.reset();
    }
    for (const Element* clef : clefs) emit_element(cells, mctx, *clef);
}

// The pitches under a clef with a small 8 or 15 are written as printed
// (New International Manual 2-7); the clef's own figure has no cell in the
// clef table, so the plain clef stands for it, and that is said.
void warn_clef_octave_change(MusicBrailleContext& mctx, const Element& elem,
                             const std::string& sign) {
    const std::optional<std::int64_t> change =
        parse_optional_integer(first_child_text(elem, "clef-octave-change"));
    if (!change || *change == 0) return;
    mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
              "clef octave change " + core::repr(*change) + " is not written: the plain " + sign +
                  " clef stands for the clef with its figure " + (*change > 0 ? "above" : "below"));
}

void emit_clef(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    const std::string sign = upper_text(first_child_text(elem, "sign").value_or("G"));
    const std::optional<std::int64_t> line = parse_optional_integer(first_child_text(elem, "line"));
    if (!clef_sign_default(sign)) {
        // The staff places of a percussion staff are given as on the treble
        // staff (MusicXML's display step and octave), so its chords read as
        // the treble clef's do.
        mctx.current_clef_sign =
            sign == "PERCUSSION" ? std::optional<std::string>(sign) : std::nullopt;
        mctx.current_clef_line = std::nullopt;
        mctx.warn("MUSIC_UNKNOWN_CLEF",
                  "unsupported clef sign " + core::repr(sign) +
                      " (BANA Table 4 covers G / F / C) \u2014 no clef cell emitted");
        return;
    }
    // The chord reading direction follows the clef even when clefs are not shown.
    mctx.current_clef_sign = sign;
    mctx.current_clef_line = line;
    const std::string entity = clef_entity_name(sign, line);
    std::string label = "clef:" + sign;
    if (line) label += std::to_string(*line);
    if (emit_if_enabled(cells, mctx,
                        {.feature = &core::config::MusicFeatures::show_clef,
                         .topic = "clefs",
                         .entity = entity,
                         .role = "music_clef",
                         .source_text = label})) {
        // A written clef sign breaks the melodic line for the reader, so the
        // note after it takes an octave mark whatever the interval.
        mctx.prev_pitch.reset();
        warn_clef_octave_change(mctx, elem, sign);
        // The clef table has signs for a few lines only (G on the first, F
        // on the third, C on the fourth): a clef on another line is written
        // as its sign's usual clef, and that is said.
        const bool line_kept =
            !line ||
            std::any_of(CLEF_ENTITY_MAP.begin(), CLEF_ENTITY_MAP.end(),
                        [&](const ClefRow& row) { return row.sign == sign && row.line == *line; });
        if (!line_kept) {
            mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                      "the " + sign + " clef on line " + std::to_string(*line) +
                          " has no sign of its own; it is written as the " + sign +
                          " clef of its usual line");
        }
        return;
    }
    if (mctx.profile.typed_features().music.show_clef) {
        mctx.warn("MUSIC_UNKNOWN_CLEF",
                  "no clef entry for " + core::repr(entity) + " (sign=" + core::repr(sign) +
                      ", line=" + (line ? core::repr(*line) : core::repr_none()) + ")");
    }
}

// A change of key is written as print shows it (New International Manual
// 3-9), and print cancels a key with naturals where the new key has no
// sharps or flats: one natural for each accidental of the key before, four
// or more with the number sign as a signature of as many sharps (3-4).
void emit_key_cancellation(CellList& cells, MusicBrailleContext& mctx, std::int64_t previous) {
    const std::int64_t n = std::min<std::int64_t>(previous < 0 ? -previous : previous, 7);
    const std::string label = "key:0";
    if (n <= 3) {
        for (std::int64_t i = 0; i < n; ++i) {
            emit_required_entity(cells, mctx,
                                 {.topic = "accidentals_key",
                                  .entity = "natural",
                                  .role = "music_key_signature",
                                  .source_text = label});
        }
        return;
    }
    const core::config::Cells* natural = mctx.profile.music_cell("accidentals_key", "natural");
    if (natural == nullptr || natural->empty()) {
        mctx.warn("MUSIC_UNKNOWN_ENTITY",
                  "no accidentals_key entry for natural; the sign is left out (the profile's "
                  "music tables are incomplete)",
                  {.surface = label});
        return;
    }
    std::vector<core::config::CellMask> dots{numeral_dots(mctx.profile, "number_sign")};
    const auto digits = digits_upper(mctx.profile, n);
    dots.insert(dots.end(), digits.begin(), digits.end());
    dots.push_back(natural->front());
    emit_dot_seq(cells, mctx, dots, "music_key_signature", label);
}

void emit_key(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    const std::optional<std::int64_t> fifths =
        parse_optional_integer(first_child_text(elem, "fifths"));
    if (!fifths) return;
    const std::optional<std::int64_t> previous = mctx.key_fifths;
    mctx.key_fifths = *fifths;
    if (!mctx.profile.typed_features().music.show_key_signature) return;
    if (*fifths == 0) {
        if (previous && *previous != 0) emit_key_cancellation(cells, mctx, *previous);
        return;
    }
    const std::string label = "key:" + std::to_string(*fifths);
    const std::int64_t n = *fifths < 0 ? -*fifths : *fifths;
    if (n <= 3) {
        const std::string_view accidental = *fifths > 0 ? "sharp" : "flat";
        for (std::int64_t i = 0; i < n; ++i) {
            emit_required_entity(cells, mctx,
                                 {.topic = "accidentals_key",
                                  .entity = accidental,
                                  .role = "music_key_signature",
                                  .source_text = label});
        }
    } else if (n == 4) {
        emit_required_entity(
            cells, mctx,
            {.topic = "accidentals_key",
             .entity = *fifths > 0 ? "four_sharp_signature" : "four_flat_signature",
             .role = "music_key_signature",
             .source_text = label});
    } else {
        emit_synthesized_key_signature(cells, mctx, *fifths);
    }
}

void emit_time(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    if (!mctx.profile.typed_features().music.show_time_signature) return;
    const std::string* symbol_attr = elem.get("symbol");
    const std::string symbol = symbol_attr ? lower_text(*symbol_attr) : std::string();
    if (symbol == "common") {
        emit_time_entity(cells, mctx, "common_time", "C");
        return;
    }
    if (symbol == "cut") {
        emit_time_entity(cells, mctx, "alla_breve_cut_time", "cut");
        return;
    }
    const Element* beats_elem = nullptr;
    const Element* type_elem = nullptr;
    int beats_count = 0;
    int type_count = 0;
    for (const auto& child : elem.children) {
        if (!child || !child->is_element()) continue;
        if (child->tag == "beats") {
            if (beats_count++ == 0) beats_elem = child.get();
        } else if (child->tag == "beat-type") {
            if (type_count++ == 0) type_elem = child.get();
        }
    }
    if (beats_count == 0 || type_count == 0) return;
    if (beats_count > 1 || type_count > 1) {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "compound time signature (multiple beats/beat-type groups) \u2014 "
                  "only the first group is rendered");
    }
    const std::string beats_text(core::strip_white_space(beats_elem->text.value_or("")));
    const std::string type_text(core::strip_white_space(type_elem->text.value_or("")));
    const std::optional<std::int64_t> beats = parse_decimal_integer(beats_text);
    const std::optional<std::int64_t> beat_type = parse_decimal_integer(type_text);
    if (!beats || !beat_type) {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "unsupported time signature beats=" + core::repr(beats_text) +
                      " beat-type=" + core::repr(type_text) + " \u2014 no meter cells emitted");
        return;
    }
    const std::string label = std::to_string(*beats) + "/" + std::to_string(*beat_type);
    if (*beats == 4 && *beat_type == 4) {
        emit_time_entity(cells, mctx, "four_four_time", label);
    } else if (*beats == 6 && *beat_type == 8) {
        emit_time_entity(cells, mctx, "six_eight_time", label);
    } else {
        emit_synthesized_time_signature(cells, mctx, *beats, *beat_type);
    }
}

}  // namespace

// A clef sign ends in dot 3 where the character after it contains dots 1, 2
// or 3 (a rest, an accidental, the note of a metronome mark, a letter, the
// word sign, another clef), which would otherwise read on from the clef's
// own last cell (New International Manual 2-4). An octave mark or a blank
// needs no dot. The character after it is the next cell the reader meets:
// the layout's marks between (a place to divide the measure) are passed
// over, and the dot goes right after the clef. A clef's cells share its
// label, so a second clef begins where the label changes. Only the
// measure's own cells, from `from` on, are looked at.
void close_clefs(CellList& cells, const MusicBrailleContext& mctx, std::size_t from) {
    constexpr std::uint8_t LEFT_COLUMN = 0b111;
    const core::config::Cells* end = mctx.profile.music_cell("clefs", "clef_end");
    if (end == nullptr || end->empty()) return;
    for (std::size_t i = from; i + 1 < cells.size(); ++i) {
        const ir::BrailleCell& clef = cells[i];
        if (clef.role() != "music_clef") continue;
        std::size_t next = i + 1;
        while (next < cells.size() && cells[next].role_class() == ir::RoleClass::sentinel) ++next;
        if (next == cells.size()) break;
        if (cells[next].role() == "music_clef" && cells[next].source_text() == clef.source_text()) {
            continue;
        }
        if ((cells[next].dot_mask() & LEFT_COLUMN) == 0) continue;
        std::size_t at = i + 1;
        for (const core::config::CellMask mask : *end) {
            cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(at),
                         ir::BrailleCell::from_mask(mask.mask(), clef.role(), clef.source_span(),
                                                    clef.source_text()));
            ++at;
        }
        i = at - 1;
    }
}

void add_attribute_handlers(HandlerTable& table) {
    table.insert_or_assign("attributes", emit_attributes);
    table.insert_or_assign("clef", emit_clef);
    table.insert_or_assign("key", emit_key);
    table.insert_or_assign("time", emit_time);
}

}  // namespace kelvara::backend::music::handlers
