#include "kelvara/renderer/layout_options.hpp"

#include <string_view>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara::renderer {

void check_layout_bounds(const LayoutOptions& options) {
    const std::pair<std::string_view, std::int64_t> counts[] = {
        {"line_width", options.line_width},
        {"paragraph_indent", options.paragraph_indent},
        {"heading_blank_before", options.heading_blank_before},
        {"heading_blank_after", options.heading_blank_after},
        {"list_hanging_indent", options.list_hanging_indent},
        {"quote_indent", options.quote_indent},
        {"footnote_hanging_indent", options.footnote_hanging_indent},
        {"hang_region_indent", options.hang_region_indent},
        {"table_runover_indent", options.table_runover_indent},
        {"score_blank_before", options.score_blank_before},
        {"score_blank_after", options.score_blank_after},
        {"music_block_blank_before", options.music_block_blank_before},
        {"music_block_blank_after", options.music_block_blank_after},
    };
    for (const auto& [name, value] : counts) {
        if (value < 0) {
            throw core::ValueError("layout option " + core::repr(name) + " is " +
                                   core::repr(value) + "; it must be 0 or more");
        }
        if (value > MAX_LAYOUT_CELLS) {
            throw core::ValueError("layout option " + core::repr(name) + " is " +
                                   core::repr(value) + "; at most " + core::repr(MAX_LAYOUT_CELLS) +
                                   " is supported");
        }
    }
}

std::optional<std::size_t> page_content_lines(const LayoutOptions& options) {
    if (!options.page_height || *options.page_height <= 0) return std::nullopt;
    const auto height = static_cast<std::size_t>(*options.page_height);
    // A page never holds more than `page_height` lines, which is what an
    // embosser's form feeds and a braille display's page expect; a page of
    // one line has no room for a number.
    const bool numbered = options.show_page_numbers && height >= 2;
    return numbered ? height - 1 : height;
}

}  // namespace kelvara::renderer
