#pragma once
// The window-independent half of editing figures inside a braille document:
// the link between a graphic tab and the figure it edits, splicing a starter
// figure in at the caret, turning a picture placeholder into an image
// figure, and writing a linked tab's figure back into its fence.
//
// The text operations are pure; offsets and lengths count code points of the
// source (the unit of every Span). The write-back acts on two live sessions
// and touches no window. GUI thread for the write-back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/core/span.hpp"

namespace kelvara_ide::ui::main_window {

class DocumentSession;

// The starter drawing of a new figure: one circle centred in a 100 by 100
// view box.
inline constexpr std::string_view STARTER_FIGURE_SVG =
    R"(<svg viewBox="0 0 100 100"><circle cx="50" cy="50" r="40"/></svg>)";

// Ties a graphic tab to the figure it edits. `origin` is borrowed: the window
// clears it before the origin session is destroyed, and checks that the
// origin is still open before every write-back.
struct InlineFigureLink {
    DocumentSession* origin = nullptr;
    // The body as opened; after each write-back, the body just written.
    std::string original_body;
    // The figure's ordinal among the origin's top-level figures when opened;
    // -1 when it could not be placed.
    std::int64_t original_index = -1;
};

// A new source and where the inserted fence text lies in it.
struct FenceInsertion {
    std::string new_source;
    std::int64_t fence_start = 0;
    std::int64_t fence_len = 0;
};

// Inserts a figure fence of `svg` at the nearest safe top-level offset to
// `pos`, with a blank line before and after it.
FenceInsertion insert_figure_fence(std::string_view source, std::int64_t pos,
                                   std::string_view svg = STARTER_FIGURE_SVG);

// The JSON body of an image figure: path, threshold mode, and the trimmed
// alt text as title when there is one; indented by two, non-ASCII as is.
std::string image_figure_json(std::string_view target, std::string_view alt = {});

// Replaces exactly `span` (a picture placeholder) with an image figure fence.
FenceInsertion replace_image_with_figure(std::string_view source, const kelvara::core::Span& span,
                                         std::string_view target, std::string_view alt = {});

// The reason code why no write-back happened: "body_contains_fence" or
// "not_found"; absent on success, after which the origin holds the new
// source (dirty when it changed), the link's body has advanced and the
// graphic tab is clean. A changed fence is also one step of the origin's
// source-pane undo history, so Ctrl+Z in the origin tab restores the old
// fence text. On a refusal nothing changes.
std::optional<std::string> writeback_inline_figure(DocumentSession& graphic_session,
                                                   InlineFigureLink& link);

}  // namespace kelvara_ide::ui::main_window
