// Tables: fenced matrices and determinants written row by row or aligned by
// column, and equation systems; and the sibling walker that recognises them
// among the children of the root, of rows and of table cells.
//
// In braille every print row of a table is one braille line carrying its own
// pair of delimiters, so a matrix is recognised among siblings (opening
// fence, table, closing fence) rather than inside one element. A table whose
// cells are each one line long is written column-aligned: each column as
// wide as its widest element, so that the elements and the closing
// delimiters of all rows stand in columns (the reader finds an omitted
// element by its column). A table with a cell spanning lines (a nested table
// or a forced line break) has no width per column and is written row by
// row. A table opened by a brace with no closing fence is an equation
// system: an equation-system region whose brace segments the layout
// renderer stamps line by line, once it knows how the rows wrapped. A
// fence-less table aligned right, left (or right, centre, left) by column
// is a formula set on several lines and is written line by line.
#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/handlers/handlers.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::math::handlers {

namespace {

namespace markers = core::config::math_markers;
using ir::BrailleCell;

// Fence sets, tested independently: "(" with "]" is a matrix too. A brace
// opens an equation system; a double bar or any other character is no fence.
constexpr std::array<std::string_view, 3> MATRIX_FENCE_OPEN = {"(", "[", "|"};
constexpr std::array<std::string_view, 3> MATRIX_FENCE_CLOSE = {")", "]", "|"};
constexpr std::array<std::string_view, 1> BRACE = {"{"};

std::vector<const Element*> children_tagged(const Element& elem, std::string_view tag) {
    std::vector<const Element*> out;
    for (const auto& kid : elem.children) {
        if (kid && kid->is_element() && kid->tag == tag) out.push_back(kid.get());
    }
    return out;
}

// Sets the matrix-cell flag for a scope and puts the earlier value back,
// also when a warning raises in strict mode.
class MatrixCellScope {
  public:
    MatrixCellScope(MathBrailleContext& mctx, bool value)
        : mctx_(mctx), saved_(mctx.in_matrix_cell) {
        mctx_.in_matrix_cell = value;
    }
    ~MatrixCellScope() { mctx_.in_matrix_cell = saved_; }
    MatrixCellScope(const MatrixCellScope&) = delete;
    MatrixCellScope& operator=(const MatrixCellScope&) = delete;

  private:
    MathBrailleContext& mctx_;
    bool saved_;
};

void warn_empty(MathBrailleContext& mctx, std::string message) {
    mctx.backend.warnings->warn("MATH_UNSUPPORTED_ELEMENT", std::move(message),
                                {.span = mctx.span, .source = std::string(SOURCE)});
}

struct AlignedCells {
    // Per row, the cell buffer of each of its mtd children.
    std::vector<std::vector<Cells>> rows;
    // Per column, the widest buffer's length.
    std::vector<std::size_t> column_widths;
};

void emit_mtable_linear(Cells& cells, MathBrailleContext& mctx, const Element& mtable,
                        std::string_view open_char, std::string_view close_char);
void emit_mtable_aligned(Cells& cells, MathBrailleContext& mctx, const Element& mtable,
                         std::string_view open_char, std::string_view close_char);
void emit_mtable_cases(Cells& cells, MathBrailleContext& mctx, const Element& mtable);
void emit_row_cells(Cells& cells, MathBrailleContext& mctx, const Element& row);
bool mtd_is_omitted(const Element& tcell);

// An mo whose stripped text is in the set.
bool is_fence_mo(const Element* node, std::span<const std::string_view> charset) {
    if (!node || node->tag != "mo") return false;
    const std::string_view text = stripped_text(*node);
    return std::find(charset.begin(), charset.end(), text) != charset.end();
}

bool is_empty_mo(const Element* node) {
    return node && node->tag == "mo" && stripped_text(*node).empty();
}

// --- row-by-row matrices ----------------------------------------------------------

// The alignment of column `column` of a table: the cell's own columnalign,
// else the table's list (its last value standing for the columns past it),
// else centred, as MathML defaults it.
std::string_view column_alignment(const Element& mtable, const Element& tcell, std::size_t column) {
    if (const std::string* own = tcell.get("columnalign")) return core::strip_white_space(*own);
    const std::string* list = mtable.get("columnalign");
    if (list == nullptr) return "center";
    std::string_view rest = *list;
    std::string_view value = "center";
    for (std::size_t i = 0; i <= column; ++i) {
        rest = core::strip_white_space(rest);
        if (rest.empty()) break;
        const std::size_t end = std::min(rest.find(' '), rest.size());
        value = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    return value;
}

// The columns of a formula set on several lines and aligned at its
// relations, as every reader gives them: right, left (TeX's aligned,
// align*, split) or right, centred, left (eqnarray), over and over. A
// matrix is centred.
constexpr std::array<std::string_view, 2> PAIR_COLUMNS = {"right", "left"};
constexpr std::array<std::string_view, 3> TRIPLE_COLUMNS = {"right", "center", "left"};

// The number of columns of one formula of a line of an alignment (2 or 3),
// or 0 when the table is no alignment.
std::size_t alignment_group(const Element& mtable) {
    const std::vector<const Element*> rows = children_tagged(mtable, "mtr");
    for (const std::size_t group : {PAIR_COLUMNS.size(), TRIPLE_COLUMNS.size()}) {
        const std::span<const std::string_view> cycle =
            group == PAIR_COLUMNS.size() ? std::span<const std::string_view>(PAIR_COLUMNS)
                                         : std::span<const std::string_view>(TRIPLE_COLUMNS);
        bool whole_group = false;
        bool matches = true;
        for (const Element* row : rows) {
            const std::vector<const Element*> tcells = children_tagged(*row, "mtd");
            if (tcells.size() >= group) whole_group = true;
            for (std::size_t c = 0; c < tcells.size() && matches; ++c)
                matches = column_alignment(mtable, *tcells[c], c) == cycle[c % group];
            if (!matches) break;
        }
        if (matches && whole_group) return group;
    }
    return 0;
}

// A formula on several lines: each print line a braille line, its parts
// joined as one formula (the alignment points are no content of it), the
// lines starting in one column. No delimiters and no padding: the lines of a
// derivation are no rows of a matrix, and the parentheses of a matrix row
// would read as part of each line.
void emit_mtable_lines(Cells& cells, MathBrailleContext& mctx, const Element& mtable,
                       std::size_t group) {
    const std::vector<const Element*> rows = children_tagged(mtable, "mtr");
    const MatrixCellScope scope(mctx, false);
    cells.push_back(ir::hang_open_cell(mctx.span));
    for (std::size_t idx = 0; idx < rows.size(); ++idx) {
        if (idx > 0) cells.push_back(ir::line_break_cell(mctx.span));
        mctx.need_number_sign = true;
        mctx.break_letter_run();
        if (const Element* last = last_token(*rows[idx])) mctx.closing_marks.push_back(last);
        const std::size_t line_start = cells.size();
        const std::vector<const Element*> tcells = children_tagged(*rows[idx], "mtd");
        for (std::size_t c = 0; c < tcells.size(); ++c) {
            // A second group of columns starts another formula of the line
            // (align*'s x = 1 beside y = 2), set off by a blank.
            if (c > 0 && c % group == 0 && !cells.empty() && !cells.back().is_blank() &&
                !mtd_is_omitted(*tcells[c])) {
                cells.push_back(ir::blank_cell(mctx.span));
                mctx.need_number_sign = true;
                mctx.break_letter_run();
            }
            emit_children_with_matrix(cells, mctx, child_elements(*tcells[c]));
        }
        drop_edge_text_spaces(cells, line_start, *rows[idx]);
    }
    cells.push_back(ir::hang_close_cell(mctx.span));
    mctx.need_number_sign = true;
}

// Whether a table is one column of lines standing as the whole formula:
// the displayed lines of TeX's gather, multline and \displaylines (and an
// align* without an alignment point), which pandoc's MathML and Office Math
// give as such a table too. Print sets them without delimiters, each line a
// formula of its own; a column of a matrix has its fences beside it, or
// stands inside a larger formula.
bool is_displayed_lines(const MathBrailleContext& mctx, const Element& mtable) {
    if (&mtable != mctx.whole_formula_table) return false;
    const std::vector<const Element*> rows = children_tagged(mtable, "mtr");
    if (rows.empty()) return false;
    for (const Element* row : rows)
        if (children_tagged(*row, "mtd").size() > 1) return false;
    return true;
}

// The handler of a table standing without fences: a formula on several
// lines when its columns are aligned so or it is the whole formula's one
// column of lines, else a matrix written with parentheses.
void emit_mtable(Cells& cells, MathBrailleContext& mctx, const Element& elem) {
    if (const Element* inner = table_held_alone(elem)) {
        emit_element(cells, mctx, *inner);
        return;
    }
    if (const std::size_t group = alignment_group(elem);
        group > 0 && !children_tagged(elem, "mtr").empty()) {
        emit_mtable_lines(cells, mctx, elem, group);
        return;
    }
    if (is_displayed_lines(mctx, elem)) {
        emit_mtable_lines(cells, mctx, elem, 1);
        return;
    }
    emit_mtable_linear(cells, mctx, elem, "(", ")");
}

// Whether some cell holds a nested table or a forced line break, at any
// depth: such a cell has no single width, so the table cannot be aligned by
// column. Read from the tree before anything is rendered, so that each cell
// is rendered (and warns) once.
bool mtable_cell_spans_lines(const Element& mtable) {
    std::vector<const Element*> work;
    for (const auto& kid : mtable.children) {
        if (kid) work.push_back(kid.get());
    }
    while (!work.empty()) {
        const Element* node = work.back();
        work.pop_back();
        if (node->tag == "mtable") return true;
        if (node->tag == "mspace") {
            const std::string* linebreak = node->get("linebreak");
            if (linebreak && *linebreak == "newline") return true;
        }
        for (const auto& kid : node->children) {
            if (kid) work.push_back(kid.get());
        }
    }
    return false;
}

// The matrix writer for every matrix and determinant: column-aligned when
// every cell is one line long, else row by row, each row between its own
// delimiters and one blank between its elements.
void emit_mtable_linear(Cells& cells, MathBrailleContext& mctx, const Element& mtable,
                        std::string_view open_char, std::string_view close_char) {
    const std::vector<const Element*> rows = children_tagged(mtable, "mtr");
    if (rows.empty()) {
        warn_empty(mctx, "<mtable> has no <mtr> rows; skipping empty matrix");
        return;
    }
    if (!mtable_cell_spans_lines(mtable)) {
        emit_mtable_aligned(cells, mctx, mtable, open_char, close_char);
        return;
    }
    cells.push_back(ir::hang_open_cell(mctx.span));
    for (std::size_t idx = 0; idx < rows.size(); ++idx) {
        if (idx > 0) cells.push_back(ir::line_break_cell(mctx.span));
        emit_as_mo(cells, mctx, open_char);
        mctx.need_number_sign = true;
        {
            const MatrixCellScope scope(mctx, true);
            emit_row_cells(cells, mctx, *rows[idx]);
        }
        emit_as_mo(cells, mctx, close_char);
    }
    cells.push_back(ir::hang_close_cell(mctx.span));
    mctx.need_number_sign = true;
}

// The cells of one row, one blank apart, without alignment; an empty cell
// keeps its separator.
void emit_row_cells(Cells& cells, MathBrailleContext& mctx, const Element& row) {
    bool first = true;
    // Whether the element before wrote cells and ended on a mark's own
    // blank (the comma of x arctan 1/x, before its condition): that blank
    // is the one between the two elements. An empty element keeps its
    // separator, so that two blanks show it.
    bool ends_on_mark_blank = false;
    for (const Element* tcell : children_tagged(row, "mtd")) {
        if (!first) {
            if (!ends_on_mark_blank) cells.push_back(ir::blank_cell(mctx.span));
            mctx.need_number_sign = true;
            mctx.break_letter_run();
        }
        const bool first_element = first;
        first = false;
        const std::size_t before = cells.size();
        emit_children_with_matrix(cells, mctx, child_elements(*tcell));
        // One blank parts two elements: a text opening this one after it
        // (0 & \text{ otherwise }) adds none of its own.
        if (!first_element && before > 0) {
            const auto& role = cells[before - 1].role();
            if (role && *role == "space") drop_leading_text_spaces(cells, before, *tcell);
        }
        ends_on_mark_blank = cells.size() > before && last_is_blank(cells);
    }
}

// --- column alignment -------------------------------------------------------------

// An element left out of the print grid: no child element, only blanks.
bool mtd_is_omitted(const Element& tcell) {
    for (const auto& kid : tcell.children) {
        if (kid && kid->is_element()) return false;
    }
    return stripped_text(tcell).empty();
}

bool mtable_has_omitted_cell(const Element& mtable) {
    for (const Element* row : children_tagged(mtable, "mtr")) {
        for (const Element* tcell : children_tagged(*row, "mtd")) {
            if (mtd_is_omitted(*tcell)) return true;
        }
    }
    return false;
}

// The cells one mtd renders to on its own.
Cells render_mtd(MathBrailleContext& mctx, const Element& tcell) {
    Cells out;
    // Each cell opens with its own number sign and letter sign.
    mctx.need_number_sign = true;
    mctx.break_letter_run();
    emit_children_with_matrix(out, mctx, child_elements(tcell));
    return out;
}

// Renders every cell once, in row-major order (its warnings come here), with
// the matrix-cell flag set to `mark_ops`, and measures the columns.
AlignedCells measure_aligned_cells(MathBrailleContext& mctx,
                                   const std::vector<const Element*>& rows, bool mark_ops) {
    AlignedCells measured;
    {
        const MatrixCellScope scope(mctx, mark_ops);
        for (const Element* row : rows) {
            std::vector<Cells> bufs;
            for (const Element* tcell : children_tagged(*row, "mtd")) {
                bufs.push_back(render_mtd(mctx, *tcell));
            }
            measured.rows.push_back(std::move(bufs));
        }
    }
    std::size_t columns = 0;
    for (const auto& bufs : measured.rows) columns = std::max(columns, bufs.size());
    measured.column_widths.assign(columns, 0);
    for (const auto& bufs : measured.rows) {
        for (std::size_t c = 0; c < bufs.size(); ++c) {
            measured.column_widths[c] = std::max(measured.column_widths[c], bufs[c].size());
        }
    }
    return measured;
}

// Places one row: columns one blank apart, each element flush left in its
// column. With `pad_trailing` every row is filled out to the full width, so
// that the closing delimiters of all rows stand in one column; without it
// (an equation system) the row ends with its last element.
void emit_aligned_row(Cells& cells, MathBrailleContext& mctx, const std::vector<Cells>& bufs,
                      const std::vector<std::size_t>& col_w, bool pad_trailing) {
    // One past the last column written (0: nothing).
    std::size_t end = 0;
    if (pad_trailing) {
        end = col_w.size();
    } else {
        for (std::size_t c = bufs.size(); c > 0; --c) {
            if (!bufs[c - 1].empty()) {
                end = c;
                break;
            }
        }
    }
    static const Cells no_cells;
    for (std::size_t c = 0; c < end; ++c) {
        if (c > 0) cells.push_back(ir::blank_cell(mctx.span));
        const Cells& buf = c < bufs.size() ? bufs[c] : no_cells;
        cells.insert(cells.end(), buf.begin(), buf.end());
        if (c + 1 < end || pad_trailing) {
            const std::size_t width = c < col_w.size() ? col_w[c] : 0;
            for (std::size_t k = buf.size(); k < width; ++k) {
                cells.push_back(ir::blank_cell(mctx.span));
            }
        }
    }
}

// The whole table column-aligned, each row between the two delimiters; the
// delimiters are written only after every cell has been rendered.
void emit_mtable_aligned(Cells& cells, MathBrailleContext& mctx, const Element& mtable,
                         std::string_view open_char, std::string_view close_char) {
    const std::vector<const Element*> rows = children_tagged(mtable, "mtr");
    const AlignedCells measured = measure_aligned_cells(mctx, rows, true);
    cells.push_back(ir::hang_open_cell(mctx.span));
    for (std::size_t idx = 0; idx < measured.rows.size(); ++idx) {
        if (idx > 0) cells.push_back(ir::line_break_cell(mctx.span));
        emit_as_mo(cells, mctx, open_char);
        mctx.need_number_sign = true;
        emit_aligned_row(cells, mctx, measured.rows[idx], measured.column_widths, true);
        emit_as_mo(cells, mctx, close_char);
    }
    cells.push_back(ir::hang_close_cell(mctx.span));
    mctx.need_number_sign = true;
}

// --- equation systems -------------------------------------------------------------

// The brace segments (first, middle, last) published for the layout, which
// stamps them line by line once it knows how the equations wrapped.
void emit_cases_palette(Cells& cells, MathBrailleContext& mctx) {
    for (const std::string_view name :
         {markers::CASES_FIRST, markers::CASES_MIDDLE, markers::CASES_LAST}) {
        for (const auto& cell : mctx.profile.math_structure(name)) {
            cells.push_back(
                BrailleCell::from_mask(cell.mask(), "cases_palette", mctx.span, std::string()));
        }
    }
}

// An equation system: a region with the palette, then each equation on its
// own line behind its segment and a blank (the segment a placeholder the
// layout overwrites). One equation takes an ordinary brace instead.
void emit_mtable_cases(Cells& cells, MathBrailleContext& mctx, const Element& mtable) {
    const std::vector<const Element*> rows = children_tagged(mtable, "mtr");
    if (rows.empty()) {
        warn_empty(mctx, "<mtable> cases has no <mtr> rows; skipping empty system");
        return;
    }
    if (rows.size() == 1) {
        // One equation needs no multi-line brace: a plain "{" before the row.
        emit_as_mo(cells, mctx, "{");
        mctx.need_number_sign = true;
        emit_row_cells(cells, mctx, *rows.front());
        mctx.need_number_sign = true;
        return;
    }
    // Each equation is a line of its own: a comma ending it is the
    // sentence's (known before the rows are measured, which renders them).
    for (const Element* row : rows)
        if (const Element* last = last_token(*row)) mctx.closing_marks.push_back(last);
    const bool aligned = mtable_has_omitted_cell(mtable);
    AlignedCells measured;
    if (aligned) measured = measure_aligned_cells(mctx, rows, false);
    cells.push_back(ir::cases_open_cell(mctx.span));
    emit_cases_palette(cells, mctx);
    const std::size_t last = rows.size() - 1;
    for (std::size_t idx = 0; idx < rows.size(); ++idx) {
        if (idx > 0) cells.push_back(ir::line_break_cell(mctx.span));
        const std::string_view segment = idx == 0      ? markers::CASES_FIRST
                                         : idx == last ? markers::CASES_LAST
                                                       : markers::CASES_MIDDLE;
        emit_structure(cells, mctx, segment, "math_delim");
        cells.push_back(ir::blank_cell(mctx.span));
        mctx.need_number_sign = true;
        if (aligned) {
            emit_aligned_row(cells, mctx, measured.rows[idx], measured.column_widths, false);
        } else {
            // Padding keeps an aligned row's columns; an unaligned one is a
            // line like any formula's.
            const std::size_t line_start = cells.size();
            emit_row_cells(cells, mctx, *rows[idx]);
            drop_edge_text_spaces(cells, line_start, *rows[idx]);
        }
    }
    cells.push_back(ir::cases_close_cell(mctx.span));
    mctx.need_number_sign = true;
}

}  // namespace

void emit_children_with_matrix(Cells& cells, MathBrailleContext& mctx,
                               const std::vector<const Element*>& kids) {
    const std::size_t n = kids.size();
    const Element* prev = nullptr;
    std::size_t i = 0;
    while (i < n) {
        if (i + 2 < n && kids[i + 1]->tag == "mtable" && is_fence_mo(kids[i], MATRIX_FENCE_OPEN) &&
            is_fence_mo(kids[i + 2], MATRIX_FENCE_CLOSE)) {
            emit_mtable_linear(cells, mctx, *kids[i + 1], stripped_text(*kids[i]),
                               stripped_text(*kids[i + 2]));
            prev = kids[i + 2];
            i += 3;
            continue;
        }
        if (i + 1 < n && kids[i + 1]->tag == "mtable" && is_fence_mo(kids[i], BRACE) &&
            (i + 2 >= n || is_empty_mo(kids[i + 2]))) {
            const std::size_t consumed = i + 2 < n ? 3 : 2;
            emit_mtable_cases(cells, mctx, *kids[i + 1]);
            prev = kids[i + consumed - 1];
            i += consumed;
            continue;
        }
        if (i + 2 < n) {
            if (const Element* fraction = binomial_between(kids[i], kids[i + 1], kids[i + 2])) {
                emit_binomial(cells, mctx, *fraction);
                prev = kids[i + 2];
                i += 3;
                continue;
            }
        }
        const Element* kid = kids[i];
        const bool function_arg = (kid->tag == "mfrac" || is_typed_slash_mrow(kid)) &&
                                  is_function_head(prev, mctx.profile);
        if (function_arg) mctx.fraction_is_function_arg = true;
        emit_element(cells, mctx, *kid);
        // The flag is meant for this fraction only. A typed slash that turns
        // out not to be written as a fraction (in a chemistry row) leaves it
        // unread, and it must not reach some later fraction of the formula.
        if (function_arg) mctx.fraction_is_function_arg = false;
        prev = kid;
        ++i;
    }
}

void add_matrix_handlers(HandlerTable& table) { table.insert_or_assign("mtable", emit_mtable); }

}  // namespace kelvara::backend::math::handlers
