#pragma once
// Spans for engines that return words without offsets (HanLP, THULAC): each
// word is searched in the analyzed text forward from a cursor that moves past
// every match, so a repeated word lands on its next occurrence.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/frontend/zh/tokens.hpp"

namespace kelvara::core {
class FrontendContext;
}

namespace kelvara::frontend::zh {

// The warning codes, one pair per engine; each holds its own name.
inline constexpr std::string_view HANLP_WORD_NOT_IN_TEXT = "HANLP_WORD_NOT_IN_TEXT";
inline constexpr std::string_view HANLP_SKIPPED_CHARS = "HANLP_SKIPPED_CHARS";
inline constexpr std::string_view THULAC_WORD_NOT_IN_TEXT = "THULAC_WORD_NOT_IN_TEXT";
inline constexpr std::string_view THULAC_SKIPPED_CHARS = "THULAC_SKIPPED_CHARS";

// One engine word: its surface and its tag, if any.
struct EngineWord {
    std::string surface;
    std::optional<std::string> pos = std::nullopt;
};

struct SpanRecoveryOptions {
    // Selects the engine's pair of warning codes: "HANLP" or "THULAC".
    std::string_view code_prefix;
    // The `source` of every warning emitted.
    std::string_view source;
    // The engine name that opens every message.
    std::string_view engine;
    // Drop words that are empty or white space only, without a warning.
    bool skip_blank = false;
};

// Tokens with recovered spans, one per kept word, in input order. A word not
// found at or after the cursor is placed at the cursor (cut at the end of the
// text) and reported; characters skipped before a found word are reported.
// Warnings go to ctx's collector; a null ctx emits none. An unknown
// code_prefix is refused with ValueError, only when a warning is due.
std::vector<ChineseToken> recover_spans_by_cursor(const std::vector<EngineWord>& words,
                                                  std::string_view text,
                                                  const core::FrontendContext* ctx,
                                                  const SpanRecoveryOptions& options);

}  // namespace kelvara::frontend::zh
