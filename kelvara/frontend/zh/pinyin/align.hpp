#pragma once
// Per-character syllables laid back onto the tokens of one resolve call. Every
// engine-backed resolver converts the joined surfaces of its call as one
// sentence and gets one entry per character; this is the one routine that
// slices those entries per token, joins them into readings, attaches each
// token's lowest confidence and reports the readings below a threshold. When
// the counts disagree it drops every reading of the call rather than shift
// later readings onto the wrong words.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/frontend/zh/tokens.hpp"

namespace kelvara::core {
class FrontendContext;
}

namespace kelvara::frontend::zh {

inline constexpr std::string_view PINYIN_LENGTH_MISMATCH = "PINYIN_LENGTH_MISMATCH";
inline constexpr std::string_view LOW_CONFIDENCE_PINYIN = "LOW_CONFIDENCE_PINYIN";

struct AlignmentOptions {
    // The `source` of every warning emitted.
    std::string_view source;
    // The engine name that opens the mismatch message ("pypinyin", "g2pM").
    std::string_view engine;
    // One confidence per character of the joined sentence, when the engine
    // gives them.
    std::optional<std::span<const double>> confidences = std::nullopt;
    // Tokens whose lowest confidence lies strictly below it are reported.
    std::optional<double> low_confidence_threshold = std::nullopt;
    // Each token's length in code points, when the engine has counted them
    // already while it read the surfaces (ill-formed bytes refused); else
    // they are counted here, an ill-formed byte as one character.
    std::optional<std::span<const std::size_t>> lengths = std::nullopt;
};

// `syllables` holds one entry per code point of the joined surfaces; an empty
// entry means no reading for that character. Returns one new token per input
// token, in order, with surface, pos and span copied and pinyin/confidence
// set or absent. Warnings go to ctx's collector; a null ctx emits none.
std::vector<ChineseToken> resolve_by_char_alignment(std::span<const ChineseToken> tokens,
                                                    std::span<const std::string> syllables,
                                                    const core::FrontendContext* ctx,
                                                    const AlignmentOptions& options);
// The same over views of the syllables (an engine that reads them out of its
// own tables need not copy each one into a string).
std::vector<ChineseToken> resolve_by_char_alignment(std::span<const ChineseToken> tokens,
                                                    std::span<const std::string_view> syllables,
                                                    const core::FrontendContext* ctx,
                                                    const AlignmentOptions& options);

// The same readings written into the caller's tokens instead of copies: each
// token's pinyin and confidence are replaced (or cleared), nothing else of
// it is touched.
void fill_by_char_alignment(std::span<ChineseToken> tokens,
                            std::span<const std::string_view> syllables,
                            const core::FrontendContext* ctx, const AlignmentOptions& options);

}  // namespace kelvara::frontend::zh
