#pragma once
// One word of a Chinese run between word division and IR construction. The
// analyzer side and the pinyin side both speak in these tokens and never in
// each other's types; a token never enters the document IR.
#include <optional>
#include <string>

#include "kelvara/core/span.hpp"

namespace kelvara::frontend::zh {

struct ChineseToken {
    // The word as the analyzer wrote it.
    std::string surface;
    // The engine's part-of-speech tag, passed through untouched.
    std::optional<std::string> pos = std::nullopt;
    // Code-point offsets into the analyzed text (segment-local until lifted
    // into the block's coordinates).
    std::optional<core::Span> span = std::nullopt;
    // Numeric-tone reading, filled by a pinyin resolver.
    std::optional<std::string> pinyin = std::nullopt;
    // The resolver's confidence in `pinyin`, where it gives one.
    std::optional<double> confidence = std::nullopt;
    // The user's segmentation dictionary made this word (a piece of one of
    // its divisions): braille word division keeps it as the user wrote it,
    // neither joining it to a neighbour nor dividing it.
    bool user_division = false;

    friend bool operator==(const ChineseToken&, const ChineseToken&) = default;
};

}  // namespace kelvara::frontend::zh
