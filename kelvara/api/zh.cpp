#include "kelvara/api/zh.hpp"

#include "kelvara/backend/zh/zh.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/frontend/zh/analyzer.hpp"
#include "kelvara/frontend/zh/pinyin.hpp"
#include "kelvara/frontend/zh/tokens.hpp"

namespace kelvara::api::zh {

std::vector<std::optional<std::string>> read_words(std::span<const WordToRead> words) {
    std::vector<frontend::zh::ChineseToken> tokens;
    tokens.reserve(words.size());
    for (const auto& word : words) {
        std::optional<core::Span> span;
        if (word.span) span = core::Span(word.span->start, word.span->end);
        tokens.push_back({.surface = word.surface, .span = span});
    }
    const auto resolved = frontend::zh::annotate(tokens);
    std::vector<std::optional<std::string>> readings;
    readings.reserve(resolved.size());
    for (const auto& token : resolved) readings.push_back(token.pinyin);
    return readings;
}

std::optional<std::vector<std::vector<std::string>>> character_readings(std::string_view text) {
    return frontend::zh::character_readings(text);
}

std::vector<std::string> unwritable_syllables(std::string_view reading, std::string_view profile) {
    // The Chinese tables are all that is read: the math and music tables
    // wait for a lookup that never comes.
    const core::config::ProfilePtr loaded =
        core::config::load_profile(profile, std::nullopt, {.defer_math_music = true});
    return backend::zh::unwritable_syllables(reading, *loaded);
}

std::vector<std::string> list_analyzers() { return frontend::zh::list_analyzers(); }
std::vector<std::string> available_analyzers() { return frontend::zh::available_analyzers(); }
std::vector<std::string> list_resolvers() { return frontend::zh::list_resolvers(); }
std::vector<std::string> available_resolvers() { return frontend::zh::available_resolvers(); }

}  // namespace kelvara::api::zh
