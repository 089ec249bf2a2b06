#include "kelvara/frontend/zh/analyzer/adapters/char.hpp"

#include <cstdint>

#include "kelvara/core/span.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::frontend::zh {

std::vector<ChineseToken> CharChineseAnalyzer::analyze(std::string_view text,
                                                       const core::FrontendContext* /*ctx*/) const {
    std::vector<ChineseToken> tokens;
    if (text.empty()) return tokens;
    // Strict like every whole-text decode: ill-formed bytes are not text.
    tokens.reserve(core::cp_length(text));
    std::int64_t index = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto step = core::decode_utf8_at(text, i);
        tokens.push_back(ChineseToken{.surface = std::string(text.substr(i, step.length)),
                                      .span = core::Span(index, index + 1)});
        i += step.length;
        ++index;
    }
    return tokens;
}

std::shared_ptr<ChineseAnalyzer> load_char_analyzer() {
    return std::make_shared<CharChineseAnalyzer>();
}

}  // namespace kelvara::frontend::zh
