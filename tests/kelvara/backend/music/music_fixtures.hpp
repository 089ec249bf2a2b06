#pragma once
// Shared pieces of the music backend tests: a profile whose music tables
// hold the signs of the BANA Music Braille Code 2015 (built here, by the
// Code's own rules, independently of the shipped data files), a context over
// a fresh collector, a MusicXML parser and printers for cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../text_fixtures.hpp"
#include "kelvara/backend/music/context.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/xml.hpp"

namespace kelvara_test::music {

namespace cfg = kelvara::core::config;
using text::codes;
using text::make_ctx;

// The cells as a reader meets them in a score written as one run: the
// sentinels that only the music layout places (line-start octave marks,
// measure numbers, division points, headings, hand signs) left out, as the
// plain renderers leave them out. all_dots_text shows every cell.
inline std::string dots_text(const std::vector<kelvara::ir::BrailleCell>& cells) {
    std::vector<kelvara::ir::BrailleCell> read;
    for (const auto& cell : cells) {
        if (!cell.role() || !kelvara::ir::SENTINEL_ROLES.contains(*cell.role())) {
            read.push_back(cell);
        }
    }
    return text::dots_text(read);
}
inline std::string all_dots_text(const std::vector<kelvara::ir::BrailleCell>& cells) {
    return text::dots_text(cells);
}
// Roles, spans and source texts of the reading stream, as dots_text.
inline std::string trace_text(const std::vector<kelvara::ir::BrailleCell>& cells) {
    std::vector<kelvara::ir::BrailleCell> read;
    for (const auto& cell : cells) {
        if (!cell.role() || !kelvara::ir::SENTINEL_ROLES.contains(*cell.role())) {
            read.push_back(cell);
        }
    }
    return text::trace_text(read);
}

inline cfg::CellMask cell_of(const char* dots) {
    std::uint8_t mask = 0;
    for (const char* d = dots; *d != '\0'; ++d) mask |= static_cast<std::uint8_t>(1u << (*d - '1'));
    return cfg::CellMask::from_mask(mask);
}

// "1456 36" -> two cells.
inline cfg::Cells cells_of(const std::string& text) {
    cfg::Cells out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        out.push_back(cell_of(text.substr(at, end - at).c_str()));
        at = end + 1;
    }
    return out;
}

// The Code's signs: note shapes are the eighth-note letters d e f g h i j
// (C..B) with dot 6 for quarters, dot 3 for halves and both for wholes.
inline cfg::BrailleProfileFields bana_fields() {
    cfg::BrailleProfileFields f = text::small_fields();
    cfg::CellTable notes;
    const char* steps = "CDEFGAB";
    const char* eighth[] = {"145", "15", "124", "1245", "125", "24", "245"};
    auto with = [](std::string dots, const char* extra) {
        dots += extra;
        std::sort(dots.begin(), dots.end());
        return dots;
    };
    for (int i = 0; i < 7; ++i) {
        const std::string step(1, steps[i]);
        notes.insert_or_assign("eighth_or_128th_" + step, cells_of(eighth[i]));
        notes.insert_or_assign("quarter_or_64th_" + step, cells_of(with(eighth[i], "6")));
        notes.insert_or_assign("half_or_32nd_" + step, cells_of(with(eighth[i], "3")));
        notes.insert_or_assign("whole_or_16th_" + step, cells_of(with(eighth[i], "36")));
        notes.insert_or_assign("note_256th_" + step, cells_of(with(eighth[i], "36")));
    }
    notes.insert_or_assign("value_sign_8ths_and_larger", cells_of("45 126 2"));
    notes.insert_or_assign("value_sign_16ths_and_smaller", cells_of("6 126 2"));
    notes.insert_or_assign("value_sign_256th_notes", cells_of("56 126 2"));
    notes.insert_or_assign("dot_added_value", cells_of("3"));
    f.music.insert_or_assign("notes", notes);
    cfg::CellTable rests;
    rests.insert_or_assign("whole_or_16th_rest", cells_of("134"));
    rests.insert_or_assign("half_or_32nd_rest", cells_of("136"));
    rests.insert_or_assign("quarter_or_64th_rest", cells_of("1236"));
    rests.insert_or_assign("eighth_or_128th_rest", cells_of("1346"));
    rests.insert_or_assign("rest_256th", cells_of("134"));
    f.music.insert_or_assign("rests", rests);
    cfg::CellTable octaves;
    const char* octave_names[] = {"below_first_octave", "first_octave",   "second_octave",
                                  "third_octave",       "fourth_octave",  "fifth_octave",
                                  "sixth_octave",       "seventh_octave", "above_seventh_octave"};
    const char* octave_dots[] = {"4 4", "4", "45", "456", "5", "46", "56", "6", "6 6"};
    for (int i = 0; i < 9; ++i) octaves.insert_or_assign(octave_names[i], cells_of(octave_dots[i]));
    f.music.insert_or_assign("octaves", octaves);
    cfg::CellTable accidentals;
    accidentals.insert_or_assign("sharp", cells_of("146"));
    accidentals.insert_or_assign("flat", cells_of("126"));
    accidentals.insert_or_assign("natural", cells_of("16"));
    accidentals.insert_or_assign("double_sharp", cells_of("146 146"));
    accidentals.insert_or_assign("double_flat", cells_of("126 126"));
    f.music.insert_or_assign("accidentals_key", accidentals);
    cfg::CellTable intervals;
    const char* interval_names[] = {"second", "third",   "fourth", "fifth",
                                    "sixth",  "seventh", "octave"};
    const char* interval_dots[] = {"34", "346", "3456", "35", "356", "25", "36"};
    for (int i = 0; i < 7; ++i) {
        intervals.insert_or_assign(interval_names[i], cells_of(interval_dots[i]));
    }
    f.music.insert_or_assign("intervals", intervals);
    cfg::CellTable numerals;
    const char* upper[] = {"245", "1", "12", "14", "145", "15", "124", "1245", "125", "24"};
    const char* lower[] = {"356", "2", "23", "25", "256", "26", "235", "2356", "236", "35"};
    for (int d = 0; d < 10; ++d) {
        numerals.insert_or_assign("digit_upper_" + std::to_string(d), cells_of(upper[d]));
        numerals.insert_or_assign("digit_lower_" + std::to_string(d), cells_of(lower[d]));
    }
    numerals.insert_or_assign("number_sign", cells_of("3456"));
    numerals.insert_or_assign("word_sign", cells_of("345"));
    numerals.insert_or_assign("abbreviation_period", cells_of("3"));
    numerals.insert_or_assign("tuplet_prefix", cells_of("456"));
    f.music.insert_or_assign("numerals", numerals);
    // The literary alphabet, for words spelled out in music.
    const char* letters[] = {"1",   "12",   "14",  "145",  "15",   "124",  "1245",  "125",   "24",
                             "245", "13",   "123", "134",  "1345", "135",  "1234",  "12345", "1235",
                             "234", "2345", "136", "1236", "2456", "1346", "13456", "1356"};
    cfg::DotsTable lower_letters, upper_letters;
    for (int i = 0; i < 26; ++i) {
        lower_letters.insert_or_assign(std::string(1, static_cast<char>('a' + i)),
                                       cell_of(letters[i]));
        upper_letters.insert_or_assign(std::string(1, static_cast<char>('A' + i)),
                                       cell_of(letters[i]));
    }
    f.latin_letters.insert_or_assign("lower", lower_letters);
    f.latin_letters.insert_or_assign("upper", upper_letters);
    cfg::CellTable clefs;
    clefs.insert_or_assign("g_clef_treble", cells_of("345 34 123"));
    f.music.insert_or_assign("clefs", clefs);
    return f;
}

inline std::shared_ptr<const cfg::BrailleProfile> bana_profile(
    const kelvara::core::Json* features = nullptr) {
    cfg::BrailleProfileFields f = bana_fields();
    if (features != nullptr) f.features = *features;
    return std::make_shared<const cfg::BrailleProfile>(std::move(f));
}

inline kelvara::core::ElementPtr xml(const std::string& text) {
    return kelvara::core::safe_fromstring(text);
}

// A one-part score: `measures` are the bodies of its measures, numbered 1..n.
inline std::string score_of(const std::vector<std::string>& measures, const char* part_id = "P1") {
    std::string out = "<score-partwise><part-list/><part id=\"" + std::string(part_id) + "\">";
    for (std::size_t i = 0; i < measures.size(); ++i) {
        out += "<measure number=\"" + std::to_string(i + 1) + "\">" + measures[i] + "</measure>";
    }
    return out + "</part></score-partwise>";
}

// <note> of a pitch ("C4", "F#5" is not meant: the accidental is separate)
// and a type, with optional extra children.
inline std::string note(const char* pitch, const char* type = "quarter",
                        const std::string& extra = "") {
    return std::string("<note><pitch><step>") + pitch[0] + "</step><octave>" + (pitch + 1) +
           "</octave></pitch><type>" + type + "</type>" + extra + "</note>";
}

inline std::string rest(const char* type = "quarter", const std::string& extra = "") {
    return std::string("<note><rest/><type>") + type + "</type>" + extra + "</note>";
}

// The messages of the collected warnings, joined by " | ".
inline std::string messages(const kelvara::core::WarningCollector& warnings) {
    std::string out;
    for (const auto& w : warnings) out += (out.empty() ? "" : " | ") + w.message;
    return out;
}

}  // namespace kelvara_test::music
