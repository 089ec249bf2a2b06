// The cells that only the music layout gives a place (see
// kelvara/ir/music_roles.hpp): the heading lines of a score, measure numbers,
// the octave mark a note shows when it begins a braille line, the points
// where a measure may be divided and the hand signs of keyboard music. All
// are sentinels, so a score written as one run reads as it always did.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/backend/rebase.hpp"
#include "kelvara/core/config/music_entities.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/music_roles.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::music::handlers {

namespace cfg = core::config;

namespace {

// The accidentals a heading may print as signs of their own ("B♭ Trumpet"),
// written with the music accidentals of the profile (Music Braille Code
// 2015, music signs in text): prose tables have no cell for them.
struct HeadingAccidental {
    char32_t sign;
    std::string_view entity;
};
constexpr std::array<HeadingAccidental, 5> HEADING_ACCIDENTALS = {{{U'\u266D', "flat"},
                                                                   {U'\u266E', "natural"},
                                                                   {U'\u266F', "sharp"},
                                                                   {U'\U0001D12A', "double_sharp"},
                                                                   {U'\U0001D12B', "double_flat"}}};

std::optional<std::string_view> heading_accidental(char32_t cp) {
    for (const HeadingAccidental& row : HEADING_ACCIDENTALS) {
        if (row.sign == cp) return row.entity;
    }
    return std::nullopt;
}

// The words of a heading brailled as the profile writes prose, every cell
// of the heading's role, an accidental sign among them as the music
// accidental; nothing without a translator or words.
void emit_heading(CellList& cells, const MusicBrailleContext& mctx, const std::string& words,
                  std::string_view role) {
    const std::string text(core::strip_white_space(words));
    if (text.empty()) return;
    const auto translator = mctx.backend.inline_text_translator("music_heading", mctx.span);
    if (!translator) return;
    const auto prose = [&](const std::u32string& part) {
        if (part.empty()) return;
        for (ir::BrailleCell& cell : rebase_translated_cells(
                 (*translator)(core::to_utf8(part)), mctx.span, {.role = std::string(role)})) {
            cells.push_back(std::move(cell));
        }
    };
    std::u32string part;
    for (const char32_t cp : core::to_u32(text, core::OnInvalidUtf8::replace)) {
        const std::optional<std::string_view> entity = heading_accidental(cp);
        const cfg::Cells* found =
            entity ? mctx.profile.music_cell("accidentals_key", *entity) : nullptr;
        if (found == nullptr || found->empty()) {
            part.push_back(cp);
            continue;
        }
        prose(part);
        part.clear();
        for (const cfg::CellMask mask : *found) {
            cells.push_back(ir::BrailleCell::from_mask(mask.mask(), std::string(role), mctx.span,
                                                       std::nullopt));
        }
    }
    prose(part);
}

std::optional<std::string> child_text_at(const Element& elem, std::string_view tag,
                                         std::string_view inner) {
    const Element* child = find_child(elem, tag);
    return child != nullptr ? first_child_text(*child, inner) : std::nullopt;
}

std::optional<std::string> composer_of(const Element& score) {
    const Element* identification = find_child(score, "identification");
    if (identification == nullptr) return std::nullopt;
    for (const Element* creator : find_children(*identification, "creator")) {
        const std::string* type = creator->get("type");
        if (type != nullptr && trim_text(*type) == "composer" && creator->text) {
            std::string name = trim_text(*creator->text);
            if (!name.empty()) return name;
        }
    }
    return std::nullopt;
}

// What notation programs leave in a score's metadata when the user filled in
// no title or composer (MuseScore's title-frame placeholders). A heading of
// them would read as the piece's name.
constexpr std::array<std::string_view, 5> PLACEHOLDER_TEXTS = {"Title", "Subtitle", "Composer",
                                                               "Lyricist", "Untitled score"};

// The text when it names something: not empty, not a placeholder.
std::optional<std::string> meaningful(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    std::string trimmed = trim_text(*text);
    if (trimmed.empty()) return std::nullopt;
    for (const std::string_view placeholder : PLACEHOLDER_TEXTS) {
        if (trimmed == placeholder) return std::nullopt;
    }
    return trimmed;
}

// The title and composer printed on the first page (the score's credits):
// a credit typed "title" or "composer", else, of the untyped credits, the
// centred one in the largest type for the title and the first one set at
// the right margin for the composer, where notation programs print them.
struct PrintedHeading {
    std::optional<std::string> title;
    std::optional<std::string> composer;
};

PrintedHeading printed_heading(const Element& score) {
    PrintedHeading typed;
    std::optional<std::string> centred;
    double centred_size = -1;
    std::optional<std::string> right;
    for (const Element* credit : find_children(score, "credit")) {
        const std::string* page = credit->get("page");
        if (page != nullptr && trim_text(*page) != "1") continue;
        std::string words;
        const Element* first_words = nullptr;
        for (const Element* part : find_children(*credit, "credit-words")) {
            if (first_words == nullptr) first_words = part;
            if (part->text) words += *part->text;
        }
        std::optional<std::string> text = meaningful(words);
        if (!text || first_words == nullptr) continue;
        const std::optional<std::string> type = first_child_text(*credit, "credit-type");
        if (type) {
            if (*type == "title" && !typed.title) typed.title = text;
            if (*type == "composer" && !typed.composer) typed.composer = text;
            continue;
        }
        const std::string* justify = first_words->get("justify");
        const std::string* halign = first_words->get("halign");
        const std::string align = trim_text(justify != nullptr  ? *justify
                                            : halign != nullptr ? *halign
                                                                : std::string_view{});
        if (align == "center") {
            const std::string* size = first_words->get("font-size");
            const double points = size != nullptr ? std::strtod(size->c_str(), nullptr) : 0.0;
            if (points > centred_size) {
                centred = text;
                centred_size = points;
            }
        } else if (align == "right" && !right) {
            right = text;
        }
    }
    return {.title = typed.title ? typed.title : centred,
            .composer = typed.composer ? typed.composer : right};
}

// The cells of a mark: the entry's dots under the mark's role, on the
// score's span, without a source text (a mark stands for no sign of the
// score; there are about as many of them as notes, so they stay cheap).
// False when the profile lacks the entry.
bool emit_mark(CellList& cells, const MusicBrailleContext& mctx, std::string_view topic,
               std::string_view entity, std::string_view role) {
    const cfg::Cells* found = mctx.profile.music_cell(topic, entity);
    if (found == nullptr || found->empty()) return false;
    for (const cfg::CellMask cell : *found) {
        cells.push_back(
            ir::BrailleCell::from_mask(cell.mask(), std::string(role), mctx.span, std::nullopt));
    }
    return true;
}

bool all_digits(std::string_view text) {
    if (text.empty() || text.size() > 6) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The words of a name: runs of code points between blanks and punctuation.
std::vector<std::u32string> words_of(std::string_view text) {
    std::vector<std::u32string> words;
    bool in_word = false;
    for (const char32_t cp : core::to_u32(text, core::OnInvalidUtf8::replace)) {
        const bool separates = u_isspace(static_cast<UChar32>(cp)) ||
                               (u_ispunct(static_cast<UChar32>(cp)) && cp != U'#');
        if (separates) {
            in_word = false;
            continue;
        }
        if (!in_word) words.emplace_back();
        words.back().push_back(cp);
        in_word = true;
    }
    return words;
}

bool is_number(const std::u32string& word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char32_t cp) {
        return u_isdigit(static_cast<UChar32>(cp)) != 0;
    });
}

// The short name of a part (New International Manual 20-1: two or three
// letters, followed by dot 3, which stands in place of the print's full
// stop; the older manual's orchestral scores, 26.4: a transcriber's own
// abbreviation suggests the name). The print's abbreviation when it has at
// most three letters; else one devised from it, or from the name where the
// print gives none: the first three letters of a single word, else the first
// letter of each of the first three words, a number kept whole.
std::string abbreviation_of(const std::optional<std::string>& printed, const std::string& name) {
    std::vector<std::u32string> words =
        printed ? words_of(*printed) : std::vector<std::u32string>{};
    std::size_t letters = 0;
    for (const auto& word : words) {
        letters +=
            static_cast<std::size_t>(std::count_if(word.begin(), word.end(), [](char32_t cp) {
                return u_isalpha(static_cast<UChar32>(cp)) != 0;
            }));
    }
    if (!words.empty() && letters <= 3) {
        std::u32string text;
        for (const auto& word : words) {
            if (!text.empty()) text.push_back(U' ');
            text += word;
        }
        return core::to_utf8(text);
    }
    if (words.empty()) words = words_of(name);
    if (words.empty()) return {};
    std::u32string short_name;
    if (words.size() == 1) {
        short_name = words.front().substr(0, 3);
    } else {
        for (std::size_t w = 0; w < words.size() && w < 3; ++w) {
            if (is_number(words[w])) {
                short_name += words[w];
            } else {
                short_name.push_back(words[w].front());
            }
        }
    }
    return core::to_utf8(short_name);
}

}  // namespace

std::optional<std::string> score_heading_title(const Element& score) {
    // The metadata first; where it is empty or a placeholder, what the first
    // page prints.
    std::optional<std::string> title = meaningful(child_text_at(score, "work", "work-title"));
    if (!title) title = meaningful(first_child_text(score, "movement-title"));
    if (!title) title = printed_heading(score).title;
    return title;
}

void emit_score_headings(CellList& cells, MusicBrailleContext& mctx, const Element& score) {
    mctx.part_names.clear();
    mctx.part_abbreviations.clear();
    // A score for several parts names each part on every line of the
    // bar-over-bar format by its short name; parts sharing one are told apart
    // by their number among them, as print numbers them ("Tbn. 1").
    std::vector<std::pair<std::string, std::string>> shorts;
    if (const Element* part_list = find_child(score, "part-list")) {
        for (const Element* part : find_children(*part_list, "score-part")) {
            const std::string* id = part->get("id");
            const std::optional<std::string> name = first_child_text(*part, "part-name");
            if (id != nullptr && name) mctx.part_names.emplace(*id, *name);
            if (id == nullptr) continue;
            std::string short_name = abbreviation_of(first_child_text(*part, "part-abbreviation"),
                                                     name ? *name : std::string());
            if (!short_name.empty()) shorts.emplace_back(*id, std::move(short_name));
        }
    }
    if (shorts.size() > 1) {
        std::map<std::string, std::size_t> uses;
        for (const auto& [id, text] : shorts) ++uses[text];
        std::map<std::string, std::size_t> seen;
        for (const auto& [id, text] : shorts) {
            std::string shown = text;
            if (uses[text] > 1) shown += " " + std::to_string(++seen[text]);
            mctx.part_abbreviations.emplace(id, std::move(shown));
        }
    }
    // The metadata first; where it is empty or a placeholder, what the first
    // page prints.
    std::optional<std::string> title = score_heading_title(score);
    std::optional<std::string> composer = meaningful(composer_of(score));
    if (!title || !composer) {
        PrintedHeading printed = printed_heading(score);
        if (!composer) composer = std::move(printed.composer);
    }
    if (title) emit_heading(cells, mctx, *title, ir::MUSIC_LAYOUT_TITLE);
    if (composer) emit_heading(cells, mctx, *composer, ir::MUSIC_LAYOUT_COMPOSER);
    // A part named as the piece (a one-voice tune) needs no heading of its own.
    if (title) {
        for (auto it = mctx.part_names.begin(); it != mctx.part_names.end();) {
            it = trim_text(it->second) == trim_text(*title) ? mctx.part_names.erase(it) : ++it;
        }
    }
}

void emit_part_heading(CellList& cells, MusicBrailleContext& mctx, const Element& part) {
    const std::string* id = part.get("id");
    if (id == nullptr) return;
    const auto found = mctx.part_names.find(*id);
    if (found != mctx.part_names.end()) {
        emit_heading(cells, mctx, found->second, ir::MUSIC_LAYOUT_PART_NAME);
    }
    const auto short_name = mctx.part_abbreviations.find(*id);
    if (short_name == mctx.part_abbreviations.end()) return;
    const std::size_t begin = cells.size();
    emit_heading(cells, mctx, short_name->second, ir::MUSIC_LAYOUT_PART_ABBREVIATION);
    if (cells.size() == begin) return;
    emit_mark(cells, mctx, "general", cfg::MUSIC_ABBREVIATION_POINT_ENTITY,
              ir::MUSIC_LAYOUT_PART_ABBREVIATION);
}

void emit_measure_number(CellList& cells, MusicBrailleContext& mctx, const Element& measure) {
    if (!mctx.profile.typed_features().music.measure_numbers) return;
    // An incomplete measure the print does not count (a pickup) has no
    // number of its own.
    const std::string* implicit = measure.get("implicit");
    if (implicit != nullptr && trim_text(*implicit) == "yes") return;
    const std::string* number = measure.get("number");
    if (number == nullptr) return;
    const std::string digits = trim_text(*number);
    if (!all_digits(digits)) return;
    std::vector<cfg::CellMask> dots{numeral_dots(mctx.profile, "number_sign")};
    for (const char c : digits) {
        dots.push_back(numeral_dots(mctx.profile, "digit_lower_" + std::string(1, c)));
    }
    emit_dot_seq(cells, mctx, dots, ir::MUSIC_LAYOUT_MEASURE_NUMBER, "measure:" + digits);
}

void emit_division_point(CellList& cells, MusicBrailleContext& mctx, std::size_t at,
                         std::optional<std::int64_t> offset) {
    if (!mctx.divisions_allowed || at > cells.size()) return;
    // A text inside the measure stands after the music hyphen and a blank
    // (New International Manual 10-8, 10-9): divided there, that hyphen
    // ends the line and the text begins the next, so the point stands after
    // them and writes no second hyphen (its cells have no dots, which the
    // end of a line drops).
    bool after_text_hyphen = false;
    if (mctx.text_hyphen_end && *mctx.text_hyphen_end > at &&
        *mctx.text_hyphen_end <= cells.size()) {
        at = *mctx.text_hyphen_end;
        after_text_hyphen = true;
    }
    mctx.text_hyphen_end.reset();
    const std::size_t end = cells.size();
    if (!emit_mark(cells, mctx, "general", cfg::MUSIC_HYPHEN_ENTITY, ir::MUSIC_LAYOUT_HYPHEN)) {
        return;
    }
    if (after_text_hyphen) {
        for (std::size_t k = end; k < cells.size(); ++k) {
            cells[k] = ir::BrailleCell::from_mask(0, std::string(ir::MUSIC_LAYOUT_HYPHEN),
                                                  mctx.span, cells[k].source_text());
        }
    }
    if (offset && *offset >= 0 && mctx.divisions && *mctx.divisions > 0) {
        // The beat in quarter notes, reduced, so that parts of different
        // divisions name one beat alike.
        const std::int64_t common = std::gcd(*offset, *mctx.divisions);
        const std::string beat = std::string(ir::MUSIC_DIVISION_AT) +
                                 std::to_string(*offset / common) + "/" +
                                 std::to_string(*mctx.divisions / common);
        for (std::size_t k = end; k < cells.size(); ++k) {
            cells[k] = ir::BrailleCell::from_mask(
                cells[k].dot_mask(), std::string(ir::MUSIC_LAYOUT_HYPHEN), mctx.span, beat);
        }
    }
    // Only the tail after `at` (the signs standing before the next note)
    // moves, so this stays cheap however long the score is.
    std::rotate(cells.begin() + static_cast<std::ptrdiff_t>(at),
                cells.begin() + static_cast<std::ptrdiff_t>(end), cells.end());
}

void emit_line_start_octave(CellList& cells, MusicBrailleContext& mctx, std::int64_t octave) {
    emit_mark(cells, mctx, "octaves", octave_entity_name(octave), ir::MUSIC_LAYOUT_OCTAVE);
}

void emit_hand_sign(CellList& cells, MusicBrailleContext& mctx) {
    if (!mctx.pending_hand) return;
    const std::size_t staff_index = *mctx.pending_hand;
    mctx.pending_hand.reset();
    emit_cells_for_entity(
        cells, mctx,
        {.topic = "general",
         .entity = staff_index == 0 ? cfg::MUSIC_RIGHT_HAND_ENTITY : cfg::MUSIC_LEFT_HAND_ENTITY,
         .role = ir::MUSIC_LAYOUT_HAND_SIGN,
         .source_text = staff_index == 0 ? "hand:right" : "hand:left"});
}

}  // namespace kelvara::backend::music::handlers
