// Elements that carry no braille, the note that stands for a score that
// could not be read, and the catch-all for tags without a handler.
#include <array>

#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/core/xml.hpp"

namespace kelvara::backend::music::handlers {

namespace {

// Cursor controls and score metadata.
constexpr std::array<std::string_view, 13> SKIPPED_TAGS = {
    "print",          "backup",          "forward",           "part-list",
    "score-part",     "part-name",       "part-abbreviation", "work",
    "movement-title", "movement-number", "identification",    "defaults",
    "credit"};

}  // namespace

void emit_music_error(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    const std::string* reason = elem.get("data-reason");
    std::optional<std::string> surface;
    if (elem.text) {
        std::string text = trim_text(*elem.text);
        if (!text.empty()) surface = std::move(text);
    }
    mctx.warn(
        "MUSIC_PARSE_RECOVERY",
        "music adapter soft-failed: " + (reason != nullptr ? *reason : std::string("unknown")),
        {.surface = std::move(surface)});
    // The note stands where the score was; a backend run without a text
    // translator keeps one blank marker cell in its place.
    CellList note = unreadable_score_note(mctx.profile, mctx.backend, mctx.span);
    if (note.empty()) {
        cells.push_back(unknown_cell(mctx, "music_error", std::string("<music-error>")));
        return;
    }
    for (ir::BrailleCell& cell : note) cells.push_back(std::move(cell));
}

void emit_skip(CellList&, MusicBrailleContext&, const Element&) {}

void emit_unsupported(CellList&, MusicBrailleContext& mctx, const Element& elem) {
    mctx.warn("MUSIC_UNSUPPORTED_NOTATION", "no handler for music element <" + elem.tag + ">");
}

void add_fallback_handlers(HandlerTable& table) {
    table.insert_or_assign("music-error", emit_music_error);
    for (const auto tag : SKIPPED_TAGS) table.insert_or_assign(std::string(tag), emit_skip);
}

}  // namespace kelvara::backend::music::handlers
