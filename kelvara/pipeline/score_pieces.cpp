#include "kelvara/pipeline/score_pieces.hpp"

#include <utility>

#include "kelvara/backend/music/score_stream.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/music/adapters/musicxml.hpp"
#include "kelvara/frontend/music/measure_stream.hpp"
#include "kelvara/frontend/music/registry.hpp"
#include "kelvara/pipeline/frontend_driver.hpp"

namespace kelvara::pipeline {

namespace {

// The reading's children, on to the translator.
class Forward final : public frontend::music::ScoreWalkVisitor {
  public:
    explicit Forward(backend::music::ScoreStreamTranslator*& translator)
        : translator_(translator) {}
    void root_child(const core::Element& root, const core::Element& child) override {
        translator_->root_child(root, child);
    }
    void part_child(const core::Element& root, const core::Element& part, std::size_t index,
                    core::ElementPtr child) override {
        translator_->part_child(root, part, index, std::move(child));
    }
    void part_end(const core::Element& root, const core::Element& part,
                  std::size_t index) override {
        translator_->part_end(root, part, index);
    }

  private:
    backend::music::ScoreStreamTranslator*& translator_;
};

// The second reading of a score whose slurs never end in their voices.
class Check final : public frontend::music::ScoreWalkVisitor {
  public:
    struct Refused {};
    explicit Check(backend::music::ScoreStreamPlan& plan) : plan_(plan) {}
    void root_child(const core::Element&, const core::Element&) override {}
    void part_child(const core::Element&, const core::Element& part, std::size_t index,
                    core::ElementPtr child) override {
        if (!plan_.check_child(index, part, *child)) throw Refused{};
    }
    void part_end(const core::Element&, const core::Element&, std::size_t index) override {
        if (!plan_.check_part_end(index)) throw Refused{};
    }

  private:
    backend::music::ScoreStreamPlan& plan_;
};

}  // namespace

bool score_reads_in_pieces(const FrontendDriver& driver, const ir::Block& block) {
    if (block.kind() != ir::BlockKind::score || !block.blocks.empty()) return false;
    const auto& score = static_cast<const ir::EmbeddedBlock&>(block);
    if (score.source != "musicxml" || score.tree) return false;
    if (!block.text || block.text->empty() || !driver.parse_music_tree) return false;
    std::shared_ptr<core::MusicSourceAdapter> adapter;
    try {
        adapter = frontend::music::music_source_registry().get("musicxml");
    } catch (const core::MissingExtraError&) {
        return false;
    } catch (const core::UnknownAdapterError&) {
        return false;
    }
    // Another adapter registered under the name reads the score its own way.
    return dynamic_cast<const frontend::music::MusicXMLSourceAdapter*>(adapter.get()) != nullptr;
}

bool translate_score_in_pieces(const FrontendDriver& driver, const core::FrontendContext& fctx,
                               core::BackendContext& bctx,
                               const core::config::BrailleProfile& profile, const ir::Block& block,
                               BlockPieceWriter& writer) {
    const std::string_view text = *block.text;
    backend::music::ScoreStreamPlan plan;
    std::optional<frontend::music::ScoreOutline> outline = frontend::music::outline_score(
        text,
        {.max_depth = backend::music::MAX_TREE_DEPTH,
         .leading_tags = backend::music::heading_source_tags(),
         .part_child = [&plan](std::size_t part,
                               const core::Element& child) { return plan.part_child(part, child); },
         .part_end = [&plan](std::size_t part) { return plan.part_end(part); }});
    if (!outline || plan.refused()) return false;
    if (plan.needs_check()) {
        Check check(plan);
        try {
            frontend::music::walk_score(*outline, check);
        } catch (const Check::Refused&) {
            return false;
        }
    }
    const core::MusicContext music_ctx(driver.profile, {.mode = "score",
                                                        .source = "musicxml",
                                                        .warnings = fctx.warnings,
                                                        .options = fctx.options});
    frontend::music::report_outline_warnings(*outline, music_ctx);

    backend::music::ScoreStreamTranslator* translator = nullptr;
    Forward forward(translator);
    const core::Span span(
        0, static_cast<std::int64_t>(core::cp_length(text, core::OnInvalidUtf8::replace)));
    backend::music::ScoreStreamTranslator walk(
        plan, bctx, profile, {.surface = text, .span = span},
        [&writer](backend::music::CellList&& piece) { writer.cells(std::move(piece)); },
        [&](std::size_t part) { frontend::music::walk_score(*outline, forward, part); });
    translator = &walk;
    const core::ElementPtr root = frontend::music::walk_score(*outline, forward);
    walk.finish(*root);
    return true;
}

}  // namespace kelvara::pipeline
