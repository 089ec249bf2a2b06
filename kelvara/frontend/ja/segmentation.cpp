#include "kelvara/frontend/ja/segmentation.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvara/frontend/ja/chars.hpp"
#include "kelvara/frontend/segmentation.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::frontend::ja {
namespace {

bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
bool is_letter(char c) noexcept { return is_upper(c) || is_lower(c); }

// The position of "(" when `surface` is a name of capitals with one word in
// parentheses after it (OS(Linux), GNU(Linux)): the built-in segmentation
// reads that shape as a spreadsheet call, but a word of letters with small
// ones among them is no cell reference, and Japanese text writes a term's
// gloss that way. Zero when the surface has another shape.
std::size_t glossed_name_split(std::string_view surface) {
    const std::size_t open = surface.find('(');
    if (open < 2 || open == std::string_view::npos || surface.back() != ')') return 0;
    for (std::size_t k = 0; k < open; ++k) {
        if (!is_upper(surface[k])) return 0;
    }
    const std::string_view inside = surface.substr(open + 1, surface.size() - open - 2);
    if (inside.size() < 2) return 0;
    bool small = false;
    for (const char c : inside) {
        if (!is_letter(c)) return 0;
        small = small || is_lower(c);
    }
    return small ? open : 0;
}

core::Segment piece(core::SegmentKind type, std::string_view text, const core::Segment& whole,
                    std::size_t from) {
    std::optional<core::Span> span;
    // The surface is ASCII: its bytes are its code points.
    if (whole.span) {
        const std::int64_t start = whole.span->start() + static_cast<std::int64_t>(from);
        span = core::Span(start, start + static_cast<std::int64_t>(text.size()));
    }
    return core::Segment{.type = type, .surface = std::string(text), .span = span};
}

std::vector<core::Segment> split_glossed_names(std::vector<core::Segment> segments) {
    std::vector<core::Segment> out;
    out.reserve(segments.size());
    for (core::Segment& segment : segments) {
        const std::size_t open =
            segment.type == core::SegmentKind::latin_text ? glossed_name_split(segment.surface) : 0;
        if (open == 0) {
            out.push_back(std::move(segment));
            continue;
        }
        const std::string_view text = segment.surface;
        const std::size_t close = text.size() - 1;
        out.push_back(piece(core::SegmentKind::latin_text, text.substr(0, open), segment, 0));
        out.push_back(piece(core::SegmentKind::punct, text.substr(open, 1), segment, open));
        out.push_back(piece(core::SegmentKind::latin_text, text.substr(open + 1, close - open - 1),
                            segment, open + 1));
        out.push_back(piece(core::SegmentKind::punct, text.substr(close, 1), segment, close));
    }
    return out;
}

// A kanji repeat opening a run has no word before it to repeat: it stays a
// mark of its own, as it was before the run took it in.
std::vector<core::Segment> split_leading_repeats(std::vector<core::Segment> segments) {
    constexpr std::string_view REPEAT = "々";
    std::vector<core::Segment> out;
    out.reserve(segments.size());
    for (core::Segment& segment : segments) {
        while (segment.type == core::SegmentKind::ja_text && segment.surface.starts_with(REPEAT)) {
            std::optional<core::Span> head;
            std::optional<core::Span> rest;
            if (segment.span) {
                head = core::Span(segment.span->start(), segment.span->start() + 1);
                rest = core::Span(segment.span->start() + 1, segment.span->end());
            }
            out.push_back(core::Segment{
                .type = core::SegmentKind::punct, .surface = std::string(REPEAT), .span = head});
            segment.surface.erase(0, REPEAT.size());
            segment.span = rest;
        }
        // A run the repeats took whole leaves nothing; a blank with no text
        // is the one that keeps inline code apart from its kana, and stays.
        if (!segment.surface.empty() || segment.type == core::SegmentKind::space) {
            out.push_back(std::move(segment));
        }
    }
    return out;
}

}  // namespace

std::vector<core::Segment> ja_segment(const ir::Block& block, const core::FrontendContext*) {
    if (!block.text || block.text->empty()) return {};
    const std::int64_t base = block.span ? block.span->start() : 0;
    return split_leading_repeats(split_glossed_names(segment_text(*block.text, base, ja_category)));
}

}  // namespace kelvara::frontend::ja
