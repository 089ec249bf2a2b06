#include "kelvara_ide/core/profiles.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

#include "kelvara/api/profiles.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara_ide::core {

const std::map<std::string, std::string, std::less<>> LEGACY_PROFILE_IDS = {
    {"cn_default", "cn_current"},
    {"cn_tongyong", "cn_ncb"},
};

std::string migrate_profile_id(const std::string& id) {
    const auto it = LEGACY_PROFILE_IDS.find(id);
    return it == LEGACY_PROFILE_IDS.end() ? id : it->second;
}

namespace {

// The share of kana among a text's kana and Han letters from which it is
// Japanese: the Japanese documents measured hold 37 % and more, a Chinese
// one full of Japanese examples 19 %.
constexpr std::size_t JAPANESE_KANA_PERCENT = 30;
// Fewer kana than this say nothing.
constexpr std::size_t JAPANESE_KANA_MIN = 5;
// A text of at least this many Han letters with kana under one in a hundred
// of them is Chinese; Japanese prose never comes near.
constexpr std::size_t CHINESE_HAN_MIN = 20;

bool is_kana(char32_t c) {
    // Hiragana and katakana letters, the small katakana extension and the
    // half-width katakana; the long-vowel mark and the middle dot are left
    // out, as Chinese text uses them too.
    return (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA) ||
           (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9D);
}

bool is_han(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// The language subtag of shipped profile `name`, nullopt when it does not
// load. Loading one takes a good part of a tenth of a second and a shipped
// profile never changes while the studio runs, so each is loaded once.
std::optional<std::string> profile_language_subtag(const std::string& name) {
    static std::mutex guard;
    static std::map<std::string, std::optional<std::string>, std::less<>> known;
    {
        const std::scoped_lock lock(guard);
        if (const auto it = known.find(name); it != known.end()) return it->second;
    }
    std::optional<std::string> language;
    try {
        language = kelvara::api::profiles::load_profile(name).language_subtag;
    } catch (const std::exception&) {
    }
    const std::scoped_lock lock(guard);
    return known.emplace(name, language).first->second;
}

}  // namespace

std::optional<std::string> language_by_script(std::string_view utf8) {
    std::size_t kana = 0;
    std::size_t han = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        // Ill-formed bytes decode as U+FFFD, which is neither.
        const kelvara::core::Utf8Step step = kelvara::core::decode_utf8_at(utf8, at);
        at += step.length;
        const char32_t c = step.cp;
        if (is_kana(c)) {
            ++kana;
        } else if (is_han(c)) {
            ++han;
        }
    }
    if (kana >= JAPANESE_KANA_MIN && kana * 100 >= JAPANESE_KANA_PERCENT * (kana + han)) {
        return "ja";
    }
    if (han >= CHINESE_HAN_MIN && kana * 100 < han) return "zh";
    return std::nullopt;
}

std::optional<std::string> profile_for_language(const std::string& subtag,
                                                const std::string& preferred,
                                                const std::vector<std::string>& offered) {
    const auto speaks = [&subtag](const std::string& name) {
        const std::optional<std::string> language = profile_language_subtag(name);
        return language && *language == subtag;
    };
    if (speaks(preferred)) return preferred;
    for (const std::string& name : offered) {
        if (speaks(name)) return name;
    }
    return std::nullopt;
}

std::vector<std::string> list_builtin_profiles(const std::optional<std::filesystem::path>& root) {
    std::vector<std::string> names = kelvara::api::profiles::list_profiles(root);
    std::erase_if(names, [](const std::string& name) { return LEGACY_PROFILE_IDS.contains(name); });
    return names;
}

std::vector<std::string> list_profiles(const std::optional<std::filesystem::path>& root) {
    return list_builtin_profiles(root);
}

}  // namespace kelvara_ide::core
