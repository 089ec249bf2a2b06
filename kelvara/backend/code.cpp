#include "kelvara/backend/code.hpp"

#include <string>

#include "kelvara/backend/punct.hpp"
#include "kelvara/core/ascii.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend {

namespace {

using core::is_ascii_digit;
using core::is_ascii_letter;

std::optional<core::Span> char_span(const std::optional<core::Span>& span, std::size_t i) {
    if (!span) return std::nullopt;
    const std::int64_t at = span->start() + static_cast<std::int64_t>(i);
    return core::Span(at, at + 1);
}

// The computer-braille cell of an ASCII letter or digit: the letter's bare
// cell (six dots do not mark case) or the digit moved down one row; absent
// when the profile has no such table.
const core::config::CellMask* alphanumeric_cell(char32_t cp, const std::string& ch,
                                                const core::config::BrailleProfile& profile) {
    if (is_ascii_letter(cp)) return profile.bare_letter(ch);
    if (is_ascii_digit(cp)) return profile.math_lower_digits().find(ch);
    return nullptr;
}

}  // namespace

std::vector<ir::BrailleCell> code_cells(const ir::CodeInline& node, core::BackendContext& ctx,
                                        const core::config::BrailleProfile& profile) {
    std::vector<ir::BrailleCell> out;
    const std::u32string text = core::to_u32(node.surface, core::OnInvalidUtf8::replace);
    out.reserve(text.size());
    const core::config::CellTable& code_table = profile.lang_table("code");
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t cp = text[i];
        std::optional<core::Span> span = char_span(node.span, i);
        if (cp == U'\n' || cp == U'\r') {
            // CR LF is one line end: one break spanning both characters.
            if (cp == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') {
                ++i;
                if (span) span = core::Span(span->start(), span->end() + 1);
            }
            out.push_back(ir::line_break_cell(span));
            continue;
        }
        const std::string ch = core::to_utf8(cp);
        const auto code_cell = [&](std::uint8_t mask) {
            out.push_back(ir::BrailleCell::from_mask(mask, std::string("code"), span, ch));
        };
        // The profile's own computer-braille table comes first: its prose
        // table may give an ASCII mark the cells prose needs (Japanese
        // braille writes . inside English as 2-5-6), never those of code.
        if (const core::config::Cells* entry = code_table.find(ch);
            entry != nullptr && !entry->empty()) {
            for (const core::config::CellMask cell : *entry) code_cell(cell.mask());
            continue;
        }
        if (const core::config::Cells* entry = profile.punctuation.find(ch);
            entry != nullptr && !entry->empty()) {
            for (const core::config::CellMask cell : *entry) code_cell(cell.mask());
            continue;
        }
        if (const core::config::CellMask* cell = alphanumeric_cell(cp, ch, profile)) {
            code_cell(cell->mask());
            continue;
        }
        if (cp == U' ' || cp == U'\t') {
            code_cell(0);
            continue;
        }
        std::vector<ir::BrailleCell> cells = lookup_or_unknown(ch, span, ctx, profile);
        out.insert(out.end(), cells.begin(), cells.end());
    }
    return out;
}

}  // namespace kelvara::backend
