// Directions (BANA Table 22 and the tempo mark of Table 1): dynamics,
// verbal expressions, hairpins and metronome marks. Every leaf marker goes
// back through the element dispatch so that its own handler and switch apply.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/backend/music/handlers/text_values.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/backend/rebase.hpp"
#include "kelvara/core/ascii.hpp"
#include "kelvara/core/config/music_entities.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/music_roles.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::music::handlers {

namespace {

struct NameRow {
    std::string_view key;
    std::string_view entity;
};
constexpr std::array<NameRow, 5> DYNAMICS_ENTITY = {{
    {"pp", "dynamic_pp"},
    {"p", "dynamic_p"},
    {"mf", "dynamic_mf"},
    {"f", "dynamic_f"},
    {"ff", "dynamic_ff"},
}};
constexpr std::array<NameRow, 7> WORDS_ENTITY = {{
    {"cresc", "dynamic_cresc"},
    {"crescendo", "dynamic_cresc"},
    {"decresc", "dynamic_decresc"},
    {"decrescendo", "dynamic_decresc"},
    {"dim", "dynamic_dimin"},
    {"dimin", "dynamic_dimin"},
    {"diminuendo", "dynamic_dimin"},
}};

// The tempo mark's note value is written on the pitch-less reference row.
constexpr std::string_view METRONOME_NOTE_STEP = "C";

template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<NameRow, N>& rows, std::string_view key) {
    for (const NameRow& row : rows) {
        if (row.key == key) return row.entity;
    }
    return std::nullopt;
}

std::string trimmed_text(const Element& elem) {
    return std::string(core::strip_white_space(elem.text.value_or("")));
}

bool only_ascii_letters(std::string_view text) {
    if (text.empty()) return false;
    for (char ch : text) {
        if (ch < 'a' || ch > 'z') return false;
    }
    return true;
}

// The number a hairpin is opened and closed under: MusicXML's `number`
// attribute tells overlapping wedges apart ("1" when absent or blank).
std::string wedge_number(const Element& elem) {
    const std::string* number = elem.get("number");
    std::string value(core::strip_white_space(number ? std::string_view(*number) : ""));
    return value.empty() ? std::string("1") : value;
}

// The note after a word-sign expression carries an octave mark whatever its
// interval from the note before (Music Braille Code 2015, Sec. 22; Code
// 1997, 18.4; New International Manual 10-3): without it the note reads as
// a further letter.
void end_word_expression(MusicBrailleContext& mctx) { mctx.prev_pitch.reset(); }

// The words of a text, split at its blanks.
std::vector<std::string> blank_separated(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        const std::size_t end = std::min(text.find(' ', at), text.size());
        words.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// An expression of one or two words takes the word sign before each word
// (New International Manual 10-7), so no blank, which would read as a bar
// line, stands inside it. The words as (lower-cased letters, abbreviation
// point), or none when the text is not such a pair of plain words.
std::optional<std::vector<std::pair<std::string, bool>>> two_plain_words(std::string_view text) {
    std::vector<std::pair<std::string, bool>> words;
    for (std::string& word : blank_separated(text)) {
        const bool period = word.back() == '.';
        if (period) word.pop_back();
        if (!only_ascii_letters(word)) return std::nullopt;
        words.emplace_back(std::move(word), period);
    }
    if (words.size() != 2) return std::nullopt;
    return words;
}

// A word of letters with periods in it or after it (D.C., cresc.): an
// abbreviation, written in its letters with the abbreviation point, dot 3,
// for each period (Code 1997, 18.4), not as text with the text's period.
bool is_abbreviation(std::string_view word) {
    if (word.empty() || word.front() == '.' || word.find('.') == std::string_view::npos ||
        word.find("..") != std::string_view::npos) {
        return false;
    }
    for (char ch : word) {
        if (ch != '.' && (ch < 'a' || ch > 'z')) return false;
    }
    return true;
}

// The letters of an abbreviation, each group followed by the abbreviation
// point its period stands for; the word sign before the first when asked.
void emit_abbreviation(CellList& cells, const MusicBrailleContext& mctx, std::string_view word,
                       const std::string& raw, bool word_sign) {
    std::size_t at = 0;
    while (at < word.size()) {
        const std::size_t end = std::min(word.find('.', at), word.size());
        emit_synthesized_word(cells, mctx, word.substr(at, end - at),
                              {.role = "music_word",
                               .source_text = raw,
                               .with_period = end < word.size(),
                               .word_sign = word_sign && at == 0});
        at = end + 1;
    }
}

bool is_word_expression(const ir::BrailleCell& cell) {
    const std::optional<std::string>& role = cell.role();
    return role == "music_dynamic" || role == "music_word";
}

void emit_beat_unit_type(CellList& cells, MusicBrailleContext& mctx, std::string type_name) {
    if (type_name.empty()) type_name = "quarter";
    if (!is_known_note_type(type_name)) {
        mctx.warn("MUSIC_DURATION_AMBIGUOUS",
                  "unknown <beat-unit>" + core::repr(type_name) +
                      "</beat-unit>; falling back to quarter-note shape");
    }
    const std::string entity = note_entity_name(METRONOME_NOTE_STEP, type_name);
    if (!emit_cells_for_entity(cells, mctx,
                               {.topic = "notes",
                                .entity = entity,
                                .role = "music_tempo_note",
                                .source_text = "metronome:" + type_name})) {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION", "no note entry for metronome beat-unit " + entity);
    }
}

void emit_beat_unit(CellList& cells, MusicBrailleContext& mctx, const Element& child) {
    emit_beat_unit_type(cells, mctx, trimmed_text(child));
}

void emit_beat_unit_dot(CellList& cells, MusicBrailleContext& mctx) {
    emit_required_entity(cells, mctx,
                         {.topic = "notes",
                          .entity = "dot_added_value",
                          .role = "music_dot",
                          .source_text = "metronome:dot"});
}

void emit_per_minute_text(CellList& cells, MusicBrailleContext& mctx, const std::string& raw) {
    std::vector<std::string> digits;
    for (char32_t cp : core::to_u32(raw, core::OnInvalidUtf8::replace)) {
        // Decimal digits of any script and the other digits Unicode gives a
        // digit value (superscripts among them).
        const int type = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
        if (type == U_NT_DECIMAL || type == U_NT_DIGIT) digits.push_back(core::to_utf8(cp));
    }
    if (digits.empty()) {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION", "<per-minute> without digits: " + core::repr(raw));
        return;
    }
    emit_required_entity(cells, mctx,
                         {.topic = "general",
                          .entity = "metronome_equals",
                          .role = "music_tempo_equals",
                          .source_text = "metronome:equals"});
    const auto& profile = mctx.profile;
    std::vector<core::config::CellMask> seq;
    seq.reserve(digits.size() + 1);
    seq.push_back(numeral_dots(profile, "number_sign"));
    for (const std::string& digit : digits) {
        seq.push_back(numeral_dots(profile, "digit_upper_" + digit));
    }
    emit_dot_seq(cells, mctx, seq, "music_tempo_bpm", "metronome:" + raw);
    // The note after the number carries an octave mark whatever its
    // interval, as after a word-sign expression: an eighth note from D to B
    // is the cell of a digit and would read as part of the number.
    mctx.prev_pitch.reset();
}

void emit_per_minute(CellList& cells, MusicBrailleContext& mctx, const Element& child) {
    emit_per_minute_text(cells, mctx, trimmed_text(child));
}

// A tempo some programs (MuseScore 2) write as words with a note glyph of
// SMuFL in them, "Andante (<quarter note> = 120)", where others write the
// words and a <metronome>. The glyphs are SMuFL's individual notes (U+E1D0)
// and metronome notes (U+ECA0), in the same order from the double whole
// note on, each value an up and a down stem but the whole note's, and their
// augmentation dots.
struct TextMetronome {
    std::string words;
    std::string beat_unit;
    std::size_t dots = 0;
    std::string per_minute;
};

std::optional<std::string_view> smufl_note_value(char32_t cp) {
    constexpr std::array<std::string_view, 23> VALUES = {
        "breve", "breve", "whole", "half",  "half",   "quarter", "quarter", "eighth",
        "16th",  "16th",  "32nd",  "32nd",  "64th",   "64th",    "128th",   "128th",
        "256th", "256th", "512th", "512th", "1024th", "1024th",  ""};
    for (const char32_t base : {U'\uE1D0', U'\uECA0'}) {
        if (cp >= base && cp < base + VALUES.size() - 1) return VALUES[cp - base];
    }
    return std::nullopt;
}

bool is_smufl_note_dot(char32_t cp) { return cp == U'\uE1E7' || cp == U'\uECB7'; }

bool is_blank_cp(char32_t cp) { return cp == U' ' || cp == U'\t' || cp == U'\u00A0'; }

// The words before the glyph (less the opening parenthesis of the mark),
// the glyph's value and dots, and the number after "=", or none when the
// text is not words and one such mark at their end.
std::optional<TextMetronome> text_metronome(std::string_view text) {
    const std::u32string cps = core::to_u32(text, core::OnInvalidUtf8::replace);
    std::size_t at = 0;
    while (at < cps.size() && !smufl_note_value(cps[at])) ++at;
    if (at == cps.size()) return std::nullopt;
    TextMetronome mark{.words = {},
                       .beat_unit = std::string(*smufl_note_value(cps[at])),
                       .dots = 0,
                       .per_minute = {}};
    std::size_t words_end = at;
    while (words_end > 0 && is_blank_cp(cps[words_end - 1])) --words_end;
    const bool parenthesis = words_end > 0 && cps[words_end - 1] == U'(';
    if (parenthesis) --words_end;
    mark.words = core::to_utf8(cps.substr(0, words_end));
    std::size_t i = at + 1;
    for (; i < cps.size() && (is_smufl_note_dot(cps[i]) || cps[i] == U'.'); ++i) ++mark.dots;
    const auto skip_blanks = [&] {
        while (i < cps.size() && is_blank_cp(cps[i])) ++i;
    };
    skip_blanks();
    if (i == cps.size() || cps[i] != U'=') return std::nullopt;
    ++i;
    skip_blanks();
    const std::size_t digits = i;
    while (i < cps.size() && core::is_ascii_digit(cps[i])) ++i;
    if (i == digits) return std::nullopt;
    mark.per_minute = core::to_utf8(cps.substr(digits, i - digits));
    skip_blanks();
    if (parenthesis) {
        if (i == cps.size() || cps[i] != U')') return std::nullopt;
        ++i;
    }
    skip_blanks();
    if (i != cps.size()) return std::nullopt;
    return mark;
}

// The <words> of one direction type joined, when one of them holds a note
// glyph of a tempo mark.
std::optional<TextMetronome> words_metronome(const Element& direction_type) {
    std::string joined;
    bool any = false;
    for (const auto& child : direction_type.children) {
        if (!child || !child->is_element() || child->tag != "words") continue;
        any = true;
        joined += child->text.value_or("");
    }
    if (!any) return std::nullopt;
    return text_metronome(joined);
}

// A direction type holding only the print glyphs of a segno or coda whose
// sign the direction's <sound> writes (its segno or coda attribute).
bool glyphs_written_by_sound(const Element& direction_type, const Element& sound) {
    bool any = false;
    for (const auto& child : direction_type.children) {
        if (!child || !child->is_element()) continue;
        if (child->tag != "segno" && child->tag != "coda") return false;
        const std::string* written = sound.get(child->tag);
        if (written == nullptr || core::strip_white_space(*written).empty()) return false;
        any = true;
    }
    return any;
}

void emit_direction(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    // Printed words are written as words, not replaced or repeated by a
    // sign (New International Manual 10-1): "To Coda" written, the to-coda
    // sign of the <sound> after it (the jump it plays) is not.
    mctx.words_written = false;
    const Element* sound = find_child(elem, "sound");
    for (const auto& child : elem.children) {
        if (!child || !child->is_element()) continue;
        // The segno or coda glyph is written once, as the <sound>'s sign,
        // not reported as a glyph left out.
        if (child->tag == "direction-type" && sound != nullptr &&
            glyphs_written_by_sound(*child, *sound)) {
            continue;
        }
        if (child->tag == "direction-type" || (child->tag == "sound" && !mctx.words_written)) {
            emit_element(cells, mctx, *child);
        }
    }
    mctx.words_written = false;
}

void emit_words_text(CellList& cells, MusicBrailleContext& mctx, const std::string& raw);

// The words of the mark as words, then the mark as a <metronome> is written.
void emit_words_metronome(CellList& cells, MusicBrailleContext& mctx, const TextMetronome& mark) {
    if (!mctx.profile.typed_features().music.show_words) return;
    const std::string words(core::strip_white_space(mark.words));
    if (!words.empty()) {
        const std::size_t before = cells.size();
        emit_words_text(cells, mctx, words);
        if (cells.size() > before) mctx.words_written = true;
    }
    emit_beat_unit_type(cells, mctx, mark.beat_unit);
    for (std::size_t dot = 0; dot < mark.dots; ++dot) emit_beat_unit_dot(cells, mctx);
    emit_per_minute_text(cells, mctx, mark.per_minute);
}

void emit_direction_type(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    const std::optional<TextMetronome> mark = words_metronome(elem);
    bool mark_written = false;
    for (const auto& child : elem.children) {
        if (!child || !child->is_element()) continue;
        if (mark && child->tag == "words") {
            if (!mark_written) emit_words_metronome(cells, mctx, *mark);
            mark_written = true;
            continue;
        }
        emit_element(cells, mctx, *child);
    }
}

// The print letters of SMuFL's dynamic glyphs (U+E520 to U+E526: p, m, f, r,
// s, z, n), which notation programs write into <other-dynamics>: a dynamic
// is its letters after the word sign (Music Braille Code 2015, Sec. 22).
std::string with_dynamic_letters(std::string_view text) {
    constexpr std::string_view LETTERS = "pmfrszn";
    std::string out;
    for (const char32_t cp : core::to_u32(text, core::OnInvalidUtf8::replace)) {
        if (cp >= 0xE520 && cp < 0xE520 + LETTERS.size()) {
            out += LETTERS[cp - 0xE520];
        } else {
            out += core::to_utf8(cp);
        }
    }
    return out;
}

bool has_letter_cell(const MusicBrailleContext& mctx, std::string_view text) {
    for (const char32_t cp : core::to_u32(lower_text(text), core::OnInvalidUtf8::replace)) {
        if (mctx.profile.bare_letter(core::to_utf8(cp)) != nullptr) return true;
    }
    return false;
}

void emit_dynamics(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    if (!mctx.profile.typed_features().music.show_dynamics) return;
    // Another "music.dynamics_form" is reported when the profile loads.
    for (const auto& child : elem.children) {
        if (!child || !child->is_element()) continue;
        if (child->tag == "other-dynamics") {
            const std::string text = with_dynamic_letters(trimmed_text(*child));
            if (text.empty()) continue;
            // A word sign without a letter after it would stand for nothing.
            if (!has_letter_cell(mctx, text)) {
                mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                          "<other-dynamics>" + core::repr(text) +
                              "</other-dynamics> has no letter to write; it is left out");
                continue;
            }
            emit_synthesized_word(
                cells, mctx, text,
                {.role = "music_dynamic", .source_text = "other-dynamics:" + text});
        } else if (const auto entity = lookup(DYNAMICS_ENTITY, child->tag)) {
            emit_required_entity(cells, mctx,
                                 {.topic = "nuances",
                                  .entity = *entity,
                                  .role = "music_dynamic",
                                  .source_text = child->tag});
        } else {
            emit_synthesized_word(cells, mctx, child->tag,
                                  {.role = "music_dynamic", .source_text = child->tag});
        }
        end_word_expression(mctx);
    }
}

void emit_words_text(CellList& cells, MusicBrailleContext& mctx, const std::string& raw);

void emit_words(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    if (!mctx.profile.typed_features().music.show_words) return;
    const std::string raw = trimmed_text(elem);
    if (raw.empty()) return;
    const std::size_t before = cells.size();
    emit_words_text(cells, mctx, raw);
    if (cells.size() > before) mctx.words_written = true;
}

void emit_words_text(CellList& cells, MusicBrailleContext& mctx, const std::string& raw) {
    std::string normalised = lower_text(raw);
    while (!normalised.empty() && normalised.back() == '.') normalised.pop_back();
    normalised = std::string(core::strip_white_space(normalised));
    if (const auto entity = lookup(WORDS_ENTITY, normalised)) {
        emit_required_entity(
            cells, mctx,
            {.topic = "nuances", .entity = *entity, .role = "music_word", .source_text = raw});
        end_word_expression(mctx);
        return;
    }
    if (only_ascii_letters(normalised)) {
        emit_synthesized_word(
            cells, mctx, normalised,
            {.role = "music_word", .source_text = raw, .with_period = raw.back() == '.'});
        end_word_expression(mctx);
        return;
    }
    if (const auto words = two_plain_words(lower_text(raw))) {
        for (const auto& [word, period] : *words) {
            emit_synthesized_word(
                cells, mctx, word,
                {.role = "music_word", .source_text = raw, .with_period = period});
        }
        end_word_expression(mctx);
        return;
    }
    const auto translator = mctx.backend.inline_text_translator("music_words", mctx.span);
    if (!translator) {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "<words>" + core::repr(raw) +
                      "</words> outside the single-word ASCII synthesis path; multi-word "
                      "/ non-ASCII text needs the Latin / zh frontend (deferred)");
        return;
    }
    const auto translated = [&](std::string_view part) {
        std::vector<ir::BrailleCell> out = rebase_translated_cells(
            (*translator)(std::string(part)), mctx.span, {.role = "music_word"});
        // A text of signs the translator cannot write (a notation glyph)
        // leaves nothing: a word sign before blanks would stand for nothing
        // and a blank reads as a bar line.
        const bool any_dots = std::any_of(out.begin(), out.end(),
                                          [](const ir::BrailleCell& c) { return !c.is_blank(); });
        if (!any_dots) out.clear();
        return out;
    };
    const auto word_sign = [&] {
        emit_required_entity(
            cells, mctx,
            {.topic = "numerals", .entity = "word_sign", .role = "music_word", .source_text = raw});
    };
    const auto append = [&](std::vector<ir::BrailleCell>&& part) {
        for (ir::BrailleCell& cell : part) cells.push_back(std::move(cell));
    };
    const auto blank = [&] {
        cells.push_back(ir::BrailleCell::from_mask(0, "music_word", mctx.span, raw));
    };
    const std::vector<std::string> words = blank_separated(raw);
    // A longer text as the text translator writes it; one holding an
    // abbreviation word by word, the abbreviation in its letters and dots 3.
    const auto long_text = [&](const std::vector<std::string>& parts) {
        if (std::none_of(parts.begin(), parts.end(),
                         [](const std::string& w) { return is_abbreviation(lower_text(w)); })) {
            return translated(raw);
        }
        std::vector<ir::BrailleCell> out;
        for (const std::string& word : parts) {
            std::vector<ir::BrailleCell> cells_of_word;
            // Plain words are in their letters too, as in a shorter
            // expression: the translator would mark a word standing alone.
            // A comma or other sign after the letters (solos,) is the
            // translator's.
            const std::string letters = lower_text(word);
            std::size_t core_end = letters.size();
            while (core_end > 0 && std::string_view(",;:!?").find(letters[core_end - 1]) !=
                                       std::string_view::npos) {
                --core_end;
            }
            const std::string core_letters = letters.substr(0, core_end);
            if (is_abbreviation(core_letters) || only_ascii_letters(core_letters)) {
                emit_abbreviation(cells_of_word, mctx, core_letters, raw, false);
                if (core_end < letters.size()) {
                    std::vector<ir::BrailleCell> tail = translated(letters.substr(core_end));
                    for (ir::BrailleCell& cell : tail) cells_of_word.push_back(std::move(cell));
                }
            } else {
                cells_of_word = translated(word);
            }
            if (cells_of_word.empty()) continue;
            if (!out.empty())
                out.push_back(ir::BrailleCell::from_mask(0, "music_word", mctx.span, raw));
            for (ir::BrailleCell& cell : cells_of_word) out.push_back(std::move(cell));
        }
        return out;
    };
    bool written = false;
    if (words.size() <= 2) {
        // One or two words: the word sign before each (New International
        // Manual 10-7), the words as the text translator writes them.
        for (const std::string& word : words) {
            std::string letters = lower_text(word);
            const bool period = !letters.empty() && letters.back() == '.';
            if (period) letters.pop_back();
            if (is_abbreviation(lower_text(word))) {
                emit_abbreviation(cells, mctx, lower_text(word), raw, true);
                written = true;
            } else if (only_ascii_letters(letters)) {
                emit_synthesized_word(
                    cells, mctx, letters,
                    {.role = "music_word", .source_text = raw, .with_period = period});
                written = true;
            } else if (std::vector<ir::BrailleCell> part = translated(word); !part.empty()) {
                word_sign();
                append(std::move(part));
                written = true;
            }
        }
    } else if (std::vector<ir::BrailleCell> part = long_text(words); !part.empty()) {
        // A longer text stands between word signs and is followed by a
        // blank; inside a measure the music before it ends in the music
        // hyphen and a blank (New International Manual 10-8, 10-9).
        if (mctx.music_in_measure && mctx.divisions_allowed) {
            emit_required_entity(cells, mctx,
                                 {.topic = "general",
                                  .entity = core::config::MUSIC_HYPHEN_ENTITY,
                                  .role = "music_word",
                                  .source_text = raw});
            blank();
            mctx.text_hyphen_end = cells.size();
        }
        word_sign();
        append(std::move(part));
        word_sign();
        blank();
        written = true;
    }
    if (!written) return;
    end_word_expression(mctx);
}

void emit_wedge(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    if (!mctx.profile.typed_features().music.show_dynamics) return;
    const std::string* type_attr = elem.get("type");
    const std::string wedge_type =
        lower_text(core::strip_white_space(type_attr ? std::string_view(*type_attr) : ""));
    const std::string number = wedge_number(elem);
    if (wedge_type == "crescendo") {
        emit_required_entity(cells, mctx,
                             {.topic = "nuances",
                              .entity = "diverging_hairpin",
                              .role = "music_hairpin",
                              .source_text = "cresc<"});
        mctx.pending_hairpin.open(number, "crescendo");
    } else if (wedge_type == "diminuendo") {
        emit_required_entity(cells, mctx,
                             {.topic = "nuances",
                              .entity = "converging_hairpin",
                              .role = "music_hairpin",
                              .source_text = "dim>"});
        mctx.pending_hairpin.open(number, "diminuendo");
    } else if (wedge_type == "stop") {
        const std::optional<std::string> kind = mctx.pending_hairpin.close(number);
        if (kind == "crescendo") {
            emit_required_entity(cells, mctx,
                                 {.topic = "nuances",
                                  .entity = "diverging_hairpin_terminator",
                                  .role = "music_hairpin",
                                  .source_text = "cresc-stop"});
        } else if (kind == "diminuendo") {
            emit_required_entity(cells, mctx,
                                 {.topic = "nuances",
                                  .entity = "converging_hairpin_terminator",
                                  .role = "music_hairpin",
                                  .source_text = "dim-stop"});
        }
    } else if (wedge_type != "continue") {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION", "unknown wedge type " + core::repr(wedge_type));
    }
}

void emit_metronome(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    if (!mctx.profile.typed_features().music.show_words) return;
    for (const auto& child : elem.children) {
        if (!child || !child->is_element()) continue;
        if (child->tag == "beat-unit") {
            emit_beat_unit(cells, mctx, *child);
        } else if (child->tag == "beat-unit-dot") {
            emit_beat_unit_dot(cells, mctx);
        } else if (child->tag == "per-minute") {
            emit_per_minute(cells, mctx, *child);
        }
    }
}

// Pedal marks of keyboard music (Music Braille Code 2015, keyboard
// pedalling): depress, release, and release-and-depress at once, each
// written where the print puts it. A line's continuation or its end
// without a release writes nothing; a pedal the code gives no sign here
// (sostenuto) is named in the warning.
void emit_pedal(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    const std::string* type_attr = elem.get("type");
    std::string pedal_type =
        lower_text(core::strip_white_space(type_attr ? std::string_view(*type_attr) : ""));
    if (pedal_type == "start") {
        if (mctx.pedal_lines_open > 0) pedal_type = "change";
        ++mctx.pedal_lines_open;
    } else if (pedal_type == "stop") {
        // The stop of a line that a retake already ended.
        if (mctx.pedal_lines_open > 1) {
            --mctx.pedal_lines_open;
            return;
        }
        mctx.pedal_lines_open = 0;
    }
    constexpr std::array<NameRow, 3> PEDAL_ENTITY = {{
        {"start", "pedal_down"},
        {"stop", "pedal_up"},
        {"change", "pedal_change"},
    }};
    if (const auto entity = lookup(PEDAL_ENTITY, pedal_type)) {
        emit_required_entity(cells, mctx,
                             {.topic = "general",
                              .entity = *entity,
                              .role = "music_pedal",
                              .source_text = "pedal:" + pedal_type});
        return;
    }
    if (pedal_type == "continue" || pedal_type == "discontinue" || pedal_type == "resume") return;
    mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
              "pedal mark " + core::repr(pedal_type) + " has no sign here; it is not written");
}

// A rehearsal letter or number has no sign among the profile's music
// cells; it is named in the warning, as the print shows it, where the
// catch-all named only the element.
void emit_rehearsal(CellList&, MusicBrailleContext& mctx, const Element& elem) {
    mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
              "rehearsal mark " + core::repr(trimmed_text(elem)) + " is not written");
}

}  // namespace

// A word-sign expression ends in dot 3 where the sign after it has a dot of
// the left column (dots 1, 2 or 3), which would read as one more letter of
// the word (New International Manual 10-4; Music Braille Code 2015, Sec. 22).
// A sign that opens with the word sign (another expression, a hairpin, a
// coda written as a word) begins a word of its own, and an abbreviation
// point already ends one, so neither takes the dot. Only the
// measure's own cells, from `from` on, are looked at: a blank follows its
// last sign.
void close_word_expressions(CellList& cells, const MusicBrailleContext& mctx, std::size_t from) {
    constexpr std::uint8_t LEFT_COLUMN = 0b111;
    const core::config::CellMask point = numeral_dots(mctx.profile, "abbreviation_period");
    const core::config::CellMask word_sign = numeral_dots(mctx.profile, "word_sign");
    if (point.mask() == 0) return;
    for (std::size_t i = from; i + 1 < cells.size(); ++i) {
        const ir::BrailleCell& word = cells[i];
        const ir::BrailleCell& next = cells[i + 1];
        if (!is_word_expression(word) || is_word_expression(next)) continue;
        if (word.dot_mask() == 0) continue;
        if (word.dot_mask() == point.mask() || next.dot_mask() == word_sign.mask()) continue;
        if ((next.dot_mask() & LEFT_COLUMN) == 0) continue;
        ir::BrailleCell end = ir::BrailleCell::from_mask(point.mask(), word.role(),
                                                         word.source_span(), word.source_text());
        cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(i + 1), std::move(end));
        ++i;
    }
    // A text that ends the measure needs no blank of its own: the bar line's
    // blank follows it.
    if (cells.size() > from && cells.back().is_blank() && is_word_expression(cells.back())) {
        cells.pop_back();
    }
}

// A tempo mark's number runs into a sign after it that reads as more of
// it: a whole or 16th rest, since a number and that rest are the sign of
// that many measures' rest (Code 1997, 4.3), and a sign in the cell of a
// lower-cell digit (a triplet, a staccato), which reads as the lower
// number of a fraction, as in a time signature. The Code keeps a music
// sign from reading as part of a number before it with the music prefix
// (Code 1997, 6.2). A note needs none: it carries an octave mark after the
// number. Before a counted run's count, or a rest only the bar-over-bar
// format writes, the prefix is written only where that format leaves the
// count out.
void separate_tempo_numbers(CellList& cells, const MusicBrailleContext& mctx, std::size_t from) {
    const core::config::Cells* prefix = mctx.profile.music_cell("general", "music_prefix");
    const core::config::Cells* rest = mctx.profile.music_cell("rests", rest_entity_name("whole"));
    if (prefix == nullptr || prefix->empty() || rest == nullptr || rest->size() != 1) return;
    const std::uint8_t rest_mask = rest->front().mask();
    std::array<std::uint8_t, 10> lower_digits{};
    for (std::size_t d = 0; d < lower_digits.size(); ++d) {
        lower_digits[d] = numeral_dots(mctx.profile, "digit_lower_" + std::to_string(d)).mask();
    }
    const auto reads_as_lower_digit = [&](std::uint8_t mask) {
        return mask != 0 &&
               std::find(lower_digits.begin(), lower_digits.end(), mask) != lower_digits.end();
    };
    for (std::size_t i = from; i + 1 < cells.size(); ++i) {
        const ir::BrailleCell& number = cells[i];
        if (number.role() != "music_tempo_bpm" || cells[i + 1].role() == "music_tempo_bpm") {
            continue;
        }
        std::size_t r = i + 1;
        while (r < cells.size() && cells[r].role() == ir::MUSIC_REST_COUNT) ++r;
        if (r == cells.size()) continue;
        const bool counted = r > i + 1 || cells[r].role() == ir::MUSIC_LAYOUT_MEASURE_REST;
        const bool rest_after =
            cells[r].dot_mask() == rest_mask && (counted || cells[r].role() == ir::MUSIC_REST);
        if (!rest_after && (r > i + 1 || !reads_as_lower_digit(cells[r].dot_mask()))) continue;
        const std::string role(counted ? ir::MUSIC_LAYOUT_REST_PREFIX : "music_tempo_bpm");
        CellList inserted;
        for (const core::config::CellMask& dots : *prefix) {
            inserted.push_back(ir::BrailleCell::from_mask(dots.mask(), role, number.source_span(),
                                                          number.source_text()));
        }
        cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(i + 1), inserted.begin(),
                     inserted.end());
        i += inserted.size();
    }
}

bool direction_prints_nothing(const Element& direction) {
    for (const auto& node : direction.children) {
        if (!node || !node->is_element()) continue;
        const Element& child = *node;
        if (child.tag == "direction-type") {
            for (const auto& shown : child.children) {
                if (!shown || !shown->is_element()) continue;
                if (shown->tag != "words" || !trimmed_text(*shown).empty()) return false;
            }
        } else if (child.tag == "sound") {
            if (sound_writes_sign(child)) return false;
        } else if (child.tag != "offset" && child.tag != "staff" && child.tag != "voice") {
            return false;
        }
    }
    return true;
}

void add_direction_handlers(HandlerTable& table) {
    table.insert_or_assign("rehearsal", emit_rehearsal);
    table.insert_or_assign("direction", emit_direction);
    table.insert_or_assign("direction-type", emit_direction_type);
    table.insert_or_assign("dynamics", emit_dynamics);
    table.insert_or_assign("words", emit_words);
    table.insert_or_assign("wedge", emit_wedge);
    table.insert_or_assign("metronome", emit_metronome);
    table.insert_or_assign("pedal", emit_pedal);
}

}  // namespace kelvara::backend::music::handlers
