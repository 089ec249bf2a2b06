#include "kelvara/renderer/layout.hpp"

#include <algorithm>

#include "kelvara/renderer/braille_input.hpp"
#include "kelvara/renderer/line_wrap.hpp"
#include "kelvara/renderer/music_layout.hpp"
#include "kelvara/renderer/music_scheme.hpp"
#include "kelvara/renderer/page_compose.hpp"

namespace kelvara::renderer {
namespace {

bool all_empty(const DisplayLines& lines) {
    return std::all_of(lines.begin(), lines.end(), [](const DisplayLine& l) { return l.empty(); });
}

DisplayLines framed(DisplayLines body, std::int64_t before, std::int64_t after) {
    DisplayLines out;
    for (std::int64_t i = 0; i < before; ++i) out.push_back(DisplayLine{blank_display_cell()});
    for (DisplayLine& line : body) out.push_back(std::move(line));
    for (std::int64_t i = 0; i < after; ++i) out.push_back(DisplayLine{blank_display_cell()});
    return out;
}

// A table row broken where it is wider than a line: its first piece where
// it stood, the runover pieces indented. No cell is dropped; the indent
// leaves room for at least one cell. (A score's lines break by their own
// rules, break_score_lines.)
DisplayLines with_runover_indent(DisplayLines rows, std::int64_t width, std::int64_t runover) {
    if (width <= 0) return rows;
    const std::int64_t indent = std::clamp<std::int64_t>(runover, 0, width - 1);
    DisplayLines out;
    for (DisplayLine& row : rows) {
        DisplayLines pieces = break_long_rows(DisplayLines{std::move(row)}, width);
        out.push_back(std::move(pieces.front()));
        if (pieces.size() == 1) continue;
        DisplayLine rest;
        for (std::size_t k = 1; k < pieces.size(); ++k) {
            // A piece that starts after a blank drops it: the indent sets it off.
            auto from = pieces[k].begin();
            if (k == 1 && from != pieces[k].end() && (*from)->is_blank()) ++from;
            rest.insert(rest.end(), from, pieces[k].end());
        }
        for (DisplayLine& piece : break_long_rows(DisplayLines{std::move(rest)}, width - indent)) {
            DisplayLine line(static_cast<std::size_t>(indent), blank_display_cell());
            line.insert(line.end(), piece.begin(), piece.end());
            out.push_back(std::move(line));
        }
    }
    return out;
}

// The lines of a score's layout broken where they are wider than a line (a
// measure with a long text and no point to divide at). In the single-line
// format a piece after the first is a run-over line, so it takes the
// format's run-over indent like every other run-over line of the score.
// `octave_of` finds the line-start octave mark of a note in the stream.
DisplayLines score_rows(DisplayLines lines, const LayoutOptions& options,
                        const OctaveOf& octave_of) {
    const bool single_line =
        dynamic_cast<const SingleLineScheme*>(get_scheme(options.music_scheme).get()) != nullptr;
    return break_score_lines(std::move(lines), options.line_width,
                             single_line ? SINGLE_LINE_RUNOVER_INDENT : 0,
                             options.measure_break_roles, octave_of);
}

}  // namespace

std::optional<std::string> LayoutRenderer::effective_align(const ir::BrailleBlock& block) const {
    if (block.align) {
        if (*block.align == "center" || *block.align == "right") return *block.align;
        return std::nullopt;
    }
    if (block.block_type == "heading" && block.heading_level == 1 &&
        options.heading_center_level_1) {
        return "center";
    }
    return std::nullopt;
}

DisplayLine LayoutRenderer::align_line(const DisplayLine& line, const std::string& align) const {
    const std::int64_t width = options.line_width;
    const auto visible = static_cast<std::int64_t>(line.size());
    if (line.empty() || visible >= width ||
        std::all_of(line.begin(), line.end(), [](const DisplayCell& c) { return c->is_blank(); })) {
        return line;
    }
    std::int64_t pad = 0;
    if (align == "right") {
        pad = width - visible;
    } else if (align == "center") {
        pad = (width - visible) / 2;
    } else {
        return line;
    }
    if (pad <= 0) return line;
    DisplayLine out(static_cast<std::size_t>(pad), blank_display_cell());
    out.insert(out.end(), line.begin(), line.end());
    return out;
}

DisplayLines LayoutRenderer::lay_out_block(const ir::BrailleBlock& block) const {
    check_layout_bounds(options);
    const std::string& type = block.block_type;
    // A quote's text stands in by the quote's indent; a block a quote holds,
    // by that indent once for each quote it is in, never past half the line,
    // so that deep quotes keep room for their text.
    std::int64_t quoted = type == "quote" ? options.quote_indent : 0;
    if (const std::optional<std::int64_t> depth = block.quote_depth; depth && *depth > 0) {
        const std::int64_t half = std::max<std::int64_t>(options.line_width / 2, 0);
        quoted = options.quote_indent <= 0 ? 0
                 : *depth > half / options.quote_indent
                     ? half
                     : std::min(half, *depth * options.quote_indent);
    }
    if (options.verbatim_block_types.contains(type)) {
        DisplayLines lines = split_verbatim_rows(block.cells);
        if (all_empty(lines)) return {};
        if (type == "table_row") {
            return with_runover_indent(std::move(lines), options.line_width,
                                       options.table_runover_indent);
        }
        if (quoted == 0 || options.line_width <= 0) {
            return break_long_rows(std::move(lines), options.line_width);
        }
        lines = break_long_rows(std::move(lines), options.line_width - quoted);
        for (DisplayLine& line : lines) {
            if (!line.empty()) {
                line.insert(line.begin(), static_cast<std::size_t>(quoted), blank_display_cell());
            }
        }
        return lines;
    }
    if (type == "score" || type == "music_block") {
        const bool score = type == "score";
        DisplayLines lines = score_rows(
            get_scheme(options.music_scheme)->lay_out(block.cells, options), options,
            [&block](const ir::BrailleCell& note) { return line_start_octave(block.cells, note); });
        if (all_empty(lines)) return {};
        return framed(std::move(lines),
                      score ? options.score_blank_before : options.music_block_blank_before,
                      score ? options.score_blank_after : options.music_block_blank_after);
    }
    std::int64_t first_indent = options.paragraph_indent;
    std::int64_t cont_indent = 0;
    std::int64_t before = 0;
    std::int64_t after = 0;
    if (type == "heading") {
        first_indent = 0;
        before = options.heading_blank_before;
        after = options.heading_blank_after;
    } else if (type == "list_item") {
        // A nested item comes with blank cells before its marker, one run
        // per level; they become the indent of all its lines (the wrapper
        // drops blanks at the start of a line), so the nesting shows on
        // paper as it does on one line.
        const auto nesting = static_cast<std::int64_t>(std::distance(
            block.cells.begin(),
            std::find_if(block.cells.begin(), block.cells.end(), [](const ir::BrailleCell& cell) {
                return !cell.is_blank() || cell.role_id() != ir::CellRole::space;
            })));
        first_indent = nesting;
        cont_indent = nesting + options.list_hanging_indent;
    } else if (type == "quote") {
        first_indent = 0;
        cont_indent = 0;
    } else if (type == "footnote") {
        first_indent = 0;
        cont_indent = options.footnote_hanging_indent;
    }
    first_indent += quoted;
    cont_indent += quoted;
    const std::optional<std::string> align = effective_align(block);
    if (align) first_indent = cont_indent = 0;
    DisplayLines lines = wrap_block_cells(block.cells, first_indent, cont_indent, options);
    if (all_empty(lines)) return {};
    if (align) {
        for (DisplayLine& line : lines) line = align_line(line, *align);
    }
    return framed(std::move(lines), before, after);
}

namespace {

// A score's single-line stream, each line then as lay_out_block treats it:
// long rows broken, the block framed by its blank lines unless it has no
// line with a cell.
class ScorePieceLines final : public LayoutRenderer::PieceLines {
  public:
    ScorePieceLines(const LayoutOptions& options, std::function<void(DisplayLines&&)> out)
        : options_(options),
          out_(std::move(out)),
          stream_(options, [this](DisplayLines&& lines) { take(std::move(lines)); }) {}

    void cells(std::vector<ir::BrailleCell>&& piece) override { stream_.cells(std::move(piece)); }

    void finish() override {
        stream_.finish();
        if (!any_) return;
        DisplayLines tail;
        for (; empty_ > 0; --empty_) tail.emplace_back();
        for (std::int64_t i = 0; i < options_.score_blank_after; ++i) {
            tail.push_back(DisplayLine{blank_display_cell()});
        }
        if (!tail.empty()) out_(std::move(tail));
    }

  private:
    void take(DisplayLines&& lines) {
        DisplayLines ready;
        for (DisplayLines rows = score_rows(
                 std::move(lines), options_,
                 [this](const ir::BrailleCell& note) { return stream_.octave_before(note); });
             DisplayLine & row : rows) {
            // Empty lines wait: a block of nothing but them is left out.
            if (row.empty()) {
                ++empty_;
                continue;
            }
            if (!any_) {
                any_ = true;
                for (std::int64_t i = 0; i < options_.score_blank_before; ++i) {
                    ready.push_back(DisplayLine{blank_display_cell()});
                }
            }
            for (; empty_ > 0; --empty_) ready.emplace_back();
            ready.push_back(std::move(row));
        }
        if (!ready.empty()) out_(std::move(ready));
    }

    const LayoutOptions& options_;
    std::function<void(DisplayLines&&)> out_;
    SingleLineStream stream_;
    bool any_ = false;
    std::size_t empty_ = 0;
};

}  // namespace

std::unique_ptr<LayoutRenderer::PieceLines> LayoutRenderer::lay_out_in_pieces(
    const ir::BrailleBlock& shell, std::function<void(DisplayLines&& lines)> out) const {
    check_layout_bounds(options);
    if (shell.block_type != "score" || options.verbatim_block_types.contains(shell.block_type) ||
        options.line_width <= 0) {
        return nullptr;
    }
    if (dynamic_cast<const SingleLineScheme*>(get_scheme(options.music_scheme).get()) == nullptr) {
        return nullptr;
    }
    return std::make_unique<ScorePieceLines>(options, std::move(out));
}

DisplayLines LayoutRenderer::lay_out(const ir::BrailleSequence& sequence) const {
    check_layout_bounds(options);
    return wrap_block_cells(sequence.cells, 0, 0, options);
}

DisplayLines LayoutRenderer::lay_out(const ir::BrailleDocument& document) const {
    DisplayLines out;
    for (const ir::BrailleBlock& block : document.blocks) {
        DisplayLines lines = lay_out_block(block);
        std::move(lines.begin(), lines.end(), std::back_inserter(out));
    }
    return out;
}

std::string LayoutRenderer::encode(const DisplayLines& lines) const {
    return format == "brf" ? encode_brf(lines, options) : encode_unicode(lines, options);
}

core::RenderOutput LayoutRenderer::render(const Input& ir) const {
    std::string out =
        visit_braille(name_, ir, [this](const auto& source) { return encode(lay_out(source)); });
    if (format == "brf") return core::RenderedBytes{std::move(out)};
    return core::RenderedText{std::move(out)};
}

std::shared_ptr<core::Renderer> load_layout() { return std::make_shared<LayoutRenderer>(); }

}  // namespace kelvara::renderer
