// Lyrics of a note (BANA Tables 31 and 32), called by the note and chord
// handlers rather than through the dispatch table. The marker form keeps the
// cell stream well formed (one word sign a lyric, the words in the source
// text); the inline form writes the syllables through the text path.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/backend/music/handlers/text_values.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/backend/rebase.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::music::handlers {

namespace {

std::optional<std::string> lyric_text(const Element& lyric) {
    const Element* text = find_child(lyric, "text");
    if (!text) return std::nullopt;
    std::string value(core::strip_white_space(text->text.value_or("")));
    if (value.empty()) return std::nullopt;
    return value;
}

void emit_lyrics_marker(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    for (const auto& child : elem.children) {
        if (!child || !child->is_element() || child->tag != "lyric") continue;
        const std::optional<std::string> text = lyric_text(*child);
        if (!text) continue;
        std::string syllabic = "single";
        if (const Element* syl = find_child(*child, "syllabic")) {
            syllabic = lower_text(core::strip_white_space(syl->text.value_or("")));
        }
        const std::string* number = child->get("number");
        std::string verse(core::strip_white_space(number ? std::string_view(*number) : ""));
        if (verse.empty()) verse = '1';
        emit_required_entity(cells, mctx,
                             {.topic = "nuances",
                              .entity = "word_sign",
                              .role = "music_lyric_marker",
                              .source_text = "lyric[" + verse + "/" + syllabic + "]:" + *text});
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
    for (const auto& child : elem.children) {
        if (!child || !child->is_element() || child->tag != "lyric") continue;
        const std::optional<std::string> text = lyric_text(*child);
        if (!text) continue;
        for (ir::BrailleCell& cell :
             rebase_translated_cells((*translator)(*text), mctx.span, {.role = "music_lyric"})) {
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
