#include "kelvara/renderer/music_layout.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara::renderer {
namespace {

using Cells = std::vector<ir::BrailleCell>;

// A run of the stream [begin, end), with the boundary cell that stood
// immediately before it (none for the first run).
struct Measure {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::optional<std::size_t> boundary;
    std::size_t width() const { return end - begin; }
    bool empty() const { return begin == end; }
};

bool has_role_in(const ir::BrailleCell& cell, const std::set<std::string, std::less<>>& roles) {
    return cell.role() && roles.contains(*cell.role());
}

bool has_role(const ir::BrailleCell& cell, std::string_view role) {
    return cell.role() && *cell.role() == role;
}

void trim_dotless_end(DisplayLine& line) {
    while (!line.empty() && line.back()->is_blank()) line.pop_back();
}

// `[begin, end)` of the stream cut at every cell `is_boundary` accepts; the
// boundary cells are not part of any run. k boundaries give k + 1 runs.
template <typename IsBoundary>
std::vector<Measure> split_runs(std::size_t begin, std::size_t end, const Cells& cells,
                                IsBoundary is_boundary) {
    std::vector<Measure> runs;
    Measure current{.begin = begin, .end = begin, .boundary = std::nullopt};
    for (std::size_t i = begin; i < end; ++i) {
        if (is_boundary(cells[i])) {
            current.end = i;
            runs.push_back(current);
            current = Measure{.begin = i + 1, .end = i + 1, .boundary = i};
        }
    }
    current.end = end;
    runs.push_back(current);
    return runs;
}

std::size_t checked_count(std::int64_t count, const char* what) {
    if (count < 0) {
        throw core::ValueError(std::string("music layout ") + what + " is " +
                               std::to_string(count) + "; it must be 0 or more");
    }
    return static_cast<std::size_t>(count);
}

}  // namespace

DisplayLines wrap_measures(const Cells& cells, const LayoutOptions& options, WrapIndents indents) {
    const std::size_t first_indent = checked_count(indents.first_indent, "first_indent");
    const std::size_t cont_indent = checked_count(indents.cont_indent, "cont_indent");
    DisplayLines lines;
    if (cells.empty()) return lines;
    if (options.line_width <= 0) {
        DisplayLine whole;
        whole.reserve(cells.size());
        for (const ir::BrailleCell& cell : cells) whole.push_back(borrow(cell));
        lines.push_back(std::move(whole));
        return lines;
    }
    const auto width = static_cast<std::size_t>(options.line_width);
    const std::vector<Measure> measures =
        split_runs(0, cells.size(), cells, [&](const ir::BrailleCell& cell) {
            return has_role_in(cell, options.measure_break_roles);
        });

    DisplayLine line(first_indent, blank_display_cell());
    std::size_t indent = first_indent;
    const auto close_line = [&] {
        trim_dotless_end(line);
        lines.push_back(std::move(line));
        line.assign(cont_indent, blank_display_cell());
        indent = cont_indent;
    };
    for (const Measure& measure : measures) {
        if (measure.empty()) continue;
        if (line.size() > indent) {
            if (line.size() + 1 + measure.width() <= width) {
                // Measures after the first always have a boundary before them.
                if (measure.boundary) line.push_back(borrow(cells[*measure.boundary]));
                for (std::size_t i = measure.begin; i < measure.end; ++i) {
                    line.push_back(borrow(cells[i]));
                }
                continue;
            }
            close_line();
        }
        // A fresh line takes the measure whatever its width: there is no
        // valid break inside a measure.
        for (std::size_t i = measure.begin; i < measure.end; ++i) line.push_back(borrow(cells[i]));
    }
    if (line.size() > indent || lines.empty()) close_line();
    return lines;
}

DisplayLines SingleLineScheme::lay_out(const Cells& cells, const LayoutOptions& options) const {
    return wrap_measures(
        cells, options,
        {.first_indent = SINGLE_LINE_FIRST_INDENT, .cont_indent = SINGLE_LINE_RUNOVER_INDENT});
}

DisplayLines BarOverBarScheme::lay_out(const Cells& cells, const LayoutOptions& options) const {
    DisplayLines lines;
    if (cells.empty()) return lines;
    // The score split into its parts, each into its measures; the boundary
    // cells never reach the output. Only the measures a part really has are
    // stored: a part with fewer measures reads as empty past its end.
    std::vector<std::vector<Measure>> parts;
    for (const Measure& part : split_runs(0, cells.size(), cells, [](const ir::BrailleCell& cell) {
             return has_role(cell, "music_part_sep");
         })) {
        parts.push_back(split_runs(part.begin, part.end, cells, [](const ir::BrailleCell& cell) {
            return has_role(cell, "music_measure_sep");
        }));
    }
    std::size_t measure_count = 0;
    for (const auto& part : parts) measure_count = std::max(measure_count, part.size());
    std::vector<std::size_t> column(measure_count, 0);
    for (const auto& part : parts) {
        for (std::size_t k = 0; k < part.size(); ++k) {
            column[k] = std::max(column[k], part[k].width());
        }
    }

    // Parallels as [first, last) measure indexes.
    std::vector<std::pair<std::size_t, std::size_t>> parallels;
    if (options.line_width <= 0) {
        parallels.emplace_back(0, measure_count);
    } else {
        const auto width = static_cast<std::size_t>(options.line_width);
        std::size_t k = 0;
        while (k < measure_count) {
            const std::size_t first = k;
            std::size_t running = column[k++];
            while (k < measure_count && running + 1 + column[k] <= width) {
                running += 1 + column[k++];
            }
            parallels.emplace_back(first, k);
        }
    }

    // Where each part line ends once its trailing dotless cells are gone: the
    // last cell with dots in the parallel, at its aligned column. Computed
    // first so that the size of the whole layout is known before it is built.
    const auto line_length = [&](const std::vector<Measure>& part, std::size_t first,
                                 std::size_t last) {
        std::size_t offset = 0;
        std::size_t length = 0;
        for (std::size_t k = first; k < last && k < part.size(); ++k) {
            if (k != first) ++offset;
            const Measure& m = part[k];
            for (std::size_t i = m.end; i > m.begin; --i) {
                if (!cells[i - 1].is_blank()) {
                    length = offset + (i - m.begin);
                    break;
                }
            }
            offset += column[k];
        }
        return length;
    };
    const auto budget = static_cast<std::size_t>(MAX_BAR_OVER_BAR_CELLS);
    if (parallels.size() > budget / std::max<std::size_t>(parts.size(), 1)) {
        return SingleLineScheme().lay_out(cells, options);
    }
    std::size_t total = parallels.size() * (parts.size() + 1);
    for (const auto& [first, last] : parallels) {
        for (const auto& part : parts) {
            total += line_length(part, first, last);
            if (total > budget) return SingleLineScheme().lay_out(cells, options);
        }
    }

    for (std::size_t g = 0; g < parallels.size(); ++g) {
        const auto [first, last] = parallels[g];
        if (g != 0) lines.push_back(DisplayLine{blank_display_cell()});
        for (const auto& part : parts) {
            const std::size_t length = line_length(part, first, last);
            DisplayLine line;
            line.reserve(length);
            for (std::size_t k = first; k < last && line.size() < length; ++k) {
                if (k != first) line.push_back(blank_display_cell());
                std::size_t used = 0;
                if (k < part.size()) {
                    for (std::size_t i = part[k].begin; i < part[k].end; ++i) {
                        line.push_back(borrow(cells[i]));
                    }
                    used = part[k].width();
                }
                // Filling stops where the trimmed line ends, so a wide column
                // costs nothing in a part whose music ends before it.
                for (; used < column[k] && line.size() < length; ++used) {
                    line.push_back(blank_display_cell());
                }
            }
            line.resize(std::min(line.size(), length));
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace kelvara::renderer
