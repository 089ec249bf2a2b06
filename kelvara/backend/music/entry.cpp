#include "kelvara/backend/music/entry.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "kelvara/backend/music/context.hpp"
#include "kelvara/backend/music/dispatch.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::music {

namespace {

CellList too_deep_fallback(std::optional<std::string> surface,
                           const std::optional<core::Span>& span, core::BackendContext& ctx,
                           const core::config::BrailleProfile& profile) {
    ctx.warnings->error(
        "MUSIC_ERROR",
        "score nested deeper than " + std::to_string(MAX_TREE_DEPTH) + " levels; not rendered",
        {.surface = surface, .span = span, .source = "backend.music"});
    CellList note = unreadable_score_note(profile, ctx, span);
    if (!note.empty()) return note;
    return {ir::BrailleCell::from_mask(0, std::string("music_error"), span, surface.value_or("?"))};
}

// A score block without a tree (its parse failed, or no adapter reads its
// format): the note that the score could not be read where a text
// translator can write it, else its surface as blank cells.
CellList no_tree_fallback(core::BackendContext& ctx, const core::config::BrailleProfile& profile,
                          const TranslateTreeOptions& options) {
    CellList note = unreadable_score_note(profile, ctx, options.span);
    ctx.warnings->error(
        "MUSIC_NO_IR",
        note.empty() ? "music node lacks a parsed MusicXML tree; emitting raw "
                       "surface as unknown cells"
                     : "music node lacks a parsed MusicXML tree; writing the note "
                       "that the score could not be read",
        {.surface = std::string(options.surface), .span = options.span, .source = "backend.music"});
    return note.empty() ? unknown_cell_seq(options.surface, options.span) : note;
}

}  // namespace

std::string resolve_octave_rule(const core::config::BrailleProfile& profile) {
    switch (profile.typed_features().music.octave_rule) {
        case core::config::OctaveRule::always:
            return "always";
        case core::config::OctaveRule::every_measure:
            return "every_measure";
        case core::config::OctaveRule::interval16:
            break;
    }
    return "interval16";
}

std::vector<ir::BrailleCell> translate_tree(const ir::serde::XmlTree& tree,
                                            core::BackendContext& ctx,
                                            const core::config::BrailleProfile& profile,
                                            const TranslateTreeOptions& options) {
    if (!tree) return no_tree_fallback(ctx, profile, options);
    if (core::tree_depth_exceeds(*tree, MAX_TREE_DEPTH)) {
        return too_deep_fallback(
            options.surface.empty() ? std::nullopt : std::optional<std::string>(options.surface),
            options.span, ctx, profile);
    }
    MusicBrailleContext mctx(profile, ctx);
    mctx.span = options.span;
    mctx.octave_rule = resolve_octave_rule(profile);
    CellList cells;
    emit_element(cells, mctx, *tree);
    return cells;
}

}  // namespace kelvara::backend::music
