#include "kelvara/frontend/zh/simplified_forms.hpp"

#include <algorithm>
#include <filesystem>

#include "kelvara/core/data_root.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::frontend::zh {

namespace {
// The shipped table is well under a megabyte; anything far larger is not it.
constexpr std::size_t MAX_TABLE_FILE_BYTES = 64U << 20;
}  // namespace

SimplifiedForms SimplifiedForms::parse(std::string_view text, std::string_view origin) {
    SimplifiedForms out;
    // No more code points than bytes: the pool never grows while it is read.
    out.pool_.reserve(text.size());
    std::size_t line_number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        if (line.empty() || line.front() == '#') continue;
        const auto refuse = [&](std::string_view why) {
            throw core::ConfigurationError("simplified forms " + std::string(origin) + " line " +
                                           std::to_string(line_number) + " " + std::string(why) +
                                           "; rebuild the table");
        };
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) refuse("has no tab");
        std::string_view rest = line.substr(tab + 1);
        bool shared = false;
        if (const std::size_t mark = rest.find('\t'); mark != std::string_view::npos) {
            if (rest.substr(mark + 1) != "shared") refuse("has an unknown mark");
            shared = true;
            rest = rest.substr(0, mark);
        }
        // Both sides go to the pool, the key first.
        const auto append = [&](std::string_view side) {
            const std::size_t begin = out.pool_.size();
            for (std::size_t i = 0; i < side.size();) {
                const core::Utf8Step step = core::decode_utf8_at(side, i);
                if (step.fault != core::Utf8Fault::none) refuse("is not UTF-8");
                out.pool_.push_back(step.cp);
                i += step.length;
            }
            return out.pool_.size() - begin;
        };
        const auto key = static_cast<std::uint32_t>(out.pool_.size());
        const std::size_t key_length = append(line.substr(0, tab));
        const auto form = static_cast<std::uint32_t>(out.pool_.size());
        const std::size_t form_length = append(rest);
        if (key_length == 0 || key_length != form_length)
            refuse("does not give a form of the same length");
        const char32_t first = out.pool_[key];
        if (shared) {
            if (key_length != 1) refuse("marks a phrase shared");
            if (first < 0x10000) out.shared_bmp_.set(first);
            out.shared_.emplace_back(first, out.pool_[form]);
            out.pool_.resize(key);
            continue;
        }
        if (key_length == 1) {
            if (first < 0x10000) out.characters_bmp_.set(first);
            out.characters_.emplace_back(first, out.pool_[form]);
            out.pool_.resize(key);
            continue;
        }
        if (first < 0x10000)
            out.phrase_first_bmp_.set(first);
        else
            out.phrase_first_beyond_bmp_.push_back(first);
        out.longest_phrase_ = std::max(out.longest_phrase_, key_length);
        out.phrases_.push_back(
            {.key = key, .form = form, .length = static_cast<std::uint32_t>(key_length)});
    }
    // The built table comes sorted; a table written by hand may not.
    const auto by_character = [](const auto& a, const auto& b) { return a.first < b.first; };
    for (auto* entries : {&out.characters_, &out.shared_}) {
        if (!std::is_sorted(entries->begin(), entries->end(), by_character))
            std::stable_sort(entries->begin(), entries->end(), by_character);
    }
    const auto by_key = [&out](const Phrase& a, const Phrase& b) {
        return out.key_of(a) < out.key_of(b);
    };
    if (!std::is_sorted(out.phrases_.begin(), out.phrases_.end(), by_key))
        std::stable_sort(out.phrases_.begin(), out.phrases_.end(), by_key);
    std::sort(out.phrase_first_beyond_bmp_.begin(), out.phrase_first_beyond_bmp_.end());
    out.pool_.shrink_to_fit();
    return out;
}

const SimplifiedForms& SimplifiedForms::shipped() {
    static const SimplifiedForms instance = [] {
        const std::filesystem::path path =
            core::data_root() / "resources" / "zh" / "simplified_forms.txt";
        // A table the reader can do without: missing or unreadable, none.
        // Parsed straight from the file's pages: a copy would first fault in
        // and clear as many pages of its own.
        core::MappedFile mapped;
        try {
            mapped = core::map_regular_file(path, MAX_TABLE_FILE_BYTES);
        } catch (const core::OSError&) {
            return SimplifiedForms{};
        }
        return parse(std::string_view(reinterpret_cast<const char*>(mapped.data()), mapped.size()),
                     path.string());
    }();
    return instance;
}

char32_t SimplifiedForms::form_of(char32_t cp) const {
    for (const auto* entries : {&characters_, &shared_}) {
        const auto found = std::lower_bound(entries->begin(), entries->end(), cp,
                                            [](const std::pair<char32_t, char32_t>& entry,
                                               char32_t value) { return entry.first < value; });
        if (found != entries->end() && found->first == cp) return found->second;
    }
    return cp;
}

bool SimplifiedForms::is_character(char32_t cp) const {
    if (cp < 0x10000) return characters_bmp_.test(cp);
    return std::binary_search(characters_.begin(), characters_.end(),
                              std::pair<char32_t, char32_t>(cp, 0),
                              [](const auto& a, const auto& b) { return a.first < b.first; });
}

bool SimplifiedForms::may_change(char32_t cp) const {
    if (cp < 0x10000)
        return characters_bmp_.test(cp) || shared_bmp_.test(cp) || phrase_first_bmp_.test(cp);
    const auto by_character = [](const auto& a, const auto& b) { return a.first < b.first; };
    return is_character(cp) ||
           std::binary_search(shared_.begin(), shared_.end(), std::pair<char32_t, char32_t>(cp, 0),
                              by_character) ||
           std::binary_search(phrase_first_beyond_bmp_.begin(), phrase_first_beyond_bmp_.end(), cp);
}

const SimplifiedForms::Phrase* SimplifiedForms::phrase_at(std::u32string_view text) const {
    for (std::size_t length = std::min(longest_phrase_, text.size()); length >= 2; --length) {
        const std::u32string_view key = text.substr(0, length);
        const auto found = std::lower_bound(phrases_.begin(), phrases_.end(), key,
                                            [this](const Phrase& entry, std::u32string_view value) {
                                                return key_of(entry) < value;
                                            });
        if (found != phrases_.end() && key_of(*found) == key) return &*found;
    }
    return nullptr;
}

bool SimplifiedForms::marks_traditional(std::string_view text) const {
    for (std::size_t i = 0; i < text.size();) {
        const core::Utf8Step step = core::decode_utf8_at(text, i);
        if (step.fault != core::Utf8Fault::none) return false;
        if (step.cp >= 0x80 && is_character(step.cp)) return true;
        i += step.length;
    }
    return false;
}

bool SimplifiedForms::lookup_form(std::string_view text, std::string& out,
                                  bool traditional_text) const {
    // Most text holds no character of the table: one pass finds the first
    // that may change and whether the text holds a character of the table
    // at all; text without one is left without a copy.
    std::size_t first = text.size();
    bool traditional = false;
    for (std::size_t i = 0; i < text.size() && !traditional;) {
        const core::Utf8Step step = core::decode_utf8_at(text, i);
        if (step.fault != core::Utf8Fault::none) return false;
        if (step.cp >= 0x80 && may_change(step.cp)) {
            first = std::min(first, i);
            traditional = traditional_text || is_character(step.cp);
        }
        i += step.length;
    }
    if (!traditional) return false;
    std::u32string chars;
    try {
        chars = core::to_u32(text.substr(first));
    } catch (const core::Utf8DecodeError&) {
        return false;
    }
    bool changed = false;
    for (std::size_t i = 0; i < chars.size();) {
        if (!may_change(chars[i])) {
            ++i;
            continue;
        }
        if (const Phrase* phrase = phrase_at(std::u32string_view(chars).substr(i))) {
            const std::u32string_view form =
                std::u32string_view(pool_).substr(phrase->form, phrase->length);
            changed = changed || form != key_of(*phrase);
            std::copy(form.begin(), form.end(), chars.begin() + static_cast<std::ptrdiff_t>(i));
            i += phrase->length;
            continue;
        }
        const char32_t form = form_of(chars[i]);
        changed = changed || form != chars[i];
        chars[i] = form;
        ++i;
    }
    if (!changed) return false;
    out.assign(text.substr(0, first));
    for (const char32_t cp : chars) core::append_utf8(out, cp);
    return true;
}

void restore_surfaces(std::vector<ChineseToken>& tokens, std::string_view text, std::int64_t base) {
    const std::u32string chars = core::to_u32(text, core::OnInvalidUtf8::replace);
    const auto size = static_cast<std::int64_t>(chars.size());
    for (ChineseToken& token : tokens) {
        if (!token.span) continue;
        const std::int64_t start = token.span->start() - base;
        const std::int64_t end = token.span->end() - base;
        if (start < 0 || end > size || start > end) continue;
        token.surface = core::to_utf8(std::u32string_view(chars).substr(
            static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
}

}  // namespace kelvara::frontend::zh
