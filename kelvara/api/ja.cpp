#include "kelvara/api/ja.hpp"

#include "kelvara/frontend/ja/analyzer.hpp"
#include "kelvara/ir/inline.hpp"

namespace kelvara::api::ja {

namespace {

// The word's reading as the frontend's own words carry it; the nodes come
// from the very function that makes a leaf's words, so a word reads here as
// it does in a compiled block.
std::optional<std::string> read_one(const std::string& surface) {
    if (surface.empty()) return std::nullopt;
    const auto tokens = frontend::ja::analyze(surface);
    std::string reading;
    bool any = false;
    for (const auto& node : frontend::ja::tokens_to_inline(tokens)) {
        if (!node || node->kind() == ir::InlineKind::space) continue;
        if (node->kind() != ir::InlineKind::word) return std::nullopt;
        const auto& word = static_cast<const ir::Word&>(*node);
        if (!word.reading || word.reading->empty()) return std::nullopt;
        reading += *word.reading;
        any = true;
    }
    if (!any) return std::nullopt;
    return reading;
}

}  // namespace

std::vector<std::optional<std::string>> read_words(std::span<const WordToRead> words) {
    std::vector<std::optional<std::string>> readings;
    readings.reserve(words.size());
    for (const auto& word : words) readings.push_back(read_one(word.surface));
    return readings;
}

}  // namespace kelvara::api::ja
