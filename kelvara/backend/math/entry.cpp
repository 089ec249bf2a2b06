#include "kelvara/backend/math/entry.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/dispatch.hpp"
#include "kelvara/backend/math/utils.hpp"
#include "kelvara/core/config/math_markers.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::math {

namespace {

// One warning and one placeholder for a tree past the depth limit; nothing
// of the tree is translated.
Cells too_deep_fallback(std::optional<std::string> surface, std::optional<core::Span> span,
                        core::BackendContext& ctx) {
    ctx.warnings->error(
        "MATH_ERROR",
        "formula nested deeper than " + std::to_string(MAX_TREE_DEPTH) + " levels; not rendered",
        {.surface = surface, .span = span, .source = std::string(SOURCE)});
    return {unknown_cell(surface && !surface->empty() ? *surface : std::string("?"), span)};
}

// The table a formula consists of, through rows, styles and one-cell tables
// that hold it alone; null when anything else stands beside it.
const core::Element* sole_table(const core::Element& root) {
    const core::Element* node = &root;
    while (node->tag == "math" || node->tag == "mrow" || node->tag == "mstyle") {
        const std::vector<const core::Element*> kids = child_elements(*node);
        if (kids.size() != 1) return nullptr;
        node = kids.front();
    }
    if (node->tag != "mtable") return nullptr;
    while (const core::Element* inner = table_held_alone(*node)) node = inner;
    return node;
}

// The full stop a formula ends with, when its last token is a single "."
// (pandoc writes it as an identifier, the LaTeX reader as an operator);
// null otherwise.
const core::Element* closing_full_stop(const core::Element& root) {
    const core::Element* last = last_token(root);
    return last != nullptr && stripped_text(*last) == "." ? last : nullptr;
}

// A script whose body opens with a number (x^{2+1}) reads as closed where
// that number ends, since a bare number takes no close; its own close is
// then read as the mark after the formula. Where that close is the last
// cell of the formula, x^{2+1} is written as x^2+1 followed by the comma
// (dot 5), and no sign of the tables tells them apart: the reader is told.
void warn_number_led_close_at_end(const Cells& cells, MathBrailleContext& mctx) {
    if (mctx.number_led_close_end == 0) return;
    std::size_t end = cells.size();
    while (end > 0 && cells[end - 1].role() && *cells[end - 1].role() == "space") --end;
    if (end != mctx.number_led_close_end) return;
    const core::config::BrailleProfile& profile = mctx.profile;
    const std::string* form = profile.typed_features().punctuation.ends_formula.find(",");
    const core::config::Cells* comma = form ? profile.punctuation.find(*form) : nullptr;
    const core::config::Cells& close =
        profile.math_structure(core::config::math_markers::SCRIPT_CLOSE);
    if (comma == nullptr || close.empty() || *comma != close) return;
    mctx.backend.warnings->warn(
        "MATH_SCRIPT_READS_CLOSED",
        "the script " + quoted_literal(mctx.number_led_script) +
            " opens with a number, whose end reads as the script's close, and its own close "
            "ending the formula reads as the comma after it (x^{2+1} as x^2+1,); no sign of this "
            "profile's math tables tells them apart: check the formula",
        {.surface = mctx.number_led_script, .span = mctx.span, .source = std::string(SOURCE)});
}

}  // namespace

std::vector<ir::BrailleCell> translate_tree(const ir::serde::XmlTree& tree,
                                            core::BackendContext& ctx,
                                            const core::config::BrailleProfile& profile,
                                            const TranslateTreeOptions& options) {
    if (!tree) {
        ctx.warnings->error("MATH_NO_IR",
                            "math node lacks a parsed MathML tree; emitting raw surface as "
                            "unknown cells",
                            {.surface = std::string(options.surface),
                             .span = options.span,
                             .source = std::string(SOURCE)});
        return fallback_surface(options.surface, options.span);
    }
    // Probed iteratively on the tree as received, so that only trees of
    // bounded depth reach the recursive descent below.
    if (core::tree_depth_exceeds(*tree, MAX_TREE_DEPTH)) {
        return too_deep_fallback(
            options.surface.empty() ? std::nullopt : std::optional<std::string>(options.surface),
            options.span, ctx);
    }
    const ElementRef working = coalesce_identifier_runs(tree, profile);
    MathBrailleContext mctx({.profile = profile, .backend = ctx, .span = options.span});
    mctx.whole_formula_table = sole_table(*working);
    mctx.closing_full_stop = closing_full_stop(*working);
    if (const core::Element* last = last_token(*working)) mctx.closing_marks.push_back(last);
    Cells cells;
    emit_element(cells, mctx, *working);
    // A wide space closing the formula parts it from nothing.
    if (ends_with_wide_space(*working) && !cells.empty() && cells.back().role() &&
        *cells.back().role() == "space")
        cells.pop_back();
    drop_edge_text_spaces(cells, 0, *working);
    warn_number_led_close_at_end(cells, mctx);
    return cells;
}

std::vector<ir::BrailleCell> translate(const ir::MathInline& node, core::BackendContext& ctx,
                                       const core::config::BrailleProfile& profile) {
    return translate_tree(node.tree, ctx, profile, {.surface = node.surface, .span = node.span});
}

}  // namespace kelvara::backend::math
