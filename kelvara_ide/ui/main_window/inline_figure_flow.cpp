#include "kelvara_ide/ui/main_window/inline_figure_flow.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "kelvara/api/sources.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/inline_figure.hpp"
#include "kelvara_ide/ui/controllers/graphic_controller.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

using kelvara::core::OnInvalidUtf8;

// `source` with `inserted` put in place of the code points [start, end).
std::string splice(std::string_view source, std::size_t start, std::size_t end,
                   std::string_view inserted) {
    const std::u32string text = kelvara::core::to_u32(source, OnInvalidUtf8::replace);
    start = std::min(start, text.size());
    end = std::min(std::max(end, start), text.size());
    std::string out = kelvara::core::to_utf8(std::u32string_view(text).substr(0, start));
    out += inserted;
    out += kelvara::core::to_utf8(std::u32string_view(text).substr(end));
    return out;
}

std::int64_t cp_count(std::string_view text) {
    return static_cast<std::int64_t>(kelvara::core::cp_length(text, OnInvalidUtf8::replace));
}

// Makes the origin's source pane show `written` by one edit of the range in
// which it differs from `current`, so the write-back is a step of the pane's
// own undo history: Ctrl+Z there brings the old fence text back. False when
// the pane is missing, read-only or shows another text (it is about to take
// the controller's text anyway).
bool edit_through_source_pane(DocumentSession& origin, const std::string& current,
                              const std::string& written) {
    const std::u32string before = kelvara::core::to_u32(current, OnInvalidUtf8::replace);
    const std::u32string after = kelvara::core::to_u32(written, OnInvalidUtf8::replace);
    std::size_t head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
    std::size_t tail = 0;
    while (tail < before.size() - head && tail < after.size() - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
        ++tail;
    }
    const std::string middle =
        kelvara::core::to_utf8(std::u32string_view(after).substr(head, after.size() - head - tail));
    return origin.edit_shown_source(current, static_cast<std::int64_t>(head),
                                    static_cast<std::int64_t>(before.size() - tail), middle);
}

}  // namespace

FenceInsertion insert_figure_fence(std::string_view source, std::int64_t pos,
                                   std::string_view svg) {
    const std::size_t at = kelvara::api::sources::safe_block_insertion_offset(source, pos);
    std::string fence = "\n\n";
    fence += kelvara::api::sources::graphic_fence_open("svg");
    fence += '\n';
    fence += svg;
    fence += "\n```\n\n";
    return {.new_source = splice(source, at, at, fence),
            .fence_start = static_cast<std::int64_t>(at),
            .fence_len = cp_count(fence)};
}

std::string image_figure_json(std::string_view target, std::string_view alt) {
    nlohmann::ordered_json options = nlohmann::ordered_json::object();
    options["path"] = std::string(target);
    options["mode"] = "threshold";
    const std::string_view title = kelvara::core::strip_white_space(alt);
    if (!title.empty()) options["title"] = std::string(title);
    return options.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

FenceInsertion replace_image_with_figure(std::string_view source, const kelvara::core::Span& span,
                                         std::string_view target, std::string_view alt) {
    std::string fence = kelvara::api::sources::graphic_fence_open("image");
    fence += '\n';
    fence += image_figure_json(target, alt);
    fence += "\n```";
    return {.new_source = splice(source, static_cast<std::size_t>(span.start()),
                                 static_cast<std::size_t>(span.end()), fence),
            .fence_start = span.start(),
            .fence_len = cp_count(fence)};
}

std::optional<std::string> writeback_inline_figure(DocumentSession& graphic_session,
                                                   InlineFigureLink& link) {
    controllers::ProjectController& origin = link.origin->controller();
    const std::string current = origin.source_text();
    const auto& pipeline = origin.pipeline();
    const kelvara::ir::DocumentIR parsed = kelvara::api::sources::parse_markdown(
        current, pipeline->profile_language(), pipeline->profile());
    std::vector<kelvara::ir::BlockPtr> figures;
    for (const kelvara::ir::BlockPtr& block : parsed.blocks) {
        if (block && block->kind() == kelvara::ir::GraphicBlock::block_kind) {
            figures.push_back(block);
        }
    }
    controllers::GraphicController& graphic = graphic_session.graphic_controller();
    const std::string new_body = graphic.source_text();
    std::optional<std::string> written;
    try {
        written = domain::compute_writeback(current, figures, link.original_body,
                                            link.original_index, new_body, graphic.source_type());
    } catch (const domain::FenceBodyRejected& rejected) {
        return rejected.reason();
    }
    if (!written) return std::string("not_found");
    // Fixed order: the origin takes the text before the link advances and
    // the tab turns clean. The pane's edit gives the origin its undo step
    // and reaches the origin's controller; the controller is told directly
    // as well, for a pane that refused the edit, and its caret goes to the
    // start either way.
    if (*written != current) edit_through_source_pane(*link.origin, current, *written);
    origin.set_source_text(*written, 0);
    link.original_body = new_body;
    graphic.mark_saved();
    return std::nullopt;
}

}  // namespace kelvara_ide::ui::main_window
