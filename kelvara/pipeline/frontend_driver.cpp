#include "kelvara/pipeline/frontend_driver.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/thread_cache.hpp"
#include "kelvara/frontend/normalization.hpp"
#include "kelvara/frontend/segmentation.hpp"
#include "kelvara/pipeline/boundary_registry.hpp"
#include "kelvara/pipeline/language_frontends.hpp"
#include "kelvara/pipeline/populate.hpp"

namespace kelvara::pipeline {

using ir::BlockKind;

std::string FrontendDriver::parse_identity() const { return fingerprint.value_or(std::string()); }

std::string FrontendDriver::language() const {
    const std::string& tag = profile_obj->language;
    const auto dash = tag.find('-');
    return dash == std::string::npos ? tag : tag.substr(0, dash);
}

namespace {

// The frontend this thread last looked up, with its prose types once asked.
struct KeptFrontend {
    std::uint64_t generation = 0;
    std::string lang;
    std::shared_ptr<core::LanguageFrontend> frontend;
    bool valid = false;
    std::optional<std::vector<core::SegmentKind>> prose_types;
    // A run of this thread calls the kept frontend through it, unshared.
    bool running = false;
};

KeptFrontend& kept_frontend() {
    KELVARA_THREAD_CACHE KeptFrontend kept;
    return kept;
}

// The prose types of `frontend`. Every segment asks, a block has a few, and
// the answer comes as a new list: the kept frontend's list is asked for once.
// The kept pointer holds its frontend alive, so an equal address is the same
// frontend.
const std::vector<core::SegmentKind>& prose_types_of(const core::LanguageFrontend& frontend,
                                                     std::vector<core::SegmentKind>& scratch) {
    KeptFrontend& kept = kept_frontend();
    if (!kept.valid || kept.frontend.get() != &frontend) return scratch = frontend.prose_types();
    if (!kept.prose_types) kept.prose_types = frontend.prose_types();
    return *kept.prose_types;
}

}  // namespace

std::shared_ptr<core::LanguageFrontend> FrontendDriver::language_frontend(
    const std::string& lang) const {
    auto& registry = language_frontend_registry();
    // Asked once per block, on every worker thread: the answer is kept per
    // thread while the registry's generation stands (any registration,
    // removal or cache clear moves it; loading does not), so blocks on many
    // threads do not queue on the registry's lock.
    KeptFrontend& kept = kept_frontend();
    const std::uint64_t generation = registry.generation();
    if (kept.valid && kept.generation == generation && kept.lang == lang) return kept.frontend;
    std::shared_ptr<core::LanguageFrontend> frontend =
        registry.has(lang) ? registry.get(lang) : nullptr;
    // A run of this thread is calling the kept one: it stays kept.
    if (kept.running) return frontend;
    kept.valid = false;
    kept = KeptFrontend{generation, lang, frontend, true, std::nullopt};
    return frontend;
}

core::Options FrontendDriver::frontend_options() const {
    core::Options options;
    const std::string lang = language();
    if (lang == "zh") options.zh_analyzer = analyzer;
    if (lang == "ja") options.ja_analyzer = analyzer;
    options.pinyin_resolver = resolver;
    options.user_pinyin_dict = *user_pinyin_dict;
    options.user_seg_dict = *user_seg_dict;
    options.graphic_asset_resolver = asset_resolver;
    return options;
}

std::vector<ir::InlinePtr> FrontendDriver::run_frontend(const std::string& text,
                                                        const core::FrontendContext& ctx,
                                                        TreePools pools) const {
    return run_frontend_shared(core::SharedString(text), ctx, pools);
}

namespace {

// The items after the segment being processed, per thread: set around each
// call, a nested run restoring the outer one's.
std::span<const frontend::NormalizedItem>& held_following() noexcept {
    thread_local std::span<const frontend::NormalizedItem> held;
    return held;
}

// The nodes made before the segment being processed, per thread, set and
// restored as the following items are.
std::span<const ir::InlinePtr>& held_preceding() noexcept {
    thread_local std::span<const ir::InlinePtr> held;
    return held;
}

// The most nodes whose room a thread keeps from one block to the next (64 KiB).
constexpr std::size_t KEPT_NODES = 4096;

}  // namespace

std::vector<ir::InlinePtr> FrontendDriver::run_frontend_shared(const core::SharedString& text,
                                                               const core::FrontendContext& ctx,
                                                               TreePools pools) const {
    const ir::Paragraph block(ir::BlockFields{.text = text ? text : core::SharedString("")});
    const std::string lang = language();
    // Asked once a block on every worker: the thread's kept frontend is
    // called through the thread's own reference, since a copy would move
    // its count, shared by every thread, each time. A run inside that one
    // (a nested translation) holds its own.
    KeptFrontend& kept = kept_frontend();
    std::shared_ptr<core::LanguageFrontend> nested;
    core::LanguageFrontend* frontend = nullptr;
    struct Running {
        bool* flag = nullptr;
        ~Running() {
            if (flag) *flag = false;
        }
    } running;
    if (kept.running) {
        nested = language_frontend(lang);
        frontend = nested.get();
    } else {
        const std::uint64_t generation = language_frontend_registry().generation();
        if (!kept.valid || kept.generation != generation || kept.lang != lang) {
            (void)language_frontend(lang);
        }
        frontend = kept.frontend.get();
        running.flag = &kept.running;
        kept.running = true;
    }
    auto segments = frontend ? frontend->segment(block, &ctx) : frontend::segment(block, &ctx);
    auto items = frontend::normalize(std::move(segments), &ctx);
    // Most paragraphs are one prose segment: its nodes become the result as
    // they are, with no second list to copy them into.
    if (items.size() == 1) {
        if (const auto* segment = std::get_if<core::Segment>(&items.front())) {
            // Nothing precedes it, whatever a run around this one held.
            const PrecedingNodes preceding{std::span<const ir::InlinePtr>()};
            return apply_boundary(process_segment(*segment, ctx, frontend, lang), lang,
                                  *profile_obj);
        }
    }
    // Otherwise every item's nodes go, in order, into the thread's list, which
    // keeps its room from block to block, and the result takes them in one
    // allocation of their count: grown item by item, it was allocated again a
    // few times a block. A run nested inside this one finds the list taken
    // and uses one of its own.
    KELVARA_THREAD_CACHE std::vector<ir::InlinePtr> kept_nodes;
    std::vector<ir::InlinePtr> nodes = std::move(kept_nodes);
    nodes.clear();
    for (std::size_t k = 0; k < items.size(); ++k) {
        auto& item = items[k];
        if (const auto* segment = std::get_if<core::Segment>(&item)) {
            const FollowingItems following(
                std::span<const frontend::NormalizedItem>(items).subspan(k + 1));
            const PrecedingNodes preceding{std::span<const ir::InlinePtr>(nodes)};
            auto prose = process_segment(*segment, ctx, frontend, lang);
            nodes.insert(nodes.end(), std::make_move_iterator(prose.begin()),
                         std::make_move_iterator(prose.end()));
            continue;
        }
        // The items are not read again: a node moves into the result.
        auto& node = std::get<ir::InlinePtr>(item);
        if (node && node->kind() == ir::InlineKind::math_inline) {
            nodes.push_back(
                attach_math(std::static_pointer_cast<const ir::MathInline>(node), ctx, pools));
        } else {
            nodes.push_back(std::move(node));
        }
    }
    std::vector<ir::InlinePtr> out(std::make_move_iterator(nodes.begin()),
                                   std::make_move_iterator(nodes.end()));
    nodes.clear();
    // The room of a long paragraph's nodes is not held on to.
    if (nodes.capacity() <= KEPT_NODES) kept_nodes = std::move(nodes);
    return apply_boundary(std::move(out), lang, *profile_obj);
}

std::vector<ir::InlinePtr> FrontendDriver::process_segment(const core::Segment& segment,
                                                           const core::FrontendContext& ctx,
                                                           const core::LanguageFrontend* frontend,
                                                           const std::string& lang) const {
    if (frontend != nullptr) {
        std::vector<core::SegmentKind> scratch;
        for (auto kind : prose_types_of(*frontend, scratch)) {
            if (kind == segment.type) {
                const std::int64_t base = segment.span ? segment.span->start() : 0;
                return frontend->process(segment.surface, base, ctx);
            }
        }
    }
    const std::string type(core::to_string(segment.type));
    const core::WarningDetails details{
        .surface = segment.surface, .span = segment.span, .source = "pipeline"};
    if (all_prose_types().contains(segment.type)) {
        const std::string message = frontend != nullptr
                                        ? "language " + core::repr(lang) +
                                              " frontend does not handle prose segment type " +
                                              core::repr(type)
                                        : "no frontend registered for language " + core::repr(lang);
        ctx.warnings->warn("NO_LANGUAGE_FRONTEND", message, details);
    } else {
        ctx.warnings->warn("UNHANDLED_SEGMENT_TYPE",
                           "no frontend handler for segment type " + core::repr(type), details);
    }
    return {};
}

ir::InlinePtr FrontendDriver::attach_math(const std::shared_ptr<const ir::MathInline>& node,
                                          const core::FrontendContext& ctx, TreePools pools) const {
    if (node->tree) {
        cache_record(pools.tree_out,
                     tree_cache_key("math", node->source, node->surface, "", parse_identity()),
                     node->tree);
        return node;
    }
    const auto parser = parse_math_tree;
    const auto outcome = parse_cached_tree(
        ctx,
        ParseRequest{
            .domain = "math",
            .source = node->source,
            .text = node->surface,
            .span = node->span,
            .salt = "",
            .identity = parse_identity(),
            .parse = [&]() -> ir::serde::XmlTree {
                core::MathContext math(profile, {.mode = "inline",
                                                 .source = node->source,
                                                 .warnings = ctx.warnings,
                                                 .options = ctx.options});
                if (!parser) {
                    ctx.warnings->warn(
                        "MATH_ADAPTER_MISSING",
                        "no math source adapter for " + core::repr(node->source) +
                            " in this build; the formula is left unparsed",
                        {.surface = node->surface, .span = node->span, .source = "pipeline"});
                    return nullptr;
                }
                return parser(node->surface, math);
            },
            .code = "MATH_INLINE_PARSE_FAILED",
            .label = "inline math",
        },
        pools);
    if (!outcome.tree) return node;
    auto filled = std::make_shared<ir::MathInline>(*node);
    filled->tree = outcome.tree;
    return filled;
}

// ---- content records --------------------------------------------------------

namespace {

bool is_embedded(const ir::Block& block) {
    return ir::is_block_kind_of(block.kind(), BlockKind::embedded);
}

const ir::EmbeddedBlock& embedded_of(const ir::Block& block) {
    return static_cast<const ir::EmbeddedBlock&>(block);
}

std::int64_t cp_len(const std::string& text) {
    return static_cast<std::int64_t>(core::cp_length(text, core::OnInvalidUtf8::replace));
}

}  // namespace

bool is_populated(const ir::Block& block) {
    if (is_embedded(block)) {
        const auto& embedded = embedded_of(block);
        return embedded.tree != nullptr || embedded.tree_text.has_value();
    }
    return !block.inlines.empty();
}

core::SharedString populated_from(const ir::Block& block) {
    if (is_embedded(block)) {
        const auto& embedded = embedded_of(block);
        if (embedded.tree_text) return embedded.tree_text;
        return block.text;
    }
    if (block.populated_text) return block.populated_text;
    if (block.inlines.empty()) return std::nullopt;
    return block_surface(block);
}

void invalidate(ir::Block& block) {
    block.inlines = {};
    block.frontend_fingerprint.reset();
    block.populated_text.reset();
    if (is_embedded(block)) {
        auto& embedded = static_cast<ir::EmbeddedBlock&>(block);
        embedded.tree = nullptr;
        embedded.tree_text.reset();
    }
}

// ---- span shifting ------------------------------------------------------------

namespace {

template <class Kind>
std::shared_ptr<Kind> copy_inline(const ir::InlineNode& node) {
    return std::make_shared<Kind>(static_cast<const Kind&>(node));
}

std::shared_ptr<ir::InlineNode> clone_inline(const ir::InlineNode& node) {
    using K = ir::InlineKind;
    switch (node.kind()) {
        case K::number:
            return copy_inline<ir::Number>(node);
        case K::punct:
            return copy_inline<ir::Punct>(node);
        case K::latin_word:
            return copy_inline<ir::LatinWord>(node);
        case K::code_inline:
            return copy_inline<ir::CodeInline>(node);
        case K::phonetic_inline:
            return copy_inline<ir::PhoneticInline>(node);
        case K::space:
            return copy_inline<ir::Space>(node);
        case K::connector:
            return copy_inline<ir::Connector>(node);
        case K::word:
            return copy_inline<ir::Word>(node);
        case K::date:
            return copy_inline<ir::Date>(node);
        case K::math_inline:
            return copy_inline<ir::MathInline>(node);
        case K::unknown:
            return copy_inline<ir::Unknown>(node);
        case K::view:
            break;
    }
    return nullptr;
}

}  // namespace

ir::DateComponent shift_value_object_spans(const ir::DateComponent& component, std::int64_t delta) {
    if (!component.digits_span && !component.marker_span) return component;
    ir::DateComponent moved = component;
    if (moved.digits_span) moved.digits_span = moved.digits_span->shift(delta);
    if (moved.marker_span) moved.marker_span = moved.marker_span->shift(delta);
    return moved;
}

ir::InlinePtr shift_inline_spans(const ir::InlinePtr& node, std::int64_t delta) {
    if (!node || delta == 0) return node;
    auto copy = clone_inline(*node);
    // A kind defined outside the engine cannot be copied here; it keeps its
    // spans.
    if (!copy) return node;
    if (copy->span) copy->span = copy->span->shift(delta);
    if (copy->kind() == ir::InlineKind::date) {
        auto& date = static_cast<ir::Date&>(*copy);
        for (auto& component : date.components) {
            component = shift_value_object_spans(component, delta);
        }
    }
    return copy;
}

void shift_node_spans(ir::Block& block, std::int64_t delta) {
    if (block.span) block.span = block.span->shift(delta);
    if (!block.inlines.empty()) {
        std::vector<ir::InlinePtr> shifted = block.inlines.to_vector();
        for (auto& node : shifted) node = shift_inline_spans(node, delta);
        block.inlines = std::move(shifted);
    }
    for (auto& child : block.blocks) {
        if (!child) continue;
        auto copy = clone_block(*child);
        shift_node_spans(*copy, delta);
        child = std::move(copy);
    }
}

std::int64_t table_cell_source_len(const ir::Block& cell) {
    if (cell.text && !cell.text->empty()) return cp_len(*cell.text);
    std::int64_t total = 0;
    for (const auto& node : cell.inlines) {
        if (node) total += cp_len(node->surface);
    }
    return total;
}

// ---- block population ---------------------------------------------------------

void FrontendDriver::heal_stale_content(ir::Block& block) const {
    if (!is_populated(block)) return;
    if (block.text && block.text != populated_from(block)) {
        invalidate(block);
        return;
    }
    if (!block.text || block.text->empty()) return;
    if (block.frontend_fingerprint && fingerprint && block.frontend_fingerprint != fingerprint) {
        invalidate(block);
    }
}

void FrontendDriver::populate_leaf_block(ir::Block& block, const core::FrontendContext& ctx,
                                         TreePools pools) const {
    if (!block.blocks.empty() && !block.info().child_type) {
        ctx.warnings->warn(
            "BLOCK_UNDECLARED_NESTED_BLOCKS",
            std::string(block.class_name()) +
                " holds nested blocks but declares no child_type, so nothing says what they are; "
                "the nested content is not compiled (to_dict / from_dict refuse this shape)",
            {.surface = block.text, .span = block.span, .source = "pipeline"});
    }
    heal_stale_content(block);
    const bool has_text = block.text && !block.text->empty();
    if (has_text && !is_populated(block)) {
        populate_leaf(*this, block, ctx, pools);
        block.frontend_fingerprint = fingerprint;
        block.populated_text = block.text;
        return;
    }
    if (!block.span && has_text) block.span = core::Span(std::int64_t{0}, cp_len(*block.text));
}

ir::BlockPtr FrontendDriver::populate_block(const ir::BlockPtr& block,
                                            const core::FrontendContext& ctx,
                                            TreePools pools) const {
    if (!block) return block;
    const auto kind = block->kind();
    if (kind == BlockKind::list) {
        auto copy = clone_block(*block);
        for (auto& child : copy->blocks) child = populate_block(child, ctx, pools);
        return copy;
    }
    if (kind == BlockKind::table) {
        auto copy = clone_block(*block);
        for (auto& row : copy->blocks) row = populate_row(row, ctx, pools);
        return copy;
    }
    auto copy = clone_block(*block);
    populate_leaf_block(*copy, ctx, pools);
    // A list item's and a quote's child blocks are what stands in them.
    if (kind == BlockKind::list_item || kind == BlockKind::quote) {
        for (auto& child : copy->blocks) child = populate_block(child, ctx, pools);
    }
    return copy;
}

ir::BlockPtr FrontendDriver::populate_sole_block(ir::BlockPtr block,
                                                 const core::FrontendContext& ctx,
                                                 TreePools pools) const {
    // Blocks are handed about as shared constants and nothing holds one
    // weakly: a count of one is this reference alone, and the block was made
    // as a modifiable object.
    if (!block || block.use_count() != 1) return populate_block(block, ctx, pools);
    const auto kind = block->kind();
    if (kind == BlockKind::list || kind == BlockKind::table || kind == BlockKind::list_item ||
        (kind == BlockKind::quote && !block->blocks.empty())) {
        return populate_block(block, ctx, pools);
    }
    populate_leaf_block(const_cast<ir::Block&>(*block), ctx, pools);
    return block;
}

ir::BlockPtr FrontendDriver::populate_row(const ir::BlockPtr& row, const core::FrontendContext& ctx,
                                          TreePools pools) const {
    if (!row) return row;
    auto copy = clone_block(*row);
    std::int64_t cell_offset = 0;
    for (auto& cell_ptr : copy->blocks) {
        if (!cell_ptr) continue;
        auto cell = clone_block(*cell_ptr);
        heal_stale_content(*cell);
        if (cell->text && cell->inlines.empty()) cell->span.reset();
        // The cell records into a collector of its own under the run's mode,
        // so that exactly its warnings are moved into row coordinates and
        // then appended to the run's collector (the mode was applied when
        // each was recorded, and is not applied again).
        auto cell_warnings = std::make_shared<core::WarningCollector>(ctx.mode);
        const auto cell_ctx = ctx.child({.warnings = cell_warnings});
        ir::BlockPtr filled = populate_block(cell, cell_ctx, pools);
        auto result = clone_block(*filled);
        std::int64_t delta = 0;
        if (result->span && result->span->start() != cell_offset) {
            delta = cell_offset - result->span->start();
            shift_node_spans(*result, delta);
        }
        for (auto warning : cell_warnings->warnings()) {
            if (delta != 0 && warning.span) warning.span = warning.span->shift(delta);
            ctx.warnings->warnings().push_back(std::move(warning));
        }
        cell_offset += table_cell_source_len(*result) + TABLE_CELL_GAP;
        cell_ptr = std::move(result);
    }
    return copy;
}

std::span<const frontend::NormalizedItem> following_items() noexcept { return held_following(); }

FollowingItems::FollowingItems(std::span<const frontend::NormalizedItem> items) noexcept
    : previous_(held_following()) {
    held_following() = items;
}

FollowingItems::~FollowingItems() { held_following() = previous_; }

std::span<const ir::InlinePtr> preceding_nodes() noexcept { return held_preceding(); }

PrecedingNodes::PrecedingNodes(std::span<const ir::InlinePtr> nodes) noexcept
    : previous_(held_preceding()) {
    held_preceding() = nodes;
}

PrecedingNodes::~PrecedingNodes() { held_preceding() = previous_; }

}  // namespace kelvara::pipeline
