#include "kelvara/backend/block.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvara/backend/dispatch.hpp"
#include "kelvara/backend/latin.hpp"
#include "kelvara/backend/lists.hpp"
#include "kelvara/backend/punct.hpp"
#include "kelvara/backend/separators.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/warning.hpp"

namespace kelvara::backend {

namespace {

// Clears the running-English flags when translate_inlines ends, by return
// or by failure, so they never outlive the call.
class EnglishRunReset {
  public:
    explicit EnglishRunReset(core::Options& options) noexcept : options_(options) {}
    EnglishRunReset(const EnglishRunReset&) = delete;
    EnglishRunReset& operator=(const EnglishRunReset&) = delete;
    ~EnglishRunReset() {
        options_.english_run_active = false;
        options_.english_run_after_digit = false;
    }

  private:
    core::Options& options_;
};

void append(std::vector<ir::BrailleCell>& to, std::vector<ir::BrailleCell>&& from) {
    if (to.empty()) {
        to = std::move(from);
        return;
    }
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

// A picture carried in its own address ("data:image/svg+xml;base64,...", as
// pandoc keeps a page's inline icons) is named by the address's head: its
// data, thousands of characters, tells a reader nothing.
std::string image_name(const std::string& target) {
    if (!target.starts_with("data:")) return target;
    const std::size_t comma = target.find(',');
    if (comma == std::string::npos || comma + 1 == target.size()) return target;
    return target.substr(0, comma + 1) + "...";
}

void warn_image_not_converted(const ir::ImageAlt& image, core::BackendContext& ctx) {
    std::string what = "(untitled)";
    if (non_empty(image.target)) {
        what = image_name(*image.target);
    } else if (non_empty(image.text)) {
        what = *image.text;
    }
    std::optional<std::string> surface;
    if (non_empty(image.text)) {
        surface = image.text;
    } else if (non_empty(image.target)) {
        surface = image.target;
    }
    ctx.warnings->warn("IMAGE_NOT_CONVERTED", "image not converted to a tactile graphic: " + what,
                       {.surface = std::move(surface),
                        .span = image.span,
                        .source = std::string("backend.block")});
}

// A grave accent that a straight single quote closes further on in the
// run, no grave accent between them (`%s', `copy'), is the opening quote of
// the pair that older program messages print for ‘ ’: where the profile
// writes straight single quotes as that pair, it opens the quotation the
// quote then closes, inside any double quotation open. Absent for any other
// mark.
std::optional<std::string> grave_opening(const ir::InlineList& inlines, std::size_t i,
                                         ProseMarkState& marks,
                                         const core::config::BrailleProfile& profile) {
    if (inlines.raw(i)->surface != "`") return std::nullopt;
    const auto* pair = profile.typed_features().punctuation.straight_quotes.find(std::string("'"));
    if (pair == nullptr || marks.open(pair->first)) return std::nullopt;
    for (std::size_t k = i + 1; k < inlines.size(); ++k) {
        const ir::InlineNode* next = inlines.raw(k);
        if (next == nullptr || next->kind() != ir::InlineKind::punct) continue;
        if (next->surface == "`") return std::nullopt;
        // A quote that closes a quotation open around the grave accent ends
        // the stretch that the grave accent's quotation could stand in.
        const auto& quotes = profile.typed_features().punctuation.straight_quotes;
        if (const auto* outer = quotes.find(next->surface);
            outer != nullptr && outer->first != pair->first && marks.open(outer->first))
            return std::nullopt;
        // An apostrophe inside a Latin word (don't) closes nothing.
        const auto latin = [&](std::size_t at) {
            const ir::InlineNode* word = inlines.raw(at);
            return word != nullptr && word->kind() == ir::InlineKind::latin_word;
        };
        if (next->surface == "'" && k + 1 < inlines.size() && latin(k - 1) && latin(k + 1))
            continue;
        if (next->surface == "'") {
            marks.open_quote(pair->first);
            return pair->first;
        }
    }
    return std::nullopt;
}

// Writes the mark at inlines[i]: a run of dots as the one mark it stands
// for (leaving `i` at its last node), else the mark prose writes in its place.
void append_mark(std::vector<ir::BrailleCell>& cells, NodeAppender& appender,
                 const ir::InlineList& inlines, std::size_t& i, const ir::InlineNode* before,
                 ProseMarkState& marks, core::BackendContext& ctx,
                 const core::config::BrailleProfile& profile) {
    const ir::InlineNode* node = inlines.raw(i);
    std::string run_mark;
    if (const std::size_t run = prose_dot_run(inlines, i, before, profile, run_mark)) {
        // One mark for the whole run; the nodes after it see its last node.
        const ir::InlineNode& last = *inlines.raw(i + run - 1);
        std::optional<core::Span> span;
        if (node->span && last.span) span = core::Span(node->span->start(), last.span->end());
        appender.append(cells, ir::Punct(std::move(run_mark), span), ir::InlineKind::punct, ctx);
        i += run - 1;
        return;
    }
    const ir::InlineNode* after = i + 1 < inlines.size() ? inlines.raw(i + 1) : nullptr;
    std::optional<std::string> mark = grave_opening(inlines, i, marks, profile);
    if (!mark)
        mark =
            prose_mark_surface(static_cast<const ir::Punct&>(*node), before, after, marks, profile);
    if (mark) {
        appender.append(cells, ir::Punct(std::move(*mark), node->span), ir::InlineKind::punct, ctx);
    } else {
        appender.append(cells, *node, ir::InlineKind::punct, ctx);
    }
}

// What each kind of node does to the running-English state, as bits:
// a letter opens a passage, a mark, space or number carries it on (a number
// noting digits since its last letter), anything else ends it. A table by
// kind rather than a branch per node.
constexpr std::uint8_t ENGLISH_RUN_ACTIVE = 1;
constexpr std::uint8_t ENGLISH_RUN_AFTER_DIGIT = 2;
struct EnglishRunStep {
    std::uint8_t kept = 0;
    std::uint8_t set = 0;
};
constexpr std::size_t INLINE_KIND_COUNT = 256;
constexpr std::array<EnglishRunStep, INLINE_KIND_COUNT> ENGLISH_RUN_STEPS = [] {
    std::array<EnglishRunStep, INLINE_KIND_COUNT> steps{};
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const auto kind = static_cast<ir::InlineKind>(k);
        switch (english_run_role_of(kind)) {
            case EnglishRunRole::letter:
                steps[k].set = ENGLISH_RUN_ACTIVE;
                break;
            case EnglishRunRole::stop:
                break;
            case EnglishRunRole::carry:
                steps[k].kept = ENGLISH_RUN_ACTIVE | ENGLISH_RUN_AFTER_DIGIT;
                steps[k].set = english_run_is_digit_kind(kind) ? ENGLISH_RUN_AFTER_DIGIT : 0;
                break;
        }
    }
    return steps;
}();

// Whether a mark ends on a Unicode raised or lowered digit (², ₂).
bool ends_on_script_digit(std::string_view surface) {
    const std::u32string cps = core::to_u32(surface, core::OnInvalidUtf8::replace);
    if (cps.empty()) return false;
    const auto script = core::unicode_script_char(cps.back());
    return script && script->base >= U'0' && script->base <= U'9';
}

bool is_percent_sign(std::string_view surface) noexcept {
    return surface == "%" || surface == "％" || surface == "‰" || surface == "‱";
}

}  // namespace

core::BackendContext block_ctx(const core::BackendContext& ctx, std::string block_type) {
    // A copy with its own block type, the collector bound to the mode as the
    // constructor binds it: the options are copied once, not copied and then
    // moved twice on their way in.
    core::BackendContext out(ctx);
    out.block_type = std::move(block_type);
    if (!out.warnings) out.warnings = std::make_shared<core::WarningCollector>();
    out.warnings->bind_mode(out.mode);
    return out;
}

std::vector<ir::BrailleCell> translate_inlines(const ir::InlineList& inlines,
                                               core::BackendContext& ctx,
                                               const core::config::BrailleProfile& profile) {
    std::vector<ir::BrailleCell> cells;
    // About what a run of words and the spaces between them write (Chinese
    // prose: a little over three cells a node), so that a paragraph's list
    // is allocated once rather than grown from nothing and copied on the
    // way; the block keeps only what it holds in the end.
    cells.reserve(4 * inlines.size());
    {
        const EnglishRunReset reset(ctx.options);
        // The running-English state the nodes so far left (ENGLISH_RUN_ACTIVE,
        // ENGLISH_RUN_AFTER_DIGIT).
        unsigned english = 0;
        ProseMarkState marks;
        const ir::InlineNode* before = nullptr;
        NodeAppender appender(profile);
        const std::size_t count = inlines.size();
        // Where the last mark's cells begin.
        std::size_t from = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const ir::InlineNode* node = inlines.raw(i);
            if (node == nullptr) continue;
            // Each node sees the state its earlier siblings left.
            ctx.options.english_run_active = (english & ENGLISH_RUN_ACTIVE) != 0;
            ctx.options.english_run_after_digit = (english & ENGLISH_RUN_AFTER_DIGIT) != 0;
            const ir::InlineKind kind = node->kind();
            if (kind != ir::InlineKind::punct) {
                appender.append(cells, *node, kind, ctx);
                before = node;
            } else {
                from = cells.size();
                append_mark(cells, appender, inlines, i, before, marks, ctx, profile);
                before = inlines.raw(i);
                // A mark no table writes leaves the note in its place, which
                // ends a running passage: the letter after it takes its sign
                // again, or it would read as an initial or a kana.
                if (holds_note_from(cells, from)) {
                    english = 0;
                    continue;
                }
            }
            const EnglishRunStep step = ENGLISH_RUN_STEPS[static_cast<std::size_t>(kind)];
            english = (english & step.kept) | step.set;
            // Where the percent sign is written as a number (number sign, 0,
            // 356), a letter right after it takes its sign again, as after
            // digits, or %s%d would end in a bare 145 that reads as the digit
            // 4. A profile that gives it a mark of its own keeps its run.
            if (kind == ir::InlineKind::punct && i + 1 < count && is_percent_sign(node->surface) &&
                from < cells.size() && !profile.number_sign.empty() &&
                cells[from].dot_mask() == profile.number_sign.mask()) {
                const ir::InlineNode* next = inlines.raw(i + 1);
                if (next != nullptr && next->kind() == ir::InlineKind::latin_word)
                    english |= ENGLISH_RUN_AFTER_DIGIT;
            }
            // A raised or lowered number typed in prose (x₂) ends on digits as a
            // number does: a letter after it takes its sign again, or x₂a
            // would end in a bare 1 read as one more digit.
            if (kind == ir::InlineKind::punct && ends_on_script_digit(node->surface)) {
                english |= ENGLISH_RUN_AFTER_DIGIT;
            }
        }
    }
    clean_up_blanks(cells, profile);
    return widen_sentence_gap(std::move(cells), profile);
}

namespace {

std::vector<ir::BrailleBlock> expand_block_unsized(const ir::Block& block,
                                                   core::BackendContext& ctx,
                                                   const core::config::BrailleProfile& profile);

// A quote that holds blocks: each laid out as it is outside the quote, its
// paragraphs as the quote's text is (a quote of text reads the same either
// way).
std::vector<ir::BrailleBlock> expand_quote(const ir::Block& quote, core::BackendContext& ctx,
                                           const core::config::BrailleProfile& profile) {
    std::vector<ir::BrailleBlock> out;
    if (!quote.inlines.empty()) {
        ir::BrailleBlock& made = out.emplace_back();
        made.block_type = std::string(quote.tag());
        made.id = quote.id;
        made.align = quote.align;
        made.cells = translate_inlines(quote.inlines, ctx, profile);
    }
    for (const ir::BlockPtr& child : quote.blocks) {
        if (!child) continue;
        const bool prose = child->kind() == ir::BlockKind::paragraph;
        core::BackendContext child_ctx =
            block_ctx(ctx, std::string(prose ? quote.tag() : child->tag()));
        for (ir::BrailleBlock& made : expand_block_unsized(*child, child_ctx, profile)) {
            const bool quoted = made.block_type == ir::Quote::type;
            const std::int64_t depth = made.quote_depth.value_or(quoted ? 1 : 0) + 1;
            made.quote_depth = depth;
            if (prose) {
                // In this quote alone, as the text of a quote of text is.
                made.block_type = std::string(quote.tag());
                made.quote_depth.reset();
            }
            out.push_back(std::move(made));
        }
    }
    return out;
}

std::vector<ir::BrailleBlock> expand_block_unsized(const ir::Block& block,
                                                   core::BackendContext& ctx,
                                                   const core::config::BrailleProfile& profile) {
    const ir::BlockKind kind = block.kind();
    if (ir::is_block_kind_of(kind, ir::BlockKind::list)) {
        return expand_list(static_cast<const ir::List&>(block), ctx, profile);
    }
    if (ir::is_block_kind_of(kind, ir::BlockKind::table)) {
        return expand_table(static_cast<const ir::Table&>(block), ctx, profile);
    }
    if (kind == ir::BlockKind::quote && !block.blocks.empty())
        return expand_quote(block, ctx, profile);
    std::vector<ir::BrailleBlock> out(1);
    ir::BrailleBlock& made = out.front();
    made.block_type = std::string(block.tag());
    made.id = block.id;
    made.align = block.align;
    if (ir::is_block_kind_of(kind, ir::BlockKind::embedded)) {
        made.cells = translate_embedded(static_cast<const ir::EmbeddedBlock&>(block), ctx, profile);
        return out;
    }
    if (kind == ir::BlockKind::image_alt) {
        warn_image_not_converted(static_cast<const ir::ImageAlt&>(block), ctx);
    }
    if (kind == ir::BlockKind::footnote) {
        const auto& ref = static_cast<const ir::Footnote&>(block).ref;
        // The label goes in front of the body, outside the body's clean-up.
        if (non_empty(ref)) made.cells = footnote_ref_cells(*ref, ctx, profile);
    }
    append(made.cells, translate_inlines(block.inlines, ctx, profile));
    if (kind == ir::BlockKind::heading) {
        made.heading_level = static_cast<const ir::Heading&>(block).level;
    }
    return out;
}

}  // namespace

void fit_cells(std::vector<ir::BrailleBlock>& blocks) {
    // The cells were gathered by appending, which leaves up to half of each
    // vector unused; kept blocks (results, caches) keep only what they hold.
    for (ir::BrailleBlock& made : blocks) made.cells.shrink_to_fit();
}

std::vector<ir::BrailleBlock> expand_block(const ir::Block& block, core::BackendContext& ctx,
                                           const core::config::BrailleProfile& profile,
                                           const ExpandOptions& options) {
    std::vector<ir::BrailleBlock> out = expand_block_unsized(block, ctx, profile);
    if (options.fit_cells) fit_cells(out);
    return out;
}

std::vector<ir::BrailleBlock> expand_block(const ir::Block& block, core::BackendContext& ctx,
                                           const core::config::BrailleProfile& profile) {
    return expand_block(block, ctx, profile, ExpandOptions{});
}

ir::BrailleDocument translate_document(const ir::DocumentIR& doc, const core::BackendContext& ctx,
                                       const core::config::BrailleProfile& profile) {
    ir::BrailleDocument out;
    for (const ir::BlockPtr& block : doc.blocks) {
        if (!block) continue;
        core::BackendContext per_block = block_ctx(ctx, std::string(block->tag()));
        for (ir::BrailleBlock& made : expand_block(*block, per_block, profile)) {
            out.blocks.push_back(std::move(made));
        }
    }
    core::Json metadata = core::Json::object();
    if (doc.metadata->is_object()) metadata = *doc.metadata;
    metadata["profile"] = profile.name;
    out.metadata = std::move(metadata);
    return out;
}

}  // namespace kelvara::backend
