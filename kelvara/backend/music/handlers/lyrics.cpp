// Lyrics of a note (BANA Tables 31 and 32), called by the note and chord
// handlers rather than through the dispatch table. The marker form keeps the
// cell stream well formed (one word sign a lyric, the words in the source
// text); the inline form writes the syllables through the text path.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/backend/music/handlers/text_values.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/backend/rebase.hpp"
#include "kelvara/core/ascii.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::music::handlers {

namespace {

// Why a syllable is no sung text, or absent when it is one. Converters
// from MIDI turn the file's text events into syllables: the labels that
// introduce a field ("creator:") and the numbers of markers and chords. A
// syllable is sung in letters; one with no letter but a digit is a number,
// and one that ends with a colon after letters only is a label. (Marks with
// neither, such as an ellipsis standing for elided words, are print's own
// and stay.)
std::optional<std::string_view> not_sung(std::string_view value) {
    bool letter = false;
    bool digit = false;
    bool label_shape = true;  // letters and spaces up to a final colon
    bool colon = false;       // the last character is a colon
    std::size_t i = 0;
    while (i < value.size()) {
        const core::Utf8Step step = core::decode_utf8_at(value, i);
        const bool is_letter = core::is_letter(step.cp);
        letter = letter || is_letter;
        digit = digit || core::is_ascii_digit(step.cp);
        i += step.length;
        colon = step.cp == U':' || step.cp == U'\uFF1A';
        if (!is_letter && !core::is_white_space(step.cp) && !(colon && i == value.size())) {
            label_shape = false;
        }
    }
    if (!letter && digit) return "a number";
    if (letter && label_shape && colon) return "a label";
    return std::nullopt;
}

std::optional<std::string> lyric_text(MusicBrailleContext& mctx, const Element& lyric) {
    const Element* text = find_child(lyric, "text");
    if (!text) return std::nullopt;
    std::string value(core::strip_white_space(text->text.value_or("")));
    if (value.empty()) return std::nullopt;
    std::optional<std::string_view> why = not_sung(value);
    if (!why && mctx.text_event_syllable == value) {
        why =
            "the only text of the part, of several words on its first note, is a text event "
            "of the file the score was converted from";
    }
    if (why) {
        // Said once for each text of a part: a converter repeats them.
        if (mctx.dropped_syllables.emplace(mctx.current_part_id.value_or(""), value).second) {
            mctx.warn("MUSIC_UNSUPPORTED_NOTATION", "lyric syllable " + core::repr(value) +
                                                        " is not written: " + std::string(*why) +
                                                        ", no sung syllable");
        }
        return std::nullopt;
    }
    return value;
}

std::string verse_of(const Element& lyric) {
    const std::string* number = lyric.get("number");
    std::string verse(core::strip_white_space(number ? std::string_view(*number) : ""));
    if (verse.empty()) verse = '1';
    return verse;
}

struct Syllable {
    const Element* lyric;
    std::string verse;
    std::string text;
};

// The note's syllables to write, in source order. A note sings one
// syllable in each verse: the same text given again for the same verse is
// a converter's copy (MIDI importers attach a lyric event once for each
// track that sounds at it) and is written once.
std::vector<Syllable> sung_syllables(MusicBrailleContext& mctx, const Element& elem) {
    std::vector<Syllable> out;
    bool repeated = false;
    for (const auto& child : elem.children) {
        if (!child || !child->is_element() || child->tag != "lyric") continue;
        std::optional<std::string> text = lyric_text(mctx, *child);
        if (!text) continue;
        std::string verse = verse_of(*child);
        const bool again = std::any_of(out.begin(), out.end(), [&](const Syllable& s) {
            return s.verse == verse && s.text == *text;
        });
        if (again) {
            repeated = true;
            continue;
        }
        out.push_back({child.get(), std::move(verse), std::move(*text)});
    }
    if (repeated && mctx.repeated_syllable_parts.insert(mctx.current_part_id.value_or("")).second) {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "a syllable given twice for one verse of a note is written once");
    }
    return out;
}

void emit_lyrics_marker(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    for (const Syllable& syllable : sung_syllables(mctx, elem)) {
        std::string syllabic = "single";
        if (const Element* syl = find_child(*syllable.lyric, "syllabic")) {
            syllabic = lower_text(core::strip_white_space(syl->text.value_or("")));
        }
        emit_required_entity(
            cells, mctx,
            {.topic = "nuances",
             .entity = "word_sign",
             .role = "music_lyric_marker",
             .source_text = "lyric[" + syllable.verse + "/" + syllabic + "]:" + syllable.text});
    }
}

void emit_lyrics_inline(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    const auto translator = mctx.backend.inline_text_translator("music_lyrics", mctx.span);
    if (!translator) {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "music.lyrics_form='inline' needs the inline_text_translator (zh / "
                  "latin frontend); none wired, falling back to marker");
        emit_lyrics_marker(cells, mctx, elem);
        return;
    }
    for (const Syllable& syllable : sung_syllables(mctx, elem)) {
        for (ir::BrailleCell& cell : rebase_translated_cells((*translator)(syllable.text),
                                                             mctx.span, {.role = "music_lyric"})) {
            cells.push_back(std::move(cell));
        }
    }
}

}  // namespace

void emit_lyrics(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    if (!mctx.profile.typed_features().music.show_lyrics) return;
    // A form neither marker nor inline is reported when the profile loads.
    if (mctx.profile.typed_features().music.lyrics_form == core::config::LyricsForm::inline_text) {
        emit_lyrics_inline(cells, mctx, elem);
        return;
    }
    emit_lyrics_marker(cells, mctx, elem);
}

}  // namespace kelvara::backend::music::handlers
