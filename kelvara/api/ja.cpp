#include "kelvara/api/ja.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "kelvara/backend/ja/ja.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/ja/analyzer.hpp"
#include "kelvara/frontend/ja/on_readings.hpp"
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

// Long marks as the ウ the on readings spell, so that トー meets トウ; one
// character for one, so that a length here is a length in the reading.
std::u32string spelled(std::u32string_view reading) {
    std::u32string out(reading);
    for (char32_t& ch : out) {
        if (ch == U'ー') ch = U'ウ';
    }
    return out;
}

bool is_kana(char32_t ch) {
    return (ch >= U'\u3041' && ch <= U'\u3096') || (ch >= U'\u30A1' && ch <= U'\u30FA') ||
           ch == U'ー';
}

// The spellings a part may take in the whole word's reading.
std::vector<std::u32string> part_forms(const std::u32string& part,
                                       const std::optional<std::string>& fresh, bool follows_one,
                                       bool one_follows) {
    std::vector<std::u32string> out;
    if (part.empty()) return out;
    bool kana = true;
    for (const char32_t ch : part) kana = kana && is_kana(ch);
    if (kana) {
        std::u32string katakana = part;
        for (char32_t& ch : katakana) {
            if (ch >= U'\u3041' && ch <= U'\u3096') ch += 0x60;
        }
        out.push_back(spelled(katakana));
        return out;
    }
    if (part.size() == 1)
        out = frontend::ja::OnReadings::shipped().compound_forms(part.front(), follows_one,
                                                                 one_follows);
    if (fresh && !fresh->empty()) {
        // A fresh reading that is one of the on forms is the same share, not
        // a second way to divide.
        std::u32string own = spelled(core::to_u32(*fresh, core::OnInvalidUtf8::replace));
        if (std::find(out.begin(), out.end(), own) == out.end()) out.push_back(std::move(own));
    }
    return out;
}

// Counts the ways (up to two) `said` from `at` divides among the parts from
// `part` on; the first way found is kept in `lengths`.
int divisions(const std::u32string& said, std::size_t at,
              const std::vector<std::vector<std::u32string>>& forms, std::size_t part,
              std::vector<std::size_t>& current, std::vector<std::size_t>& lengths) {
    if (part == forms.size()) {
        if (at != said.size()) return 0;
        if (lengths.empty()) lengths = current;
        return 1;
    }
    int found = 0;
    for (const std::u32string& form : forms[part]) {
        if (form.empty() || said.compare(at, form.size(), form) != 0) continue;
        current.push_back(form.size());
        found += divisions(said, at + form.size(), forms, part + 1, current, lengths);
        current.pop_back();
        if (found > 1) return found;
    }
    return found;
}

}  // namespace

std::vector<std::optional<std::string>> read_parts(const std::optional<std::string>& whole,
                                                   std::span<const WordToRead> parts) {
    auto fresh = read_words(parts);
    if (!whole || whole->empty() || !core::is_valid_utf8(*whole)) return fresh;
    const std::u32string reading = core::to_u32(*whole);
    const std::u32string said = spelled(reading);
    std::u32string joined;
    bool all = true;
    for (const auto& one : fresh) {
        all = all && one && !one->empty();
        if (all) joined += core::to_u32(*one, core::OnInvalidUtf8::replace);
    }
    if (all && spelled(joined) == said) return fresh;
    std::vector<std::vector<std::u32string>> forms;
    forms.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!core::is_valid_utf8(parts[i].surface)) return fresh;
        forms.push_back(
            part_forms(core::to_u32(parts[i].surface), fresh[i], i > 0, i + 1 < parts.size()));
    }
    // Only a division that is the one possible is taken; two ways to divide
    // leave the parts as they read alone.
    std::vector<std::size_t> current;
    std::vector<std::size_t> lengths;
    if (divisions(said, 0, forms, 0, current, lengths) != 1) return fresh;
    std::vector<std::optional<std::string>> out;
    std::size_t at = 0;
    for (const std::size_t length : lengths) {
        out.emplace_back(core::to_utf8(std::u32string_view(reading).substr(at, length)));
        at += length;
    }
    return out;
}

std::vector<std::optional<std::string>> read_words(std::span<const WordToRead> words) {
    std::vector<std::optional<std::string>> readings;
    readings.reserve(words.size());
    for (const auto& word : words) readings.push_back(read_one(word.surface));
    return readings;
}

std::vector<std::string> unwritable_morae(std::string_view reading, std::string_view profile) {
    // Only the kana table is read: the math and music tables wait for a
    // lookup that never comes.
    const core::config::ProfilePtr loaded =
        core::config::load_profile(profile, std::nullopt, {.defer_math_music = true});
    return backend::ja::unwritable_morae(reading, *loaded);
}

}  // namespace kelvara::api::ja
