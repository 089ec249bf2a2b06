// The math_source kind: a formula written anew by the proofreader replaces
// the source format, text and tree of one formula of the compiled IR, a
// display formula (MathBlock) or an inline one (MathInline).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/api/math.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/math_tree.hpp"
#include "kelvara/pipeline/block_identity.hpp"
#include "kelvara_ide/domain/override_edits.hpp"
#include "kelvara_ide/domain/overrides.hpp"

namespace kelvara_ide::domain::detail {

namespace ir = kelvara::ir;

namespace {

// Every formula is re-parsed the same way, whatever the document compiles
// with: the tree is the notation's, and the backend of the document's own
// profile translates it.
constexpr const char* REPARSE_PROFILE = "cn_current";
constexpr const char* REPARSE_MODE = "inline";

const ir::MathBlock* math_block_at(const ir::DocumentIR& document, std::int64_t b) {
    if (!in_range(b, document.blocks.size())) return nullptr;
    const auto& block = document.blocks[static_cast<std::size_t>(b)];
    if (!block || block->kind() != ir::BlockKind::math_block) return nullptr;
    return static_cast<const ir::MathBlock*>(block.get());
}

}  // namespace

std::optional<MathTarget> resolve_math_target(const ir::DocumentIR& document,
                                              const std::vector<std::int64_t>& path) {
    if (path.empty() || !in_range(path[0], document.blocks.size())) return std::nullopt;
    const auto b = static_cast<std::size_t>(path[0]);
    if (math_block_at(document, path[0]) != nullptr) return MathTarget{.block = b, .child = {}};
    const auto node = resolve_node(document, path);
    if (!node || node->kind() != ir::InlineKind::math_inline) return std::nullopt;
    return MathTarget{.block = b, .child = static_cast<std::size_t>(path[1])};
}

ir::serde::XmlTree reparse_math_source(const std::string& source, const std::string& text) {
    // The re-parse's warnings are dropped: the pass takes none, and a
    // re-parse never adds to the compile's warnings.
    try {
        return kelvara::api::math::element_of(
            kelvara::api::math::parse_math_tree(
                std::string_view(text),
                {.source = source, .profile = REPARSE_PROFILE, .mode = REPARSE_MODE})
                .tree);
    } catch (const kelvara::core::Error& error) {
        // A formula that cannot be read at all is left without a tree for
        // the proofreader to see; a defect of ours is no such formula.
        if (kelvara::core::is_programming_error(error)) throw;
        return nullptr;
    }
}

void apply_math_source(ir::DocumentIR& document, const Override& ov) {
    const auto target = resolve_math_target(document, ov.block_path);
    if (!target) return;
    const auto source = payload_text(ov, "new_source", std::nullopt);
    if (!source || source->empty()) return;
    const auto text = payload_text(ov, "new_surface", std::nullopt);
    if (!text) return;

    // The old tree may be shared with the parsed-tree cache and other
    // compiles: it is replaced, never edited.
    ir::serde::XmlTree tree = reparse_math_source(*source, *text);
    auto& slot = document.blocks[target->block];
    auto copy = kelvara::pipeline::clone_block(*slot);
    if (!target->child) {
        auto& formula = static_cast<ir::MathBlock&>(*copy);
        formula.source = *source;
        formula.text = *text;
        formula.tree = std::move(tree);
    } else {
        const ir::InlinePtr entry = copy->inlines[*target->child];
        auto formula = std::make_shared<ir::MathInline>(static_cast<const ir::MathInline&>(*entry));
        formula->source = *source;
        formula->surface = *text;
        formula->tree = std::move(tree);
        copy->inlines.set(*target->child, std::move(formula));
    }
    slot = std::move(copy);
}

Override reanchor_math_source(const ir::DocumentIR& document, const Override& ov) {
    const auto& path = ov.block_path;
    const bool display =
        path.size() == 1 || (!path.empty() && math_block_at(document, path[0]) != nullptr);
    if (!display) return reanchor_single_node(document, ov);

    const auto holds_formula = [&](std::int64_t b) {
        const auto* formula = math_block_at(document, b);
        return formula != nullptr && formula->text.value_or(std::string()) == ov.surface;
    };
    if (holds_formula(path[0])) return with_anchor(ov, AnchorState::active, path);
    // A one-index path into a list or a table is a formula inside an item or
    // a cell; it is never moved onto a display formula elsewhere.
    if (in_range(path[0], document.blocks.size()) && !is_document_scoped(ov)) {
        const auto& block = document.blocks[static_cast<std::size_t>(path[0])];
        if (block && children_of(*block) == nullptr) {
            return with_anchor(ov, AnchorState::lost, path);
        }
    }
    std::vector<std::int64_t> found;
    for (std::size_t b = 0; b < document.blocks.size(); ++b) {
        if (holds_formula(static_cast<std::int64_t>(b)))
            found.push_back(static_cast<std::int64_t>(b));
    }
    // As everywhere, a formula that stands at several places none of which
    // is the recorded one is not guessed at.
    if (found.size() == 1 || (!found.empty() && is_document_scoped(ov))) {
        return with_anchor(ov, AnchorState::stale, {found.front()});
    }
    return with_anchor(ov, AnchorState::lost, path);
}

}  // namespace kelvara_ide::domain::detail
