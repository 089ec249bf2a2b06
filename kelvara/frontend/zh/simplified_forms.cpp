#include "kelvara/frontend/zh/simplified_forms.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <type_traits>

#include "kelvara/core/data_root.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::frontend::zh {

namespace {
// The shipped table is well under a megabyte; anything far larger is not it.
constexpr std::size_t MAX_TABLE_FILE_BYTES = 64U << 20;

constexpr std::string_view IMAGE_MAGIC = "KVSIMPLE";
constexpr std::uint32_t IMAGE_VERSION = 1;
// The magic, then the version, the size, three counts, the pool's length
// and the longest phrase's.
constexpr std::size_t IMAGE_HEADER_WORDS = 7;
constexpr std::size_t IMAGE_HEADER_BYTES = IMAGE_MAGIC.size() + 4 * IMAGE_HEADER_WORDS;

// `count` little-endian words from `bytes` into `out` (std::uint32_t or
// char32_t), one copy where the machine's words are little-endian.
template <typename Word>
void copy_words(const char* bytes, std::size_t count, Word* out) {
    static_assert(sizeof(Word) == 4);
    // An empty table's vectors may hold no storage at all: memcpy is never
    // handed a null pointer, even for no bytes.
    if (count == 0) return;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, bytes, count * 4);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const auto* at = reinterpret_cast<const unsigned char*>(bytes + 4 * i);
            out[i] = static_cast<Word>(std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 |
                                       std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24);
        }
    }
}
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

SimplifiedForms SimplifiedForms::from_image(std::string_view image, std::string_view origin) {
    const auto refuse = [&](std::string_view why) {
        throw core::ConfigurationError("simplified forms " + std::string(origin) + " " +
                                       std::string(why) + "; rebuild the table");
    };
    if (image.size() < IMAGE_HEADER_BYTES || !image.starts_with(IMAGE_MAGIC))
        refuse("is not a table of simplified forms");
    std::uint32_t header[IMAGE_HEADER_WORDS];
    copy_words(image.data() + IMAGE_MAGIC.size(), IMAGE_HEADER_WORDS, header);
    const auto [version, size, characters, shared, phrases, pool, longest] = header;
    if (version != IMAGE_VERSION)
        refuse("has format version " + std::to_string(version) + ", this engine reads version " +
               std::to_string(IMAGE_VERSION));
    // Counted in 64 bits: no count of a damaged header wraps around.
    const std::uint64_t words = 2 * std::uint64_t{characters} + 2 * std::uint64_t{shared} +
                                3 * std::uint64_t{phrases} + pool;
    if (size != image.size() || IMAGE_HEADER_BYTES + 4 * words != image.size())
        refuse("does not have the size its header gives");
    const char* at = image.data() + IMAGE_HEADER_BYTES;
    SimplifiedForms out;
    std::vector<char32_t> pairs;
    for (auto [entries, count, bmp] :
         {std::tuple{&out.characters_, characters, &out.characters_bmp_},
          std::tuple{&out.shared_, shared, &out.shared_bmp_}}) {
        pairs.resize(2 * std::size_t{count});
        copy_words(at, pairs.size(), pairs.data());
        at += 4 * pairs.size();
        entries->reserve(count);
        for (std::size_t i = 0; i < pairs.size(); i += 2) {
            if (!entries->empty() && entries->back().first > pairs[i])
                refuse("has its characters out of order");
            if (pairs[i] < 0x10000) bmp->set(pairs[i]);
            entries->emplace_back(pairs[i], pairs[i + 1]);
        }
    }
    // A phrase is three words, read as they stand.
    static_assert(sizeof(Phrase) == 12 && std::is_trivially_copyable_v<Phrase>);
    out.phrases_.resize(phrases);
    if constexpr (std::endian::native == std::endian::little) {
        if (phrases > 0) std::memcpy(out.phrases_.data(), at, 12 * std::size_t{phrases});
    } else {
        std::vector<std::uint32_t> phrase_words(3 * std::size_t{phrases});
        copy_words(at, phrase_words.size(), phrase_words.data());
        for (std::size_t i = 0; i < phrases; ++i)
            out.phrases_[i] = {.key = phrase_words[3 * i],
                               .form = phrase_words[3 * i + 1],
                               .length = phrase_words[3 * i + 2]};
    }
    at += 12 * std::size_t{phrases};
    out.pool_.resize(pool);
    copy_words(at, pool, out.pool_.data());
    // A code point that is none matches no text, and is written as U+FFFD
    // in a form, which only the lookups see: the pool is not looked through.
    const char32_t* text = out.pool_.data();
    for (std::size_t i = 0; i < out.phrases_.size(); ++i) {
        const Phrase& phrase = out.phrases_[i];
        if (phrase.length < 2 || phrase.length > longest || phrase.key > pool ||
            phrase.length > pool - phrase.key || phrase.form > pool ||
            phrase.length > pool - phrase.form)
            refuse("has a phrase outside its pool");
        if (i > 0) {
            const Phrase& before = out.phrases_[i - 1];
            const char32_t* a = text + before.key;
            const char32_t* b = text + phrase.key;
            const std::size_t common = std::min(before.length, phrase.length);
            std::size_t k = 0;
            while (k < common && a[k] == b[k]) ++k;
            if (k < common ? a[k] > b[k] : before.length > phrase.length)
                refuse("has its phrases out of order");
        }
        out.longest_phrase_ = std::max<std::size_t>(out.longest_phrase_, phrase.length);
        const char32_t first = text[phrase.key];
        if (first < 0x10000)
            out.phrase_first_bmp_.set(first);
        else
            out.phrase_first_beyond_bmp_.push_back(first);
    }
    if (out.longest_phrase_ != longest) refuse("does not have the longest phrase its header gives");
    std::sort(out.phrase_first_beyond_bmp_.begin(), out.phrase_first_beyond_bmp_.end());
    return out;
}

const SimplifiedForms& SimplifiedForms::shipped() {
    static const SimplifiedForms instance = [] {
        const std::filesystem::path path =
            core::data_root() / "resources" / "zh" / "simplified_forms.bin";
        // A table the reader can do without: missing or unreadable, none.
        // Read from the built form, which takes no parsing: the text beside
        // it cost a short Chinese run a sixth of its instructions.
        core::MappedFile mapped;
        try {
            mapped = core::map_regular_file(path, MAX_TABLE_FILE_BYTES);
        } catch (const core::OSError&) {
            return SimplifiedForms{};
        }
        return from_image(
            std::string_view(reinterpret_cast<const char*>(mapped.data()), mapped.size()),
            path.string());
    }();
    return instance;
}

bool SimplifiedForms::operator==(const SimplifiedForms& other) const {
    const auto same_phrase = [&](const Phrase& a, const Phrase& b) {
        return key_of(a) == other.key_of(b) &&
               std::u32string_view(pool_).substr(a.form, a.length) ==
                   std::u32string_view(other.pool_).substr(b.form, b.length);
    };
    return characters_ == other.characters_ && shared_ == other.shared_ &&
           longest_phrase_ == other.longest_phrase_ && characters_bmp_ == other.characters_bmp_ &&
           shared_bmp_ == other.shared_bmp_ && phrase_first_bmp_ == other.phrase_first_bmp_ &&
           phrase_first_beyond_bmp_ == other.phrase_first_beyond_bmp_ &&
           std::equal(phrases_.begin(), phrases_.end(), other.phrases_.begin(),
                      other.phrases_.end(), same_phrase);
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
