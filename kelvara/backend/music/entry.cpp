#include "kelvara/backend/music/entry.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "kelvara/backend/music/context.hpp"
#include "kelvara/backend/music/dispatch.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/context.hpp"
#include "kelvara/core/xml.hpp"

namespace kelvara::backend::music {

namespace {

constexpr std::array<std::string_view, 3> VALID_OCTAVE_RULES = {"interval16", "every_measure",
                                                                "always"};

CellList too_deep_fallback(std::optional<std::string> surface,
                           const std::optional<core::Span>& span, core::BackendContext& ctx) {
    ctx.warnings->error(
        "MUSIC_ERROR",
        "score nested deeper than " + std::to_string(MAX_TREE_DEPTH) + " levels; not rendered",
        {.surface = surface, .span = span, .source = "backend.music"});
    return {ir::BrailleCell::from_mask(0, std::string("music_error"), span, surface.value_or("?"))};
}

}  // namespace

std::string resolve_octave_rule(const core::config::BrailleProfile& profile) {
    const core::Json* value = profile.feature("music.octave_rule");
    if (value != nullptr && value->is_string()) {
        for (const auto rule : VALID_OCTAVE_RULES) {
            if (value->get_ref<const std::string&>() == rule) return std::string(rule);
        }
    }
    return "interval16";
}

std::vector<ir::BrailleCell> translate_tree(const ir::serde::XmlTree& tree,
                                            core::BackendContext& ctx,
                                            const core::config::BrailleProfile& profile,
                                            const TranslateTreeOptions& options) {
    if (!tree) {
        ctx.warnings->error(
            "MUSIC_NO_IR",
            "music node lacks a parsed MusicXML tree; emitting raw surface as unknown cells",
            {.surface = std::string(options.surface),
             .span = options.span,
             .source = "backend.music"});
        return unknown_cell_seq(options.surface, options.span);
    }
    if (core::tree_depth_exceeds(*tree, MAX_TREE_DEPTH)) {
        return too_deep_fallback(
            options.surface.empty() ? std::nullopt : std::optional<std::string>(options.surface),
            options.span, ctx);
    }
    MusicBrailleContext mctx(profile, ctx);
    mctx.span = options.span;
    mctx.octave_rule = resolve_octave_rule(profile);
    CellList cells;
    emit_element(cells, mctx, *tree);
    return cells;
}

}  // namespace kelvara::backend::music
