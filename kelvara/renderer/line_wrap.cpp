#include "kelvara/renderer/line_wrap.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "kelvara/renderer/math_regions.hpp"

namespace kelvara::renderer {
namespace {

using Atom = DisplayLine;

bool has_role(const DisplayCell& cell, ir::CellRole role) { return cell->role_id() == role; }

// A digit, decimal point or thousands separator of a number.
bool is_number_part(const DisplayCell& cell) {
    return has_role(cell, ir::CellRole::digit) || has_role(cell, ir::CellRole::decimal_point) ||
           has_role(cell, ir::CellRole::thousands_sep);
}

bool continues_number(const Atom& atom) {
    return !atom.empty() && std::all_of(atom.begin(), atom.end(), is_number_part);
}

// The number sign a number broken after `atom` repeats on its next line:
// the one the atom opens, or `sign` when the atom goes on with that number;
// none once something else comes.
DisplayCell number_sign_after(const Atom& atom, DisplayCell sign) {
    if (!atom.empty() && has_role(atom.front(), ir::CellRole::number_sign)) {
        const bool rest = std::all_of(atom.begin() + 1, atom.end(), is_number_part);
        return rest ? atom.front() : nullptr;
    }
    return continues_number(atom) ? sign : nullptr;
}

class Wrapper {
  public:
    Wrapper(const std::vector<ir::BrailleCell>& cells, std::int64_t cont_indent,
            const LayoutOptions& options)
        : cells_(cells), width_(options.line_width), cont_indent_(cont_indent), options_(options) {
        if (options.continuation_hyphen && !options.continuation_hyphen->empty()) {
            hyphen_ = std::make_shared<const ir::BrailleCell>(*options.continuation_hyphen,
                                                              std::string("continuation_hyphen"));
            hyphen_width_ = 1;
        }
    }

    DisplayLines run(std::int64_t first_indent) {
        start_line(first_indent);
        for (std::size_t idx = 0; idx < cells_.size(); ++idx) walk(idx);
        commit_word();
        if (holds_content() || lines_.empty()) flush_line(false);
        return std::move(lines_);
    }

  private:
    bool holds_content() const { return cur_.size() > cur_indent_; }
    std::int64_t remaining() const { return width_ - static_cast<std::int64_t>(cur_.size()); }

    void start_line(std::int64_t indent) {
        // An indent leaves room for at least one cell, so that no line grows
        // past the width, however deep the block is nested or large the
        // indent option.
        const auto count =
            static_cast<std::size_t>(std::clamp<std::int64_t>(indent, 0, width_ - 1));
        cur_.assign(count, blank_display_cell());
        cur_indent_ = count;
    }

    void flush_line(bool with_hyphen, std::optional<std::int64_t> next_indent = std::nullopt) {
        while (!cur_.empty() && cur_.back()->is_blank()) cur_.pop_back();
        if (with_hyphen && hyphen_) cur_.push_back(hyphen_);
        lines_.push_back(std::move(cur_));
        cur_.clear();
        start_line(next_indent ? *next_indent : cont_indent_);
    }

    // Where a spilling row of the innermost open region continues.
    std::optional<std::int64_t> overflow_indent() const {
        if (hang_cols_.empty()) return std::nullopt;
        return std::min(hang_cols_.back() + options_.hang_region_indent, width_ - 1);
    }

    // The column where a region opened now starts its rows.
    std::int64_t region_column() const {
        auto column = static_cast<std::int64_t>(cur_.size());
        if (column >= width_) column = std::min(options_.hang_region_indent, width_ - 1);
        return column;
    }

    void close_atom() {
        if (!pending_atom_.empty()) {
            pending_word_.push_back(std::move(pending_atom_));
            pending_atom_.clear();
        }
        current_span_.reset();
    }

    void commit_word() {
        close_atom();
        if (!pending_marker_.empty()) {
            pending_word_.push_back(std::move(pending_marker_));
            pending_marker_.clear();
        }
        if (!pending_word_.empty()) {
            place_atoms(pending_word_);
            pending_word_.clear();
        }
    }

    void append(const Atom& atom, std::size_t from, std::size_t to) {
        cur_.insert(cur_.end(), atom.begin() + static_cast<std::ptrdiff_t>(from),
                    atom.begin() + static_cast<std::ptrdiff_t>(to));
    }
    void append_all(const std::vector<Atom>& atoms, std::size_t start) {
        for (std::size_t i = start; i < atoms.size(); ++i) append(atoms[i], 0, atoms[i].size());
    }

    void place_atoms(const std::vector<Atom>& atoms) {
        const std::size_t n_atoms = atoms.size();
        std::int64_t remaining_total = 0;
        for (const Atom& atom : atoms) remaining_total += static_cast<std::int64_t>(atom.size());
        std::size_t start = 0;
        // A number broken across lines starts its new line with its number
        // sign again, so the digits there cannot read as letters.
        DisplayCell sign;
        // The line holds only its indent and a repeated number sign.
        bool resumed = false;
        const auto resume_number = [&] {
            if (sign && start < n_atoms && continues_number(atoms[start])) {
                cur_.push_back(sign);
                resumed = true;
            }
        };
        while (start < n_atoms) {
            const bool fresh = resumed;
            resumed = false;
            if (remaining_total <= remaining()) {
                append_all(atoms, start);
                return;
            }
            if (holds_content() && !fresh) {
                flush_line(false, overflow_indent());
                if (remaining_total <= remaining()) {
                    append_all(atoms, start);
                    return;
                }
            }
            if (n_atoms - start >= 2) {
                const std::int64_t slot = remaining() - hyphen_width_;
                std::size_t placed = 0;
                std::int64_t placed_len = 0;
                for (std::size_t i = start; i < n_atoms; ++i) {
                    const auto len = static_cast<std::int64_t>(atoms[i].size());
                    if (placed_len + len > slot) break;
                    placed_len += len;
                    ++placed;
                }
                if (placed >= 1) {
                    for (std::size_t i = start; i < start + placed; ++i) {
                        append(atoms[i], 0, atoms[i].size());
                        sign = number_sign_after(atoms[i], sign);
                    }
                    flush_line(true, overflow_indent());
                    start += placed;
                    remaining_total -= placed_len;
                    resume_number();
                    continue;
                }
                const auto first_len = static_cast<std::int64_t>(atoms[start].size());
                if (first_len <= remaining()) {
                    append(atoms[start], 0, atoms[start].size());
                    sign = number_sign_after(atoms[start], sign);
                    flush_line(false, overflow_indent());
                    ++start;
                    remaining_total -= first_len;
                    resume_number();
                    continue;
                }
            }
            split_atom(atoms[start]);
            sign = number_sign_after(atoms[start], sign);
            remaining_total -= static_cast<std::int64_t>(atoms[start].size());
            ++start;
        }
    }

    // The last resort: an atom cut into line-sized chunks. Its last chunk
    // stays on the current line.
    void split_atom(const Atom& atom) {
        const std::size_t total = atom.size();
        std::size_t rest = 0;
        while (rest < total) {
            std::int64_t slot = remaining() - hyphen_width_;
            if (slot >= 1) {
                const std::size_t take = std::min(rest + static_cast<std::size_t>(slot), total);
                append(atom, rest, take);
                rest = take;
                if (rest < total) flush_line(true, overflow_indent());
                continue;
            }
            slot = remaining();
            if (slot <= 0) {
                if (holds_content()) {
                    flush_line(false, overflow_indent());
                    continue;
                }
                // An indent that already reaches the width still takes a cell.
                slot = 1;
            }
            const std::size_t take = std::min(rest + static_cast<std::size_t>(slot), total);
            append(atom, rest, take);
            rest = take;
            if (rest < total) flush_line(false, overflow_indent());
        }
    }

    void walk(std::size_t idx) {
        const ir::BrailleCell& cell = cells_[idx];
        const auto& role = cell.role();
        const std::string_view kind = role ? std::string_view(*role) : std::string_view();
        if (kind == "line_break") {
            commit_word();
            flush_line(false, hang_cols_.empty() ? cont_indent_ : hang_cols_.back());
        } else if (kind == "hang_open") {
            if (hang_cols_.empty() && region_is_multiline(cells_, idx) && holds_content()) {
                flush_line(false);
            }
            commit_word();
            hang_cols_.push_back(region_column());
        } else if (kind == "hang_close") {
            commit_word();
            if (!hang_cols_.empty()) hang_cols_.pop_back();
        } else if (kind == "cases_open") {
            if (hang_cols_.empty() && holds_content()) flush_line(false);
            commit_word();
            const std::int64_t gutter = region_column();
            hang_cols_.push_back(gutter);
            cases_regions_.push_back(CasesRegion{gutter, {}, lines_.size()});
        } else if (kind == "cases_palette") {
            if (!cases_regions_.empty()) cases_regions_.back().palette.push_back(borrow(cell));
        } else if (kind == "cases_close") {
            commit_word();
            if (holds_content()) flush_line(false);
            if (!hang_cols_.empty()) hang_cols_.pop_back();
            if (!cases_regions_.empty()) {
                const CasesRegion region = std::move(cases_regions_.back());
                cases_regions_.pop_back();
                stamp_cases_segments(lines_, region);
            }
        } else if (cell.is_blank()) {
            commit_word();
            if (holds_content() && static_cast<std::int64_t>(cur_.size()) < width_) {
                cur_.push_back(borrow(cell));
            }
        } else if (!cell.source_span()) {
            close_atom();
            pending_marker_.push_back(borrow(cell));
        } else if (current_span_ && *current_span_ == *cell.source_span()) {
            pending_atom_.push_back(borrow(cell));
        } else {
            close_atom();
            pending_atom_ = std::move(pending_marker_);
            pending_marker_.clear();
            pending_atom_.push_back(borrow(cell));
            current_span_ = cell.source_span();
        }
    }

    const std::vector<ir::BrailleCell>& cells_;
    const std::int64_t width_;
    const std::int64_t cont_indent_;
    const LayoutOptions& options_;
    DisplayCell hyphen_;
    std::int64_t hyphen_width_ = 0;

    DisplayLines lines_;
    DisplayLine cur_;
    std::size_t cur_indent_ = 0;
    std::vector<std::int64_t> hang_cols_;
    std::vector<CasesRegion> cases_regions_;
    Atom pending_atom_;
    std::optional<core::Span> current_span_;
    Atom pending_marker_;
    std::vector<Atom> pending_word_;
};

}  // namespace

DisplayLines break_long_rows(DisplayLines rows, std::int64_t line_width,
                             const std::set<std::string, std::less<>>& break_roles) {
    const auto breaks_after = [&](const DisplayCell& cell) {
        return cell->is_blank() || (cell->role() && break_roles.contains(*cell->role()));
    };
    if (line_width <= 0) return rows;
    const auto width = static_cast<std::size_t>(line_width);
    DisplayLines out;
    out.reserve(rows.size());
    for (DisplayLine& row : rows) {
        std::size_t from = 0;
        while (row.size() - from > width) {
            // After the last blank (or break role) that fits, so that a
            // table cell, a word of code or a measure stays whole where it
            // can; every cell is kept.
            std::size_t cut = from + width;
            for (std::size_t k = from + width; k > from + 1; --k) {
                if (breaks_after(row[k - 1])) {
                    cut = k;
                    break;
                }
            }
            out.emplace_back(row.begin() + static_cast<std::ptrdiff_t>(from),
                             row.begin() + static_cast<std::ptrdiff_t>(cut));
            from = cut;
        }
        if (from == 0) {
            out.push_back(std::move(row));
        } else {
            out.emplace_back(row.begin() + static_cast<std::ptrdiff_t>(from), row.end());
        }
    }
    return out;
}

DisplayLines wrap_block_cells(const std::vector<ir::BrailleCell>& cells, std::int64_t first_indent,
                              std::int64_t cont_indent, const LayoutOptions& options) {
    if (cells.empty()) return {};
    check_layout_bounds(options);
    if (options.line_width <= 0) {
        DisplayLine line;
        line.reserve(cells.size());
        for (const ir::BrailleCell& cell : cells) line.push_back(borrow(cell));
        return {std::move(line)};
    }
    return Wrapper(cells, cont_indent, options).run(first_indent);
}

}  // namespace kelvara::renderer
