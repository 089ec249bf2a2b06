#pragma once
// The layout renderer, registered as "layout": braille IR laid out for
// embossing and display. Every block is broken into display lines of at most
// `line_width` cells, indented by its type, framed with blank lines
// (headings, scores), centred or right-aligned on request; music goes to a
// music layout scheme and verbatim blocks (code, tables) keep their rows,
// neither wrapped nor indented. A scheme's row or a verbatim row wider than
// the line is broken (break_long_rows), so no line outgrows the width; the
// pieces after the first of a table row, or of a line of a score in the
// single-line format, are run-over lines and take their indent.
// `render` then encodes and paginates (page_compose.hpp); `lay_out_block`
// stops before that, so every view that must match the exported file wraps
// braille by these same rules.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kelvara/api/export.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/plugin/protocols.hpp"
#include "kelvara/renderer/display_line.hpp"
#include "kelvara/renderer/layout_options.hpp"

namespace kelvara::renderer {

class KELVARA_API LayoutRenderer final : public core::Renderer {
  public:
    explicit LayoutRenderer(LayoutOptions options = {}, OutputFormat format = "unicode",
                            std::string name = "layout")
        : options(std::move(options)), format(std::move(format)), name_(std::move(name)) {}

    std::string name() const override { return name_; }
    // RenderedBytes when `format` is "brf", RenderedText otherwise.
    core::RenderOutput render(const Input& ir) const override;

    // The display lines of one block, as they appear in `render` before
    // pagination. They borrow the block's cells: keep the block alive.
    DisplayLines lay_out_block(const ir::BrailleBlock& block) const;

    // A block laid out as its cells come in pieces (a long score), for the
    // blocks whose format lays out a measure at a time (a score in the
    // single-line format with a line width): lay_out_block's lines for the
    // whole block, handed to `out` as they are final. The lines borrow the
    // pieces' cells, which live until `out` returns. Null for any other
    // block or format.
    class PieceLines {
      public:
        virtual ~PieceLines() = default;
        virtual void cells(std::vector<ir::BrailleCell>&& piece) = 0;
        virtual void finish() = 0;
    };
    std::unique_ptr<PieceLines> lay_out_in_pieces(
        const ir::BrailleBlock& shell, std::function<void(DisplayLines&& lines)> out) const;

    // A document block by block; a bare sequence wrapped with no indent, no
    // blank lines and no alignment.
    DisplayLines lay_out(const ir::BrailleDocument& document) const;
    DisplayLines lay_out(const ir::BrailleSequence& sequence) const;

    // "center", "right" or none.
    std::optional<std::string> effective_align(const ir::BrailleBlock& block) const;
    // `line` left-padded with blanks for `align`; unchanged when empty, all
    // blank, already at least `line_width` wide, or for another alignment.
    DisplayLine align_line(const DisplayLine& line, const std::string& align) const;

    // Lines encoded as the format asks (page_compose.hpp).
    std::string encode(const DisplayLines& lines) const;

    LayoutOptions options;
    OutputFormat format;

  private:
    std::string name_;
};

// The registry's loader for "layout": default options, Unicode output.
KELVARA_API std::shared_ptr<core::Renderer> load_layout();

}  // namespace kelvara::renderer
