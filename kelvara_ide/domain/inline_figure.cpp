#include "kelvara_ide/domain/inline_figure.hpp"

#include <algorithm>

#include "kelvara/api/sources.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara_ide::domain {

namespace {

using kelvara::core::OnInvalidUtf8;

bool is_line_break(char32_t cp) noexcept {
    switch (cp) {
        case U'\n':
        case U'\r':
        case U'\v':
        case U'\f':
        case U'\x1c':
        case U'\x1d':
        case U'\x1e':
        case U'\x85':
        case U'\u2028':
        case U'\u2029':
            return true;
        default:
            return false;
    }
}

// Why `body` cannot be a fence body, or absent. The reader's own closing
// predicate decides; a line with backticks and other text stays body.
std::optional<std::string> rejection_reason(std::string_view body) {
    const std::u32string text = kelvara::core::to_u32(body, OnInvalidUtf8::replace);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !is_line_break(text[i])) continue;
        const std::string line =
            kelvara::core::to_utf8(std::u32string_view(text).substr(start, i - start));
        if (kelvara::api::sources::is_closing_fence(line)) return std::string(BODY_CONTAINS_FENCE);
        // CR LF is one break.
        if (i < text.size() && text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
        start = i + 1;
    }
    return std::nullopt;
}

std::string_view trimmed(std::string_view text) { return kelvara::core::strip_white_space(text); }

}  // namespace

kelvara::ir::BlockPtr match_graphic_block(const std::vector<kelvara::ir::BlockPtr>& blocks,
                                          std::string_view original_body,
                                          std::int64_t original_index) {
    const std::string_view target = trimmed(original_body);
    const auto carries = [&](const kelvara::ir::BlockPtr& block) {
        return block && block->span && trimmed(block->text.value_or(std::string())) == target;
    };
    if (original_index >= 0 && original_index < static_cast<std::int64_t>(blocks.size())) {
        const kelvara::ir::BlockPtr& at = blocks[static_cast<std::size_t>(original_index)];
        if (carries(at)) return at;
    }
    kelvara::ir::BlockPtr found;
    for (const kelvara::ir::BlockPtr& block : blocks) {
        if (!carries(block)) continue;
        // Identical figures and an index that no longer lines up: never guess.
        if (found) return nullptr;
        found = block;
    }
    return found;
}

std::string replace_fence_body(std::string_view source, const kelvara::core::Span& span,
                               std::string_view new_body, const ReplaceFenceOptions& options) {
    if (std::optional<std::string> reason = rejection_reason(new_body)) {
        throw FenceBodyRejected(*reason);
    }
    const std::u32string text = kelvara::core::to_u32(source, OnInvalidUtf8::replace);
    const auto start = static_cast<std::size_t>(
        std::min<std::int64_t>(span.start(), static_cast<std::int64_t>(text.size())));
    const auto end = static_cast<std::size_t>(std::clamp<std::int64_t>(
        span.end(), static_cast<std::int64_t>(start), static_cast<std::int64_t>(text.size())));
    const std::u32string_view fence = std::u32string_view(text).substr(start, end - start);

    std::string opening;
    std::string closing = "```";
    const std::size_t first_lf = fence.find(U'\n');
    if (first_lf == std::u32string_view::npos) {
        opening = options.info_line ? *options.info_line : kelvara::core::to_utf8(fence);
    } else {
        const std::size_t last_lf = fence.rfind(U'\n');
        opening = options.info_line ? *options.info_line
                                    : kelvara::core::to_utf8(fence.substr(0, first_lf));
        const std::string last_line = kelvara::core::to_utf8(fence.substr(last_lf + 1));
        // Without a closing line the last line is body and "```" is added.
        if (kelvara::api::sources::is_closing_fence(last_line)) closing = last_line;
    }
    std::string out = kelvara::core::to_utf8(std::u32string_view(text).substr(0, start));
    out += opening;
    out += '\n';
    out += new_body;
    out += '\n';
    out += closing;
    out += kelvara::core::to_utf8(std::u32string_view(text).substr(end));
    return out;
}

std::optional<std::string> compute_writeback(
    std::string_view current_source, const std::vector<kelvara::ir::BlockPtr>& graphic_blocks,
    std::string_view original_body, std::int64_t original_index, std::string_view new_body,
    std::string_view source_type) {
    const kelvara::ir::BlockPtr block =
        match_graphic_block(graphic_blocks, original_body, original_index);
    if (!block || !block->span) return std::nullopt;
    return replace_fence_body(
        current_source, *block->span, new_body,
        {.info_line = kelvara::api::sources::graphic_fence_open(source_type)});
}

}  // namespace kelvara_ide::domain
