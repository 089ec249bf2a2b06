#include "kelvara/frontend/zh/pinyin_dict.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/data_root.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara::frontend::zh {

namespace {

namespace fs = std::filesystem;
using detail::read_u16;
using detail::read_u32;

constexpr std::size_t SECTION_COUNT = 9;
constexpr std::size_t HEADER_SIZE = 8 + 4 * 4 + SECTION_COUNT * 8;
constexpr std::size_t CHAR_RECORD = 12;
constexpr std::size_t PHRASE_RECORD = 16;
constexpr std::size_t RULE_RECORD = 16;
constexpr std::uint8_t MAX_RULE_KIND = static_cast<std::uint8_t>(PinyinRuleKind::closing);
// Byte size of one element of each section, in section order.
constexpr std::size_t ELEMENT_SIZE[SECTION_COUNT] = {4, 1, CHAR_RECORD, 2, PHRASE_RECORD,
                                                     4, 2, RULE_RECORD, 4};

// Raised inside validation; turned into the engine's error with the origin.
struct Corrupt {
    std::string reason;
};

std::uint32_t fnv1a(const unsigned char* data, std::size_t size) noexcept {
    std::uint32_t hash = 0x811C9DC5u;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 0x01000193u;
    }
    return hash;
}

int compare_keys(const PackedArray<std::uint32_t>& keys, std::size_t offset, std::size_t length,
                 std::u32string_view key) noexcept {
    const std::size_t common = std::min(length, key.size());
    for (std::size_t i = 0; i < common; ++i) {
        const std::uint32_t a = keys[offset + i];
        const std::uint32_t b = static_cast<std::uint32_t>(key[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    if (length == key.size()) return 0;
    return length < key.size() ? -1 : 1;
}

[[noreturn]] void raise_corrupt(std::string_view origin, const std::string& reason) {
    throw core::ConfigurationError("pinyin data " + core::repr(origin) + " is not usable: " +
                                   reason + "; rebuild it with scripts/make_pinyin_data.py");
}

}  // namespace

bool PinyinRule::set_contains(char32_t cp) const noexcept {
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] == static_cast<std::uint32_t>(cp)) return true;
    }
    return false;
}

std::shared_ptr<const PinyinDictionary> PinyinDictionary::load(const fs::path& path,
                                                               ResourceCheck check) {
    const std::string origin = path.string();
    std::shared_ptr<PinyinDictionary> dict(new PinyinDictionary());
    try {
        dict->mapped_ = core::map_regular_file(path, MAX_FILE_SIZE);
    } catch (const core::FileNotFoundError&) {
        core::throw_with_cause(
            core::FileNotFoundError("pinyin data not found: " + core::repr(origin) +
                                    "; build the kelvara target to make it"));
    } catch (const core::FileReadError&) {
        core::throw_with_cause(core::OSError("cannot read pinyin data " + core::repr(origin)));
    } catch (const core::FileTooLargeError&) {
        raise_corrupt(origin, "the file is larger than any pinyin resource");
    }
    dict->base_ = dict->mapped_.data();
    dict->size_ = dict->mapped_.size();
    try {
        dict->validate_and_index(check);
    } catch (const Corrupt& corrupt) {
        raise_corrupt(origin, corrupt.reason);
    }
    dict->index_first_characters();
    return dict;
}

std::shared_ptr<const PinyinDictionary> PinyinDictionary::from_bytes(
    std::vector<unsigned char> bytes, std::string_view origin, ResourceCheck check) {
    if (bytes.size() > MAX_FILE_SIZE)
        raise_corrupt(origin, "the file is larger than any pinyin resource");
    std::shared_ptr<PinyinDictionary> dict(new PinyinDictionary());
    // Copied into 4-byte words so that every section starts aligned; the
    // accessors still read byte by byte, so alignment is only for speed.
    dict->size_ = bytes.size();
    dict->storage_.assign((bytes.size() + 3) / 4, 0u);
    if (!bytes.empty()) std::memcpy(dict->storage_.data(), bytes.data(), bytes.size());
    dict->base_ = reinterpret_cast<const unsigned char*>(dict->storage_.data());
    try {
        dict->validate_and_index(check);
    } catch (const Corrupt& corrupt) {
        raise_corrupt(origin, corrupt.reason);
    }
    dict->index_first_characters();
    return dict;
}

fs::path PinyinDictionary::shipped_path() {
    return core::data_root() / "resources" / "zh" / "pinyin" / "pinyin.bin";
}

std::shared_ptr<const PinyinDictionary> PinyinDictionary::shipped() {
    static std::mutex mutex;
    static std::shared_ptr<const PinyinDictionary> cached;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!cached) cached = load(shipped_path(), ResourceCheck::layout);
    return cached;
}

void PinyinDictionary::validate_and_index(ResourceCheck check) {
    const bool full = check == ResourceCheck::full;
    const unsigned char* base = base_;
    if (size_ < HEADER_SIZE) throw Corrupt{"the file is shorter than its header"};
    if (std::memcmp(base, MAGIC.data(), MAGIC.size()) != 0)
        throw Corrupt{"it does not start with the pinyin data mark"};
    const std::uint32_t version = read_u32(base + 8);
    if (version != VERSION) {
        throw Corrupt{"its format version is " + std::to_string(version) +
                      ", this engine reads version " + std::to_string(VERSION)};
    }
    if (read_u32(base + 12) != size_)
        throw Corrupt{"its size does not match the size in its header"};
    if (full && read_u32(base + 16) != fnv1a(base + HEADER_SIZE, size_ - HEADER_SIZE)) {
        throw Corrupt{"its checksum does not match its content"};
    }
    if (read_u32(base + 20) != SECTION_COUNT)
        throw Corrupt{"its section table has the wrong length"};

    const unsigned char* section[SECTION_COUNT];
    std::size_t count[SECTION_COUNT];
    for (std::size_t i = 0; i < SECTION_COUNT; ++i) {
        const std::uint64_t offset = read_u32(base + 24 + 8 * i);
        std::uint64_t n = read_u32(base + 28 + 8 * i);
        const std::uint64_t elements = (i == 0) ? n + 1 : n;  // syllable offsets carry an end entry
        if (offset < HEADER_SIZE || offset % 4 != 0 ||
            offset + elements * ELEMENT_SIZE[i] > size_) {
            throw Corrupt{"section " + std::to_string(i) + " lies outside the file"};
        }
        section[i] = base + offset;
        count[i] = static_cast<std::size_t>(n);
    }

    // Syllables.
    if (count[0] == 0 || count[0] > 0x10000u)
        throw Corrupt{"its syllable table is empty or too large"};
    syllable_offsets_ = PackedArray<std::uint32_t>(section[0], count[0]);
    syllable_text_ = section[1];
    syllable_text_size_ = count[1];
    for (std::size_t i = 0; i < count[0]; ++i) {
        const std::uint32_t start = read_u32(section[0] + 4 * i);
        const std::uint32_t end = read_u32(section[0] + 4 * (i + 1));
        if (start >= end || end > syllable_text_size_ || end - start > 8) {
            throw Corrupt{"syllable " + std::to_string(i) + " has a bad extent"};
        }
        for (std::uint32_t k = start; k + 1 < end; ++k) {
            if (syllable_text_[k] < 'a' || syllable_text_[k] > 'z')
                throw Corrupt{"a syllable holds a non-letter"};
        }
        if (syllable_text_[end - 1] < '1' || syllable_text_[end - 1] > '5' || end - start < 2) {
            throw Corrupt{"a syllable does not end in a tone digit"};
        }
    }
    const std::size_t syllables = count[0];
    auto check_ids = [&](const PackedArray<SyllableId>& ids, const char* what) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] >= syllables)
                throw Corrupt{std::string(what) + " names an unknown syllable"};
        }
    };

    // Characters.
    chars_ = section[2];
    char_count_ = count[2];
    char_readings_ = PackedArray<SyllableId>(section[3], count[3]);
    // readings() keeps a character's readings inside their section itself,
    // and syllable() answers an unknown number with no text.
    if (full) check_ids(char_readings_, "a character reading");
    std::uint64_t previous = 0;
    for (std::size_t i = 0; full && i < char_count_; ++i) {
        const unsigned char* record = chars_ + CHAR_RECORD * i;
        const std::uint64_t cp = read_u32(record);
        const std::uint64_t first = read_u32(record + 4);
        const std::uint64_t n = read_u32(record + 8);
        if (cp > 0x10FFFF || (i > 0 && cp <= previous))
            throw Corrupt{"its character table is not in order"};
        if (n == 0 || first + n > char_readings_.size())
            throw Corrupt{"a character's readings lie outside their section"};
        previous = cp;
    }

    // Phrases.
    phrases_ = section[4];
    phrase_count_ = count[4];
    phrase_keys_ = PackedArray<std::uint32_t>(section[5], count[5]);
    phrase_readings_ = PackedArray<SyllableId>(section[6], count[6]);
    if (full) check_ids(phrase_readings_, "a phrase reading");
    std::u32string last_key;
    std::u32string key;
    for (std::size_t i = 0; i < phrase_count_; ++i) {
        const unsigned char* record = phrases_ + PHRASE_RECORD * i;
        const std::uint64_t key_offset = read_u32(record);
        const std::uint64_t length = read_u32(record + 4);
        const std::uint64_t reading_offset = read_u32(record + 8);
        if (length < 2 || length > 64 || key_offset + length > phrase_keys_.size() ||
            reading_offset + length > phrase_readings_.size()) {
            throw Corrupt{"phrase " + std::to_string(i) + " lies outside its section"};
        }
        max_phrase_length_ = std::max<std::size_t>(max_phrase_length_, length);
        if (!full) continue;
        key.clear();
        for (std::size_t k = 0; k < length; ++k) {
            const std::uint32_t cp = phrase_keys_[key_offset + k];
            if (cp > 0x10FFFF) throw Corrupt{"a phrase holds a value that is not a character"};
            key.push_back(static_cast<char32_t>(cp));
        }
        if (i > 0 && !(last_key < key)) throw Corrupt{"its phrase table is not in order"};
        last_key.swap(key);
    }

    // Rules.
    rules_ = section[7];
    rule_count_ = count[7];
    rule_sets_ = PackedArray<std::uint32_t>(section[8], count[8]);
    for (std::size_t i = 0; i < rule_count_; ++i) {
        const unsigned char* record = rules_ + RULE_RECORD * i;
        const std::uint32_t cp = read_u32(record);
        const std::uint64_t set_offset = read_u32(record + 8);
        const std::uint64_t set_length = read_u32(record + 12);
        if (full && i > 0 && cp < rule_char(i - 1)) throw Corrupt{"its rule table is not in order"};
        if (full && read_u16(record + 4) >= syllables)
            throw Corrupt{"a rule names an unknown syllable"};
        if (record[6] > MAX_RULE_KIND || record[7] != 0)
            throw Corrupt{"a rule has an unknown condition"};
        if (set_offset + set_length > rule_sets_.size())
            throw Corrupt{"a rule's characters lie outside their section"};
    }
}

PackedArray<SyllableId> PinyinDictionary::readings(char32_t cp) const noexcept {
    std::size_t lo = 0;
    std::size_t hi = char_count_;
    if (cp >= FIRST_INDEXED && cp < FIRST_INDEXED_END && !char_record_start_.empty()) {
        lo = char_record_start_[cp - FIRST_INDEXED];
        hi = char_record_start_[cp - FIRST_INDEXED + 1];
    }
    const auto target = static_cast<std::uint32_t>(cp);
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const std::uint32_t value = read_u32(chars_ + CHAR_RECORD * mid);
        if (value < target) {
            lo = mid + 1;
        } else if (value > target) {
            hi = mid;
        } else {
            const unsigned char* record = chars_ + CHAR_RECORD * mid;
            const std::uint64_t first = read_u32(record + 4);
            const std::uint64_t count = read_u32(record + 8);
            if (first + count > char_readings_.size()) return {};
            return char_readings_.slice(first, count);
        }
    }
    return {};
}

std::string_view PinyinDictionary::syllable(SyllableId id) const noexcept {
    if (id >= syllable_offsets_.size()) return {};
    const std::uint32_t start = syllable_offsets_[id];
    const std::uint32_t end = syllable_offsets_[static_cast<std::size_t>(id) + 1];
    return {reinterpret_cast<const char*>(syllable_text_) + start, end - start};
}

std::optional<PinyinPhrase> PinyinDictionary::phrase(std::u32string_view key) const noexcept {
    if (key.size() < 2 || key.size() > max_phrase_length_) return std::nullopt;
    std::size_t lo = 0;
    std::size_t hi = phrase_count_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const unsigned char* record = phrases_ + PHRASE_RECORD * mid;
        const int order = compare_keys(phrase_keys_, read_u32(record), read_u32(record + 4), key);
        if (order < 0) {
            lo = mid + 1;
        } else if (order > 0) {
            hi = mid;
        } else {
            return PinyinPhrase{phrase_readings_.slice(read_u32(record + 8), key.size()),
                                read_u32(record + 12)};
        }
    }
    return std::nullopt;
}

void PinyinDictionary::index_first_characters() {
    const std::size_t span = FIRST_INDEXED_END - FIRST_INDEXED;
    first_char_start_.assign(span + 1, 0);
    std::size_t phrase = 0;
    for (std::size_t k = 0; k <= span; ++k) {
        const auto cp = static_cast<std::uint32_t>(FIRST_INDEXED + k);
        while (phrase < phrase_count_ &&
               phrase_keys_[read_u32(phrases_ + PHRASE_RECORD * phrase)] < cp)
            ++phrase;
        first_char_start_[k] = static_cast<std::uint32_t>(phrase);
    }
    char_record_start_.assign(span + 1, 0);
    std::size_t record = 0;
    for (std::size_t k = 0; k <= span; ++k) {
        const auto cp = static_cast<std::uint32_t>(FIRST_INDEXED + k);
        while (record < char_count_ && read_u32(chars_ + CHAR_RECORD * record) < cp) ++record;
        char_record_start_[k] = static_cast<std::uint32_t>(record);
    }
}

std::pair<std::size_t, std::size_t> PinyinDictionary::phrases_from(char32_t cp) const noexcept {
    if (cp >= FIRST_INDEXED && cp < FIRST_INDEXED_END && !first_char_start_.empty()) {
        const std::size_t k = cp - FIRST_INDEXED;
        return {first_char_start_[k], first_char_start_[k + 1]};
    }
    return narrow_phrases(0, phrase_count_, 0, cp);
}

std::uint32_t PinyinDictionary::phrase_length(std::size_t index) const noexcept {
    return read_u32(phrases_ + PHRASE_RECORD * index + 4);
}

PinyinPhrase PinyinDictionary::phrase_at(std::size_t index) const noexcept {
    const unsigned char* record = phrases_ + PHRASE_RECORD * index;
    return PinyinPhrase{phrase_readings_.slice(read_u32(record + 8), read_u32(record + 4)),
                        read_u32(record + 12)};
}

std::pair<std::size_t, std::size_t> PinyinDictionary::narrow_phrases(std::size_t lo, std::size_t hi,
                                                                     std::size_t depth,
                                                                     char32_t cp) const noexcept {
    // A phrase exactly `depth` long sorts before its extensions: skip it.
    if (lo < hi && phrase_length(lo) == depth) ++lo;
    const auto target = static_cast<std::uint32_t>(cp);
    // A phrase no longer than `depth` (only in a table out of order) reads
    // as the smallest character rather than past its key.
    auto key_at = [&](std::size_t index) -> std::uint32_t {
        if (phrase_length(index) <= depth) return 0;
        return phrase_keys_[read_u32(phrases_ + PHRASE_RECORD * index) + depth];
    };
    std::size_t first = lo;
    std::size_t count = hi - lo;
    while (count > 0) {  // first phrase whose character is not below cp
        const std::size_t step = count / 2;
        if (key_at(first + step) < target) {
            first += step + 1;
            count -= step + 1;
        } else {
            count = step;
        }
    }
    // The phrases with cp here are few, and their records lie beside
    // `first`: steps that double from there bound the end of their run
    // before it is halved down, instead of halving the whole rest.
    std::size_t low = first;  // every phrase before `low` has a character not above cp
    std::size_t high = first;
    for (std::size_t stride = 1; high < hi && key_at(high) <= target; stride *= 2) {
        low = high + 1;
        high = std::min(hi, low + stride);
    }
    std::size_t last = low;
    count = high - low;
    while (count > 0) {  // first phrase whose character is above cp
        const std::size_t step = count / 2;
        if (key_at(last + step) <= target) {
            last += step + 1;
            count -= step + 1;
        } else {
            count = step;
        }
    }
    return {first, last};
}

std::vector<std::string> PinyinDictionary::candidates(char32_t cp) const {
    std::vector<std::string> out;
    const auto ids = readings(cp);
    out.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) out.emplace_back(syllable(ids[i]));
    return out;
}

std::size_t PinyinDictionary::first_rule(char32_t cp) const noexcept {
    std::size_t lo = 0;
    std::size_t hi = rule_count_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (rule_char(mid) < static_cast<std::uint32_t>(cp)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

char32_t PinyinDictionary::rule_char(std::size_t index) const noexcept {
    return static_cast<char32_t>(read_u32(rules_ + RULE_RECORD * index));
}

PinyinRule PinyinDictionary::rule_at(std::size_t index) const noexcept {
    const unsigned char* record = rules_ + RULE_RECORD * index;
    const std::uint32_t set_offset = read_u32(record + 8);
    const std::uint32_t set_length = read_u32(record + 12);
    return PinyinRule{static_cast<PinyinRuleKind>(record[6]), read_u16(record + 4),
                      rule_sets_.slice(set_offset, set_length)};
}

}  // namespace kelvara::frontend::zh
