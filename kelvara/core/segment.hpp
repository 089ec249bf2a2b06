#pragma once
// Segment: one coarse region of a block's raw text, classified by kind only.
// It is what segmentation and a language frontend's `segment` produce and what
// normalization consumes; it never reaches the document IR and has no JSON
// form. It lives here, apart from producer and consumers, so that neither end
// depends on the other.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/api/export.hpp"
#include "kelvara/core/span.hpp"

namespace kelvara::core {

// The kinds of region the engine knows: those of the built-in segmentation,
// the two protected regions, and the prose kinds of the language frontends.
// A language that brings a script of its own adds its kind here (and to
// SEGMENT_KIND_NAMES), so every consumer sees the whole set at compile time.
enum class SegmentKind : std::uint8_t {
    hanzi_text,
    ja_text,
    digit_run,
    latin_text,
    greek_text,
    space,
    unknown,
    math_op,
    punct,
    math_inline,
    phonetic_inline,
};

// Each kind's name, in enumerator order: the text that messages and the
// frontends' declared prose types use.
inline constexpr std::array<std::string_view, 11> SEGMENT_KIND_NAMES = {
    "hanzi_text", "ja_text", "digit_run", "latin_text",  "greek_text",     "space",
    "unknown",    "math_op", "punct",     "math_inline", "phonetic_inline"};

static_assert(SEGMENT_KIND_NAMES.size() ==
                  static_cast<std::size_t>(SegmentKind::phonetic_inline) + 1,
              "every segment kind has exactly one name");

constexpr std::string_view to_string(SegmentKind kind) noexcept {
    return SEGMENT_KIND_NAMES[static_cast<std::size_t>(kind)];
}

// The kind a name stands for; absent for a name that is none of them.
constexpr std::optional<SegmentKind> segment_kind_from_string(std::string_view name) noexcept {
    for (std::size_t k = 0; k < SEGMENT_KIND_NAMES.size(); ++k) {
        if (SEGMENT_KIND_NAMES[k] == name) return static_cast<SegmentKind>(k);
    }
    return std::nullopt;
}

struct KELVARA_API Segment {
    SegmentKind type;
    // The region's text. Short regions (one punctuation character, one
    // operator) stay inside the string's own buffer: no heap block each.
    std::string surface;
    // Where the region lies in the segmented text. Segmentation always sets
    // it; a hand-built segment may leave it out, and normalization carries
    // that absence over rather than invent an empty span.
    std::optional<Span> span = std::nullopt;

    friend bool operator==(const Segment&, const Segment&) = default;
};

}  // namespace kelvara::core
