#pragma once
// Segmentation: cuts one block of prose into typed segments (Han runs, digit
// runs with their separators, ASCII and Greek letter runs, white space,
// unprintable runs, one segment per punctuation character or bare math
// operator) while keeping inline-math islands ("$...$") and IPA
// transcriptions ("/.../", "[...]") whole. Pure functions of the text;
// linear in its length.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "kelvara/core/context.hpp"
#include "kelvara/core/segment.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::frontend {

// A character classifier: one code point to a segment type name. The names
// must outlive the call (string literals). A language classifier answers its
// own type for its script and char_category's answer otherwise; it must be a
// pure function of the character.
using Categorizer = std::function<std::string_view(char32_t)>;

// The built-in classifier: "hanzi_text", "digit_run", "latin_text",
// "greek_text", "space", "unknown", "math_op" or "punct".
std::string_view char_category(char32_t ch);

// The block's text into segments; spans are shifted by the start of the
// block's span (0 when absent). `ctx` is accepted for call-shape and not read.
std::vector<core::Segment> segment(const ir::Block& block,
                                   const core::FrontendContext* ctx = nullptr);

// `text` into segments with `categorize`; every span is shifted by
// `base_offset`. A span that would start below zero throws ValueError.
std::vector<core::Segment> segment_text(std::string_view text, std::int64_t base_offset = 0,
                                        const Categorizer& categorize = char_category);

// A protected region: [start, end) in code points, type "math_inline" or
// "phonetic_inline".
struct ProtectedRegion {
    std::size_t start;
    std::size_t end;
    std::string_view type;
    bool operator==(const ProtectedRegion&) const = default;
};

// The protected regions of `text`, sorted by start and disjoint; inline math
// wins over an overlapping phonetic candidate.
std::vector<ProtectedRegion> find_protected_regions(std::u32string_view text);

}  // namespace kelvara::frontend
