#include "kelvara/input/plain.hpp"

#include <nlohmann/json.hpp>

#include "kelvara/core/json.hpp"
#include "kelvara/input/markdown_lines.hpp"

namespace kelvara::input {

using markdown_detail::cp_count;
using markdown_detail::trim;

namespace plain_detail {

std::vector<ir::BlockPtr> paragraph_blocks(std::string_view text) {
    std::vector<ir::BlockPtr> blocks;
    std::size_t begin = 0;
    std::size_t offset = 0;  // code points before `begin`
    while (true) {
        const std::size_t feed = text.find('\n', begin);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
        const std::string_view line = text.substr(begin, end - begin);
        const std::string_view trimmed = trim(line);
        if (!trimmed.empty()) {
            const std::size_t lead =
                cp_count(line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data())));
            const std::size_t start = offset + lead;
            blocks.push_back(std::make_shared<ir::Paragraph>(
                ir::BlockFields{.text = std::string(trimmed),
                                .span = core::Span(start, start + cp_count(trimmed))}));
        }
        if (feed == std::string_view::npos) break;
        offset += cp_count(line) + 1;
        begin = feed + 1;
    }
    return blocks;
}

}  // namespace plain_detail

ir::DocumentIR parse_plain(std::string_view text, std::string_view language,
                           std::string_view profile) {
    std::vector<ir::BlockPtr> blocks = plain_detail::paragraph_blocks(text);
    if (blocks.empty()) {
        std::optional<core::Span> span;
        if (!text.empty()) span = core::Span(0, cp_count(text));
        blocks.push_back(std::make_shared<ir::Paragraph>(
            ir::BlockFields{.text = std::string(text), .span = span}));
    }
    core::Json metadata = core::Json::object();
    metadata["language"] = std::string(language);
    metadata["profile"] = std::string(profile);
    return ir::DocumentIR(
        ir::DocumentFields{.metadata = std::move(metadata), .blocks = std::move(blocks)});
}

}  // namespace kelvara::input
