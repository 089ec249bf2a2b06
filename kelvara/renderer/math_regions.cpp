#include "kelvara/renderer/math_regions.hpp"

namespace kelvara::renderer {

bool region_is_multiline(const std::vector<ir::BrailleCell>& cells, std::size_t open_idx) {
    std::size_t depth = 0;
    for (std::size_t i = open_idx + 1; i < cells.size(); ++i) {
        const auto& role = cells[i].role();
        if (!role) continue;
        if (*role == "line_break") return true;
        if (*role == "hang_open" || *role == "cases_open") {
            ++depth;
        } else if (*role == "hang_close" || *role == "cases_close") {
            if (depth == 0) return false;
            --depth;
        }
    }
    return false;
}

void stamp_cases_segments(DisplayLines& lines, const CasesRegion& region) {
    if (region.palette.size() != 3 || region.first_line >= lines.size()) return;
    const std::size_t last = lines.size() - 1 - region.first_line;
    const auto gutter = static_cast<std::size_t>(std::max<std::int64_t>(region.gutter, 0));
    for (std::size_t j = 0; region.first_line + j < lines.size(); ++j) {
        const DisplayCell& source = j == 0      ? region.palette[0]
                                    : j == last ? region.palette[2]
                                                : region.palette[1];
        auto segment = std::make_shared<const ir::BrailleCell>(ir::BrailleCell::from_mask(
            source->dot_mask(), std::string("math_delim"), source->source_span()));
        DisplayLine& line = lines[region.first_line + j];
        if (line.size() > gutter) {
            line[gutter] = std::move(segment);
        } else {
            while (line.size() < gutter) line.push_back(blank_display_cell());
            line.push_back(std::move(segment));
        }
    }
}

}  // namespace kelvara::renderer
