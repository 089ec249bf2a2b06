#pragma once
// Segmentation: cuts one block of prose into typed segments (Han runs, digit
// runs with their separators, ASCII and Greek letter runs, white space,
// unprintable runs, one segment per punctuation character or bare math
// operator) while keeping inline-math islands ("$...$") and IPA
// transcriptions ("/.../", "[...]") whole. Pure functions of the text;
// linear in its length, with no backtracking.
//
// Memory: the text is decoded to code points once (4 bytes a character), the
// classifier's answers are kept one byte a character, and the result vector
// is sized exactly before it is filled, so a text that forces one segment per
// character costs one Segment record per character and no more.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/segment.hpp"
#include "kelvara/ir/fwd.hpp"

namespace kelvara::core {
class FrontendContext;
}

namespace kelvara::frontend {

// A character classifier: one code point to a segment kind. A language
// classifier answers its own kind for its script and char_category's answer
// otherwise; it must be a pure function of the character. Segmentation asks
// it exactly once about each character outside the protected regions.
using Categorizer = std::function<core::SegmentKind(char32_t)>;

// The built-in classifier: hanzi_text, ja_text (kana), digit_run,
// latin_text, greek_text, space, unknown, math_op or punct.
core::SegmentKind char_category(char32_t ch);

// The block's text into segments; spans are shifted by the start of the
// block's span (0 when absent). `ctx` is accepted for call-shape and not read.
std::vector<core::Segment> segment(const ir::Block& block,
                                   const core::FrontendContext* ctx = nullptr);

// `text` into segments with `categorize` (char_category when not given);
// every span is shifted by `base_offset`. A span that would start below zero
// throws ValueError. Inline code that holds characters other than ASCII
// (hanzi, kana) is cut as a code block's text is: each ASCII stretch an
// island of its own, each other stretch prose segments, and between a prose
// stretch and code or words it touches a blank of no width; those pieces
// alone do not cover the island's text character for character.
std::vector<core::Segment> segment_text(std::string_view text, std::int64_t base_offset = 0);
std::vector<core::Segment> segment_text(std::string_view text, std::int64_t base_offset,
                                        const Categorizer& categorize);

// A protected region: [start, end) in code points, of kind math_inline or
// phonetic_inline.
struct ProtectedRegion {
    std::size_t start;
    std::size_t end;
    core::SegmentKind type;
    bool operator==(const ProtectedRegion&) const = default;
};

// The protected regions of `text`, sorted by start and disjoint; inline math
// wins over an overlapping phonetic candidate.
std::vector<ProtectedRegion> find_protected_regions(std::u32string_view text);

}  // namespace kelvara::frontend
