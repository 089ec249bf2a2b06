#include "kelvara/frontend/zh/pinyin_dict.hpp"

#include <algorithm>
#include <atomic>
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

constexpr std::size_t SECTION_COUNT = 11;
constexpr std::size_t HEADER_SIZE = 8 + 6 * 4 + SECTION_COUNT * 8;
constexpr std::size_t SECTION_TABLE = 8 + 6 * 4;
constexpr std::size_t CHAR_RECORD = 12;
// A tree node: first child, reading offset + 1, weight. Its character is
// kept apart, with its siblings', so that a search among the children of a
// node reads few lines.
constexpr std::size_t NODE_RECORD = 12;
constexpr std::size_t NODE_FIRST_CHILD = 0;
constexpr std::size_t NODE_READING = 4;
constexpr std::size_t NODE_WEIGHT = 8;
constexpr std::size_t RULE_RECORD = 16;
// An index entry: the tree node, then the last three fields of the
// character's record (first reading, reading count, first rule + 1).
constexpr std::size_t INDEX_RECORD = 12;
constexpr std::size_t CHAR_FIELDS = 4;    // where those fields start in a character record
constexpr std::size_t INDEX_BLOCK = 256;  // code points per index block
constexpr std::size_t MAX_PHRASE_LENGTH = 64;
constexpr std::uint8_t MAX_RULE_KIND = static_cast<std::uint8_t>(PinyinRuleKind::after);
// Sections in file order.
enum Section : std::size_t {
    syllable_offsets = 0,
    syllable_text,
    characters,
    char_readings,
    tree,
    node_chars,
    phrase_readings,
    rules,
    rule_sets,
    index_pages,
    index_entries,
};
// Byte size of one element of each section, in section order.
constexpr std::size_t ELEMENT_SIZE[SECTION_COUNT] = {4, 1,           CHAR_RECORD, 2, NODE_RECORD, 4,
                                                     2, RULE_RECORD, 4,           4, INDEX_RECORD};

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

bool PinyinRule::lists_word(std::u32string_view word) const noexcept {
    std::size_t from = 0;
    const std::size_t size = chars.size();
    while (from < size) {
        std::size_t to = from;
        while (to < size && chars[to] != static_cast<std::uint32_t>(U' ')) ++to;
        bool same = to - from == word.size();
        for (std::size_t k = 0; same && k < word.size(); ++k)
            same = chars[from + k] == static_cast<std::uint32_t>(word[k]);
        if (same) return true;
        from = to + 1;
    }
    return false;
}

bool ends_rule_clause(char32_t cp) noexcept {
    switch (cp) {
        case U'，':
        case U'。':
        case U'；':
        case U'：':
        case U'！':
        case U'？':
        case U',':
        case U';':
        case U':':
        case U'!':
        case U'?':
            return true;
        default:
            return false;
    }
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
        dict->validate(check);
    } catch (const Corrupt& corrupt) {
        raise_corrupt(origin, corrupt.reason);
    }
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
        dict->validate(check);
    } catch (const Corrupt& corrupt) {
        raise_corrupt(origin, corrupt.reason);
    }
    return dict;
}

fs::path PinyinDictionary::shipped_path() {
    return core::data_root() / "resources" / "zh" / "pinyin" / "pinyin.bin";
}

const std::shared_ptr<const PinyinDictionary>& PinyinDictionary::shipped() {
    static std::mutex mutex;
    static std::shared_ptr<const PinyinDictionary> cached;
    // Set once `cached` holds the dictionary, which then never changes.
    static std::atomic<bool> loaded{false};
    if (loaded.load(std::memory_order_acquire)) return cached;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!cached) {
        cached = load(shipped_path(), ResourceCheck::layout);
        loaded.store(true, std::memory_order_release);
    }
    return cached;
}

void PinyinDictionary::validate(ResourceCheck check) {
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
    max_phrase_length_ = read_u32(base + 24);
    if (max_phrase_length_ > MAX_PHRASE_LENGTH)
        throw Corrupt{"its longest phrase is longer than any phrase can be"};
    phrase_count_ = read_u32(base + 28);

    const unsigned char* section[SECTION_COUNT];
    std::size_t count[SECTION_COUNT];
    for (std::size_t i = 0; i < SECTION_COUNT; ++i) {
        const std::uint64_t offset = read_u32(base + SECTION_TABLE + 8 * i);
        std::uint64_t n = read_u32(base + SECTION_TABLE + 4 + 8 * i);
        // The syllable offsets and the tree nodes carry an end entry.
        const std::uint64_t elements = (i == syllable_offsets || i == tree) ? n + 1 : n;
        if (offset < HEADER_SIZE || offset % 4 != 0 ||
            offset + elements * ELEMENT_SIZE[i] > size_) {
            throw Corrupt{"section " + std::to_string(i) + " lies outside the file"};
        }
        section[i] = base + offset;
        count[i] = static_cast<std::size_t>(n);
    }
    if (count[syllable_offsets] == 0 || count[syllable_offsets] > 0x10000u)
        throw Corrupt{"its syllable table is empty or too large"};
    if (count[tree] == 0 || count[node_chars] != count[tree])
        throw Corrupt{"its phrase tree has no root or no character for each node"};
    if (count[index_entries] % INDEX_BLOCK != 0 ||
        count[index_pages] > (0x10FFFFu / INDEX_BLOCK) + 1)
        throw Corrupt{"its first-character index has the wrong length"};

    syllable_offsets_ =
        PackedArray<std::uint32_t>(section[syllable_offsets], count[syllable_offsets]);
    syllable_text_ = section[syllable_text];
    syllable_text_size_ = count[syllable_text];
    // A syllable whose extent leaves the text reads as none (the full check
    // below refuses such a file).
    syllable_views_.clear();
    syllable_views_.reserve(syllable_offsets_.size());
    for (std::size_t id = 0; id < syllable_offsets_.size(); ++id) {
        const std::uint32_t start = syllable_offsets_[id];
        const std::uint32_t end = syllable_offsets_[id + 1];
        syllable_views_.push_back(
            start > end || end > syllable_text_size_
                ? std::string_view()
                : std::string_view(reinterpret_cast<const char*>(syllable_text_) + start,
                                   end - start));
    }
    chars_ = section[characters];
    char_count_ = count[characters];
    char_readings_ = PackedArray<SyllableId>(section[char_readings], count[char_readings]);
    nodes_ = section[tree];
    node_count_ = count[tree];
    node_chars_ = PackedArray<std::uint32_t>(section[node_chars], count[node_chars]);
    phrase_readings_ = PackedArray<SyllableId>(section[phrase_readings], count[phrase_readings]);
    rules_ = section[rules];
    rule_count_ = count[rules];
    rule_sets_ = PackedArray<std::uint32_t>(section[rule_sets], count[rule_sets]);
    index_pages_ = PackedArray<std::uint32_t>(section[index_pages], count[index_pages]);
    index_entries_ = section[index_entries];
    index_blocks_ = count[index_entries] / INDEX_BLOCK;
    collect_second_chars();
    collect_later_chars();
    // Everything below reads records; the layout check stops here, and each
    // lookup checks the records it reaches.
    if (!full) return;

    // Syllables.
    for (std::size_t i = 0; i < count[syllable_offsets]; ++i) {
        const std::uint32_t start = syllable_offsets_[i];
        const std::uint32_t end = syllable_offsets_[i + 1];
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
    const std::size_t syllables = count[syllable_offsets];
    auto check_ids = [&](const PackedArray<SyllableId>& ids, const char* what) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] >= syllables)
                throw Corrupt{std::string(what) + " names an unknown syllable"};
        }
    };

    // Characters.
    check_ids(char_readings_, "a character reading");
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < char_count_; ++i) {
        const unsigned char* record = chars_ + CHAR_RECORD * i;
        const std::uint64_t cp = read_u32(record);
        const std::uint64_t first = read_u32(record + 4);
        const std::uint64_t n = read_u16(record + 8);
        if (cp > 0x10FFFF || (i > 0 && cp <= previous))
            throw Corrupt{"its character table is not in order"};
        if (n == 0 || first + n > char_readings_.size())
            throw Corrupt{"a character's readings lie outside their section"};
        previous = cp;
    }

    // Phrases and their tree.
    check_ids(phrase_readings_, "a phrase reading");
    validate_tree();

    // Every entry of the first-character index agrees with the root's
    // children and the character table; each block is used once, and a
    // block the index passes over holds no character of either.
    std::vector<bool> block_used(index_blocks_, false);
    static constexpr unsigned char NO_FIELDS[INDEX_RECORD - 4] = {};
    for (std::size_t page = 0; page < index_pages_.size(); ++page) {
        const std::uint32_t block = index_pages_[page];
        if (block == 0) continue;
        if (block > index_blocks_ || block_used[block - 1])
            throw Corrupt{"its first-character index names an unknown block or one twice"};
        block_used[block - 1] = true;
        for (std::size_t k = 0; k < INDEX_BLOCK; ++k) {
            const auto cp = static_cast<char32_t>(page * INDEX_BLOCK + k);
            const unsigned char* entry =
                index_entries_ + INDEX_RECORD * ((block - 1) * INDEX_BLOCK + k);
            const std::size_t record = find_char(cp);
            const unsigned char* fields =
                record < char_count_ ? chars_ + CHAR_RECORD * record + CHAR_FIELDS : NO_FIELDS;
            if (read_u32(entry) != child(0, cp) ||
                std::memcmp(entry + 4, fields, INDEX_RECORD - 4) != 0)
                throw Corrupt{"its first-character index does not match its tables"};
        }
    }
    auto passed_over = [&](std::uint32_t cp) {
        const std::size_t page = cp / INDEX_BLOCK;
        return page < index_pages_.size() && index_pages_[page] == 0;
    };
    for (std::size_t i = 0; i < char_count_; ++i) {
        if (passed_over(read_u32(chars_ + CHAR_RECORD * i)))
            throw Corrupt{"its first-character index leaves out a character"};
    }
    for (std::size_t k = 1; k < read_u32(nodes_ + NODE_RECORD + NODE_FIRST_CHILD); ++k) {
        if (passed_over(node_chars_[k]))
            throw Corrupt{"its first-character index leaves out a character"};
    }

    // Rules.
    for (std::size_t i = 0; i < rule_count_; ++i) {
        const unsigned char* record = rules_ + RULE_RECORD * i;
        const std::uint32_t cp = read_u32(record);
        const std::uint64_t set_offset = read_u32(record + 8);
        const std::uint64_t set_length = read_u32(record + 12);
        if (i > 0 && cp < rule_char(i - 1)) throw Corrupt{"its rule table is not in order"};
        // A character's rules are found through its record only.
        if (find_char(cp) == char_count_)
            throw Corrupt{"a rule names a character without readings"};
        if (read_u16(record + 4) >= syllables) throw Corrupt{"a rule names an unknown syllable"};
        if (record[6] > MAX_RULE_KIND || record[7] != 0)
            throw Corrupt{"a rule has an unknown condition"};
        if (set_offset + set_length > rule_sets_.size())
            throw Corrupt{"a rule's characters lie outside their section"};
    }

    // Each character names the first of its rules.
    for (std::size_t i = 0; i < char_count_; ++i) {
        const unsigned char* record = chars_ + CHAR_RECORD * i;
        const auto cp = static_cast<char32_t>(read_u32(record));
        const std::size_t rule = search_rule(cp);
        if (read_u16(record + 10) != (rule < rule_count_ && rule_char(rule) == cp ? rule + 1 : 0))
            throw Corrupt{"a character names another character's rules"};
    }
}

// The tree is laid out breadth first: the children of each node follow
// those of the node before it, up to the first child of the next node. That
// every node comes after its parent and the ranges end at the last node
// proves that every node has one parent and the tree no cycle. The phrases'
// readings follow one another in the order of their nodes, so that no two
// phrases share readings and none is left out.
void PinyinDictionary::validate_tree() const {
    std::vector<std::uint8_t> depth(node_count_, 0);
    std::size_t longest = 0;
    std::size_t phrases = 0;
    std::uint64_t next_reading = 0;
    auto field = [this](std::size_t node, std::size_t at) {
        return read_u32(nodes_ + NODE_RECORD * node + at);
    };
    if (field(0, NODE_FIRST_CHILD) != 1 || node_chars_[0] != 0 ||
        field(node_count_, NODE_FIRST_CHILD) != node_count_)
        throw Corrupt{"its phrase tree is not laid out in order"};
    for (std::size_t i = 0; i < node_count_; ++i) {
        const std::uint64_t first = field(i, NODE_FIRST_CHILD);
        const std::uint64_t end = field(i + 1, NODE_FIRST_CHILD);
        const std::uint32_t reading = field(i, NODE_READING);
        if (first <= i || end < first || end > node_count_)
            throw Corrupt{"its phrase tree is not laid out in order"};
        for (std::uint64_t k = first; k < end; ++k) {
            const std::uint32_t cp = node_chars_[k];
            if (cp > 0x10FFFF || (k > first && cp <= node_chars_[k - 1]))
                throw Corrupt{"its phrase tree is not in order"};
            if (depth[i] >= MAX_PHRASE_LENGTH)
                throw Corrupt{"its phrase tree is deeper than any phrase can be"};
            depth[k] = static_cast<std::uint8_t>(depth[i] + 1);
        }
        if (reading == 0) {
            if (end == first && i > 0) throw Corrupt{"a branch of its phrase tree names no phrase"};
            continue;
        }
        if (depth[i] < 2) throw Corrupt{"it holds a phrase of fewer than two characters"};
        if (static_cast<std::uint64_t>(reading) - 1 + depth[i] > phrase_readings_.size())
            throw Corrupt{"the phrase of node " + std::to_string(i) + " lies outside its section"};
        if (reading - 1u != next_reading)
            throw Corrupt{"its phrase readings do not follow the order of its phrase tree"};
        next_reading += depth[i];
        ++phrases;
        longest = std::max<std::size_t>(longest, depth[i]);
    }
    if (next_reading != phrase_readings_.size())
        throw Corrupt{"its phrase readings do not follow the order of its phrase tree"};
    if (phrases != phrase_count_) throw Corrupt{"its phrase count does not match its tree"};
    if (longest != max_phrase_length_)
        throw Corrupt{"its longest phrase does not match its header"};
}

void PinyinDictionary::collect_second_chars() {
    second_chars_.clear();
    // The root's children; a range a damaged file gets wrong is left with
    // every bit set, so that its walks go on and find what child() finds.
    const std::uint32_t first = read_u32(nodes_ + NODE_FIRST_CHILD);
    const std::uint32_t end = read_u32(nodes_ + NODE_RECORD + NODE_FIRST_CHILD);
    if (first > end || end > node_count_) return;
    second_chars_.assign(end, ~std::uint64_t{0});
    for (std::uint32_t node = std::max<std::uint32_t>(first, 1); node < end; ++node)
        second_chars_[node] = child_chars(node);
}

void PinyinDictionary::collect_later_chars() {
    later_chars_.clear();
    later_mask_ = 0;
    // Every rule is looked at, in or out of order, so that a character
    // visit_rules finds a `later` rule for is never left out.
    for (std::size_t i = 0; i < rule_count_; ++i) {
        if (!rule_usable(i) || rule_at(i).kind != PinyinRuleKind::later) continue;
        const char32_t cp = rule_char(i);
        later_chars_.push_back(cp);
        later_mask_ |= std::uint64_t{1} << (static_cast<std::uint32_t>(cp) % 64);
    }
    std::sort(later_chars_.begin(), later_chars_.end());
    later_chars_.erase(std::unique(later_chars_.begin(), later_chars_.end()), later_chars_.end());
}

std::uint64_t PinyinDictionary::child_chars(std::uint32_t node) const noexcept {
    if (node >= node_count_) return ~std::uint64_t{0};
    const unsigned char* record = nodes_ + NODE_RECORD * node;
    const std::size_t lo = read_u32(record + NODE_FIRST_CHILD);
    const std::size_t hi = read_u32(record + NODE_RECORD + NODE_FIRST_CHILD);
    if (lo > hi || hi > node_count_) return ~std::uint64_t{0};
    std::uint64_t bits = 0;
    for (std::size_t k = lo; k < hi; ++k) bits |= std::uint64_t{1} << (node_chars_[k] % 64);
    return bits;
}

std::size_t PinyinDictionary::find_char(char32_t cp) const noexcept {
    const auto target = static_cast<std::uint32_t>(cp);
    std::size_t lo = 0;
    std::size_t hi = char_count_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const std::uint32_t value = read_u32(chars_ + CHAR_RECORD * mid);
        if (value < target) {
            lo = mid + 1;
        } else if (value > target) {
            hi = mid;
        } else {
            return mid;
        }
    }
    return char_count_;
}

bool PinyinDictionary::in_index(char32_t cp, const unsigned char*& entry) const noexcept {
    const std::size_t page = cp / INDEX_BLOCK;
    if (page >= index_pages_.size()) return false;
    const std::uint32_t block = index_pages_[page];
    entry = block == 0 || block > index_blocks_
                ? nullptr
                : index_entries_ + INDEX_RECORD * ((block - 1) * INDEX_BLOCK + cp % INDEX_BLOCK);
    return true;
}

const unsigned char* PinyinDictionary::char_fields(char32_t cp) const noexcept {
    const unsigned char* entry = nullptr;
    if (in_index(cp, entry)) return entry != nullptr ? entry + 4 : nullptr;
    const std::size_t index = find_char(cp);
    return index < char_count_ ? chars_ + CHAR_RECORD * index + CHAR_FIELDS : nullptr;
}

std::uint64_t PinyinDictionary::next_serial() noexcept {
    // From 1: a memo that has read no dictionary holds 0.
    static std::atomic<std::uint64_t> count{0};
    return count.fetch_add(1, std::memory_order_relaxed) + 1;
}

PinyinDictionary::Character PinyinDictionary::character(char32_t cp) const noexcept {
    Character found;
    // The rule count is a 32-bit count of the file.
    found.first_rule = static_cast<std::uint32_t>(rule_count_);
    const unsigned char* entry = nullptr;
    const unsigned char* fields = nullptr;
    if (in_index(cp, entry)) {
        if (entry == nullptr) return found;
        const std::uint32_t node = read_u32(entry);
        found.phrase_node = node < node_count_ ? node : 0;
        if (found.phrase_node < second_chars_.size())
            found.second_chars = second_chars_[found.phrase_node];
        fields = entry + 4;
    } else {
        found.phrase_node = child(0, cp);
        if (found.phrase_node < second_chars_.size())
            found.second_chars = second_chars_[found.phrase_node];
        const std::size_t index = find_char(cp);
        if (index >= char_count_) return found;
        fields = chars_ + CHAR_RECORD * index + CHAR_FIELDS;
    }
    const std::uint64_t first = read_u32(fields);
    const std::uint64_t count = read_u16(fields + 4);
    if (count != 0 && first + count <= char_readings_.size())
        found.readings = char_readings_.slice(first, count);
    const std::uint16_t rule = read_u16(fields + 6);
    if (rule != 0) found.first_rule = rule - 1u;
    return found;
}

PackedArray<SyllableId> PinyinDictionary::readings(char32_t cp) const noexcept {
    const unsigned char* fields = char_fields(cp);
    if (fields == nullptr) return {};
    const std::uint64_t first = read_u32(fields);
    const std::uint64_t count = read_u16(fields + 4);
    if (count == 0 || first + count > char_readings_.size()) return {};
    return char_readings_.slice(first, count);
}

std::optional<PinyinPhrase> PinyinDictionary::phrase(std::u32string_view key) const noexcept {
    if (key.size() < 2 || key.size() > max_phrase_length_) return std::nullopt;
    std::uint32_t node = first_node(key[0]);
    for (std::size_t depth = 1; depth < key.size() && node != 0; ++depth)
        node = child(node, key[depth]);
    if (node == 0) return std::nullopt;
    return phrase_of(node, key.size());
}

std::uint32_t PinyinDictionary::child(std::uint32_t node, char32_t cp) const noexcept {
    const unsigned char* record = nodes_ + NODE_RECORD * node;
    std::size_t lo = read_u32(record + NODE_FIRST_CHILD);
    std::size_t hi = read_u32(record + NODE_RECORD + NODE_FIRST_CHILD);  // the next node's
    if (lo > hi || hi > node_count_) return 0;
    const auto target = static_cast<std::uint32_t>(cp);
    // The children's characters lie side by side, apart from their records,
    // so that the search reads few lines; the record it stops at holds the
    // phrase. It branches on each comparison: in running text the tree is
    // mostly out of the cache, and a guessed branch lets the next read start
    // before this one arrives, where a search without branches waits on
    // every read.
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const std::uint32_t value = node_chars_[mid];
        if (value < target) {
            lo = mid + 1;
        } else if (value > target) {
            hi = mid;
        } else {
            return static_cast<std::uint32_t>(mid);
        }
    }
    return 0;
}

std::uint32_t PinyinDictionary::first_node(char32_t cp) const noexcept {
    const unsigned char* entry = nullptr;
    if (!in_index(cp, entry)) return child(0, cp);
    if (entry == nullptr) return 0;
    const std::uint32_t node = read_u32(entry);
    return node < node_count_ ? node : 0;
}

std::optional<PinyinPhrase> PinyinDictionary::phrase_of(std::uint32_t node,
                                                        std::size_t length) const noexcept {
    return phrase_from(phrase_fields(node), length);
}

PinyinDictionary::PhraseFields PinyinDictionary::phrase_fields(std::uint32_t node) const noexcept {
    const unsigned char* record = nodes_ + NODE_RECORD * node;
    return {.reading = read_u32(record + NODE_READING), .weight = read_u32(record + NODE_WEIGHT)};
}

std::vector<std::string> PinyinDictionary::candidates(char32_t cp) const {
    std::vector<std::string> out;
    const auto ids = readings(cp);
    out.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) out.emplace_back(syllable(ids[i]));
    return out;
}

std::size_t PinyinDictionary::first_rule(char32_t cp) const noexcept {
    const unsigned char* fields = char_fields(cp);
    const std::uint16_t rule = fields != nullptr ? read_u16(fields + 6) : 0;
    return rule == 0 ? rule_count_ : rule - 1u;
}

std::size_t PinyinDictionary::search_rule(char32_t cp) const noexcept {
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

bool PinyinDictionary::rule_usable(std::size_t index) const noexcept {
    const unsigned char* record = rules_ + RULE_RECORD * index;
    const std::uint64_t set_offset = read_u32(record + 8);
    const std::uint64_t set_length = read_u32(record + 12);
    return record[6] <= MAX_RULE_KIND && set_offset + set_length <= rule_sets_.size();
}

PinyinRule PinyinDictionary::rule_at(std::size_t index) const noexcept {
    const unsigned char* record = rules_ + RULE_RECORD * index;
    const std::uint32_t set_offset = read_u32(record + 8);
    const std::uint32_t set_length = read_u32(record + 12);
    return PinyinRule{static_cast<PinyinRuleKind>(record[6]), read_u16(record + 4),
                      rule_sets_.slice(set_offset, set_length)};
}

}  // namespace kelvara::frontend::zh
