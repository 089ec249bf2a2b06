#pragma once
// The frontend half of a pipeline: everything between a block's raw text and
// its populated content (inline nodes for a text block, a parsed tree for an
// embedded one). One driver is built per pipeline; each compilation works on
// a copy stamped with the fingerprint and asset resolver of that run, so two
// runs of one pipeline never share a mutable driver.
//
// Blocks are shared read-only, so population returns the filled block: the
// same object when nothing had to change, a filled copy otherwise.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/shared_string.hpp"
#include "kelvara/frontend/normalization.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/pipeline/fingerprint.hpp"
#include "kelvara/pipeline/helpers.hpp"
#include "kelvara/plugin/context.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::pipeline {

// Width of the separator between two cells in a table row's display text.
inline constexpr std::int64_t TABLE_CELL_GAP = 2;

using MathTreeParser =
    std::function<ir::serde::XmlTree(std::string_view, const core::MathContext&)>;
using MusicTreeParser =
    std::function<ir::serde::XmlTree(std::string_view, const core::MusicContext&)>;
using GraphicTreeParser =
    std::function<ir::serde::XmlTree(std::string_view, const core::GraphicsContext&)>;

// The parsed-tree pools of one populate call: the reuse pool (only read) and
// the record pool (filled); either may be absent.
struct TreePools {
    const TreeSubcache* tree_in = nullptr;
    TreeSubcache* tree_out = nullptr;
};

struct FrontendDriver {
    // The profile name the pipeline was configured with.
    std::string profile;
    core::config::ProfilePtr profile_obj;
    std::string analyzer;
    std::string resolver;
    std::shared_ptr<const PinyinDict> user_pinyin_dict = std::make_shared<const PinyinDict>();
    std::shared_ptr<const SegDict> user_seg_dict = std::make_shared<const SegDict>();
    std::shared_ptr<const core::GraphicAssetResolver> asset_resolver = nullptr;
    // The owning pipeline's fingerprint as of this run; absent until assigned.
    // Every block it fills is stamped with this same shared value.
    core::SharedString fingerprint = std::nullopt;
    // The three tree parsers. Null: no frontend of that vertical in this
    // build; a parse then records "<DOMAIN>_ADAPTER_MISSING" and gives no tree.
    MathTreeParser parse_math_tree = nullptr;
    MusicTreeParser parse_music_tree = nullptr;
    GraphicTreeParser parse_graphic_tree = nullptr;

    // The fingerprint, or "" without one: the identity of every tree key.
    std::string parse_identity() const;
    // The profile language's primary subtag ("zh" for "zh-CN").
    std::string language() const;
    // The registered frontend of `lang`, or null when none is registered.
    std::shared_ptr<core::LanguageFrontend> language_frontend(const std::string& lang) const;
    // The options of every frontend run of this driver.
    core::Options frontend_options() const;

    // The inline nodes of one prose text, spans counted from its start.
    std::vector<ir::InlinePtr> run_frontend(const std::string& text,
                                            const core::FrontendContext& ctx,
                                            TreePools pools = {}) const;
    // The same over a block's shared text, which the frontend then reads
    // without a copy (absent reads as "").
    std::vector<ir::InlinePtr> run_frontend_shared(const core::SharedString& text,
                                                   const core::FrontendContext& ctx,
                                                   TreePools pools = {}) const;
    std::vector<ir::InlinePtr> process_segment(const core::Segment& segment,
                                               const core::FrontendContext& ctx,
                                               const core::LanguageFrontend* frontend,
                                               const std::string& lang) const;
    // The formula node with its tree filled in (the same node when it had one).
    ir::InlinePtr attach_math(const std::shared_ptr<const ir::MathInline>& node,
                              const core::FrontendContext& ctx, TreePools pools) const;

    // Fills a block (recursing into lists and tables), healing stale content
    // first; returns the block to use from then on.
    ir::BlockPtr populate_block(const ir::BlockPtr& block, const core::FrontendContext& ctx,
                                TreePools pools = {}) const;
    // The same for a block whose only holder is the caller, who gives it up:
    // a leaf is filled in place rather than in a copy (a stream's blocks are
    // read, compiled and dropped one by one). A block held elsewhere too is
    // filled in a copy, as populate_block does.
    ir::BlockPtr populate_sole_block(ir::BlockPtr block, const core::FrontendContext& ctx,
                                     TreePools pools = {}) const;
    ir::BlockPtr populate_row(const ir::BlockPtr& row, const core::FrontendContext& ctx,
                              TreePools pools) const;
    // Fills one leaf copy in place (heal, populate, stamp, span).
    void populate_leaf_block(ir::Block& block, const core::FrontendContext& ctx,
                             TreePools pools) const;
    void heal_stale_content(ir::Block& block) const;
};

// ---- content records and span shifting ---------------------------------

bool is_populated(const ir::Block& block);
// The text the current content describes, or absent without content.
core::SharedString populated_from(const ir::Block& block);
// Drops the content and both stamps; the span stays.
void invalidate(ir::Block& block);
// The node with its span and its value objects' spans moved by `delta`.
ir::InlinePtr shift_inline_spans(const ir::InlinePtr& node, std::int64_t delta);
// Moves the block's span and everything beneath it (not a parsed tree).
void shift_node_spans(ir::Block& block, std::int64_t delta);
ir::DateComponent shift_value_object_spans(const ir::DateComponent& component, std::int64_t delta);
std::int64_t table_cell_source_len(const ir::Block& cell);

// ---- the driver a pipeline built ----------------------------------------

class Pipeline;

// The driver `pipeline` built with its configuration, which each session
// copies and stamps; the engine's own, so the pipeline's public face does
// not show it.
const FrontendDriver& frontend_driver(const Pipeline& pipeline) noexcept;

// The items that follow, in its block, the prose segment the driver is
// handing to a frontend, while it does: a reading that hangs on the rest of
// its clause (the Chinese 为 before a later verb) reads on past a Latin word
// or a number there; outside that call there are none.
std::span<const frontend::NormalizedItem> following_items() noexcept;
class FollowingItems {
  public:
    explicit FollowingItems(std::span<const frontend::NormalizedItem> items) noexcept;
    ~FollowingItems();
    FollowingItems(const FollowingItems&) = delete;
    FollowingItems& operator=(const FollowingItems&) = delete;

  private:
    std::span<const frontend::NormalizedItem> previous_;
};

// The nodes the driver has made, in its block, before the prose segment it
// is handing to a frontend, while it does: a reading that hangs on what
// precedes the run (the Chinese 为 after a Latin word, a number or a
// closing bracket) looks back at them; outside that call there are none.
std::span<const ir::InlinePtr> preceding_nodes() noexcept;
class PrecedingNodes {
  public:
    explicit PrecedingNodes(std::span<const ir::InlinePtr> nodes) noexcept;
    ~PrecedingNodes();
    PrecedingNodes(const PrecedingNodes&) = delete;
    PrecedingNodes& operator=(const PrecedingNodes&) = delete;

  private:
    std::span<const ir::InlinePtr> previous_;
};

}  // namespace kelvara::pipeline
