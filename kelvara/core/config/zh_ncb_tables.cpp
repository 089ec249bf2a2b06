#include "kelvara/core/config/zh_ncb_tables.hpp"

#include <nlohmann/json.hpp>

namespace kelvara::core::config {

const Cells* NcbCharOverrides::shorthand_cells_for(std::string_view ch,
                                                   bool next_is_zero_initial) const {
    const CharOverride* entry = by_char.find(ch);
    if (entry == nullptr || !entry->shorthand) return nullptr;
    const Shorthand& shorthand = *entry->shorthand;
    if (shorthand.boundary_exception && next_is_zero_initial) {
        return shorthand.boundary_spelling ? &*shorthand.boundary_spelling : nullptr;
    }
    return &shorthand.cells;
}

const std::string* NcbCharOverrides::declared_pinyin(std::string_view ch) const {
    const CharOverride* entry = by_char.find(ch);
    if (entry == nullptr || !entry->pinyin) return nullptr;
    return &*entry->pinyin;
}

bool NcbCharOverrides::should_force_keep_tone(std::string_view ch) const {
    const CharOverride* entry = by_char.find(ch);
    return entry != nullptr && entry->keep_tone;
}

bool NcbWordOverrides::should_force_keep_tone(std::string_view word_surface,
                                              std::int64_t char_index_in_word) const {
    const std::vector<bool>* flags = by_word.find(word_surface);
    if (flags == nullptr || char_index_in_word < 0) return false;
    const auto index = static_cast<std::uint64_t>(char_index_in_word);
    return index < flags->size() && (*flags)[index];
}

}  // namespace kelvara::core::config
