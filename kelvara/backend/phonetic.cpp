#include "kelvara/backend/phonetic.hpp"

#include <algorithm>
#include <string>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend {

namespace {

std::optional<core::Span> span_of(bool has_span, std::int64_t start, std::size_t length) {
    if (!has_span) return std::nullopt;
    return core::Span(start, start + static_cast<std::int64_t>(length));
}

ir::BrailleCell emit_unknown(const std::string& ch, std::int64_t offset, bool has_span,
                             core::BackendContext& ctx) {
    const std::optional<core::Span> span = span_of(has_span, offset, 1);
    std::string message = "no braille mapping for phonetic symbol " + core::repr(ch);
    if (const auto hint = core::nonstandard_char_hint(ch); hint && !hint->empty()) {
        message += " \u2014 " + *hint;
    }
    ctx.warnings->warn("PHONETIC_UNKNOWN_SYMBOL", std::move(message),
                       {.surface = ch, .span = span, .source = "backend.phonetic"});
    return ir::BrailleCell::from_mask(0, std::string("unknown"), span, ch);
}

}  // namespace

std::vector<ir::BrailleCell> translate_phonetic(const ir::PhoneticInline& node,
                                                core::BackendContext& ctx,
                                                const core::config::BrailleProfile& profile) {
    std::vector<ir::BrailleCell> out;
    if (node.surface.empty()) return out;
    const std::u32string text = core::to_u32(node.surface, core::OnInvalidUtf8::replace);
    const bool has_span = node.span.has_value();
    const std::int64_t base = has_span ? node.span->start() : 0;
    const std::size_t max_len = profile.phonetic_max_symbol_len();

    for (std::size_t i = 0; i < text.size();) {
        const auto offset = base + static_cast<std::int64_t>(i);
        if (core::is_white_space(text[i])) {
            out.push_back(ir::BrailleCell::from_mask(
                0, std::string("space"), span_of(has_span, offset, 1), std::string(" ")));
            ++i;
            continue;
        }
        // Longest key first; a key counts even when its entry has no cells.
        bool matched = false;
        for (std::size_t length = std::min(max_len, text.size() - i); length >= 1; --length) {
            const std::string symbol = core::to_utf8(std::u32string_view(text).substr(i, length));
            const core::config::Cells* cells = profile.phonetic_symbol(symbol);
            if (cells == nullptr) continue;
            const std::optional<core::Span> span = span_of(has_span, offset, length);
            for (const auto cell : *cells) {
                out.push_back(
                    ir::BrailleCell::from_mask(cell.mask(), std::string("phonetic"), span, symbol));
            }
            i += length;
            matched = true;
            break;
        }
        if (!matched) {
            out.push_back(emit_unknown(core::to_utf8(text[i]), offset, has_span, ctx));
            ++i;
        }
    }
    return out;
}

}  // namespace kelvara::backend
