#include "kelvara/pipeline/populate.hpp"

#include <memory>
#include <new>
#include <typeinfo>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/reading_sharing.hpp"
#include "kelvara/pipeline/code_runs.hpp"

namespace kelvara::pipeline {

std::string error_representation(const std::exception& error) { return core::repr_error(error); }

ParseOutcome parse_cached_tree(const core::FrontendContext& ctx, const ParseRequest& request,
                               TreePools pools) {
    const auto key = tree_cache_key(request.domain, request.source, request.text, request.salt,
                                    request.identity);
    if (auto hit = cache_lookup(pools.tree_in, key)) {
        cache_record(pools.tree_out, key, hit);
        return ParseOutcome{hit, std::nullopt};
    }
    ir::serde::XmlTree tree;
    try {
        tree = request.parse();
    } catch (const core::StrictModeError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        if (core::is_programming_error(error)) throw;
        const std::string representation = error_representation(error);
        ctx.warnings->error(request.code, request.label + " parse failed: " + representation,
                            {.surface = request.text, .span = request.span, .source = "pipeline"});
        return ParseOutcome{nullptr, representation};
    }
    cache_record(pools.tree_out, key, tree);
    return ParseOutcome{tree, std::nullopt};
}

namespace {

// What a vertical without a frontend in this build answers: no tree, and the
// missing-adapter warning its frontend would record.
ir::serde::XmlTree missing_vertical(const std::shared_ptr<core::WarningCollector>& warnings,
                                    std::string_view code, std::string_view domain,
                                    const std::string& source) {
    warnings->warn(std::string(code),
                   std::string("no ") + std::string(domain) + " source adapter for " +
                       core::repr(source) + " in this build; the source is left unparsed",
                   {.source = "pipeline"});
    return nullptr;
}

ir::EmbeddedBlock& as_embedded(ir::Block& block) { return static_cast<ir::EmbeddedBlock&>(block); }

// What differs between the verticals of embedded blocks: the pool domain,
// the warning codes and label, and the salt of the cache key.
struct Vertical {
    std::string domain;
    std::string missing_code;
    std::string failed_code;
    std::string label;
    std::string salt;
};

// Parses one embedded block's text through the tree pools with its
// vertical's parser, or records the missing-adapter warning when the build
// has none and returns what `missing` gives; stores the tree on the block.
template <class Parser, class MakeContext, class Missing>
ParseOutcome parse_embedded_block(const FrontendDriver& driver, ir::Block& block,
                                  const core::FrontendContext& ctx, TreePools pools,
                                  const BlockSpans& spans, const Vertical& vertical,
                                  const Parser& parser, MakeContext make_context, Missing missing) {
    auto& embedded = as_embedded(block);
    const std::string source = embedded.source;
    auto outcome = parse_cached_tree(
        ctx,
        ParseRequest{
            .domain = vertical.domain,
            .source = source,
            .text = std::string(spans.text),
            .span = spans.leaf_span,
            .salt = vertical.salt,
            .identity = driver.parse_identity(),
            .parse = [&]() -> ir::serde::XmlTree {
                auto context = make_context(source);
                if (!parser) {
                    missing_vertical(ctx.warnings, vertical.missing_code, vertical.domain, source);
                    return missing();
                }
                return parser(spans.text, context);
            },
            .code = vertical.failed_code,
            .label = vertical.label,
        },
        pools);
    embedded.tree = outcome.tree;
    embedded.tree_text = std::string(spans.text);
    return outcome;
}

ir::serde::XmlTree no_tree() { return nullptr; }

}  // namespace

namespace {

bool owned_word(const ir::InlinePtr& node) {
    // Exactly a Word (a kind from outside may answer to the tag), and one with
    // an owner: the pooled words shared by the whole program have none.
    if (!node || node.use_count() == 0) return false;
    const ir::InlineNode& held = *node;
    return typeid(held) == typeid(ir::Word);
}

// A language frontend makes a block's words run by run (Chinese holds each
// run's words in one array of its own, frontend/zh/analyzer.hpp), so a
// paragraph of several sentences kept an array, with its allocation and its
// count, per sentence; a long text holds hundreds of thousands of blocks.
// Once the block's words are all made they are copied into one array for
// the block, and the arrays of the runs go. A block whose words already have
// one owner is left as it is. Only for a process that keeps its blocks (the
// switch that shares readings, see share_common_word_nodes): a run that
// writes each block and drops it would only pay for the copies.
void hold_words_together(std::vector<ir::InlinePtr>& nodes) {
    if (!ir::reading_sharing()) return;
    std::size_t owned = 0;
    const ir::InlinePtr* first = nullptr;
    bool several = false;
    for (const ir::InlinePtr& node : nodes) {
        if (!owned_word(node)) continue;
        ++owned;
        if (first == nullptr) {
            first = &node;
        } else if (!several) {
            several = first->owner_before(node) || node.owner_before(*first);
        }
    }
    if (!several) return;
    const std::shared_ptr<ir::Word[]> store = std::make_shared<ir::Word[]>(owned);
    std::size_t placed = 0;
    for (ir::InlinePtr& node : nodes) {
        if (!owned_word(node)) continue;
        ir::Word& word = store[placed++];
        word = static_cast<const ir::Word&>(*node);
        node = ir::InlinePtr(store, &word);
    }
}

}  // namespace

void populate_prose_block(const FrontendDriver& driver, ir::Block& block,
                          const core::FrontendContext& ctx, TreePools pools) {
    auto spans = ensure_block_span(block);
    std::vector<ir::InlinePtr> nodes = driver.run_frontend_shared(
        spans.held ? spans.held : core::SharedString(spans.text), ctx, pools);
    hold_words_together(nodes);
    block.inlines = std::move(nodes);
    // A kept block's nodes share a few owners: the list holds an address a
    // node rather than a shared pointer (see ir/inline_list.hpp). Otherwise
    // the boundary passes reserved room for a separator after every node,
    // which the block would keep for as long as a result or cache holds it.
    if (ir::reading_sharing()) block.inlines.hold();
    block.inlines.shrink_to_fit();
}

void populate_code_block(const FrontendDriver& driver, ir::Block& block,
                         const core::FrontendContext& ctx, TreePools pools) {
    auto spans = ensure_block_span(block);
    block.inlines = code_text_inlines(driver, std::string(spans.text), ctx, pools);
}

void populate_math_block(const FrontendDriver& driver, ir::Block& block,
                         const core::FrontendContext& ctx, TreePools pools) {
    const auto spans = ensure_block_span(block);
    parse_embedded_block(
        driver, block, ctx, pools, spans,
        {.domain = "math",
         .missing_code = "MATH_ADAPTER_MISSING",
         .failed_code = "MATH_BLOCK_PARSE_FAILED",
         .label = "math block",
         .salt = ""},
        driver.parse_math_tree,
        [&](const std::string& source) {
            return core::MathContext(driver.profile, {.mode = "display",
                                                      .source = source,
                                                      .warnings = ctx.warnings,
                                                      .options = ctx.options});
        },
        no_tree);
}

void populate_music_block(const FrontendDriver& driver, ir::Block& block,
                          const core::FrontendContext& ctx, TreePools pools) {
    const auto spans = ensure_block_span(block);
    const std::string mode = block.kind() == ir::BlockKind::score ? "score" : "block";
    parse_embedded_block(
        driver, block, ctx, pools, spans,
        {.domain = "music",
         .missing_code = "MUSIC_ADAPTER_MISSING",
         .failed_code = "MUSIC_BLOCK_PARSE_FAILED",
         .label = "music block",
         .salt = mode},
        driver.parse_music_tree,
        [&](const std::string& source) {
            return core::MusicContext(
                driver.profile,
                {.mode = mode, .source = source, .warnings = ctx.warnings, .options = ctx.options});
        },
        no_tree);
}

void populate_graphic_block(const FrontendDriver& driver, ir::Block& block,
                            const core::FrontendContext& ctx, TreePools pools) {
    const auto spans = ensure_block_span(block);
    const std::string salt = asset_resolver_identity(driver.asset_resolver);
    const auto outcome = parse_embedded_block(
        driver, block, ctx, pools, spans,
        {.domain = "graphic",
         .missing_code = "GRAPHICS_ADAPTER_MISSING",
         .failed_code = "GRAPHICS_BLOCK_PARSE_FAILED",
         .label = "graphic block",
         .salt = salt},
        driver.parse_graphic_tree,
        [&](const std::string& source) {
            return core::GraphicsContext(
                {.source = source, .warnings = ctx.warnings, .options = ctx.options});
        },
        [] {
            return core::make_element("svg",
                                      {{"data-bk-error", "no graphics frontend in this build"}});
        });
    if (outcome.error) {
        // A failed graphic is pooled as its error figure, under the same key.
        ir::serde::XmlTree substitute =
            core::make_element("svg", {{"data-bk-error", *outcome.error}});
        auto& embedded = as_embedded(block);
        cache_record(pools.tree_out,
                     tree_cache_key("graphic", embedded.source, std::string(spans.text), salt,
                                    driver.parse_identity()),
                     substitute);
        embedded.tree = substitute;
    }
}

void populate_leaf(const FrontendDriver& driver, ir::Block& block, const core::FrontendContext& ctx,
                   TreePools pools) {
    switch (block.kind()) {
        case ir::BlockKind::math_block:
            return populate_math_block(driver, block, ctx, pools);
        case ir::BlockKind::score:
        case ir::BlockKind::music_block:
            return populate_music_block(driver, block, ctx, pools);
        case ir::BlockKind::graphic:
            return populate_graphic_block(driver, block, ctx, pools);
        case ir::BlockKind::code_block:
            return populate_code_block(driver, block, ctx, pools);
        default:
            return populate_prose_block(driver, block, ctx, pools);
    }
}

}  // namespace kelvara::pipeline
