#include "kelvara/frontend/zh/analyzer/spans.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::zh {

namespace {

struct WarningCodes {
    std::string_view word_not_in_text;
    std::string_view skipped_chars;
};

struct PrefixRow {
    std::string_view prefix;
    WarningCodes codes;
};

// Every code this routine can emit stands here as a literal, one row per
// engine; codes are never composed from the prefix at run time.
constexpr std::array<PrefixRow, 2> CODES_BY_PREFIX{{
    {"HANLP", {HANLP_WORD_NOT_IN_TEXT, HANLP_SKIPPED_CHARS}},
    {"THULAC", {THULAC_WORD_NOT_IN_TEXT, THULAC_SKIPPED_CHARS}},
}};

const WarningCodes& warning_codes(std::string_view code_prefix) {
    for (const auto& row : CODES_BY_PREFIX) {
        if (row.prefix == code_prefix) return row.codes;
    }
    throw core::ValueError("unknown code_prefix " + core::repr(code_prefix) +
                           ": register its warning codes in _CODES_BY_PREFIX so the i18n "
                           "scanner can see them");
}

bool is_blank(std::u32string_view word) {
    return std::all_of(word.begin(), word.end(),
                       [](char32_t cp) { return core::is_white_space(cp); });
}

}  // namespace

std::vector<ChineseToken> recover_spans_by_cursor(const std::vector<EngineWord>& words,
                                                  std::string_view text,
                                                  const core::FrontendContext* ctx,
                                                  const SpanRecoveryOptions& options) {
    std::vector<ChineseToken> tokens;
    if (words.empty()) return tokens;
    tokens.reserve(words.size());
    const std::u32string source = core::to_u32(text);
    const std::u32string_view haystack(source);
    core::WarningCollector* warnings = ctx != nullptr ? ctx->warnings.get() : nullptr;
    std::size_t cursor = 0;
    for (const EngineWord& item : words) {
        const std::u32string word = core::to_u32(item.surface);
        if (options.skip_blank && is_blank(word)) continue;
        std::size_t start = haystack.find(word, cursor);
        if (start == std::u32string_view::npos) {
            start = cursor;
            if (warnings != nullptr) {
                const WarningCodes& codes = warning_codes(options.code_prefix);
                warnings->warn(std::string(codes.word_not_in_text),
                               std::string(options.engine) + " returned word " +
                                   core::repr(item.surface) + " not found in source at cursor " +
                                   std::to_string(cursor),
                               {.surface = item.surface,
                                .span = core::Span(cursor, cursor + word.size()),
                                .source = std::string(options.source)});
            }
        } else if (start > cursor && warnings != nullptr) {
            const WarningCodes& codes = warning_codes(options.code_prefix);
            const std::string gap = core::to_utf8(haystack.substr(cursor, start - cursor));
            warnings->warn(std::string(codes.skipped_chars),
                           std::string(options.engine) + " skipped " +
                               std::to_string(start - cursor) + " char(s) before word " +
                               core::repr(item.surface) + "; gap text: " + core::repr(gap),
                           {.surface = gap,
                            .span = core::Span(cursor, start),
                            .source = std::string(options.source)});
        }
        const std::size_t end = std::min(start + word.size(), haystack.size());
        tokens.push_back(
            ChineseToken{.surface = item.surface, .pos = item.pos, .span = core::Span(start, end)});
        cursor = end;
    }
    return tokens;
}

}  // namespace kelvara::frontend::zh
