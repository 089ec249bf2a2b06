#include "kelvara/frontend/ja/adapters/kana.hpp"

#include <cstdint>

#include "kelvara/core/text.hpp"
#include "kelvara/frontend/ja/chars.hpp"

namespace kelvara::frontend::ja {

std::vector<JapaneseToken> KanaJapaneseAnalyzer::analyze(std::string_view text,
                                                         const core::FrontendContext*) const {
    const std::u32string chars = core::to_u32(text, core::OnInvalidUtf8::replace);
    const std::size_t n = chars.size();
    std::vector<JapaneseToken> tokens;
    std::size_t i = 0;
    while (i < n) {
        std::size_t j = i + 1;
        const bool kana = is_kana(chars[i]);
        if (kana) {
            while (j < n && is_kana(chars[j])) ++j;
        }
        std::string surface = core::to_utf8(std::u32string_view(chars).substr(i, j - i));
        JapaneseToken token{
            .surface = surface,
            .reading = std::nullopt,
            .pos = std::nullopt,
            .span = core::Span(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j))};
        if (kana) token.reading = std::move(surface);
        tokens.push_back(std::move(token));
        i = j;
    }
    return tokens;
}

std::shared_ptr<JapaneseAnalyzer> load_kana_analyzer() {
    return std::make_shared<KanaJapaneseAnalyzer>();
}

}  // namespace kelvara::frontend::ja
