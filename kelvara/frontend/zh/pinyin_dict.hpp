#pragma once
// The hanzi-to-pinyin dictionary: every reading of every character (most
// common first), phrase readings, and context rules for polyphonic
// characters, read from the compiled resource resources/zh/pinyin/pinyin.bin
// (built by scripts/make_pinyin_data.py), which stores the phrases as a tree
// and an index of first characters, so that opening it builds nothing. A
// tree node's record holds the phrase that ends there, and the characters of
// a node's children lie side by side, so that a step down the tree reads a
// short run of characters and the one record it reaches. The
// file is mapped into memory; lookups walk the bytes in place, without
// allocating and without locks, so one dictionary serves every thread.
//
// Syllables are numeric-tone pinyin: letters, then the tone digit 1 to 4, the
// neutral tone written 5, ü written v ("lv4", "de5").
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/file_read.hpp"
#include "kelvara/frontend/zh/resource_check.hpp"

namespace kelvara::frontend::zh {

// Index of a syllable in the dictionary's syllable table.
using SyllableId = std::uint16_t;

// When a context rule applies to a character that no phrase covers. The
// numbers are part of the file format.
enum class PinyinRuleKind : std::uint8_t {
    always = 0,   // always
    alone = 1,    // the character is a word of its own
    prev = 2,     // the character before it is in the rule's set
    next = 3,     // the character after it is in the rule's set
    redup = 4,    // X一X or X了X around it (数一数, 数了数)
    doubled = 5,  // XX (长长)
    opening = 6,  // it opens a run of hanzi of two or more characters
    closing = 7,  // it closes a run of hanzi of two or more characters
    later = 8,    // a later word of its clause is one of the rule's words
    earlier = 9,  // an earlier word of its clause is one of the rule's words
    after = 10,   // it ends its word, after one of the rule's words or a doubled form
};

// A view of a sequence of little-endian integers inside the loaded file.
template <class T>
class PackedArray {
  public:
    PackedArray() = default;
    PackedArray(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T operator[](std::size_t index) const noexcept;
    // The `length` elements from `offset` on; the caller keeps it in range.
    PackedArray slice(std::size_t offset, std::size_t length) const noexcept {
        return PackedArray(data_ + sizeof(T) * offset, length);
    }

  private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

// One context rule: `reading` when `kind` holds (the set is used by prev and
// next).
struct PinyinRule {
    PinyinRuleKind kind;
    SyllableId reading;
    PackedArray<std::uint32_t> chars;

    bool set_contains(char32_t cp) const noexcept;
    // Whether `word` is one of the words of a later/earlier rule, which its
    // set holds kept apart by blanks.
    bool lists_word(std::u32string_view word) const noexcept;
};

// The marks that end a clause, for the rules that look at the other words of
// a character's clause. The enumeration comma and the ASCII full stop (.lib,
// 1.5) stay inside one.
bool ends_rule_clause(char32_t cp) noexcept;

// A phrase entry: one syllable per character, and a weight (the scaled
// logarithm of the word's corpus frequency, 0 when unknown) that breaks ties
// between ways of cutting a sentence into phrases.
struct PinyinPhrase {
    PackedArray<SyllableId> readings;
    std::uint32_t weight = 0;
};

class LookupMemo;
class BoundLookups;

class PinyinDictionary {
  public:
    // What a character of running text needs of the dictionary, from one
    // look-up of its record: a converter asks all three of every character.
    struct Character {
        PackedArray<SyllableId> readings;  // as readings(cp)
        std::uint32_t phrase_node = 0;     // where phrases opening with it go on; 0: none
        std::uint32_t first_rule = 0;      // its first rule; the rule count when it has none
        // Bit c % 64 is set for each character c that may follow it in a
        // phrase: a walk whose second character has no bit here finds
        // nothing, and is not started. All set where that is not known.
        std::uint64_t second_chars = ~std::uint64_t{0};
    };

    // File layout constants, shared with the build script.
    static constexpr std::string_view MAGIC = "KVPINYIN";
    static constexpr std::uint32_t VERSION = 3;
    // Larger files are refused before they are read.
    static constexpr std::uintmax_t MAX_FILE_SIZE = 64u * 1024u * 1024u;

    // Maps and checks the file (the whole of it by default). Throws
    // FileNotFoundError when it is missing, OSError when it cannot be read,
    // ConfigurationError when its content is not a pinyin resource of this
    // version (bad header, sizes, offsets, order, tree shape, checksum). With
    // ResourceCheck::layout only the header and where the sections lie are
    // checked, so that opening touches no record; each record is checked
    // when a lookup reaches it, and lookups stay inside the file whatever it
    // holds (a record out of range reads as absent).
    static std::shared_ptr<const PinyinDictionary> load(const std::filesystem::path& path,
                                                        ResourceCheck check = ResourceCheck::full);
    // As load, over bytes already in memory; `origin` names them in messages.
    static std::shared_ptr<const PinyinDictionary> from_bytes(
        std::vector<unsigned char> bytes, std::string_view origin,
        ResourceCheck check = ResourceCheck::full);
    // The shipped resource under the engine's data folder, loaded on first use
    // with the layout check (the build checks it in full: kelvara/cli/check_data)
    // and shared afterwards (a failed load is retried by the next call).
    // Once loaded, a reference to it is handed out without a lock or a copy.
    static const std::shared_ptr<const PinyinDictionary>& shipped();
    // Where shipped() reads from.
    static std::filesystem::path shipped_path();

    // All readings of `cp`, most common first; empty when it has none (any
    // character that is not a hanzi).
    PackedArray<SyllableId> readings(char32_t cp) const noexcept;
    bool has_reading(char32_t cp) const noexcept { return !readings(cp).empty(); }
    // Its readings, phrase node and first rule together (the same answers
    // as readings, visit_phrases_starting and visit_rules find one by one).
    Character character(char32_t cp) const noexcept;
    // The text of a syllable ("zhong1").
    std::string_view syllable(SyllableId id) const noexcept;
    std::size_t syllable_count() const noexcept { return syllable_offsets_.size(); }

    // The phrase spelled exactly by `key` (two or more characters), if any.
    std::optional<PinyinPhrase> phrase(std::u32string_view key) const noexcept;
    // Every phrase that `text` starts with, at most `limit` characters long,
    // shortest first: calls `visit(length, const PinyinPhrase&)` for each.
    // One walk down the phrase tree stored in the file: a step per
    // character, found among the children of the node reached so far.
    template <class Visit>
    void visit_phrases_starting(std::u32string_view text, std::size_t limit, Visit&& visit) const;
    // The same, for a `text` whose first character is `first`.
    template <class Visit>
    void visit_phrases_starting(const Character& first, std::u32string_view text, std::size_t limit,
                                Visit&& visit) const;
    // The same, each step down the tree answered through `memo`, which is
    // bound to this dictionary.
    template <class Visit>
    void visit_phrases_starting(const Character& first, std::u32string_view text, std::size_t limit,
                                Visit&& visit, BoundLookups& memo) const;
    std::size_t phrase_count() const noexcept { return phrase_count_; }
    // Length in characters of the longest phrase.
    std::size_t max_phrase_length() const noexcept { return max_phrase_length_; }

    // The rules of `cp` in file order. Calls `visit(const PinyinRule&)` until
    // it returns true; returns whether one did.
    template <class Visit>
    bool visit_rules(char32_t cp, Visit&& visit) const;
    // The same, for the character `cp` whose record is `known`.
    template <class Visit>
    bool visit_rules(const Character& known, char32_t cp, Visit&& visit) const;
    // Whether `cp` may have a rule that looks at the later words of its
    // clause (PinyinRuleKind::later): true for every character visit_rules
    // gives such a rule. A handful of characters, gathered when the file is
    // opened, so that text without them is passed over at one test each.
    bool may_look_later(char32_t cp) const noexcept {
        return (later_mask_ >> (static_cast<std::uint32_t>(cp) % 64) & 1u) != 0 &&
               std::binary_search(later_chars_.begin(), later_chars_.end(), cp);
    }

    // Candidate readings of `cp` as text, most common first (for pickers and
    // tests; allocates).
    std::vector<std::string> candidates(char32_t cp) const;

    // Tells this dictionary from every other one of the process, including
    // one made later at the same address.
    std::uint64_t serial() const noexcept { return serial_; }

  private:
    PinyinDictionary() = default;
    static std::uint64_t next_serial() noexcept;
    void validate(ResourceCheck check);
    void validate_tree() const;
    // The first rule of `cp`, named by its character record (rule_count_
    // when it has none); search_rule finds it by a search, for the check.
    std::size_t first_rule(char32_t cp) const noexcept;
    std::size_t search_rule(char32_t cp) const noexcept;
    PinyinRule rule_at(std::size_t index) const noexcept;
    bool rule_usable(std::size_t index) const noexcept;
    char32_t rule_char(std::size_t index) const noexcept;
    // The child of tree node `node` reached by `cp`; 0 (the root, never a
    // child) when there is none.
    std::uint32_t child(std::uint32_t node, char32_t cp) const noexcept;
    // The tree node of the one-character prefix `cp`, 0 when no phrase
    // starts with it: from the stored index inside the Basic Multilingual
    // Plane.
    std::uint32_t first_node(char32_t cp) const noexcept;
    // The record of `cp` in the character table by a search, char_count_
    // when it has none.
    std::size_t find_char(char32_t cp) const noexcept;
    // The first reading, reading count and first rule + 1 of `cp` (from its
    // index entry where the index covers it, else from its character
    // record), or null when it has none.
    const unsigned char* char_fields(char32_t cp) const noexcept;
    // The phrase that ends at `node`, `length` characters long, if the node
    // names one whose readings lie inside the file.
    std::optional<PinyinPhrase> phrase_of(std::uint32_t node, std::size_t length) const noexcept;
    // The fields of a node's record that name its phrase: its readings'
    // offset + 1 (0: none) and its weight.
    struct PhraseFields {
        std::uint32_t reading = 0;
        std::uint32_t weight = 0;
    };
    PhraseFields phrase_fields(std::uint32_t node) const noexcept;
    // The phrase of those fields, `length` characters long, as phrase_of
    // gives it.
    std::optional<PinyinPhrase> phrase_from(PhraseFields fields,
                                            std::size_t length) const noexcept {
        if (fields.reading == 0) return std::nullopt;
        const std::uint64_t offset = fields.reading - 1u;
        if (offset + length > phrase_readings_.size()) return std::nullopt;
        return PinyinPhrase{phrase_readings_.slice(offset, length), fields.weight};
    }
    // The rules from `first` on that belong to `cp`, as visit_rules.
    template <class Visit>
    bool visit_rules_from(std::size_t first, char32_t cp, Visit&& visit) const;
    // The phrase walk from `node`, the tree node of text[0]; its steps go
    // through `memo` when there is one, and then `next_chars` are the
    // characters that may follow text[0] (as Character::second_chars).
    template <class Visit>
    void walk_phrases(std::uint32_t node, std::u32string_view text, std::size_t limit,
                      Visit&& visit, BoundLookups* memo = nullptr,
                      std::uint64_t next_chars = ~std::uint64_t{0}) const;
    // The bits of the characters of `node`'s children, as
    // Character::second_chars; all set for a range the file gets wrong.
    std::uint64_t child_chars(std::uint32_t node) const noexcept;
    // The second characters of the phrases that open with each first
    // character, as Character::second_chars, by the tree node of the first
    // (the root's children, which the tree numbers from 1): read out of the
    // tree when the file is opened, a few thousand words.
    void collect_second_chars();
    // The characters with a usable `later` rule, for may_look_later.
    void collect_later_chars();
    friend class LookupMemo;

    std::uint64_t serial_ = next_serial();
    std::vector<std::uint32_t> storage_;  // bytes handed in, copied 4-byte aligned
    core::MappedFile mapped_;             // or the file, mapped
    const unsigned char* base_ = nullptr;
    std::size_t size_ = 0;

    PackedArray<std::uint32_t>
        syllable_offsets_;  // one per syllable; the end entry after them lies in the file too
    const unsigned char* syllable_text_ = nullptr;
    std::size_t syllable_text_size_ = 0;
    // Each syllable's text as syllable() gives it, read out of the table
    // when the file is opened: the converter asks it for every character.
    std::vector<std::string_view> syllable_views_;
    std::vector<std::uint64_t> second_chars_;
    std::vector<char32_t> later_chars_;  // in order
    std::uint64_t later_mask_ = 0;       // bit c % 64 of each of them
    const unsigned char* chars_ = nullptr;
    std::size_t char_count_ = 0;
    PackedArray<SyllableId> char_readings_;
    std::size_t phrase_count_ = 0;
    const unsigned char* nodes_ = nullptr;
    std::size_t node_count_ = 0;
    PackedArray<std::uint32_t> node_chars_;
    PackedArray<SyllableId> phrase_readings_;
    const unsigned char* rules_ = nullptr;
    std::size_t rule_count_ = 0;
    PackedArray<std::uint32_t> rule_sets_;
    std::size_t max_phrase_length_ = 0;
    // The first-character index, in blocks of 256 code points: per block
    // the number + 1 of its entries (0: the block holds no character with a
    // reading or a phrase), and per character of an indexed block its tree
    // node and the fields of its character record, so that a character of
    // running text is answered by one entry.
    PackedArray<std::uint32_t> index_pages_;
    const unsigned char* index_entries_ = nullptr;
    std::size_t index_blocks_ = 0;
    // Whether the index covers `cp`; `entry` is then its entry, or null
    // when its block holds nothing. A character past the index is searched
    // for.
    bool in_index(char32_t cp, const unsigned char*& entry) const noexcept;
};

// The look-ups of running text answered through tables of those made last:
// a text uses a few thousand hanzi over and over, and the same steps down
// the phrase tree, and a slot of a table answers one of them in a compare
// where the dictionary walks its index or searches a node's children. A
// slot holds the last look-up of its key modulo the table's size; the
// tables are emptied when they are asked of another dictionary. Not shared
// between threads (a converter keeps one per thread).
class LookupMemo {
  public:
    // The slots live on the heap: a memo is kept in thread-local storage,
    // which stays small.
    LookupMemo() : characters_(CHARACTER_SLOTS), steps_(STEP_SLOTS) {}

    // What dict.character(cp) answers.
    const PinyinDictionary::Character& character(const PinyinDictionary& dict,
                                                 char32_t cp) noexcept {
        use(dict);
        return find_character(dict, cp);
    }

    // The child of tree node `node` reached by `cp`, as the dictionary's
    // walks step (0 when there is none).
    std::uint32_t child(const PinyinDictionary& dict, std::uint32_t node, char32_t cp) noexcept {
        use(dict);
        return find_child(dict, node, cp);
    }

    // The memo bound to `dict` for a run of look-ups (see BoundLookups).
    BoundLookups bind(const PinyinDictionary& dict) noexcept;

  private:
    friend class BoundLookups;

    const PinyinDictionary::Character& find_character(const PinyinDictionary& dict,
                                                      char32_t cp) noexcept {
        CharacterSlot& slot = characters_[static_cast<std::uint32_t>(cp) & (CHARACTER_SLOTS - 1)];
        if (slot.cp != cp) {
            slot.cp = cp;
            slot.found = dict.character(cp);
        }
        return slot.found;
    }
    std::uint32_t find_child(const PinyinDictionary& dict, std::uint32_t node,
                             char32_t cp) noexcept {
        return find_step(dict, node, cp).child;
    }
    struct StepSlot;
    const StepSlot& find_step(const PinyinDictionary& dict, std::uint32_t node,
                              char32_t cp) noexcept;

    static constexpr std::size_t CHARACTER_SLOTS = 1024;
    static constexpr std::size_t STEP_SLOTS = 4096;
    // No code point: a slot that holds none.
    static constexpr char32_t EMPTY = 0xFFFFFFFFu;

    void use(const PinyinDictionary& dict) noexcept {
        if (dict.serial() == serial_) [[likely]]
            return;
        for (CharacterSlot& slot : characters_) slot.cp = EMPTY;
        for (StepSlot& slot : steps_) slot.cp = EMPTY;
        serial_ = dict.serial();
    }

    struct CharacterSlot {
        char32_t cp = EMPTY;
        PinyinDictionary::Character found;
    };
    // A step holds the fields of the phrase that ends where it leads, so
    // that a walk answered here reads no node record either.
    struct StepSlot {
        std::uint32_t node = 0;
        char32_t cp = EMPTY;
        std::uint32_t child = 0;
        PinyinDictionary::PhraseFields phrase;
        // The characters that may follow along the child, as
        // Character::second_chars has them for a first character.
        std::uint64_t next_chars = 0;
    };
    std::uint64_t serial_ = 0;
    std::vector<CharacterSlot> characters_;
    std::vector<StepSlot> steps_;
};

// A memo bound to one dictionary for the look-ups of one run of text: it
// was emptied when bound if it held another dictionary's answers, so its
// look-ups do not ask again which dictionary they are for. Valid while the
// memo and the dictionary live and no look-up of another dictionary goes
// through the memo.
class BoundLookups {
  public:
    const PinyinDictionary::Character& character(char32_t cp) noexcept {
        return memo_.find_character(dict_, cp);
    }
    std::uint32_t child(std::uint32_t node, char32_t cp) noexcept {
        return memo_.find_child(dict_, node, cp);
    }

  private:
    friend class LookupMemo;
    friend class PinyinDictionary;
    // The step and the phrase it reaches, for the dictionary's walks.
    const LookupMemo::StepSlot& step(std::uint32_t node, char32_t cp) noexcept {
        return memo_.find_step(dict_, node, cp);
    }
    BoundLookups(LookupMemo& memo, const PinyinDictionary& dict) noexcept
        : memo_(memo), dict_(dict) {}
    LookupMemo& memo_;
    const PinyinDictionary& dict_;
};

inline BoundLookups LookupMemo::bind(const PinyinDictionary& dict) noexcept {
    use(dict);
    return BoundLookups(*this, dict);
}

// ---- inline parts ----------------------------------------------------------

namespace detail {
inline std::uint32_t read_u32(const unsigned char* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint16_t read_u16(const unsigned char* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
}  // namespace detail

template <>
inline std::uint32_t PackedArray<std::uint32_t>::operator[](std::size_t index) const noexcept {
    return detail::read_u32(data_ + 4 * index);
}
template <>
inline std::uint16_t PackedArray<std::uint16_t>::operator[](std::size_t index) const noexcept {
    return detail::read_u16(data_ + 2 * index);
}

// Inline: the converter asks it for every character of a text.
inline std::string_view PinyinDictionary::syllable(SyllableId id) const noexcept {
    return id < syllable_views_.size() ? syllable_views_[id] : std::string_view();
}

template <class Visit>
bool PinyinDictionary::visit_rules_from(std::size_t first, char32_t cp, Visit&& visit) const {
    for (std::size_t i = first; i < rule_count_ && rule_char(i) == cp; ++i) {
        if (rule_usable(i) && visit(rule_at(i))) return true;
    }
    return false;
}

template <class Visit>
bool PinyinDictionary::visit_rules(char32_t cp, Visit&& visit) const {
    return visit_rules_from(first_rule(cp), cp, visit);
}

template <class Visit>
bool PinyinDictionary::visit_rules(const Character& known, char32_t cp, Visit&& visit) const {
    return visit_rules_from(known.first_rule, cp, visit);
}

template <class Visit>
void PinyinDictionary::visit_phrases_starting(std::u32string_view text, std::size_t limit,
                                              Visit&& visit) const {
    if (std::min({limit, text.size(), max_phrase_length_}) < 2) return;
    walk_phrases(first_node(text[0]), text, limit, visit);
}

template <class Visit>
void PinyinDictionary::visit_phrases_starting(const Character& first, std::u32string_view text,
                                              std::size_t limit, Visit&& visit) const {
    walk_phrases(first.phrase_node, text, limit, visit);
}

template <class Visit>
void PinyinDictionary::visit_phrases_starting(const Character& first, std::u32string_view text,
                                              std::size_t limit, Visit&& visit,
                                              BoundLookups& memo) const {
    walk_phrases(first.phrase_node, text, limit, visit, &memo, first.second_chars);
}

template <class Visit>
void PinyinDictionary::walk_phrases(std::uint32_t node, std::u32string_view text, std::size_t limit,
                                    Visit&& visit, BoundLookups* memo,
                                    std::uint64_t next_chars) const {
    limit = std::min({limit, text.size(), max_phrase_length_});
    if (limit < 2) return;
    for (std::size_t depth = 1; depth < limit && node != 0; ++depth) {
        PhraseFields fields;
        if (memo != nullptr) {
            // Most walks stop within a step or two, at a character that no
            // child has: a bit settles most of those before the memo is
            // asked.
            if (((next_chars >> (text[depth] % 64)) & 1u) == 0) return;
            const auto& step = memo->step(node, text[depth]);
            node = step.child;
            fields = step.phrase;
            next_chars = step.next_chars;
        } else {
            node = child(node, text[depth]);
            if (node != 0) fields = phrase_fields(node);
        }
        if (node == 0) return;
        if (const auto phrase = phrase_from(fields, depth + 1)) visit(depth + 1, *phrase);
    }
}

inline const LookupMemo::StepSlot& LookupMemo::find_step(const PinyinDictionary& dict,
                                                         std::uint32_t node, char32_t cp) noexcept {
    std::uint32_t key = (node * 0x9E3779B1u) ^ static_cast<std::uint32_t>(cp);
    key *= 0x85EBCA6Bu;
    StepSlot& slot = steps_[key >> 20];
    static_assert(STEP_SLOTS == std::size_t{1} << 12);
    if (slot.cp != cp || slot.node != node) {
        slot.node = node;
        slot.cp = cp;
        slot.child = dict.child(node, cp);
        slot.phrase =
            slot.child != 0 ? dict.phrase_fields(slot.child) : PinyinDictionary::PhraseFields{};
        slot.next_chars = slot.child != 0 ? dict.child_chars(slot.child) : 0;
    }
    return slot;
}

}  // namespace kelvara::frontend::zh
