#include "kelvara/frontend/zh/word_joining.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/data_root.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/thread_cache.hpp"
#include "kelvara/frontend/zh/jieba_engine.hpp"
#include "kelvara/frontend/zh/pinyin_dict.hpp"

namespace kelvara::frontend::zh {

namespace {

constexpr std::string_view SCHEMA = "kelvara.zh.word_joining/1";
constexpr std::size_t MAX_DEPTH = 16;
// Bounds of long-word division: no word of a word list is longer than
// MAX_PIECE characters, and a longer "word" than MAX_DIVIDED is no analyzer's
// dictionary word (an unknown run); both keep the cut search small on any
// input.
constexpr std::size_t MAX_PIECE = 16;
constexpr std::size_t MAX_DIVIDED = 64;
// The joining rules that the word rule file holds (stage join), by the
// names the table gave them.
constexpr std::string_view JOIN_STAGE_RULES[] = {"numeral_run",
                                                 "measure_after_numeral",
                                                 "day_after_date",
                                                 "measure_after_demonstrative",
                                                 "superlative",
                                                 "directional_complement",
                                                 "result_complement",
                                                 "language_name",
                                                 "language_suffix",
                                                 "language_family",
                                                 "suffix",
                                                 "suffix_after_word",
                                                 "suffix_liang",
                                                 "compound_head",
                                                 "sign_name_short",
                                                 "name_head",
                                                 "complement_wei",
                                                 "aspect_zhe",
                                                 "aspect_le",
                                                 "aspect_guo",
                                                 "modal_particle",
                                                 "plural_men",
                                                 "degree_guo",
                                                 "negation_bu",
                                                 "prefix",
                                                 "prefix_chong",
                                                 "negation_bu_ke",
                                                 "directional_lai",
                                                 "structural_particle",
                                                 "localizer",
                                                 "localizer_order",
                                                 "transliterated_name_last",
                                                 "transliterated_name",
                                                 "transliterated_language",
                                                 "transliterated_name_initial",
                                                 "transliterated_name_inner"};

// The word rule file is a few hundred lines at most.
constexpr std::size_t MAX_RULE_FILE = 1 << 20;

[[noreturn]] void refuse(const std::string& origin, const std::string& what) {
    throw core::ConfigurationError(origin + ": " + what);
}

std::string text_of(const core::Json& value, const std::string& origin, const std::string& what) {
    if (!value.is_string()) refuse(origin, what + " must be a text");
    return value.get<std::string>();
}

std::set<std::string, std::less<>> texts_of(const core::Json& value, const std::string& origin,
                                            const std::string& what) {
    if (!value.is_array()) refuse(origin, what + " must be a list of texts");
    std::set<std::string, std::less<>> out;
    // The message is made only for an entry that is refused: a table lists
    // hundreds of words, each read when the engine starts.
    for (const auto& item : value) {
        if (!item.is_string()) refuse(origin, what + " entry must be a text");
        out.insert(item.get_ref<const std::string&>());
    }
    return out;
}

// Every character of a word, read in place: the rules look at each word of
// every run, so they decode its bytes rather than copy them. An ill-formed
// byte reads as U+FFFD, as to_u32 with replacement would.
template <typename Test>
bool all_chars(std::string_view utf8, Test&& test) {
    for (std::size_t i = 0; i < utf8.size();) {
        const auto step = core::decode_utf8_at(utf8, i);
        if (!test(step.cp)) return false;
        i += step.length;
    }
    return true;
}

// A reading of at most seven bytes as one word: its bytes, the first lowest,
// and its length in the top byte (see WordJoiningRule::short_readings).
std::uint64_t reading_key(std::string_view reading) noexcept {
    std::uint64_t key = static_cast<std::uint64_t>(reading.size()) << 56;
    for (std::size_t i = 0; i < reading.size() && i < 7; ++i)
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(reading[i])) << (8 * i);
    return key;
}

// Whether `reading` is one of the rule's readings.
bool reads_as(const WordJoiningRule& rule, const std::string& reading) {
    if (reading.size() > 7) return rule.readings.contains(reading);
    const std::uint64_t key = reading_key(reading);
    return std::find(rule.short_readings.begin(), rule.short_readings.end(), key) !=
           rule.short_readings.end();
}

// `listed_word`: whether the rule's word list holds the word, found when the
// word's candidates were looked up; `facts` are the word's.
bool moves(const WordJoiningRule& rule, const ChineseToken& token, const WordFacts& facts,
           bool listed_word) {
    const auto in_words = [&](char32_t c) {
        return c < 0x10000 && !rule.word_class_bmp.empty()
                   ? rule.word_class_bmp[c]
                   : std::binary_search(rule.word_class->begin(), rule.word_class->end(), c);
    };
    const auto begins = [&](char32_t c) {
        return c < 0x10000 && !rule.begins_with_bmp.empty()
                   ? rule.begins_with_bmp[c]
                   : rule.begins_with_class->find(c) != std::u32string::npos;
    };
    // A word of one character is its first; a longer one is read through
    // only once its ends are of the class.
    const bool listed =
        listed_word ||
        (rule.word_class && facts.length > 0 && in_words(facts.first) && in_words(facts.last) &&
         (facts.length <= 2 || all_chars(token.surface, in_words))) ||
        (rule.begins_with_class && facts.length > 0 && begins(facts.first));
    if (!listed) return false;
    if (rule.word_min_length && facts.length < *rule.word_min_length) return false;
    return rule.readings.empty() || (token.pinyin && reads_as(rule, *token.pinyin));
}

// Whether moves may hold for a word whose first character is `first`: a rule
// that takes words by their characters takes none that opens with a
// character outside its classes, and most words of a run open with such a
// character, told by one bit before the word is read on.
[[gnu::always_inline]] inline bool may_move(const WordJoiningRule& rule, char32_t first,
                                            bool listed_word) {
    if (listed_word) return true;
    const bool wide = first >= 0x10000;
    return (rule.word_class &&
            (wide || rule.word_class_bmp.empty() || rule.word_class_bmp[first])) ||
           (rule.begins_with_class &&
            (wide || rule.begins_with_bmp.empty() || rule.begins_with_bmp[first]));
}

// Hanzi of the unified blocks and their extensions: a word joins only a
// neighbour written in them, never a blank, a mark or a Latin word that an
// analyzer passed on as a word of its own.
bool is_hanzi(char32_t c) noexcept {
    // The unified block first: nearly every character asked about is in it.
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x323AF) || c == 0x3007;
}

// The facts of a word, `each` called with its characters until it returns
// false (the facts are read to the end all the same).
template <typename Each>
[[gnu::always_inline]] inline WordFacts facts_reading(std::string_view utf8, Each&& each) {
    WordFacts out;
    out.hanzi = !utf8.empty();
    bool asking = true;
    for (std::size_t i = 0; i < utf8.size();) {
        const core::Utf8Step step = core::decode_utf8_at(utf8, i);
        if (out.length == 0) out.first = step.cp;
        out.last = step.cp;
        ++out.length;
        out.hanzi = out.hanzi && is_hanzi(step.cp);
        if (asking) asking = each(step.cp);
        i += step.length;
    }
    return out;
}

// `facts` are the words' facts, one for each of `tokens`.
bool followed_well(const WordJoiningRule& rule, std::span<const WordFacts> facts, std::size_t i) {
    if (!rule.following_class_not || i + 1 >= facts.size()) return true;
    const WordFacts& after = facts[i + 1];
    if (rule.following_length && after.length > *rule.following_length) return true;
    return after.length == 0 || rule.following_class_not->find(after.first) == std::u32string::npos;
}

// Whether `c` is of `chars`, a class with its bits below U+10000 (none when
// the rule was not indexed).
bool of_class(const std::vector<bool>& bits, const std::u32string& chars, char32_t c) {
    return c < 0x10000 && !bits.empty() ? bits[c] : chars.find(c) != std::u32string::npos;
}

// Every rule asks this of its neighbour, most of them of a word of a few
// hanzi: its facts answer all but the class conditions, and those of a word
// of one character. `facts` are the neighbour's.
bool fits(const WordJoiningRule& rule, const ChineseToken& neighbour, const WordFacts& facts) {
    if (!facts.hanzi) return false;
    if (rule.neighbour_length && facts.length > *rule.neighbour_length) return false;
    if (rule.neighbour_min_length && facts.length < *rule.neighbour_min_length) return false;
    if (rule.neighbour_ends_class &&
        rule.neighbour_ends_class->find(facts.last) == std::u32string::npos)
        return false;
    if (rule.neighbour_begins_class_not &&
        rule.neighbour_begins_class_not->find(facts.first) != std::u32string::npos)
        return false;
    if (rule.neighbour_ends_class_not &&
        rule.neighbour_ends_class_not->find(facts.last) != std::u32string::npos)
        return false;
    const auto in_class = [&](char32_t c) {
        return of_class(rule.neighbour_class_bmp, *rule.neighbour_class, c);
    };
    const auto in_class_not = [&](char32_t c) {
        return of_class(rule.neighbour_class_not_bmp, *rule.neighbour_class_not, c);
    };
    if (rule.neighbour_class &&
        (facts.length == 1 ? !in_class(facts.first) : !all_chars(neighbour.surface, in_class)))
        return false;
    if (rule.neighbour_class_not &&
        (facts.length == 1 ? in_class_not(facts.first)
                           : all_chars(neighbour.surface, in_class_not)))
        return false;
    return true;
}

// A rule that limits its neighbour's length (a one-character verb and its
// complement) asks it of the word as joined so far: 编辑 器 来 holds no
// one-character verb 器, since the suffix has joined 编辑.
bool short_enough(const WordJoiningRule& rule, const WordFacts& joined) {
    return !rule.neighbour_length || joined.length <= *rule.neighbour_length;
}

std::size_t positive_number(const core::Json& value, const std::string& origin,
                            const std::string& what) {
    if (!value.is_number_unsigned() || value.get<std::size_t>() == 0) {
        refuse(origin, what + " must be a positive whole number");
    }
    return value.get<std::size_t>();
}

VersePauses verse_pauses_of(const core::Json& value, const std::string& origin) {
    if (!value.is_object() || !value.contains("lines") || !value.at("lines").is_object())
        refuse(origin, "verse_pauses must be an object with lines");
    VersePauses out;
    for (const auto& [length, pause] : value.at("lines").items()) {
        if (length.starts_with('_')) continue;
        std::size_t chars = 0;
        const auto read = std::from_chars(length.data(), length.data() + length.size(), chars);
        if (read.ec != std::errc{} || read.ptr != length.data() + length.size() || chars == 0)
            refuse(origin, "verse_pauses lines are keyed by a line's length in characters");
        const std::size_t before = positive_number(pause, origin, "the pause of a verse line");
        if (before >= chars) refuse(origin, "the pause of a verse line must fall inside it");
        out.pause_after[chars] = before;
    }
    if (value.contains("marks"))
        out.marks = core::to_u32(text_of(value.at("marks"), origin, "verse_pauses marks"));
    if (value.contains("kept_word_from"))
        out.kept_word_from = static_cast<std::uint32_t>(
            positive_number(value.at("kept_word_from"), origin, "verse_pauses kept_word_from"));
    if (value.contains("prose_chars"))
        out.prose_chars =
            core::to_u32(text_of(value.at("prose_chars"), origin, "verse_pauses prose_chars"));
    if (value.contains("stranded_chars"))
        out.stranded_chars = core::to_u32(
            text_of(value.at("stranded_chars"), origin, "verse_pauses stranded_chars"));
    return out;
}

// The characters of the class a rule field names.
const std::u32string& class_named(const std::map<std::string, std::u32string, std::less<>>& classes,
                                  const core::Json& name, const std::string& origin,
                                  const std::string& where) {
    const std::string key = text_of(name, origin, where);
    const auto found = classes.find(key);
    if (found == classes.end()) refuse(origin, where + " names no class: " + key);
    return found->second;
}

using WordLists = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

const std::set<std::string, std::less<>>& list_named(const WordLists& lists, const core::Json& name,
                                                     const std::string& origin,
                                                     const std::string& where) {
    const std::string key = text_of(name, origin, where);
    const auto found = lists.find(key);
    if (found == lists.end()) refuse(origin, where + " names no word list: " + key);
    return found->second;
}

LongWordDivision long_words_of(const core::Json& value, const std::string& origin,
                               const std::map<std::string, std::u32string, std::less<>>& classes,
                               const WordLists& lists) {
    if (!value.is_object()) refuse(origin, "long_words must be an object");
    LongWordDivision out;
    for (const auto& [key, field] : value.items()) {
        if (key.starts_with('_')) continue;
        if (key == "min_length") {
            out.min_length = positive_number(field, origin, "long_words min_length");
        } else if (key == "min_piece_length") {
            out.min_piece_length = positive_number(field, origin, "long_words min_piece_length");
        } else if (key == "min_frequency") {
            out.min_frequency = static_cast<std::uint32_t>(
                positive_number(field, origin, "long_words min_frequency"));
        } else if (key == "whole_class") {
            out.whole_class = class_named(classes, field, origin, "long_words whole_class");
            // Asked of every long word, character by character: kept sorted,
            // and as bits.
            std::sort(out.whole_class.begin(), out.whole_class.end());
            out.whole_chars = CharClass(out.whole_class);
        } else if (key == "whole_suffix") {
            out.whole_suffix = class_named(classes, field, origin, "long_words whole_suffix");
        } else if (key == "divided_endings") {
            out.divided_endings = list_named(lists, field, origin, "long_words divided_endings");
        } else if (key == "lead_preposition" || key == "lead_pronoun") {
            (key == "lead_preposition" ? out.lead_preposition : out.lead_pronoun) =
                class_named(classes, field, origin, "long_words " + key);
        } else {
            refuse(origin, "long_words has an unknown field " + key);
        }
    }
    if (out.min_length < 2 * out.min_piece_length) {
        refuse(origin, "long_words min_length must hold two pieces of min_piece_length");
    }
    if (out.lead_preposition.empty() != out.lead_pronoun.empty()) {
        refuse(origin, "long_words names a lead_preposition and a lead_pronoun together");
    }
    return out;
}

CutShift cut_shift_of(const core::Json& value, const std::string& origin,
                      const std::map<std::string, std::u32string, std::less<>>& classes) {
    if (!value.is_object()) refuse(origin, "cut_shift must be an object");
    CutShift out;
    for (const auto& [key, field] : value.items()) {
        if (key.starts_with('_')) continue;
        if (key == "kept_class" || key == "alone_class") {
            (key == "kept_class" ? out.kept_class : out.alone_class) =
                class_named(classes, field, origin, "cut_shift " + key);
            continue;
        }
        std::uint32_t* target = key == "max_loss"        ? &out.max_loss
                                : key == "min_gain"      ? &out.min_gain
                                : key == "min_frequency" ? &out.min_frequency
                                : key == "rare_below"    ? &out.rare_below
                                : key == "firm_from"     ? &out.firm_from
                                                         : nullptr;
        if (target == nullptr) refuse(origin, "cut_shift has an unknown field " + key);
        *target = static_cast<std::uint32_t>(positive_number(field, origin, "cut_shift " + key));
    }
    return out;
}

std::size_t append_syllables(std::string_view reading, std::vector<std::string_view>& out);

// The texts of a list as texts_of checks them, in the table's order, as
// views of the table's own strings: the terms are hundreds of words, each
// only checked and read into the lists.
std::vector<std::string_view> text_views_of(const core::Json& value, const std::string& origin,
                                            const std::string& what) {
    if (!value.is_array()) refuse(origin, what + " must be a list of texts");
    std::vector<std::string_view> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_string()) refuse(origin, what + " entry must be a text");
        out.emplace_back(item.get_ref<const std::string&>());
    }
    return out;
}

// Sorted, each once.
void sort_unique(std::vector<std::string_view>& words) {
    if (!std::is_sorted(words.begin(), words.end())) std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
}

TermList terms_of(const core::Json& value, const std::string& origin,
                  const std::map<std::string, std::u32string, std::less<>>& classes,
                  bool traditional) {
    if (!value.is_object()) refuse(origin, "terms must be an object");
    TermList out;
    std::u32string firsts;
    std::vector<std::uint64_t> openings;
    bool listed = false;
    std::vector<std::string_view> listed_words;
    for (const auto& [key, field] : value.items()) {
        if (key.starts_with('_')) continue;
        if (key == "max_cut_frequency") {
            out.max_cut_frequency = static_cast<std::uint32_t>(
                positive_number(field, origin, "terms max_cut_frequency"));
        } else if (key == "cut_leaving_class") {
            out.cut_leaving_class = class_named(classes, field, origin, "terms cut_leaving_class");
        } else if (key == "rare_leaving_from") {
            out.rare_leaving_from = static_cast<std::uint32_t>(
                positive_number(field, origin, "terms rare_leaving_from"));
        } else if (key == "rare_leaving_class") {
            out.rare_leaving_class =
                class_named(classes, field, origin, "terms rare_leaving_class");
        } else if (key == "words" || key == "traditional_words" ||
                   key == "traditional_equivalents") {
            const bool own = key == "words";
            listed = listed || own;
            std::vector<std::string_view> given;
            if (key == "traditional_equivalents") {
                // Taiwan's term (its lookup form) with the mainland word it
                // stands for: the mainland word is there for the reader of
                // the table, and must be hanzi as the term is.
                if (!field.is_object()) refuse(origin, "terms " + key + " must be an object");
                for (const auto& [word, mainland] : field.items()) {
                    const std::string other =
                        text_of(mainland, origin, "terms " + key + " " + word);
                    const std::u32string other_text =
                        core::to_u32(other, core::OnInvalidUtf8::replace);
                    if (other_text.empty() ||
                        !std::all_of(other_text.begin(), other_text.end(), is_hanzi)) {
                        refuse(origin, "the mainland word of a term must be hanzi: " + other);
                    }
                    given.emplace_back(word);
                }
            } else {
                given = text_views_of(field, origin, "terms " + key);
            }
            // The first word refused in sorted order is the one named.
            std::optional<std::string_view> refused;
            for (const std::string_view word : given) {
                // Read in place: an ill-formed byte reads as U+FFFD, no hanzi.
                std::size_t length = 0;
                const bool hanzi = all_chars(word, [&](char32_t c) {
                    ++length;
                    return is_hanzi(c);
                });
                if ((length < 2 || length > MAX_PIECE || !hanzi) && (!refused || word < *refused))
                    refused = word;
            }
            if (refused)
                refuse(origin, "a term must be 2 to " + std::to_string(MAX_PIECE) +
                                   " hanzi: " + std::string(*refused));
            if (own || traditional)
                listed_words.insert(listed_words.end(), given.begin(), given.end());
        } else {
            refuse(origin, "terms has an unknown field " + key);
        }
    }
    if (!listed) refuse(origin, "terms needs a list of words");
    sort_unique(listed_words);
    out.openings.reserve(listed_words.size());
    out.heads.reserve(listed_words.size());
    for (const std::string_view word : listed_words) {
        const std::u32string text = core::to_u32(word, core::OnInvalidUtf8::replace);
        out.by_first[text.front()].push_back(text);
        const std::uint64_t opening = (static_cast<std::uint64_t>(text[0]) << 32) | text[1];
        out.openings.insert(opening);
        openings.push_back(opening);
        out.heads.insert(text.size() == 2 ? TermList::head_key(text[0], text[1])
                                          : TermList::head_key(text[0], text[1], text[2]));
        firsts += text[0];
    }
    out.firsts = CharClass(firsts);
    // Sixteen bits or more per opening, as for the rules' listed words.
    std::size_t slots = 64;
    while (slots < 16 * out.openings.size()) slots *= 2;
    out.opening_bits.assign(slots / 64, 0);
    for (const std::uint64_t pair : openings) {
        const std::size_t slot = TermList::opening_slot(pair, slots);
        out.opening_bits[slot / 64] |= std::uint64_t{1} << (slot % 64);
    }
    for (auto& [first, words] : out.by_first) {
        std::sort(words.begin(), words.end(), [](const std::u32string& a, const std::u32string& b) {
            return a.size() != b.size() ? a.size() > b.size() : a < b;
        });
    }
    return out;
}

// Whether the word is one of the terms, read in place.
bool is_term(const TermList& terms, std::string_view surface) {
    if (surface.empty()) return false;
    const auto found = terms.by_first.find(core::decode_utf8_at(surface, 0).cp);
    if (found == terms.by_first.end()) return false;
    // Read onto the stack: no term is longer than a word of the list may be,
    // nor holds an ill-formed byte, whatever it would be read as.
    std::array<char32_t, MAX_PIECE> chars;
    std::size_t n = 0;
    for (std::size_t b = 0; b < surface.size(); ++n) {
        if (n == MAX_PIECE) return false;
        const core::Utf8Step step = core::decode_utf8_at(surface, b);
        chars[n] = step.cp;
        b += step.length;
    }
    return terms.contains(std::u32string_view(chars.data(), n));
}

// The characters of a run of adjacent words, and where each word begins
// (one entry past the last word: the run's length).
struct RunText {
    std::vector<std::size_t> starts;

    // The characters so far.
    std::u32string_view text() const noexcept { return {room_.data(), size_}; }
    void clear() {
        size_ = 0;
        starts.clear();
    }
    // Appends a word of a run (one with a span, not the user's, of hanzi
    // only, as its facts tell); false, with nothing appended, for any other
    // word.
    bool append(const ChineseToken& token, const WordFacts& facts) {
        if (!token.span || token.user_division || !facts.hanzi) return false;
        const std::size_t from = size_;
        starts.push_back(from);
        // The facts tell how many characters there are, and are all of a
        // word of one or two; a longer word is hanzi, valid UTF-8 of three or
        // four bytes a character. The room is only ever grown, and written
        // without a fill.
        size_ += facts.length;
        if (room_.size() < size_) room_.resize(2 * size_);
        char32_t* const into = room_.data() + from;
        if (facts.length <= 2) {
            into[0] = facts.first;
            into[facts.length - 1] = facts.last;
            return true;
        }
        std::size_t k = 0;
        for (std::size_t at = 0; at < token.surface.size() && k < facts.length; ++k) {
            const auto decoded = core::decode_utf8_at(token.surface, at);
            into[k] = decoded.cp;
            at += decoded.length;
        }
        return true;
    }
    // Closes the run: the entry past its last word.
    void finish() { starts.push_back(size_); }
    // The word holding character `at`.
    std::size_t word_at(std::size_t at) const {
        return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) -
                                        starts.begin()) -
               1;
    }
    bool is_start(std::size_t at) const {
        return std::binary_search(starts.begin(), starts.end(), at);
    }

  private:
    std::u32string room_;
    std::size_t size_ = 0;
};

using TermSpans = std::vector<std::pair<std::size_t, std::size_t>>;

// The occurrences of terms in one run that change its words (see TermList):
// the longest term first from left to right, each cutting only rare words
// and never lying inside one word; a term that is one of the words already
// changes nothing and is left out.
TermSpans term_spans(std::span<const ChineseToken> run, const RunText& at, const TermList& terms,
                     const WordFrequency& frequency) {
    const std::u32string_view text = at.text();
    const std::size_t n = text.size();
    // A word that a term's edge at `edge` would cut must be rare, or leave
    // one function word outside the term (与会 话 → 与 会话); a rare word
    // the list still holds often enough keeps its last character unless it
    // stands alone (手册 页面 is not 手册页 面).
    // The end of the last term taken: a term may open there, the word it
    // would cut being cut there already (虚拟机 会话 out of 虚拟 机会 话).
    std::size_t taken_end = 0;
    const auto may_cut_at = [&](std::size_t edge, bool opening) {
        if (at.is_start(edge) || (opening && edge != 0 && edge == taken_end)) return true;
        const std::size_t word = at.word_at(edge);
        const std::size_t from = opening ? at.starts[word] : edge;
        const std::size_t to = opening ? edge : at.starts[word + 1];
        const bool leaves_one = to - from == 1;
        const std::uint32_t listed = frequency(run[word].surface);
        if (listed < terms.max_cut_frequency) {
            return opening || !leaves_one || terms.rare_leaving_from == 0 ||
                   listed < terms.rare_leaving_from ||
                   terms.rare_leaving_class.find(text[from]) != std::u32string::npos;
        }
        return leaves_one && terms.cut_leaving_class.find(text[from]) != std::u32string::npos;
    };
    // Whether a term opens at `edge`, inside a word, and runs on past that
    // word's end to an edge it may cut: a term ending at `edge` then cuts the
    // word all the same, the two terms sharing it with nothing left over
    // (大小写 字元 out of 大小 写字 元).
    const auto term_takes_rest = [&](std::size_t edge) {
        if (edge + 1 >= n || at.is_start(edge)) return false;
        const auto entry = terms.by_first.find(text[edge]);
        if (entry == terms.by_first.end()) return false;
        const std::size_t word_end = at.starts[at.word_at(edge) + 1];
        for (const std::u32string& term : entry->second) {
            if (term.size() > n - edge || edge + term.size() <= word_end ||
                text.substr(edge, term.size()) != term) {
                continue;
            }
            if (may_cut_at(edge + term.size(), false)) return true;
        }
        return false;
    };
    TermSpans found;
    for (std::size_t i = 0; i < n;) {
        // Most characters open no term: the table of first characters and
        // the set of openings say so before the terms are looked up.
        const char32_t c = text[i];
        if (i + 1 >= n || !terms.firsts.contains(c) || !terms.may_open(c, text[i + 1])) {
            ++i;
            continue;
        }
        const auto entry = terms.by_first.find(c);
        std::size_t end = 0;
        if (entry != terms.by_first.end()) {
            for (const std::u32string& term : entry->second) {
                if (term.size() > n - i || text.substr(i, term.size()) != term) continue;
                // A word that holds the term and more is a longer word of its
                // own (编解码器 holds 解码器).
                const std::size_t word = at.word_at(i);
                if (at.word_at(i + term.size() - 1) == word &&
                    at.starts[word + 1] - at.starts[word] != term.size()) {
                    continue;
                }
                if (may_cut_at(i, true) &&
                    (may_cut_at(i + term.size(), false) || term_takes_rest(i + term.size()))) {
                    end = i + term.size();
                    break;
                }
            }
        }
        if (end == 0) {
            ++i;
            continue;
        }
        const std::size_t word = at.word_at(i);
        if (at.starts[word] != i || at.starts[word + 1] != end) found.emplace_back(i, end);
        taken_end = end;
        i = end;
    }
    return found;
}

// The syllables of `reading` (one a character, apart by blanks) from the
// `from`th before the `to`th appended to `into`, a blank between any two and
// before the first when `blank_first`.
void append_syllable_range(std::string_view reading, std::size_t from, std::size_t to,
                           bool blank_first, std::string& into) {
    std::size_t k = 0;
    for (std::size_t at = 0; at <= reading.size() && k < to; ++k) {
        const std::size_t end = std::min(reading.find(' ', at), reading.size());
        if (k >= from) {
            if (k > from || blank_first) into += ' ';
            into += reading.substr(at, end - at);
        }
        at = end + 1;
    }
}

// Lists kept on a thread from call to call of join for their room: most
// calls change a word or two in a step, and each such step makes a new list.
// A list is taken out of its slot, leaving the slot empty, and given back
// once its call is done with it, so a call within a call (a caller's word
// list may join words itself) finds no list or another and never shares one.
// Only lists of a usual run's size are kept, two of each kind (a step reads
// one and writes the other).
template <class T>
class SpareLists {
  public:
    static constexpr std::size_t MAX_KEPT = 1024;
    [[gnu::always_inline]] std::vector<T> take() noexcept {
        return std::move(second_.capacity() != 0 ? second_ : first_);
    }
    [[gnu::always_inline]] void give(std::vector<T>&& list) noexcept {
        if (list.capacity() == 0 || list.capacity() > MAX_KEPT) return;
        std::vector<T>& slot = first_.capacity() == 0 ? first_ : second_;
        if (slot.capacity() != 0) return;
        list.clear();
        slot = std::move(list);
    }

  private:
    std::vector<T> first_;
    std::vector<T> second_;
};

struct JoinRooms {
    SpareLists<ChineseToken> tokens;
    SpareLists<WordFacts> facts;
    // The room of the run text that re-cutting at terms reads, taken out by
    // the call that reads it and given back (one of its questions to the
    // caller's list may begin a call within, which then makes its own).
    RunText run_text;
    // `list` replaced by `by`, the room of the list it was kept.
    template <class T>
    void replace(std::vector<T>& list, std::vector<T>& by, SpareLists<T>& spare) noexcept {
        list.swap(by);
        spare.give(std::move(by));
    }
    void replace(std::vector<ChineseToken>& list, std::vector<ChineseToken>& by) noexcept {
        replace(list, by, tokens);
    }
    void replace(std::vector<WordFacts>& list, std::vector<WordFacts>& by) noexcept {
        replace(list, by, facts);
    }
    static JoinRooms& of_thread() noexcept {
        KELVARA_THREAD_CACHE JoinRooms rooms;
        return rooms;
    }
};

// One run re-cut at its terms' spans, its words appended to `out` and their
// facts to `out_facts` (`facts` are the run's). A word that the terms leave
// as it was is moved out of `run`: no piece reads its reading or its
// confidence, as its edges are cuts.
void rebuild_run(std::span<ChineseToken> run, std::span<const WordFacts> facts, const RunText& at,
                 const TermSpans& found, std::vector<ChineseToken>& out,
                 std::vector<WordFacts>& out_facts) {
    const std::u32string_view text = at.text();
    const std::vector<std::size_t>& starts = at.starts;
    const std::int64_t base = run.front().span->start();
    // The new cuts: the words' own starts outside every term, and the edges
    // of the terms, merged in order (both are sorted, and the terms apart)
    // into room kept from run to run.
    KELVARA_THREAD_CACHE std::vector<std::size_t> cuts;
    cuts.clear();
    const auto cut_at = [&](std::size_t at_char) {
        if (cuts.empty() || cuts.back() != at_char) cuts.push_back(at_char);
    };
    std::size_t next_term = 0;
    for (const std::size_t start : starts) {
        for (; next_term < found.size() && found[next_term].second <= start; ++next_term) {
            cut_at(found[next_term].first);
            cut_at(found[next_term].second);
        }
        if (next_term < found.size() && found[next_term].first < start &&
            start < found[next_term].second) {
            continue;
        }
        cut_at(start);
    }
    for (; next_term < found.size(); ++next_term) {
        cut_at(found[next_term].first);
        cut_at(found[next_term].second);
    }
    // The pieces are read when every word has a whole reading, one syllable
    // per character; only the words a piece takes from are split into their
    // syllables.
    bool read = true;
    for (std::size_t k = 0; k < run.size() && read; ++k) {
        read = run[k].pinyin && static_cast<std::size_t>(
                                    std::count(run[k].pinyin->begin(), run[k].pinyin->end(), ' ')) +
                                        1 ==
                                    starts[k + 1] - starts[k];
    }
    // The word holding each piece's first character, found by walking on
    // from the last piece's (the cuts are in order) rather than searched.
    std::size_t first = 0;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        const std::size_t from = cuts[c];
        const std::size_t to = cuts[c + 1];
        while (first + 1 < run.size() && starts[first + 1] <= from) ++first;
        if (starts[first] == from && starts[first + 1] == to) {
            out.push_back(std::move(run[first]));  // a word the terms left as it was
            out_facts.push_back(facts[first]);
            continue;
        }
        ChineseToken piece;
        piece.surface = core::to_utf8(text.substr(from, to - from));
        piece.span = core::Span(base + static_cast<std::int64_t>(from),
                                base + static_cast<std::int64_t>(to));
        if (read) {
            std::string reading;
            for (std::size_t k = first; k < run.size() && starts[k] < to; ++k) {
                append_syllable_range(*run[k].pinyin, std::max(from, starts[k]) - starts[k],
                                      std::min(to, starts[k + 1]) - starts[k], starts[k] > from,
                                      reading);
            }
            piece.pinyin = std::move(reading);
        }
        for (std::size_t k = first; k < run.size() && starts[k] < to; ++k) {
            if (run[k].confidence) {
                piece.confidence = piece.confidence
                                       ? std::min(*piece.confidence, *run[k].confidence)
                                       : run[k].confidence;
            }
        }
        out.push_back(std::move(piece));
        // A piece is of the run's characters, hanzi all.
        out_facts.push_back(WordFacts{.length = static_cast<std::uint32_t>(to - from),
                                      .first = text[from],
                                      .last = text[to - 1],
                                      .hanzi = true});
    }
}

// The words re-cut at the terms, run by run: a run is a stretch of words in
// hanzi with spans and no gap between them, none of the user's. Absent when
// no term changes a word; the words outside re-cut runs are moved out of
// `tokens`. `facts` are the words' facts; the new words' facts go to
// `out_facts`, those of the words kept copied.
std::optional<std::vector<ChineseToken>> recut_terms(std::vector<ChineseToken>& tokens,
                                                     std::span<const WordFacts> facts,
                                                     std::vector<WordFacts>& out_facts,
                                                     const TermList& terms,
                                                     const WordFrequency& frequency,
                                                     JoinRooms& rooms) {
    std::optional<std::vector<ChineseToken>> out;
    std::size_t copied = 0;  // tokens before this index are in `out`
    // One scratch text per thread: most runs are looked at and left. The
    // words' facts tell which of them are of a run, and only those are
    // decoded. Taken from the thread's room and given back however the call
    // ends, so that a call within never clears the run being read here.
    struct Taken {
        RunText& room;
        RunText text;
        explicit Taken(RunText& from) : room(from), text(std::move(from)) {}
        Taken(const Taken&) = delete;
        Taken& operator=(const Taken&) = delete;
        ~Taken() { room = std::move(text); }
    } taken(rooms.run_text);
    RunText& at = taken.text;
    for (std::size_t i = 0; i < tokens.size();) {
        at.clear();
        if (!at.append(tokens[i], facts[i])) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        std::size_t next = tokens.size();  // where the next run may begin
        for (; end < tokens.size(); ++end) {
            const ChineseToken& token = tokens[end];
            // A word with a gap before it may open the next run.
            if (token.span && tokens[end - 1].span->end() != token.span->start()) {
                next = end;
                break;
            }
            if (!at.append(token, facts[end])) {
                next = end + 1;
                break;
            }
        }
        at.finish();
        const auto run = std::span<ChineseToken>(tokens).subspan(i, end - i);
        const TermSpans found = term_spans(run, at, terms, frequency);
        if (!found.empty()) {
            if (!out) {
                out.emplace(rooms.tokens.take());
                out->reserve(tokens.size() + 2);
                out_facts = rooms.facts.take();
                out_facts.reserve(tokens.size() + 2);
            }
            out->insert(
                out->end(),
                std::make_move_iterator(tokens.begin() + static_cast<std::ptrdiff_t>(copied)),
                std::make_move_iterator(tokens.begin() + static_cast<std::ptrdiff_t>(i)));
            out_facts.insert(out_facts.end(), facts.begin() + static_cast<std::ptrdiff_t>(copied),
                             facts.begin() + static_cast<std::ptrdiff_t>(i));
            rebuild_run(run, facts.subspan(i, end - i), at, found, *out, out_facts);
            copied = end;
        }
        i = next;
    }
    if (out) {
        out->insert(out->end(),
                    std::make_move_iterator(tokens.begin() + static_cast<std::ptrdiff_t>(copied)),
                    std::make_move_iterator(tokens.end()));
        out_facts.insert(out_facts.end(), facts.begin() + static_cast<std::ptrdiff_t>(copied),
                         facts.end());
    }
    return out;
}

// A text of one to SHORT_KEY_BYTES bytes read as two words, its length
// aside: its first and last eight bytes (which overlap below 16), or its
// first and last four, or its first, middle and last byte, each of which
// tells the bytes apart among texts of one length. Read by loads of a fixed
// size, without a call.
constexpr std::size_t SHORT_KEY_BYTES = 16;
// Longer words, up to LONG_KEY_BYTES, are read as four words: their first
// and last sixteen bytes.
constexpr std::size_t LONG_KEY_BYTES = 32;
struct ShortKey {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::size_t size = 0;

    std::uint64_t hash() const noexcept {
        const std::uint64_t h =
            ((low * 0x9E3779B97F4A7C15ULL) ^ high) * 0xC2B2AE3D27D4EB4FULL + size;
        return h * 0x9E3779B97F4A7C15ULL;
    }
    // The slot of a table of 2^bits slots, from the hash's high bits.
    std::size_t slot(unsigned bits) const noexcept {
        return static_cast<std::size_t>(hash() >> (64 - bits));
    }
};
ShortKey short_key(std::string_view text) noexcept {
    const char* const p = text.data();
    const std::size_t n = text.size();
    ShortKey key;
    key.size = n;
    if (n >= 8) {
        std::memcpy(&key.low, p, 8);
        std::memcpy(&key.high, p + n - 8, 8);
    } else if (n >= 4) {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + n - 4, 4);
        key.low = first | static_cast<std::uint64_t>(last) << 32;
    } else if (n > 0) {
        key.low = static_cast<unsigned char>(p[0]) |
                  static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
                  static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
    }
    return key;
}

// Answers about words and pairs of words that depend on their characters
// alone, kept from one call of join_words to the next: running text repeats
// its words, and the word list's look-ups behind these answers are the
// dearest part of joining. join_words keeps them only with the shipped word
// and phrase lists, for one table and total at a time; with a caller's own
// lists every word is asked afresh (no memo is asked at all). One memo
// serves every thread that joins words with the same table and total
// (SharedLossyTable): the threads of one compile meet the same words, and
// their memory for it stays that of one memo. An answer that was dropped or
// never kept is looked up again, and is the same.
class WordMemo {
  public:
    struct Answers {
        // long_word_ends of a word that may be divided, once `divided`: bit
        // e - 1 for each end e (a word kept has at most LONG_KEY_BYTES
        // characters).
        bool divided = false;
        std::uint32_t ends = 0;
        // The word rule of stage early and of stage alone that takes the
        // word on its own (see own_rule), once known: its place among the
        // stage's rules plus one, 0 for none.
        bool early_known = false;
        std::uint16_t early = 0;
        bool alone_known = false;
        std::uint16_t alone = 0;
    };
    // The tables and lists the answers hold for.
    struct Context {
        std::uint64_t table = 0;
        std::uint64_t total = 0;
        bool phrases = false;
        friend bool operator==(const Context&, const Context&) = default;
    };

    explicit WordMemo(const Context& context) : context_(context) {}

    // The memo for a call in `context`, held by this thread until it asks
    // for another context. The last few contexts asked for by any thread
    // keep their memos (a studio may compile with two profiles at once);
    // an older one is freed once no thread holds it.
    static WordMemo& of_thread(const Context& context) {
        KELVARA_THREAD_CACHE std::shared_ptr<WordMemo> held;
        if (!held || held->context_ != context) held = shared(context);
        return *held;
    }
    // The answers kept for `surface`, all unknown when none are. Out of
    // the callers' line, its key read in its own.
    [[gnu::flatten]] Answers of(std::string_view surface) const noexcept {
        WordValue value{};
        const std::size_t n = surface.size();
        if (n - 1 < SHORT_KEY_BYTES) {
            const ShortKey key = short_key(surface);
            if (!short_words_.find({key.low, key.high, key.size}, key.hash(), value))
                return Answers{};
        } else if (n - 1 < LONG_KEY_BYTES) {
            const WordKey<5> key = long_key(surface);
            if (!long_words_.find(key, hash(key), value)) return Answers{};
        } else {
            return Answers{};
        }
        return unpacked(value[0]);
    }
    // The word rule of `stage` that takes `surface` on its own, as
    // match() gives it: kept for the stages whose rules read the word
    // alone (early and alone), whose answer its characters and the lists
    // decide, for a word with neither reading nor part of speech.
    template <class Match>
    const WordRule* own_rule(RuleStage stage, std::string_view surface,
                             std::span<const WordRule> rules, Match&& match) {
        const bool early = stage == RuleStage::early;
        if (!early && stage != RuleStage::alone) return match();
        Answers answers = of(surface);
        const bool known = early ? answers.early_known : answers.alone_known;
        if (known) {
            const std::uint16_t place = early ? answers.early : answers.alone;
            return place == 0 ? nullptr : &rules[place - 1];
        }
        const WordRule* found = match();
        const std::size_t place =
            found == nullptr ? 0 : 1 + static_cast<std::size_t>(found - rules.data());
        if (place <= (early ? MAX_EARLY_PLACE : MAX_ALONE_PLACE)) {
            if (early) {
                answers.early_known = true;
                answers.early = static_cast<std::uint16_t>(place);
            } else {
                answers.alone_known = true;
                answers.alone = static_cast<std::uint16_t>(place);
            }
            keep(surface, answers);
        }
        return found;
    }
    // Keeps `answers` for `surface`, beside those kept already.
    void keep(std::string_view surface, const Answers& answers) noexcept {
        const WordValue value{packed(answers)};
        const std::size_t n = surface.size();
        if (n - 1 < SHORT_KEY_BYTES) {
            const ShortKey key = short_key(surface);
            short_words_.put({key.low, key.high, key.size}, key.hash(), value, merged);
        } else if (n - 1 < LONG_KEY_BYTES) {
            const WordKey<5> key = long_key(surface);
            long_words_.put(key, hash(key), value, merged);
        }
    }
    // A pair of words as four words compared at once: two words of hanzi of
    // one or two characters each, as most are, by their facts (which tell
    // their characters) in the first two; others by their bytes one after
    // the other and their lengths in the last two bytes, which the first
    // form leaves zero. A pair of more than 30 bytes is not kept (all zero).
    struct PairKey {
        std::array<std::uint64_t, 4> words{};

        bool assign(std::string_view left, const WordFacts& left_facts, std::string_view right,
                    const WordFacts& right_facts) noexcept {
            if (left_facts.length <= 2 && right_facts.length <= 2) {
                words = {packed(left_facts), packed(right_facts), 0, 0};
                return true;
            }
            if (left.size() + right.size() > 30) return false;
            char bytes[32] = {};
            std::copy(left.begin(), left.end(), bytes);
            std::copy(right.begin(), right.end(), bytes + left.size());
            bytes[30] = static_cast<char>(left.size());
            bytes[31] = static_cast<char>(right.size());
            std::memcpy(words.data(), bytes, sizeof bytes);
            return true;
        }
        std::uint64_t hash() const noexcept {
            // The first form, as most pairs are, leaves the last two words
            // zero, which would add nothing to how the hashes spread.
            if ((words[2] | words[3]) == 0)
                return ((words[0] * 0x9E3779B97F4A7C15ULL) ^ words[1]) * 0x9E3779B97F4A7C15ULL;
            std::uint64_t h = 0;
            for (const std::uint64_t w : words) h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
            return h;
        }
        static std::uint64_t packed(const WordFacts& facts) noexcept {
            return facts.length | static_cast<std::uint64_t>(facts.first) << 2 |
                   static_cast<std::uint64_t>(facts.last) << 23;
        }
        // Never all zero: the lengths are not both zero for a pair of words.
        bool empty() const noexcept { return (words[0] | words[1] | words[2] | words[3]) == 0; }
    };
    // Whether the cut between the words `left` and `right`, both of hanzi,
    // is known to stay where it is (see shift_cut): nearly every pair of a
    // run keeps its cut, and running text brings the same pairs again.
    // `key` is filled for keep_cut; false also for a pair too long to keep.
    bool keeps_cut(std::string_view left, const WordFacts& left_facts, std::string_view right,
                   const WordFacts& right_facts, PairKey& key) const noexcept {
        std::array<std::uint64_t, 0> none;
        return key.assign(left, left_facts, right, right_facts) &&
               kept_cuts_.find(key.words, key.hash(), none);
    }
    void keep_cut(const PairKey& key) noexcept {
        if (!key.empty())
            kept_cuts_.put(key.words, key.hash(), {},
                           [](auto, auto) { return std::array<std::uint64_t, 0>{}; });
    }

  private:
    template <std::size_t N>
    using WordKey = std::array<std::uint64_t, N>;
    using WordValue = std::array<std::uint64_t, 1>;

    static std::shared_ptr<WordMemo> shared(const Context& context) {
        static std::mutex mutex;
        static std::array<std::shared_ptr<WordMemo>, 4> recent;
        static std::size_t next = 0;
        const std::lock_guard lock(mutex);
        for (const std::shared_ptr<WordMemo>& memo : recent) {
            if (memo && memo->context_ == context) return memo;
        }
        auto made = std::make_shared<WordMemo>(context);
        recent[next++ % recent.size()] = made;
        return made;
    }
    // A word of 17 to 32 bytes: its first and last sixteen, which overlap
    // below 32, and its length.
    static WordKey<5> long_key(std::string_view text) noexcept {
        WordKey<5> key{};
        std::memcpy(key.data(), text.data(), 16);
        std::memcpy(key.data() + 2, text.data() + text.size() - 16, 16);
        key[4] = text.size();
        return key;
    }
    static std::uint64_t hash(const WordKey<5>& key) noexcept {
        std::uint64_t h = 0;
        for (const std::uint64_t w : key) h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
        return h;
    }
    // Answers as one word: the early rule in bits 0 to 15 (known, then the
    // place), divided in bit 16, the alone rule in bits 17 to 31, and the
    // ends in the high half.
    static constexpr std::size_t MAX_EARLY_PLACE = (std::size_t{1} << 15) - 1;
    static constexpr std::size_t MAX_ALONE_PLACE = (std::size_t{1} << 14) - 1;
    static std::uint64_t packed(const Answers& answers) noexcept {
        return static_cast<std::uint64_t>(answers.early_known) |
               static_cast<std::uint64_t>(answers.early) << 1 |
               static_cast<std::uint64_t>(answers.divided) << 16 |
               static_cast<std::uint64_t>(answers.alone_known) << 17 |
               static_cast<std::uint64_t>(answers.alone) << 18 |
               static_cast<std::uint64_t>(answers.ends) << 32;
    }
    static Answers unpacked(std::uint64_t word) noexcept {
        return Answers{.divided = ((word >> 16) & 1) != 0,
                       .ends = static_cast<std::uint32_t>(word >> 32),
                       .early_known = (word & 1) != 0,
                       .early = static_cast<std::uint16_t>((word >> 1) & MAX_EARLY_PLACE),
                       .alone_known = ((word >> 17) & 1) != 0,
                       .alone = static_cast<std::uint16_t>((word >> 18) & MAX_ALONE_PLACE)};
    }
    // The answers known to either (an answer known to both is the same).
    static WordValue merged(const WordValue& held, const WordValue& given) noexcept {
        Answers out = unpacked(held[0]);
        const Answers add = unpacked(given[0]);
        if (add.divided) {
            out.divided = true;
            out.ends = add.ends;
        }
        if (add.early_known) {
            out.early_known = true;
            out.early = add.early;
        }
        if (add.alone_known) {
            out.alone_known = true;
            out.alone = add.alone;
        }
        return {packed(out)};
    }

    // A few thousand distinct words cover most of a text (a manual's pages
    // bring some 300 words and 4,000 pairs), but a longer text keeps
    // bringing pairs it has not met: a cut looked at again costs far more
    // than the room to keep it. Room for 2,048 short words, 512 long ones
    // and 32,768 pairs, some 1.1 MiB in all for every thread together.
    Context context_;
    SharedLossyTable<3, 1, 512, 4> short_words_;
    SharedLossyTable<5, 1, 128, 4> long_words_;
    SharedLossyTable<4, 0, 4096, 8> kept_cuts_;
};

// Views into `reading`, which outlives them, appended to `out`; returns how
// many.
std::size_t append_syllables(std::string_view reading, std::vector<std::string_view>& out) {
    const std::size_t before = out.size();
    std::size_t at = 0;
    while (at <= reading.size()) {
        const std::size_t end = std::min(reading.find(' ', at), reading.size());
        out.push_back(reading.substr(at, end - at));
        at = end + 1;
    }
    return out.size() - before;
}

bool ends_with_any(std::string_view surface, const std::set<std::string, std::less<>>& endings) {
    for (const std::string& ending : endings) {
        if (surface.size() > ending.size() && surface.ends_with(ending)) return true;
    }
    return false;
}

// Whether a long word's characters let it be cut at all (see may_divide),
// its count in `n`; most words are too short, and are told so at once.
bool divisible(std::string_view surface, const LongWordDivision& division, std::size_t& n) {
    // A hanzi takes three or four bytes.
    if (surface.size() < 3 * division.min_length || surface.size() > 4 * MAX_DIVIDED) return false;
    n = 0;
    if (!all_chars(surface, [&](char32_t c) { return ++n, is_hanzi(c); })) return false;
    if (n < division.min_length || n > MAX_DIVIDED) return false;
    const auto whole = [&](char32_t c) { return division.whole_chars.contains(c); };
    if (all_chars(surface, whole) && !ends_with_any(surface, division.divided_endings))
        return false;
    if (!division.whole_suffix.empty()) {
        // A name of transliteration and one suffix character after it.
        char32_t last = 0;
        bool name = true;
        all_chars(surface, [&](char32_t c) {
            if (last != 0 && !whole(last)) name = false;
            last = c;
            return name;
        });
        if (name && division.whole_suffix.find(last) != std::u32string::npos) return false;
    }
    return true;
}

// Whether long_word_ends may cut the word at all: a word of the analyzer's
// whose characters allow it and whose reading has a syllable for each. A
// part of such a word passes the reading test too, so the parts are asked
// only divisible.
bool may_divide(const ChineseToken& token, const LongWordDivision& division) {
    if (token.user_division) return false;
    std::size_t n = 0;
    if (!divisible(token.surface, division, n)) return false;
    return !token.pinyin ||
           static_cast<std::size_t>(std::count(token.pinyin->begin(), token.pinyin->end(), ' ')) +
                   1 ==
               n;
}

// Whether the segmenter (scoring a route by the sum of log(frequency) -
// log(total) over its parts, a character the list lacks by -log(total))
// finds a route through a word of n characters that lays a word across one
// of the cuts in `cuts` likelier than `held`, the score of the cut itself.
// The whole word is no part of such a route. `count` gives the list's
// frequency of characters [from, to), at most MAX_PIECE of them.
template <typename Count>
bool likelier_across(std::size_t n, const Count& count_of, double log_total,
                     std::span<const std::size_t> cuts, double held) {
    constexpr double none = -std::numeric_limits<double>::infinity();
    const auto score = [&](std::size_t from, std::size_t to) {
        const std::uint32_t count = count_of(from, to);
        if (count == 0) return to - from == 1 ? -log_total : none;
        return std::log(static_cast<double>(count)) - log_total;
    };
    // ahead[i]: the best route over [0, i); behind[i]: over [i, n).
    std::vector<double> ahead(n + 1, none);
    std::vector<double> behind(n + 1, none);
    ahead[0] = 0;
    behind[n] = 0;
    for (std::size_t to = 1; to <= n; ++to) {
        for (std::size_t from = to > MAX_PIECE ? to - MAX_PIECE : 0; from < to; ++from) {
            if ((from == 0 && to == n) || ahead[from] == none) continue;
            ahead[to] = std::max(ahead[to], ahead[from] + score(from, to));
        }
    }
    for (std::size_t from = n; from-- > 0;) {
        for (std::size_t to = from + 1; to <= std::min(n, from + MAX_PIECE); ++to) {
            if ((from == 0 && to == n) || behind[to] == none) continue;
            behind[from] = std::max(behind[from], score(from, to) + behind[to]);
        }
    }
    for (const std::size_t cut : cuts) {
        for (std::size_t from = cut > MAX_PIECE ? cut - MAX_PIECE : 0; from < cut; ++from) {
            for (std::size_t to = cut + 1; to <= std::min(n, from + MAX_PIECE); ++to) {
                if ((from == 0 && to == n) || ahead[from] == none || behind[to] == none) continue;
                const double word = score(from, to);
                if (word != none && ahead[from] + word + behind[to] > held) return true;
            }
        }
    }
    return false;
}

// Where a long word is cut (see LongWordDivision): the end of each of its
// parts, `base` added, appended to `ends`; one end, the word's own, when it
// has no cut into common words (the whole word itself is never one of the
// parts). A part that is itself long is cut in turn; each part is shorter
// than the word, so the division ends. The cuts depend on the characters
// alone, so that they can be kept for a word that comes again. `surface`
// is a word that divisible let through, `n` characters long.
void long_word_ends(std::string_view surface, std::size_t n, const LongWordDivision& division,
                    const WordFrequency& frequency, const WordPrefixFrequency& prefixes,
                    double log_total, std::size_t base, std::vector<std::uint8_t>& ends) {
    // divisible let only whole hanzi through, so the surface is valid UTF-8
    // and its parts are looked up as views between code-point boundaries;
    // it also bounded the count by MAX_DIVIDED.
    std::array<char32_t, MAX_DIVIDED> text{};
    std::array<std::size_t, MAX_DIVIDED + 1> at{};  // at[k]: byte offset of code point k
    std::size_t count = 0;
    for (std::size_t b = 0; b < surface.size(); ++count) {
        const auto decoded = core::decode_utf8_at(surface, b);
        at[count] = b;
        text[count] = decoded.cp;
        b += decoded.length;
    }
    at[n] = surface.size();
    const auto view = [&](std::size_t from, std::size_t to) {
        return surface.substr(at[from], at[to] - at[from]);
    };
    const auto whole = [&] { ends.push_back(static_cast<std::uint8_t>(base + n)); };
    // A part [from, to): cut again when it is long itself (人民共和国).
    const auto part = [&](std::size_t from, std::size_t to) {
        std::size_t length = 0;
        if (divisible(view(from, to), division, length)) {
            long_word_ends(view(from, to), length, division, frequency, prefixes, log_total,
                           base + from, ends);
        } else {
            ends.push_back(static_cast<std::uint8_t>(base + to));
        }
    };
    // The list's frequency of every part of at most MAX_PIECE characters,
    // counts[from][length - 1]: both searches below ask for each part, most
    // of them several times, and the list walked from each character gives
    // a whole row at once.
    std::array<std::array<std::uint32_t, MAX_PIECE>, MAX_DIVIDED> counts;
    for (std::size_t from = 0; from < n; ++from) {
        const std::size_t width = std::min(MAX_PIECE, n - from);
        std::array<std::uint32_t, MAX_PIECE>& row = counts[from];
        if (prefixes) {
            const std::size_t reach = prefixes(std::u32string_view(text.data() + from, width), 1,
                                               std::span<std::uint32_t>(row.data(), width));
            std::fill(row.begin() + static_cast<std::ptrdiff_t>(std::min(reach, width)),
                      row.begin() + static_cast<std::ptrdiff_t>(width), 0u);
        } else {
            for (std::size_t length = 1; length <= width; ++length)
                row[length - 1] = frequency(view(from, from + length));
        }
    }
    const auto count_of = [&](std::size_t from, std::size_t to) {
        return counts[from][to - from - 1];
    };
    // 在此之后: a preposition, a pronoun and a word, three words.
    if (!division.lead_preposition.empty() &&
        division.lead_preposition.find(text[0]) != std::u32string::npos &&
        division.lead_pronoun.find(text[1]) != std::u32string::npos &&
        n - 2 >= division.min_piece_length && frequency(view(0, 2)) < division.min_frequency &&
        frequency(view(2, n)) >= division.min_frequency) {
        ends.push_back(static_cast<std::uint8_t>(base + 1));
        ends.push_back(static_cast<std::uint8_t>(base + 2));
        part(2, n);
        return;
    }
    // best[i]: the cut of text[i..n) into the fewest parts, then the largest
    // sum of log frequencies; next[i] is where its first part ends.
    struct Cut {
        std::size_t parts = 0;
        double score = 0;
        bool reachable = false;
    };
    std::array<Cut, MAX_DIVIDED + 1> best{};
    std::array<std::size_t, MAX_DIVIDED + 1> next{};
    best[n] = Cut{0, 0, true};
    for (std::size_t i = n; i-- > 0;) {
        const std::size_t last = std::min(n, i + MAX_PIECE);
        for (std::size_t end = i + division.min_piece_length; end <= last; ++end) {
            if (!best[end].reachable || (i == 0 && end == n)) continue;
            const std::uint32_t count = count_of(i, end);
            if (count < division.min_frequency) continue;
            const Cut candidate{best[end].parts + 1,
                                best[end].score + std::log(static_cast<double>(count)), true};
            const Cut& held = best[i];
            if (!held.reachable || candidate.parts < held.parts ||
                (candidate.parts == held.parts && candidate.score > held.score)) {
                best[i] = candidate;
                next[i] = end;
            }
        }
    }
    if (!best[0].reachable) return whole();
    // A cut that the list finds less likely than a word across it is no
    // division of the word (高分 辨率 against 高 分辨率): the word stays whole.
    if (log_total > 0) {
        std::array<std::size_t, MAX_DIVIDED> cuts;
        std::size_t found = 0;
        for (std::size_t i = next[0]; i < n; i = next[i]) cuts[found++] = i;
        const double held = best[0].score - static_cast<double>(best[0].parts) * log_total;
        if (likelier_across(n, count_of, log_total,
                            std::span<const std::size_t>(cuts.data(), found), held))
            return whole();
    }
    for (std::size_t i = 0; i < n; i = next[i]) part(i, next[i]);
}

// long_word_ends of a word from its first character, into `ends` (emptied
// first); kept in `memo` when one is given and the word is short enough for
// it. Apart from the test that lets a word through, which most words fail,
// so that the test stays inline.
[[gnu::noinline]] void kept_long_word_ends(std::string_view surface, std::size_t n,
                                           const LongWordDivision& division,
                                           const WordFrequency& frequency,
                                           const WordPrefixFrequency& prefixes, double log_total,
                                           WordMemo* memo, std::vector<std::uint8_t>& ends) {
    ends.clear();
    if (memo == nullptr) {
        long_word_ends(surface, n, division, frequency, prefixes, log_total, 0, ends);
        return;
    }
    WordMemo::Answers answers = memo->of(surface);
    if (answers.divided) {
        for (std::uint32_t bits = answers.ends; bits != 0; bits &= bits - 1)
            ends.push_back(static_cast<std::uint8_t>(std::countr_zero(bits) + 1));
        return;
    }
    long_word_ends(surface, n, division, frequency, prefixes, log_total, 0, ends);
    // The ends of a word of up to LONG_KEY_BYTES characters fit the answer;
    // a longer word is not kept.
    if (surface.size() <= LONG_KEY_BYTES) {
        answers.divided = true;
        answers.ends = 0;
        for (const std::uint8_t end : ends) answers.ends |= std::uint32_t{1} << (end - 1);
        memo->keep(surface, answers);
    }
}

// The parts of a long word that may_divide has let through, appended to
// `out` and their facts to `out_facts` (`facts` are the word's): the word
// itself when it has no division, else each part with its span and
// syllables. `ends` are the parts' ends, from long_word_ends. A part is made
// from its own bytes and syllables, not as a copy of the whole word.
void emit_parts(ChineseToken&& token, const WordFacts& facts, std::span<const std::uint8_t> ends,
                std::vector<ChineseToken>& out, std::vector<WordFacts>& out_facts) {
    if (ends.size() <= 1) {
        out.push_back(std::move(token));
        out_facts.push_back(facts);
        return;
    }
    const std::string_view surface = token.surface;
    std::array<std::size_t, MAX_DIVIDED + 1> at{};  // at[k]: byte offset of code point k
    std::array<char32_t, MAX_DIVIDED> chars{};
    std::size_t n = 0;
    for (std::size_t b = 0; b < surface.size() && n < MAX_DIVIDED; ++n) {
        const core::Utf8Step step = core::decode_utf8_at(surface, b);
        at[n] = b;
        chars[n] = step.cp;
        b += step.length;
    }
    at[n] = surface.size();
    // The reading has a syllable for each character (may_divide), one blank
    // apart: a part's syllables are the stretch of it from its first to its
    // last, walked along once for all the parts.
    const std::string_view reading = token.pinyin ? std::string_view(*token.pinyin) : "";
    std::size_t syllable_at = 0;  // where the next part's first syllable begins
    std::size_t from = 0;
    for (const std::uint8_t to : ends) {
        ChineseToken part;
        part.surface.assign(surface.substr(at[from], at[to] - at[from]));
        part.pos = token.pos;
        part.span = token.span;
        if (token.span) {
            const auto start = token.span->start() + static_cast<std::int64_t>(from);
            part.span = core::Span(start, start + static_cast<std::int64_t>(to - from));
        }
        if (token.pinyin) {
            const std::size_t begin = std::min(syllable_at, reading.size());
            std::size_t stop = begin;
            for (std::size_t k = from; k < to; ++k) {
                stop = std::min(reading.find(' ', syllable_at), reading.size());
                syllable_at = stop + 1;
            }
            part.pinyin.emplace(reading.substr(begin, stop - begin));
        }
        part.confidence = token.confidence;
        part.user_division = token.user_division;
        out.push_back(std::move(part));
        // divisible let only hanzi through.
        out_facts.push_back(WordFacts{.length = static_cast<std::uint32_t>(to - from),
                                      .first = chars[from],
                                      .last = chars[to - 1],
                                      .hanzi = true});
        from = to;
    }
}

// Whether the terms at `terms` (a TermList) hold `word`: the word rules'
// term test.
bool holds_term(const void* terms, std::string_view word) {
    return is_term(*static_cast<const TermList*>(terms), word);
}

// A word and its facts as the word rules see them.
RuleWord rule_word(const ChineseToken& token, const WordFacts& facts) noexcept {
    return RuleWord{.token = &token,
                    .length = facts.length,
                    .first = facts.first,
                    .last = facts.last,
                    .hanzi = facts.hanzi};
}

// What a word rule of stage alone makes of `token` (it splits or reads;
// joining needs a neighbour), appended to `out`.
void act_alone(const WordRule& rule, ChineseToken&& token, std::vector<ChineseToken>& out) {
    if (rule.action.kind == RuleActionKind::split &&
        split_by_rule(token, rule.action.split_at, out)) {
        if (!rule.action.reading.empty()) out[out.size() - 2].pinyin = rule.action.reading;
        return;
    }
    if (rule.action.kind == RuleActionKind::read) token.pinyin = rule.action.reading;
    out.push_back(std::move(token));
}

// The shipped word list walked by prefixes, as a callable of its own type
// (see shipped_word_prefixes).
struct ShippedPrefixes {
    const JiebaEngine* engine;
    std::size_t operator()(std::u32string_view text, std::size_t min_length,
                           std::span<std::uint32_t> out) const {
        return engine->prefix_frequencies(text, min_length, out);
    }
};

// A word list walked by prefixes: the shipped engine asked directly, or the
// caller's function. Moving cuts walks the list from every character of
// every pair of words, and the call through a function object would cost
// as much as a short walk.
class PrefixWalk {
  public:
    // `engine`: the shipped one when `given` walks it (walked_engine_of).
    PrefixWalk(const WordPrefixFrequency& given, const JiebaEngine* engine)
        : given_(&given), engine_(engine) {}
    explicit operator bool() const { return engine_ != nullptr || static_cast<bool>(*given_); }
    std::size_t operator()(std::u32string_view text, std::size_t min_length,
                           std::span<std::uint32_t> out) const {
        return engine_ != nullptr ? engine_->prefix_frequencies(text, min_length, out)
                                  : (*given_)(text, min_length, out);
    }

  private:
    const WordPrefixFrequency* given_;
    const JiebaEngine* engine_ = nullptr;
};

// The longest pair of words whose cut may move, in characters.
constexpr std::size_t MAX_WINDOW = 2 * MAX_PIECE;

// The characters of a word that cuts may move (a real word of the
// analyzer's, of hanzi only, not one of the user's), decoded once: each word
// of a run is the right word of one pair and the left word of the next.
struct ShiftWord {
    std::array<char32_t, MAX_WINDOW> chars;
    std::size_t size = 0;
    // No more than MAX_WINDOW characters: a longer word takes part in no
    // move, and is not decoded.
    bool fits = false;

    // `facts` are the word's, a word of hanzi (which also makes its bytes
    // valid UTF-8).
    void assign(std::string_view surface, const WordFacts& facts) {
        size = 0;
        fits = facts.length <= MAX_WINDOW;
        if (!fits) return;
        // A word of one or two characters, as most are, is its first and
        // last: nothing to decode.
        if (facts.length <= 2) {
            chars[0] = facts.first;
            chars[1] = facts.last;
            size = facts.length;
            return;
        }
        for (std::size_t b = 0; b < surface.size();) {
            const core::Utf8Step step = core::decode_utf8_at(surface, b);
            chars[size++] = step.cp;
            b += step.length;
        }
    }
};

// The two words `left` and `right` re-cut around a word of the list across
// their cut (see CutShift), appended to `out`; false, with nothing appended,
// when no such word wins. `left_chars` and `right_chars` are their
// characters, each word of hanzi only.
bool shift_cut(const ChineseToken& left, const ChineseToken& right, const ShiftWord& left_chars,
               const ShiftWord& right_chars, const CutShift& shift, const TermList* terms,
               const WordFrequency& frequency, const PrefixWalk& prefixes,
               const WordFrequency& phrases, double log_total, std::vector<ChineseToken>& out) {
    // Every pair of words of a run is asked, and most have no word across
    // their cut: the characters stay on the stack, the list is walked once
    // from each character of the left word, and the rest is looked at only
    // once such a word is found.
    if (!left_chars.fits || !right_chars.fits) return false;
    const std::size_t m = left_chars.size;  // characters of `left`
    const std::size_t n = m + right_chars.size;
    if (m == 0 || n > MAX_WINDOW) return false;
    // Filled before they are read: left uninitialized, as every pair of
    // words of a run comes through here.
    std::array<char32_t, MAX_WINDOW> chars;
    std::copy(left_chars.chars.begin(), left_chars.chars.begin() + static_cast<std::ptrdiff_t>(m),
              chars.begin());
    std::copy(right_chars.chars.begin(),
              right_chars.chars.begin() + static_cast<std::ptrdiff_t>(n - m),
              chars.begin() + static_cast<std::ptrdiff_t>(m));
    // The text as bytes, for looking words up by their surfaces: made only
    // for a pair that has a listed word across its cut, or for a list that
    // cannot be walked by prefixes.
    std::array<char, 4 * MAX_WINDOW> bytes;
    std::array<std::size_t, MAX_WINDOW + 1> at;  // at[k]: byte offset of character k
    const std::size_t size = left.surface.size() + right.surface.size();
    std::string_view text;
    const auto make_text = [&] {
        std::copy(left.surface.begin(), left.surface.end(), bytes.begin());
        std::copy(right.surface.begin(), right.surface.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(left.surface.size()));
        text = std::string_view(bytes.data(), size);
        // Both words are hanzi, valid UTF-8 of three or four bytes each.
        std::size_t b = 0;
        for (std::size_t k = 0; k < n; ++k) {
            at[k] = b;
            b += chars[k] < 0x10000 ? 3 : 4;
        }
        at[n] = size;
    };
    if (!prefixes) make_text();
    const auto view = [&](std::size_t from, std::size_t to) {
        return text.substr(at[from], at[to] - at[from]);
    };
    // The listed words across the cut, from left to right, then shortest
    // first.
    struct Across {
        std::size_t from;
        std::size_t to;
        std::uint32_t count;
    };
    std::array<Across, MAX_WINDOW * MAX_PIECE> listed;
    std::size_t found_listed = 0;
    std::array<std::uint32_t, MAX_PIECE> walked;
    const bool walks = static_cast<bool>(prefixes);
    for (std::size_t a = 0; a < m; ++a) {
        const std::size_t end = std::min(n, a + MAX_PIECE);
        if (end <= m) continue;
        std::size_t reach = end - a;
        if (walks) {
            reach = prefixes(std::u32string_view(chars.data() + a, end - a), m + 1 - a,
                             std::span<std::uint32_t>(walked.data(), end - a));
        } else {
            for (std::size_t b = m + 1; b <= end; ++b) walked[b - a - 1] = frequency(view(a, b));
        }
        for (std::size_t b = m + 1; b <= a + reach; ++b) {
            if (a == 0 && b == n) continue;
            const std::uint32_t count = walked[b - a - 1];
            if (count > 0) listed[found_listed++] = Across{a, b, count};
        }
    }
    if (found_listed == 0) return false;
    if (prefixes) make_text();
    constexpr std::uint64_t SINGLE = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t left_count = m >= 2 ? frequency(view(0, m)) : SINGLE;
    const std::uint64_t right_count = n - m >= 2 ? frequency(view(m, n)) : SINGLE;
    const std::uint64_t weakest = std::min(left_count, right_count);
    if (weakest == SINGLE || (shift.firm_from > 0 && weakest >= shift.firm_from)) return false;
    const std::uint64_t needed =
        std::max<std::uint64_t>(weakest * shift.min_gain, shift.min_frequency);
    // The words across the cut common enough to win, with their counts.
    std::array<Across, MAX_WINDOW> across;
    std::size_t found_across = 0;
    for (std::size_t k = 0; k < found_listed && found_across < across.size(); ++k) {
        if (listed[k].count >= needed) across[found_across++] = listed[k];
    }
    if (found_across == 0) return false;
    // A term is one word wherever it stands: no cut moves into it.
    if (terms != nullptr && (is_term(*terms, left.surface) || is_term(*terms, right.surface)))
        return false;
    // What the segmenter's route scored for a piece: a guess of several
    // characters the list lacks was a route of single characters before the
    // analyzer guessed it.
    const auto score = [&](std::size_t from, std::size_t to) {
        double sum = 0;
        const std::uint32_t count = frequency(view(from, to));
        if (count > 0) return std::log(static_cast<double>(count)) - log_total;
        if (to - from == 1) return -log_total;
        for (std::size_t k = from; k < to; ++k) {
            const std::uint32_t own = frequency(view(k, k + 1));
            sum += std::log(static_cast<double>(std::max<std::uint32_t>(own, 1))) - log_total;
        }
        return sum;
    };
    // How common a piece is as a word: a single character is no word to weigh.
    const auto support = [&](std::size_t from, std::size_t to) -> std::uint64_t {
        return to - from < 2 ? SINGLE : frequency(view(from, to));
    };
    const double held = score(0, m) + score(m, n);
    const double floor = held - std::log(static_cast<double>(shift.max_loss));
    bool found = false;
    double best = 0;
    std::size_t from = 0;
    std::size_t to = 0;
    const auto leftover = [&](std::size_t a, std::size_t b) {
        return b - a < 2 || frequency(view(a, b)) >= shift.min_frequency;
    };
    const auto in = [](const std::u32string& set, char32_t c) {
        return set.find(c) != std::u32string::npos;
    };
    const auto char_at = [&](std::size_t k) { return core::decode_utf8_at(text, at[k]).cp; };
    // A word of either list, against a rare word or a guess.
    const auto common = [&](std::size_t a, std::size_t b) {
        return b - a >= 2 &&
               (frequency(view(a, b)) >= shift.rare_below || (phrases && phrases(view(a, b)) > 0));
    };
    const bool left_guess = left_count == 0;
    const bool right_guess = right_count == 0;
    // Asked only of a word that a candidate cuts; the phrase list is the
    // dearer look-up.
    std::optional<bool> left_is_common;
    std::optional<bool> right_is_common;
    const auto left_common = [&] {
        if (!left_is_common) left_is_common = common(0, m);
        return *left_is_common;
    };
    const auto right_common = [&] {
        if (!right_is_common) right_is_common = common(m, n);
        return *right_is_common;
    };
    for (std::size_t k = 0; k < found_across; ++k) {
        const std::size_t a = across[k].from;
        const std::size_t b = across[k].to;
        const std::uint32_t count = across[k].count;
        if (!leftover(0, a) || !leftover(b, n)) continue;
        // A one-character word of its own is swallowed only beside a guess,
        // and only by a word of either list (作比 对 gives 作 比对, 回滚 到
        // no 回 滚到).
        const bool swallows_left = a == 0 && m == 1 && in(shift.kept_class, char_at(0));
        const bool swallows_right = b == n && n - m == 1 && in(shift.kept_class, char_at(n - 1));
        if ((swallows_left && !right_guess) || (swallows_right && !left_guess)) continue;
        if ((swallows_left || swallows_right) && !common(a, b)) continue;
        // A character left alone of a word: of a common word it must be a
        // word of its own; of a rare one it may be some other (数计 leaves
        // 计), but only one such in all.
        const bool left_orphan = a == 1 && m >= 2 && !left_guess;
        const bool right_orphan = b == n - 1 && n - m >= 2 && !right_guess;
        const bool left_stray = left_orphan && !in(shift.alone_class, char_at(0));
        const bool right_stray = right_orphan && !in(shift.alone_class, char_at(n - 1));
        if ((left_stray && left_common()) || (right_stray && right_common()) ||
            (left_stray && right_stray))
            continue;
        if ((a >= 2 && support(0, a) < needed) || (n - b >= 2 && support(b, n) < needed)) continue;
        // A rare word across the cut never cuts a common word (恐惊 天上
        // holds 惊天, which cuts 天上); a term counts as common.
        const bool cuts_common = (a > 0 && left_common()) || (b < n && right_common());
        if (cuts_common && count < shift.rare_below &&
            (terms == nullptr || !is_term(*terms, view(a, b))))
            continue;
        const double own = (a > 0 ? score(0, a) : 0.0) +
                           (std::log(static_cast<double>(count)) - log_total) +
                           (b < n ? score(b, n) : 0.0);
        if (own < floor || (found && own <= best)) continue;
        found = true;
        best = own;
        from = a;
        to = b;
    }
    if (!found) return false;
    // One syllable per character, where both words have whole readings.
    std::vector<std::string_view> syllables;
    if (left.pinyin && right.pinyin) {
        syllables.reserve(n);
        append_syllables(*left.pinyin, syllables);
        append_syllables(*right.pinyin, syllables);
        if (syllables.size() != n) syllables.clear();
    }
    std::optional<double> confidence = left.confidence;
    if (right.confidence) {
        confidence = confidence ? std::min(*confidence, *right.confidence) : right.confidence;
    }
    const auto emit = [&](std::size_t a, std::size_t b) {
        if (a == b) return;
        ChineseToken piece;
        piece.surface = std::string(view(a, b));
        piece.span = core::Span(left.span->start() + static_cast<std::int64_t>(a),
                                left.span->start() + static_cast<std::int64_t>(b));
        if (!syllables.empty()) {
            std::string reading;
            for (std::size_t k = a; k < b; ++k) {
                if (k > a) reading += ' ';
                reading += syllables[k];
            }
            piece.pinyin = std::move(reading);
        }
        piece.confidence = confidence;
        out.push_back(std::move(piece));
    };
    emit(0, from);
    emit(from, to);
    emit(to, n);
    return true;
}

// Whether a word may take part in a move, its facts tell (see shift_cuts).
[[gnu::always_inline]] inline bool takes_part_in_shift(const ChineseToken& token,
                                                       const WordFacts& word) noexcept {
    return token.span && !token.user_division && word.hanzi;
}

// Two single characters have no word across their cut but the two of them,
// which no move makes. Asked only of words of hanzi, which take three or four
// bytes each.
[[gnu::always_inline]] inline bool single_in_shift(const ChineseToken& token) noexcept {
    return token.surface.size() <= 4;
}

// The first pair of words from the `i`th on (left word `i`, as given) whose
// cut must be looked at: every pair before it is one whose cut no move
// could shift, or one that the memo knows to keep its cut. Nearly every
// pair of a run is passed over here, in a loop of its own, before any move
// has made a new list.
[[gnu::noinline]] std::size_t first_pair_to_shift(std::span<const ChineseToken> tokens,
                                                  std::span<const WordFacts> facts,
                                                  const WordMemo* memo, std::size_t i) {
    const std::size_t count = tokens.size();
    for (; i + 1 < count; ++i) {
        const ChineseToken& left = tokens[i];
        const ChineseToken& right = tokens[i + 1];
        if (!takes_part_in_shift(left, facts[i]) || !takes_part_in_shift(right, facts[i + 1]) ||
            left.span->end() != right.span->start() ||
            (single_in_shift(left) && single_in_shift(right)))
            continue;
        WordMemo::PairKey pair;
        if (memo == nullptr ||
            !memo->keeps_cut(left.surface, facts[i], right.surface, facts[i + 1], pair))
            return i;
    }
    return i;
}

// The reading the phrase table of the shipped dictionary gives `word`, for
// the words a moved cut makes (by CutShift or by a word rule's shift): the
// syllables that moved with its characters are those of the false word
// (并重 zhong4 of 并 重试), and the table's phrases are the words whose
// reading is known as a whole.
bool phrase_reading(const void* dictionary, std::string_view word, std::string& out) {
    const auto& held = *static_cast<const PinyinDictionary*>(dictionary);
    const std::u32string text = core::to_u32(word, core::OnInvalidUtf8::replace);
    if (text.size() < 2 || text.size() > held.max_phrase_length()) return false;
    const std::optional<PinyinPhrase> phrase = held.phrase(text);
    if (!phrase || phrase->readings.size() != text.size()) return false;
    out.clear();
    for (std::size_t k = 0; k < phrase->readings.size(); ++k) {
        if (k > 0) out += ' ';
        out += held.syllable(phrase->readings[k]);
    }
    return true;
}

// The words with every cut moved that CutShift moves, left to right (a word
// made by one move may take part in the next); absent when none moves. Once
// one has moved, the words are moved out of `tokens`.
// `facts` are the words' facts; the new words' facts go to `out_facts`. A
// new word that `phrase_table` (where given) holds takes its reading.
std::optional<std::vector<ChineseToken>> shift_cuts(
    std::vector<ChineseToken>& tokens, std::span<const WordFacts> facts,
    std::vector<WordFacts>& out_facts, const CutShift& shift, const TermList* terms,
    const WordFrequency& frequency, const PrefixWalk& prefixes, const WordFrequency& phrases,
    const PinyinDictionary* phrase_table, double log_total, WordMemo* memo, JoinRooms& rooms) {
    std::optional<std::vector<ChineseToken>> out;
    const auto single = single_in_shift;
    // Whether a word may take part its facts tell; its characters are
    // decoded only for a pair that is looked at, as the right word of it,
    // and kept for the pair it opens. A word made by a move is hanzi, and is
    // decoded again as the next left word.
    std::array<ShiftWord, 2> words;
    ShiftWord* left_chars = &words[0];
    ShiftWord* right_chars = &words[1];
    const auto takes_part = takes_part_in_shift;
    bool left_shiftable = !tokens.empty() && takes_part(tokens[0], facts[0]);
    bool left_decoded = false;  // left_chars holds the left word's characters
    // The words of a move, made for every pair looked at: one list's room
    // for all of them, kept on the thread between calls (taken out while in
    // use: the caller's word list is asked meanwhile).
    std::vector<ChineseToken> moved = rooms.tokens.take();
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (!out && !left_decoded) {
            // Until a move is made the pairs are the given words', and those
            // whose cut stays are passed over at once.
            const std::size_t next = first_pair_to_shift(tokens, facts, memo, i);
            if (next != i) {
                if (next + 1 >= tokens.size()) break;
                i = next;
                left_shiftable = true;
            }
        }
        const ChineseToken& left = out ? out->back() : tokens[i];
        const ChineseToken& right = tokens[i + 1];
        const bool left_ok = left_shiftable;
        left_shiftable = takes_part(right, facts[i + 1]);
        const auto keep_right = [&](bool decoded) {
            if (out) {
                out->push_back(std::move(tokens[i + 1]));
                out_facts.push_back(facts[i + 1]);
            }
            std::swap(left_chars, right_chars);
            left_decoded = decoded;
        };
        if (!left_ok || !left_shiftable || left.span->end() != right.span->start() ||
            (single(left) && single(right))) {
            keep_right(false);
            continue;
        }
        // A pair seen before with its cut kept is not looked at again (the
        // answer holds for these lists, see WordMemo).
        WordMemo::PairKey pair;
        const WordFacts& left_facts = out ? out_facts.back() : facts[i];
        if (memo != nullptr &&
            memo->keeps_cut(left.surface, left_facts, right.surface, facts[i + 1], pair)) {
            keep_right(false);
            continue;
        }
        if (!left_decoded) left_chars->assign(left.surface, left_facts);
        right_chars->assign(right.surface, facts[i + 1]);
        moved.clear();
        if (!shift_cut(left, right, *left_chars, *right_chars, shift, terms, frequency, prefixes,
                       phrases, log_total, moved)) {
            if (memo != nullptr) memo->keep_cut(pair);
            keep_right(true);
            continue;
        }
        if (!out) {
            out.emplace(rooms.tokens.take());
            out->reserve(tokens.size() + 2);
            out_facts = rooms.facts.take();
            out->insert(out->end(), std::make_move_iterator(tokens.begin()),
                        std::make_move_iterator(tokens.begin() + static_cast<std::ptrdiff_t>(i)));
            out_facts.assign(facts.begin(), facts.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            out->pop_back();
            out_facts.pop_back();
        }
        std::string reading;
        for (ChineseToken& made : moved) {
            if (phrase_table != nullptr && made.pinyin &&
                phrase_reading(phrase_table, made.surface, reading))
                made.pinyin = reading;
            out_facts.push_back(WordFacts::of(made.surface));
            out->push_back(std::move(made));
        }
        left_decoded = false;
    }
    rooms.tokens.give(std::move(moved));
    return out;
}

}  // namespace

WordJoiningRules WordJoiningRules::from_json(const core::Json& value, const std::string& origin,
                                             const WordRuleFile& rule_file, bool traditional) {
    if (!value.is_object()) refuse(origin, "the word joining table must be a JSON object");
    if (!value.contains("schema") || !value.at("schema").is_string() ||
        value.at("schema").get<std::string>() != SCHEMA) {
        refuse(origin, "schema must be \"" + std::string(SCHEMA) + "\"");
    }
    std::map<std::string, std::u32string, std::less<>> classes;
    if (value.contains("classes")) {
        const auto& given = value.at("classes");
        if (!given.is_object()) refuse(origin, "classes must be an object of texts");
        for (const auto& [name, chars] : given.items()) {
            classes[name] = core::to_u32(text_of(chars, origin, "class " + name));
        }
    }
    const auto class_named = [&](const core::Json& name, const std::string& where) {
        return zh::class_named(classes, name, origin, where);
    };
    // Named lists of words, which more than one record may name.
    WordLists lists;
    if (value.contains("word_lists")) {
        const auto& given = value.at("word_lists");
        if (!given.is_object()) refuse(origin, "word_lists must be an object of lists");
        for (const auto& [name, words] : given.items()) {
            if (name.starts_with('_')) continue;
            lists[name] = texts_of(words, origin, "word list " + name);
        }
    }

    WordJoiningRules out;
    static std::atomic<std::uint64_t> tables_read{0};
    out.identity_ = ++tables_read;
    if (value.contains("long_words")) {
        out.long_words_ = long_words_of(value.at("long_words"), origin, classes, lists);
    }
    if (value.contains("terms"))
        out.terms_ = terms_of(value.at("terms"), origin, classes, traditional);
    if (value.contains("cut_shift"))
        out.cut_shift_ = cut_shift_of(value.at("cut_shift"), origin, classes);
    if (value.contains("verse_pauses"))
        out.verse_pauses_ = verse_pauses_of(value.at("verse_pauses"), origin);
    // These divisions are word rules now, written in the rule file: a table
    // that still gives them is told where they went rather than ignored.
    for (const char* moved : {"pronoun_objects", "count_words", "split_guesses"}) {
        if (value.contains(moved))
            refuse(origin, std::string(moved) +
                               " are word rules now: write them in the word rule file "
                               "(word_rules.tsv) and drop the field");
    }
    if (!value.contains("rules") || !value.at("rules").is_array()) {
        refuse(origin, "rules must be a list");
    }
    out.rules_.reserve(value.at("rules").size());
    for (const auto& entry : value.at("rules")) {
        if (!entry.is_object()) refuse(origin, "a rule must be an object");
        WordJoiningRule rule;
        if (entry.contains("_id")) rule.id = text_of(entry.at("_id"), origin, "_id");
        const std::string where = "rule " + (rule.id.empty() ? std::string("?") : rule.id);
        // These joining rules are word rules now (stage join): a table that
        // still gives one is told where it went rather than joining twice.
        if (std::find(std::begin(JOIN_STAGE_RULES), std::end(JOIN_STAGE_RULES), rule.id) !=
            std::end(JOIN_STAGE_RULES))
            refuse(origin, where +
                               " is a word rule now (stage join): write it in the word rule "
                               "file (word_rules.tsv) and drop it from the table");
        for (const auto& [key, field] : entry.items()) {
            if (key.starts_with('_')) continue;
            // The splits off the next word are word rules now (stage
            // follow): a table that still gives them is told where they went.
            if (key == "splits_from_next" || key == "split_reading" ||
                key == "split_rest_min_length")
                refuse(origin, where + " " + key +
                                   " is a word rule now: write it in the word rule file "
                                   "(word_rules.tsv) and drop the field");
            if (key == "words") {
                rule.words = texts_of(field, origin, where + " words");
            } else if (key == "word_class") {
                rule.word_class = class_named(field, where + " word_class");
                std::sort(rule.word_class->begin(), rule.word_class->end());
            } else if (key == "word_min_length") {
                rule.word_min_length = positive_number(field, origin, where + " word_min_length");
            } else if (key == "begins_with_class") {
                rule.begins_with_class = class_named(field, where + " begins_with_class");
            } else if (key == "readings") {
                rule.readings = texts_of(field, origin, where + " readings");
            } else if (key == "join") {
                const std::string side = text_of(field, origin, where + " join");
                if (side == "previous") {
                    rule.join = JoinSide::previous;
                } else if (side == "next") {
                    rule.join = JoinSide::next;
                } else {
                    refuse(origin, where + " join must be \"previous\" or \"next\"");
                }
            } else if (key == "neighbour_class") {
                rule.neighbour_class = class_named(field, where + " neighbour_class");
            } else if (key == "neighbour_class_not") {
                rule.neighbour_class_not = class_named(field, where + " neighbour_class_not");
            } else if (key == "following_class_not") {
                rule.following_class_not = class_named(field, where + " following_class_not");
            } else if (key == "following_length") {
                rule.following_length = positive_number(field, origin, where + " following_length");
            } else if (key == "neighbour_ends_class") {
                rule.neighbour_ends_class = class_named(field, where + " neighbour_ends_class");
            } else if (key == "neighbour_begins_class_not") {
                rule.neighbour_begins_class_not =
                    class_named(field, where + " neighbour_begins_class_not");
            } else if (key == "neighbour_ends_class_not") {
                rule.neighbour_ends_class_not =
                    class_named(field, where + " neighbour_ends_class_not");
            } else if (key == "neighbour_length") {
                rule.neighbour_length = positive_number(field, origin, where + " neighbour_length");
            } else if (key == "neighbour_min_length") {
                rule.neighbour_min_length =
                    positive_number(field, origin, where + " neighbour_min_length");
            } else if (key == "after_foreign") {
                if (!field.is_boolean())
                    refuse(origin, where + " after_foreign must be true or false");
                rule.after_foreign = field.get<bool>();
            } else if (key == "word_max_frequency") {
                rule.word_max_frequency = static_cast<std::uint32_t>(
                    positive_number(field, origin, where + " word_max_frequency"));
            } else if (key == "apart_min_length") {
                rule.apart_min_length = positive_number(field, origin, where + " apart_min_length");
            } else if (key == "apart_suffix_class") {
                rule.apart_suffix_class = class_named(field, where + " apart_suffix_class");
            } else if (key == "apart_words") {
                rule.apart_words = list_named(lists, field, origin, where + " apart_words");
            } else if (key == "joins_both") {
                if (!field.is_boolean())
                    refuse(origin, where + " joins_both must be true or false");
                rule.joins_both = field.get<bool>();
            } else if (key == "listed_together") {
                if (!field.is_boolean())
                    refuse(origin, where + " listed_together must be true or false");
                rule.listed_together = field.get<bool>();
            } else {
                refuse(origin, where + " has an unknown field " + key);
            }
        }
        if (!entry.contains("join")) refuse(origin, where + " needs a join side");
        if (rule.after_foreign && rule.join != JoinSide::previous) {
            refuse(origin, where + " joins a Latin word before it only when it joins previous");
        }
        if (rule.joins_both && rule.join != JoinSide::previous) {
            refuse(origin, where + " joins both neighbours only when it joins previous");
        }
        if (rule.words.empty() && !rule.word_class && !rule.begins_with_class) {
            refuse(origin, where + " names no words, no word_class and no begins_with_class");
        }
        out.rules_.push_back(std::move(rule));
    }
    out.index_rules();
    out.word_rules_ = WordRuleSet::parse(rule_file.text, rule_file.origin,
                                         RuleNames{.classes = &classes, .lists = &lists});
    return out;
}

WordFacts WordFacts::of(std::string_view utf8) noexcept {
    return facts_reading(utf8, [](char32_t) { return false; });
}

WordFacts WordFacts::joined(const WordFacts& left, const WordFacts& right,
                            std::string_view both) noexcept {
    if (left.length == 0) return right;
    if (right.length == 0) return left;
    // Words of hanzi are well-formed, and so read alike written as one; the
    // bytes of another word may end in part of a character that the next
    // word's first bytes complete.
    if (!left.hanzi || !right.hanzi) return of(both);
    WordFacts out = left;
    out.length += right.length;
    out.last = right.last;
    return out;
}

void KeySet::reserve(std::size_t count) {
    std::size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    if (slots > slots_.size()) grow(slots);
}

void KeySet::grow(std::size_t slots) {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(slots, 0);
    shift_ = static_cast<unsigned>(64 - std::countr_zero(slots));
    const std::size_t mask = slots - 1;
    for (const std::uint64_t key : old) {
        if (key == 0) continue;
        std::size_t k = slot_of(key, shift_);
        while (slots_[k] != 0) k = (k + 1) & mask;
        slots_[k] = key;
    }
}

void KeySet::insert(std::uint64_t key) {
    if (key == 0 || contains(key)) return;
    if (2 * (size_ + 1) > slots_.size()) grow(std::max<std::size_t>(16, 2 * slots_.size()));
    const std::size_t mask = slots_.size() - 1;
    std::size_t k = slot_of(key, shift_);
    while (slots_[k] != 0) k = (k + 1) & mask;
    slots_[k] = key;
    ++size_;
}

bool TermList::opens(std::uint64_t pair) const { return openings.contains(pair); }

bool TermList::contains(std::u32string_view word) const {
    if (word.empty()) return false;
    const auto found = by_first.find(word.front());
    if (found == by_first.end()) return false;
    return std::find(found->second.begin(), found->second.end(), word) != found->second.end();
}

namespace {

std::vector<bool> bmp_bits(const std::u32string& chars) {
    std::vector<bool> bits(0x10000, false);
    for (const char32_t c : chars) {
        if (c < 0x10000) bits[c] = true;
    }
    return bits;
}

}  // namespace

void WordJoiningRules::index_rules() {
    joins_foreign_ = std::any_of(rules_.begin(), rules_.end(),
                                 [](const WordJoiningRule& rule) { return rule.after_foreign; });
    for (std::uint32_t i = 0; i < rules_.size(); ++i) {
        WordJoiningRule& rule = rules_[i];
        if (rule.word_class) rule.word_class_bmp = bmp_bits(*rule.word_class);
        if (rule.begins_with_class) rule.begins_with_bmp = bmp_bits(*rule.begins_with_class);
        if (rule.neighbour_class) rule.neighbour_class_bmp = bmp_bits(*rule.neighbour_class);
        if (rule.neighbour_class_not)
            rule.neighbour_class_not_bmp = bmp_bits(*rule.neighbour_class_not);
        for (const std::string& reading : rule.readings) {
            if (reading.size() <= 7) rule.short_readings.push_back(reading_key(reading));
        }
        if (rule.word_class || rule.begins_with_class) by_characters_.push_back(i);
    }
    for (std::uint32_t i = 0; i < rules_.size(); ++i) {
        for (const std::string& word : rules_[i].words) listed_[word].rules.push_back(i);
    }
    // A listed word may also be taken by a class rule: both, in table order,
    // each marked with whether it lists the word. Both lists are in order
    // already, so one merge makes it.
    for (auto& [word, entry] : listed_) {
        const std::vector<std::uint32_t> own = std::move(entry.rules);
        entry.rules.clear();
        entry.rules.reserve(own.size() + by_characters_.size());
        entry.listing.reserve(own.size() + by_characters_.size());
        std::size_t a = 0;
        std::size_t b = 0;
        while (a < own.size() || b < by_characters_.size()) {
            const bool take_own =
                b == by_characters_.size() || (a < own.size() && own[a] <= by_characters_[b]);
            const std::uint32_t index = take_own ? own[a] : by_characters_[b];
            if (take_own) {
                if (b < by_characters_.size() && by_characters_[b] == index) ++b;
                ++a;
            } else {
                ++b;
            }
            entry.rules.push_back(index);
            entry.listing.push_back(take_own ? 1 : 0);
        }
    }
    std::u32string heads;
    for (const auto& [word, entry] : listed_) {
        if (!word.empty()) heads.push_back(core::decode_utf8_at(word, 0).cp);
    }
    listed_heads_ = CharClass(heads);
    std::u32string class_chars;
    for (const std::uint32_t index : by_characters_) {
        if (rules_[index].word_class) class_chars += *rules_[index].word_class;
        if (rules_[index].begins_with_class) class_chars += *rules_[index].begins_with_class;
    }
    class_heads_ = CharClass(class_chars);
    std::size_t short_words = 0;
    for (const auto& [word, entry] : listed_) short_words += word.size() - 1 < SHORT_KEY_BYTES;
    if (short_words > 0) {
        listed_slot_bits_ = 2;
        while ((std::size_t{1} << listed_slot_bits_) < 2 * short_words) ++listed_slot_bits_;
        listed_slots_.assign(std::size_t{1} << listed_slot_bits_, ListedSlot{});
        const std::size_t mask = listed_slots_.size() - 1;
        for (auto& [word, entry] : listed_) {
            if (word.size() - 1 >= SHORT_KEY_BYTES) continue;
            const ShortKey key = short_key(word);
            std::size_t k = key.slot(listed_slot_bits_);
            while (listed_slots_[k].size != 0) k = (k + 1) & mask;
            listed_slots_[k] = ListedSlot{
                .low = key.low, .high = key.high, .size = word.size(), .listed = std::move(entry)};
        }
        // The map keeps only the words that no slot holds: none is then
        // read, copied or freed twice.
        std::erase_if(listed_,
                      [](const auto& listed) { return listed.first.size() - 1 < SHORT_KEY_BYTES; });
    }
    // Sixteen bits or more per word left in the map: one word of running
    // text in a few dozen or fewer passes the test without being listed.
    std::size_t slots = 64;
    while (slots < 16 * listed_.size()) slots *= 2;
    listed_bits_.assign(slots / 64, 0);
    for (const auto& [word, entry] : listed_) {
        const std::size_t slot = core::short_text_hash(word) & (slots - 1);
        listed_bits_[slot / 64] |= std::uint64_t{1} << (slot % 64);
    }
}

const WordJoiningRules::Listed* WordJoiningRules::find_listed(std::string_view surface) const {
    if (surface.size() - 1 < SHORT_KEY_BYTES) {
        if (listed_slots_.empty()) return nullptr;
        const ShortKey key = short_key(surface);
        const std::size_t mask = listed_slots_.size() - 1;
        for (std::size_t k = key.slot(listed_slot_bits_);; k = (k + 1) & mask) {
            const ListedSlot& slot = listed_slots_[k];
            if (slot.size == 0) return nullptr;
            if (slot.size == surface.size() && slot.low == key.low && slot.high == key.high)
                return &slot.listed;
        }
    }
    // Only index_rules lists words, and it sets the bits too.
    if (listed_bits_.empty()) return nullptr;
    const std::size_t slot = core::short_text_hash(surface) & (64 * listed_bits_.size() - 1);
    if ((listed_bits_[slot / 64] >> (slot % 64) & 1) == 0) return nullptr;
    const auto found = listed_.find(surface);
    return found == listed_.end() ? nullptr : &found->second;
}

const std::vector<std::uint32_t>& WordJoiningRules::candidates(std::string_view surface) const {
    const Listed* listed = find_listed(surface);
    return listed == nullptr ? by_characters_ : listed->rules;
}

WordJoiningRules::Candidates WordJoiningRules::candidates_listing(std::string_view surface) const {
    const Listed* listed = find_listed(surface);
    if (listed == nullptr) return Candidates{by_characters_, nullptr};
    return Candidates{listed->rules, &listed->listing};
}

bool WordJoiningRules::joins_after_foreign(std::string_view surface,
                                           const std::optional<std::string>& reading) const {
    // Asked of every Chinese word after a Latin one: the rules' lists are
    // read by reference and a word is written out as a token only for a rule
    // that may take it.
    static const std::vector<std::uint32_t> no_rules;
    const auto token_of = [](std::string_view text, std::optional<std::string_view> read) {
        ChineseToken token{.surface = std::string(text)};
        if (read) token.pinyin = std::string(*read);
        return token;
    };
    const auto moved = [&](std::string_view text, std::optional<std::string_view> read) {
        // A table that gives no Latin join (they are word rules) is not
        // looked up at all.
        for (const std::uint32_t index : joins_foreign_ ? candidates(text) : no_rules) {
            const WordJoiningRule& rule = rules_[index];
            if (!rule.after_foreign) continue;
            const ChineseToken token = token_of(text, read);
            if (moves(rule, token, WordFacts::of(text), rule.words.contains(text))) return true;
        }
        if (text.empty() || !word_rules_.may_join_foreign(core::decode_utf8_at(text, 0).cp))
            return false;
        const ChineseToken token = token_of(text, read);
        return word_rules_.joins_foreign(rule_word_of(token));
    };
    std::optional<std::string_view> whole;
    if (reading) whole = *reading;
    if (moved(surface, whole)) return true;
    if (surface.empty()) return false;
    const std::size_t first = core::decode_utf8_at(surface, 0).length;
    if (first >= surface.size()) return false;
    std::optional<std::string_view> head_reading;
    std::optional<std::string_view> rest_reading;
    if (reading) {
        const std::string_view read = *reading;
        const std::size_t cut = read.find(' ');
        if (cut == std::string_view::npos) return false;
        head_reading = read.substr(0, cut);
        rest_reading = read.substr(cut + 1);
    }
    return moved(surface.substr(0, first), head_reading) &&
           moved(surface.substr(first), rest_reading);
}

namespace {

std::shared_ptr<const WordJoiningRules> read_shipped_rules(bool traditional) {
    const auto folder = core::data_root() / "resources" / "zh";
    const auto path = folder / "word_joining.json";
    const auto rules_path = folder / "word_rules.tsv";
    // Read from the file's own pages: the rules keep copies of what they need.
    const core::MappedFile rule_file = core::map_regular_file(rules_path, MAX_RULE_FILE);
    const std::string_view rule_text(reinterpret_cast<const char*>(rule_file.data()),
                                     rule_file.size());
    return std::make_shared<const WordJoiningRules>(WordJoiningRules::from_json(
        core::config::read_json(path, MAX_DEPTH), path.string(),
        WordRuleFile{.text = rule_text, .origin = rules_path.string()}, traditional));
}

}  // namespace

const std::shared_ptr<const WordJoiningRules>& WordJoiningRules::shipped() {
    // Never destroyed: workers may still read the table at exit, and taking
    // its thousands of words and sets apart then is work for nothing.
    static const auto* const instance =
        new std::shared_ptr<const WordJoiningRules>(read_shipped_rules(false));
    return *instance;
}

const std::shared_ptr<const WordJoiningRules>& WordJoiningRules::shipped_traditional() {
    // Read on first use: most text never asks for it.
    static const auto* const instance =
        new std::shared_ptr<const WordJoiningRules>(read_shipped_rules(true));
    return *instance;
}

namespace {

// The segmenter's own engine: one mapping of the file for both; null when
// the resource is absent.
const std::shared_ptr<const JiebaEngine>& shipped_engine() {
    static const std::shared_ptr<const JiebaEngine> engine =
        []() -> std::shared_ptr<const JiebaEngine> {
        const auto path = JiebaEngine::default_resource_path();
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) return nullptr;
        return JiebaEngine::shipped();
    }();
    return engine;
}

// The shipped lists as callables of their own types: join_words tells them
// from a caller's lists by those types, and keeps answers about words only
// for them, whose answers never change.
struct ShippedFrequency {
    const JiebaEngine* engine;
    std::uint32_t operator()(std::string_view word) const { return engine->frequency(word); }
};

struct ShippedPhrases {
    const PinyinDictionary* dictionary;
    std::uint32_t operator()(std::string_view word) const {
        // Decoded on the stack, and only as far as the longest phrase: a
        // word with more characters is no phrase.
        std::array<char32_t, 64> text{};
        const std::size_t longest = dictionary->max_phrase_length();
        if (longest > text.size()) {
            const std::u32string whole = core::to_u32(word, core::OnInvalidUtf8::replace);
            return whole.size() >= 2 && dictionary->phrase(whole) ? 1 : 0;
        }
        std::size_t n = 0;
        for (std::size_t b = 0; b < word.size(); ++n) {
            if (n == longest) return 0;
            const auto decoded = core::decode_utf8_at(word, b);
            text[n] = decoded.cp;
            b += decoded.length;
        }
        return n >= 2 && dictionary->phrase(std::u32string_view(text.data(), n)) ? 1 : 0;
    }
};

// Whether join_words keeps answers for these lists (see WordMemo).
bool answers_kept(const WordFrequency& frequency, const WordFrequency& phrases) {
    return frequency.target<ShippedFrequency>() != nullptr &&
           (!phrases || phrases.target<ShippedPhrases>() != nullptr);
}

// The shipped engine that `prefixes` walks, null for a caller's walk.
const JiebaEngine* walked_engine_of(const WordPrefixFrequency& prefixes) {
    const auto* shipped = prefixes.target<ShippedPrefixes>();
    return shipped != nullptr ? shipped->engine : nullptr;
}

// The lists of one call, with what is told of them (see JoiningLists).
struct ListsInHand {
    const WordFrequency& frequency;
    const WordFrequency& phrases;
    std::uint64_t total;
    const WordPrefixFrequency& prefixes;
    bool keeps_answers;
    const JiebaEngine* walked;

    static ListsInHand told(const WordFrequency& frequency, const WordFrequency& phrases,
                            std::uint64_t total, const WordPrefixFrequency& prefixes) {
        return {frequency,
                phrases,
                total,
                prefixes,
                answers_kept(frequency, phrases),
                walked_engine_of(prefixes)};
    }
    static ListsInHand of(const JoiningLists& lists) {
        return {lists.frequency(), lists.phrases(),       lists.total(),
                lists.prefixes(),  lists.keeps_answers(), lists.walked_engine()};
    }
};

}  // namespace

JoiningLists::JoiningLists(WordFrequency frequency, WordFrequency phrases,
                           std::uint64_t total_frequency, WordPrefixFrequency prefixes)
    : frequency_(std::move(frequency)),
      phrases_(std::move(phrases)),
      prefixes_(std::move(prefixes)),
      total_(total_frequency),
      keeps_answers_(answers_kept(frequency_, phrases_)),
      walked_(walked_engine_of(prefixes_)) {}

WordFrequency shipped_word_frequency() {
    const JiebaEngine* engine = shipped_engine().get();
    if (engine == nullptr) return {};
    return ShippedFrequency{engine};
}

WordPrefixFrequency shipped_word_prefixes() {
    const JiebaEngine* engine = shipped_engine().get();
    if (engine == nullptr) return {};
    return ShippedPrefixes{engine};
}

std::uint64_t shipped_word_total() {
    static const std::uint64_t total = [] {
        std::error_code error;
        if (!std::filesystem::is_regular_file(JiebaEngine::default_resource_path(), error))
            return std::uint64_t{0};
        return JiebaEngine::shipped()->total_frequency();
    }();
    return total;
}

WordFrequency shipped_phrase_list() {
    static const std::shared_ptr<const PinyinDictionary> dictionary =
        []() -> std::shared_ptr<const PinyinDictionary> {
        std::error_code error;
        if (!std::filesystem::is_regular_file(PinyinDictionary::shipped_path(), error))
            return nullptr;
        // The list only keeps words from being cut: without a readable
        // dictionary the word list alone decides.
        try {
            return PinyinDictionary::shipped();
        } catch (const core::KelvaraError&) {
            return nullptr;
        }
    }();
    if (!dictionary) return {};
    return ShippedPhrases{dictionary.get()};
}

namespace {

// The facts of the words that `out` holds from `from` on, appended to
// `facts`: new words, made by a cut, are read afresh.
void append_facts(std::span<const ChineseToken> out, std::size_t from,
                  std::vector<WordFacts>& facts) {
    for (std::size_t k = from; k < out.size(); ++k) facts.push_back(WordFacts::of(out[k].surface));
}

// Room in `facts` for the facts of `count` words and a few more, its words
// cleared. The room is grown to a power of two: the thread's list serves
// every run, and one grown to each longer run's length would be made anew
// for nearly every paragraph longer than the last.
void reserve_facts(std::vector<WordFacts>& facts, std::size_t count) {
    facts.clear();
    if (facts.capacity() < count + 8) facts.reserve(std::bit_ceil(count + 8));
}

// The facts of every word into `facts`; with `terms`, whether the words may
// hold a term as well (a term of two characters, or the first three of a
// longer one, across word edges too), told in the same walk over the
// characters. Every character of every run passes here, so the walk is a
// function of its own, its state held in registers, and the three-byte
// forms of hanzi are read a word of four bytes at a time (the bytes of a
// std::string go on with its terminator, so the load stays within them).
[[gnu::noinline]] bool read_facts(std::span<const ChineseToken> tokens,
                                  std::vector<WordFacts>& facts, const TermList* terms) {
    reserve_facts(facts, tokens.size());
    facts.resize(tokens.size());
    WordFacts* into = facts.data();
    // The last two characters read, and whether they open some term.
    char32_t before = 0;
    char32_t previous = 0;
    bool opened = false;
    bool may_hold = false;
    for (const ChineseToken& token : tokens) {
        if (terms == nullptr || may_hold) {
            *into++ = WordFacts::of(token.surface);
            continue;
        }
        const char* const bytes = token.surface.data();
        const std::size_t size = token.surface.size();
        WordFacts out;
        out.hanzi = size != 0;
        bool asking = true;
        for (std::size_t i = 0; i < size;) {
            char32_t c;
            std::uint32_t word = 0;
            if (i + 2 < size) std::memcpy(&word, bytes + i, sizeof word);
            if (core::is_open_three_byte(word)) {
                c = core::open_three_byte_cp(word);
                i += 3;
            } else {
                const core::Utf8Step step = core::decode_utf8_at(token.surface, i);
                c = step.cp;
                i += step.length;
            }
            if (out.length == 0) out.first = c;
            out.last = c;
            ++out.length;
            out.hanzi = out.hanzi && is_hanzi(c);
            if (!asking) continue;
            // Most pairs open no term, told by the first character's bit (0,
            // the character before the first, begins none).
            bool holds = opened && terms->is_head(before, previous, c);
            opened = terms->firsts.contains(previous) && terms->may_open(previous, c);
            holds = holds || (opened && terms->is_head(previous, c));
            before = previous;
            previous = c;
            if (holds) {
                may_hold = true;
                asking = false;
            }
        }
        *into++ = out;
    }
    return may_hold;
}

// Whether `text` may hold a term (see read_facts), read as one sequence of
// characters: the words' edges do not matter to it. Most characters open
// no term, told by their bit alone.
bool may_hold_term(std::u32string_view text, const TermList& terms) {
    const std::size_t size = text.size();
    for (std::size_t i = 0; i + 1 < size; ++i) {
        if (!terms.firsts.contains(text[i]) || !terms.may_open(text[i], text[i + 1])) continue;
        if (terms.is_head(text[i], text[i + 1]) ||
            (i + 2 < size && terms.is_head(text[i], text[i + 1], text[i + 2])))
            return true;
    }
    return false;
}

// The bytes of `word` in UTF-8: the run holds well-formed text's code points.
std::size_t utf8_bytes(std::u32string_view word) noexcept {
    std::size_t bytes = 0;
    for (const char32_t c : word)
        bytes += 1 + static_cast<std::size_t>(c >= 0x80) + static_cast<std::size_t>(c >= 0x800) +
                 static_cast<std::size_t>(c >= 0x10000);
    return bytes;
}

// read_facts from `text`, the words' code points one after another as the
// cut decoded them, into `facts` and `may_hold`; false, with both left
// unspecified, for words that are not those characters in order (see
// join_words): their bytes are then read instead.
[[gnu::noinline]] bool read_decoded_facts(std::span<const ChineseToken> tokens,
                                          std::u32string_view text, std::vector<WordFacts>& facts,
                                          const TermList* terms, bool& may_hold) {
    // Each word's facts appended to room made once.
    reserve_facts(facts, tokens.size());
    const char32_t* const chars = text.data();
    const std::size_t size = text.size();
    std::size_t at = 0;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const ChineseToken& token = tokens[k];
        if (!token.span || token.user_division ||
            (k > 0 && token.span->start() != tokens[k - 1].span->end()))
            return false;
        const std::int64_t span_length = token.span->length();
        if (span_length < 0 || static_cast<std::uint64_t>(span_length) > size - at) return false;
        const auto length = static_cast<std::size_t>(span_length);
        const char32_t* const word = chars + at;
        at += length;
        WordFacts out;
        out.length = static_cast<std::uint32_t>(length);
        // Nearly every word is of the unified block's hanzi, each three
        // bytes long: only other words are read character by character.
        // (Words are short: a loop that stops at the first other character
        // costs less than one run over the whole word at once.)
        bool unified = length != 0;
        for (std::size_t j = 0; j < length; ++j) {
            if (word[j] - 0x4E00u >= 0x5200u) {
                unified = false;
                break;
            }
        }
        std::size_t bytes = 3 * length;
        if (unified) {
            out.hanzi = true;
        } else {
            const std::u32string_view chars_of(word, length);
            out.hanzi = length != 0 && std::all_of(chars_of.begin(), chars_of.end(), is_hanzi);
            bytes = utf8_bytes(chars_of);
        }
        if (length != 0) {
            out.first = word[0];
            out.last = word[length - 1];
        }
        if (bytes != token.surface.size()) return false;
        facts.push_back(out);
    }
    if (at != size) return false;
    may_hold = terms != nullptr && may_hold_term(text, *terms);
    return true;
}

// Starts the list that replaces `given`, with room for `extra` more words:
// its first `count` words moved there and their facts copied beside them.
void start_rebuilt(std::vector<ChineseToken>& given, const std::vector<WordFacts>& facts,
                   std::size_t count, std::size_t extra, std::vector<ChineseToken>& out,
                   std::vector<WordFacts>& out_facts) {
    out.reserve(given.size() + extra);
    out_facts.reserve(given.size() + extra);
    const auto head = static_cast<std::ptrdiff_t>(count);
    out.insert(out.end(), std::make_move_iterator(given.begin()),
               std::make_move_iterator(given.begin() + head));
    out_facts.assign(facts.begin(), facts.begin() + head);
}

// Replaces `given` once `rule` takes its `first` word: the words before it
// kept, then each word from it on that a rule takes (`next_rule(k, out,
// out_facts)` for all but the first, with what is written so far) acting
// alone, the others kept; the words kept keep their facts.
template <class NextRule>
void act_alone_from(std::vector<ChineseToken>& given, std::vector<WordFacts>& facts,
                    std::size_t first, const WordRule* rule, JoinRooms& rooms,
                    NextRule&& next_rule) {
    std::vector<ChineseToken> out = rooms.tokens.take();
    std::vector<WordFacts> out_facts = rooms.facts.take();
    start_rebuilt(given, facts, first, 4, out, out_facts);
    const std::size_t count = given.size();
    for (std::size_t k = first; k < count; ++k) {
        if (k != first) rule = next_rule(k, out, out_facts);
        if (rule == nullptr) {
            out.push_back(std::move(given[k]));
            out_facts.push_back(facts[k]);
            continue;
        }
        const std::size_t before = out.size();
        act_alone(*rule, std::move(given[k]), out);
        append_facts(out, before, out_facts);
    }
    rooms.replace(given, out);
    rooms.replace(facts, out_facts);
}

// The words from the `i`th on that no rule may move (a word that opens with
// a character that no rule's listed word opens with and that no rule taking
// words by their characters takes), each written down to the `written`th
// place on, `facts` with them; returns the index of the first other word.
// Such a word joins nothing and takes nothing in: the joining loop would
// only have moved it down.
[[gnu::always_inline]] inline std::size_t stand_alone_from(std::vector<ChineseToken>& tokens,
                                                           std::vector<WordFacts>& facts,
                                                           const WordJoiningRules& rules,
                                                           std::size_t i, std::size_t written) {
    const std::size_t count = tokens.size();
    for (; i < count; ++i, ++written) {
        const WordFacts& word = facts[i];
        if (word.length == 0 || rules.may_list_head(word.first) ||
            rules.may_take_by_characters(word.first) ||
            rules.word_rules().may_open(RuleStage::join, word.first, word.length))
            break;
        if (written != i) {
            tokens[written] = std::move(tokens[i]);
            facts[written] = word;
        }
    }
    return i;
}

std::vector<ChineseToken> join(std::vector<ChineseToken> given, const WordJoiningRules& rules,
                               const ListsInHand& lists, const WordFactsCheck* check,
                               const DecodedRun* decoded) {
    const WordFrequency& frequency = lists.frequency;
    const WordFrequency& phrases = lists.phrases;
    const std::uint64_t total_frequency = lists.total;
    const WordPrefixFrequency& prefixes = lists.prefixes;
    // Every run of a text comes with the same total: its logarithm is kept.
    KELVARA_THREAD_CACHE std::uint64_t logged_total = 0;
    KELVARA_THREAD_CACHE double logged = 0.0;
    if (total_frequency > 1 && total_frequency != logged_total) {
        logged = std::log(static_cast<double>(total_frequency));
        logged_total = total_frequency;
    }
    const double log_total = frequency && total_frequency > 1 ? logged : 0.0;
    // Each step that changes some words makes a new list and moves the
    // others into it; most runs are joined straight from the caller's words.
    const TermList* terms = rules.terms() ? &*rules.terms() : nullptr;
    // The words a moved cut makes are read by the phrase table where it is
    // the shipped dictionary's; a caller's own phrase list holds no readings.
    const ShippedPhrases* shipped_phrases = phrases ? phrases.target<ShippedPhrases>() : nullptr;
    const PinyinDictionary* phrase_table =
        shipped_phrases != nullptr ? shipped_phrases->dictionary : nullptr;
    // Answers about words are kept from call to call only for the shipped
    // lists (see WordMemo); the walk by prefixes changes no answer.
    WordMemo* memo = nullptr;
    if (lists.keeps_answers) {
        memo = &WordMemo::of_thread(WordMemo::Context{.table = rules.identity(),
                                                      .total = total_frequency,
                                                      .phrases = static_cast<bool>(phrases)});
    }
    // The facts of each word, facts[k] those of given[k] through every step.
    JoinRooms& rooms = JoinRooms::of_thread();
    std::vector<WordFacts> facts = rooms.facts.take();
    // Inlined at each step: only the tests check, and a call per step, even
    // one that returns at once, costs the steps their registers.
    const auto checked = [&]() __attribute__((always_inline)) {
        if (check != nullptr) [[unlikely]]
            (*check)(given, facts);
    };
    const TermList* const asked = terms != nullptr && frequency ? terms : nullptr;
    bool may_hold = false;
    if (decoded == nullptr || !decoded->decoded() ||
        !read_decoded_facts(given, decoded->chars(), facts, asked, may_hold))
        may_hold = read_facts(given, facts, asked);
    checked();
    if (may_hold) {
        std::vector<WordFacts> recut_facts;
        if (auto recut = recut_terms(given, facts, recut_facts, *terms, frequency, rooms)) {
            rooms.replace(given, *recut);
            rooms.replace(facts, recut_facts);
        }
        checked();
    }
    const WordRuleSet& word_rules = rules.word_rules();
    // The lists the word rules ask.
    const RuleLists rule_lists{.frequency = &frequency,
                               .phrases = &phrases,
                               .is_term = terms != nullptr ? &holds_term : nullptr,
                               .terms = terms,
                               .reading = phrase_table != nullptr ? &phrase_reading : nullptr,
                               .readings = phrase_table};
    // The word rule of a stage that takes a word on its own: most words are
    // told by their length and first and last character, without the call.
    const auto own_rule = [&](RuleStage stage, const ChineseToken& t,
                              const WordFacts& f) -> const WordRule* {
        if (f.length < word_rules.min_length(stage) ||
            !word_rules.may_take(stage, f.length, f.first, f.last))
            return nullptr;
        const auto matched = [&] {
            return word_rules.match(stage, RuleView{.word = rule_word(t, f)}, rule_lists);
        };
        // A word met before is answered from the memo, which keys on its
        // characters: where the stage's rules read no reading or part of
        // speech, or the word has neither.
        if (memo == nullptr || t.user_division ||
            ((t.pinyin || t.pos) && word_rules.reads_tags(stage)))
            return matched();
        return memo->own_rule(stage, t.surface, word_rules.rules(stage), matched);
    };
    // The analyzer's guesses and rare words that the early rules cut (值会 →
    // 值 会, 未找到 → 未 找到), before the cuts move. A new list only once a
    // rule takes a word, and the parts are not read by the rules again.
    if (!word_rules.empty(RuleStage::early)) {
        std::size_t first = 0;
        const std::size_t count = given.size();
        const WordRule* rule = nullptr;
        while (first < count &&
               (rule = own_rule(RuleStage::early, given[first], facts[first])) == nullptr)
            ++first;
        if (rule != nullptr) {
            act_alone_from(given, facts, first, rule, rooms,
                           [&](std::size_t k, const std::vector<ChineseToken>&,
                               const std::vector<WordFacts>&) {
                               return own_rule(RuleStage::early, given[k], facts[k]);
                           });
        }
        checked();
    }
    // After the guesses are cut: a guess of a function word and a character
    // (于子) is two words before any cut moves.
    if (rules.cut_shift() && log_total > 0) {
        std::vector<WordFacts> shifted_facts;
        if (auto shifted = shift_cuts(given, facts, shifted_facts, *rules.cut_shift(), terms,
                                      frequency, PrefixWalk(lists.prefixes, lists.walked), phrases,
                                      phrase_table, log_total, memo, rooms)) {
            rooms.replace(given, *shifted);
            rooms.replace(facts, shifted_facts);
        }
        checked();
    }
    // Once cuts have moved (八字 节来 is 八 字节 来 by then): the word rules
    // that look at each word on its own (a guess that ends with a linking
    // word is two words, 线来 → 线 来; a count and its noun are two, 一个组),
    // and then long words are divided. Each step looks at one word at a
    // time, so both are made in one walk over the words, and a new list only
    // when one of them changes a word.
    const bool alone_rules = !word_rules.empty(RuleStage::alone);
    const LongWordDivision* division =
        rules.long_words() && frequency ? &*rules.long_words() : nullptr;
    if (alone_rules || division != nullptr) {
        // Each word is asked both: what its facts rule out is told here,
        // before either is called.
        // The word rule that takes a word on its own: most words are told by
        // their length and first and last character, without the call.
        const auto alone_rule = [&](const ChineseToken& t, const WordFacts& f) -> const WordRule* {
            return alone_rules ? own_rule(RuleStage::alone, t, f) : nullptr;
        };
        // The ends of the parts of a long word (one part: it stays whole),
        // null for a word that is not divided at all. The cuts of a word that
        // comes again are kept (see WordMemo).
        std::vector<std::uint8_t> fresh_ends;
        const auto long_ends = [&](const ChineseToken& t,
                                   const WordFacts& f) -> const std::vector<std::uint8_t>* {
            // Only a word of hanzi of the length divisible asks is divided.
            if (division == nullptr || !f.hanzi || f.length < division->min_length ||
                f.length > MAX_DIVIDED || !may_divide(t, *division) ||
                (terms != nullptr && is_term(*terms, t.surface)))
                return nullptr;
            kept_long_word_ends(t.surface, f.length, *division, frequency, prefixes, log_total,
                                memo, fresh_ends);
            return &fresh_ends;
        };
        const auto changes = [&](const ChineseToken& t, const WordFacts& f) {
            if (alone_rule(t, f) != nullptr) return true;
            const std::vector<std::uint8_t>* parts = long_ends(t, f);
            return parts != nullptr && parts->size() > 1;
        };
        std::size_t first = 0;
        const std::size_t count = given.size();
        while (first < count && !changes(given[first], facts[first])) ++first;
        if (first != count) {
            std::vector<ChineseToken> out = rooms.tokens.take();
            std::vector<WordFacts> out_facts = rooms.facts.take();
            start_rebuilt(given, facts, first, 4, out, out_facts);
            const auto divide = [&](ChineseToken&& t, const WordFacts& f) {
                if (const std::vector<std::uint8_t>* parts = long_ends(t, f);
                    parts != nullptr && parts->size() > 1) {
                    emit_parts(std::move(t), f, *parts, out, out_facts);
                } else {
                    out.push_back(std::move(t));
                    out_facts.push_back(f);
                }
            };
            // What the word rules make of a word goes on to be divided, part
            // by part, and is not read by the rules again.
            const auto count_then_divide = [&](ChineseToken&& t, const WordFacts& f) {
                const WordRule* rule = alone_rule(t, f);
                if (rule == nullptr) return divide(std::move(t), f);
                std::vector<ChineseToken> acted;
                act_alone(*rule, std::move(t), acted);
                for (ChineseToken& part : acted) {
                    const WordFacts part_facts = WordFacts::of(part.surface);
                    divide(std::move(part), part_facts);
                }
            };
            for (std::size_t k = first; k < count; ++k)
                count_then_divide(std::move(given[k]), facts[k]);
            rooms.replace(given, out);
            rooms.replace(facts, out_facts);
        }
        checked();
    }
    if (!word_rules.empty(RuleStage::follow)) {
        // Each word after the word before it as the stage leaves it (a word
        // glued to the one after a numeral gives its measure word back, 三
        // 本书 → 三 本 书): most words are told by their length and first
        // character that no rule takes them, and a new list is made only
        // once one does; the words it keeps keep their facts.
        const std::size_t count = given.size();
        const auto follow_rule = [&](std::size_t i, const ChineseToken* before,
                                     const WordFacts* before_facts) -> const WordRule* {
            const WordFacts& f = facts[i];
            if (f.length < word_rules.min_length(RuleStage::follow) ||
                !word_rules.may_take(RuleStage::follow, f.length, f.first, f.last))
                return nullptr;
            RuleWord left;
            RuleWord right;
            RuleView view{.word = rule_word(given[i], f)};
            if (before != nullptr && !before->user_division && words_adjacent(*before, given[i])) {
                left = rule_word(*before, *before_facts);
                view.previous = &left;
            }
            if (i + 1 < count && words_adjacent(given[i], given[i + 1])) {
                right = rule_word(given[i + 1], facts[i + 1]);
                view.next = &right;
            }
            return word_rules.match(RuleStage::follow, view, rule_lists);
        };
        std::size_t first = 0;
        const WordRule* rule = nullptr;
        for (; first < count; ++first) {
            rule = first == 0 ? follow_rule(0, nullptr, nullptr)
                              : follow_rule(first, &given[first - 1], &facts[first - 1]);
            if (rule != nullptr) break;
        }
        if (rule != nullptr) {
            // The word before is the one written last: the rest of a word
            // cut, where one was.
            act_alone_from(given, facts, first, rule, rooms,
                           [&](std::size_t k, const std::vector<ChineseToken>& out,
                               const std::vector<WordFacts>& out_facts) {
                               return out.empty() ? follow_rule(k, nullptr, nullptr)
                                                  : follow_rule(k, &out.back(), &out_facts.back());
                           });
        }
        checked();
    }
    if (!word_rules.empty(RuleStage::beside)) {
        // The words beside each other as the rules see them: most words are
        // told by their length and first character that no rule takes them,
        // and the list is made anew only where one does.
        const std::size_t count = given.size();
        const auto takes = [&](std::size_t i) {
            const WordFacts& f = facts[i];
            if (f.length < word_rules.min_length(RuleStage::beside) ||
                !word_rules.may_take(RuleStage::beside, f.length, f.first, f.last))
                return false;
            const RuleWord word = rule_word(given[i], f);
            RuleWord before;
            RuleWord after;
            RuleView view{.word = word};
            if (i > 0 && words_adjacent(given[i - 1], given[i])) {
                before = rule_word(given[i - 1], facts[i - 1]);
                view.previous = &before;
            }
            if (i + 1 < count && words_adjacent(given[i], given[i + 1])) {
                after = rule_word(given[i + 1], facts[i + 1]);
                view.next = &after;
            }
            return word_rules.match(RuleStage::beside, view, rule_lists) != nullptr;
        };
        std::size_t first = 0;
        while (first < count && !takes(first)) ++first;
        if (first < count) {
            std::vector<RuleWord> words;
            words.reserve(count);
            for (std::size_t k = 0; k < count; ++k) words.push_back(rule_word(given[k], facts[k]));
            if (auto acted =
                    apply_word_rules(given, words, word_rules, RuleStage::beside, rule_lists)) {
                std::vector<WordFacts> acted_facts = rooms.facts.take();
                acted_facts.clear();
                append_facts(*acted, 0, acted_facts);
                rooms.replace(given, *acted);
                rooms.replace(facts, acted_facts);
            }
        }
        checked();
    }
    // Whether the word list (or the phrase list) holds two words written as one.
    const auto listed_together = [&](const ChineseToken& left, const ChineseToken& right) {
        if (!frequency) return true;
        const std::string both = left.surface + right.surface;
        return frequency(both) > 0 || (phrases && phrases(both) > 0);
    };
    // Whether the list holds a moved word rarely enough for its rule.
    const auto rare_enough = [&](const WordJoiningRule& rule, const ChineseToken& token) {
        return !rule.word_max_frequency || !frequency ||
               frequency(token.surface) < *rule.word_max_frequency;
    };
    // Whether two words the list holds each are two names that the rule
    // leaves apart: long ones that it does not hold as one, or a name and a
    // word of the rule's apart_words (which the list may hold with a country:
    // 马来西亚林吉特). The facts are the words'.
    const auto kept_apart = [&](const WordJoiningRule& rule, const ChineseToken& left,
                                const WordFacts& left_facts, const ChineseToken& right,
                                const WordFacts& right_facts) {
        if (!frequency || (!rule.apart_min_length && rule.apart_words.empty())) return false;
        const bool listed_word = rule.apart_words.contains(right.surface);
        const auto long_enough = [&](const WordFacts& word) {
            if (!rule.apart_min_length) return false;
            std::size_t length = word.length;
            if (rule.apart_suffix_class &&
                rule.apart_suffix_class->find(word.last) != std::u32string::npos)
                --length;
            return length >= *rule.apart_min_length;
        };
        if (!listed_word && !(long_enough(left_facts) && long_enough(right_facts))) return false;
        return frequency(left.surface) > 0 && frequency(right.surface) > 0 &&
               (listed_word || !listed_together(left, right));
    };
    // The words are joined in place: the first `written` of them are the
    // joined words so far, the last of which is `back`, and each word that
    // stands on its own moves down to the end of them, its facts with it. A
    // word that joined the one before stays where it was, read again as the
    // next word's neighbour; the places it may be written over are all
    // before it.
    std::vector<ChineseToken>& tokens = given;
    std::size_t written = 0;
    const auto back = [&]() -> ChineseToken& { return tokens[written - 1]; };
    const auto back_facts = [&]() -> WordFacts& { return facts[written - 1]; };
    // `token`, with facts `word`, written after back().
    const auto absorb_into_back = [&](const ChineseToken& token, const WordFacts& word) {
        absorb_word(back(), token);
        back_facts() = WordFacts::joined(back_facts(), word, back().surface);
    };
    bool glue_next = false;
    const bool join_rules = !word_rules.empty(RuleStage::join);
    // Whether the word before is back() as it was given, not a word that
    // joined it.
    bool previous_moved = false;
    const std::size_t count = tokens.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (!glue_next) {
            // The words that no rule may move stand on their own, as most
            // words do: they are moved down in a loop of their own.
            const std::size_t next = stand_alone_from(tokens, facts, rules, i, written);
            if (next != i) {
                written += next - i;
                i = next;
                previous_moved = true;
                if (i == count) break;
            }
        }
        ChineseToken& token = tokens[i];
        const WordFacts& token_facts = facts[i];
        // The user's own words and cuts stand as the user wrote them.
        const bool touches = written > 0 && words_adjacent(back(), token) && !token.user_division &&
                             !back().user_division;
        if (glue_next && touches) {
            absorb_into_back(token, token_facts);
            glue_next = false;
            previous_moved = false;
            continue;
        }
        glue_next = false;
        bool joined = false;
        const WordJoiningRules::Candidates candidates =
            rules.candidates_listing(token.surface, token_facts.first);
        const auto lists = [&](std::size_t k) {
            return candidates.listing != nullptr && (*candidates.listing)[k] != 0;
        };
        // An empty word passes the first test, and moves itself refuses it.
        const char32_t first = token_facts.length == 0 ? char32_t{0x110000} : token_facts.first;
        // A word that no rule lists and no class rule takes moves nowhere.
        const bool may_move_at_all =
            candidates.listing != nullptr || rules.may_take_by_characters(first);
        const std::size_t previous = previous_moved ? written - 1 : i - 1;
        if (touches && may_move_at_all) {
            for (std::size_t k = 0; k < candidates.rules.size(); ++k) {
                const WordJoiningRule& rule = rules.rules()[candidates.rules[k]];
                if (rule.join == JoinSide::previous && may_move(rule, first, lists(k)) &&
                    moves(rule, token, token_facts, lists(k)) &&
                    fits(rule, tokens[previous], facts[previous]) &&
                    short_enough(rule, back_facts()) && followed_well(rule, facts, i) &&
                    (!rule.listed_together || listed_together(back(), token)) &&
                    rare_enough(rule, token) &&
                    !kept_apart(rule, back(), back_facts(), token, token_facts) &&
                    (!rule.joins_both || (i + 1 < count && !tokens[i + 1].user_division &&
                                          words_adjacent(token, tokens[i + 1]) &&
                                          fits(rule, tokens[i + 1], facts[i + 1])))) {
                    absorb_into_back(token, token_facts);
                    joined = true;
                    // The word after it comes in too (卡尔塔 尼 塞塔).
                    glue_next = rule.joins_both;
                    break;
                }
            }
        }
        // Then the rules of stage join (those that join the word before
        // first), which see the word before as given and as joined so far;
        // match passes over the words they may not take before any test.
        const WordRule* join_rule = nullptr;
        if (!joined && join_rules &&
            word_rules.may_open(RuleStage::join, token_facts.first, token_facts.length)) {
            RuleWord before;
            RuleWord so_far;
            RuleWord after;
            RuleWord then;
            RuleView view{.word = rule_word(token, token_facts)};
            if (touches) {
                before = rule_word(tokens[previous], facts[previous]);
                so_far = rule_word(back(), back_facts());
                view.previous = &before;
                view.joined = &so_far;
            }
            if (i + 1 < count) {
                after = rule_word(tokens[i + 1], facts[i + 1]);
                view.next = &after;
            }
            if (i + 2 < count) {
                then = rule_word(tokens[i + 2], facts[i + 2]);
                view.after = &then;
            }
            join_rule = word_rules.match(RuleStage::join, view, rule_lists);
            if (join_rule != nullptr && join_rule->action.side == RuleSide::previous) {
                absorb_into_back(token, token_facts);
                joined = true;
                // The word after it comes in too (卡尔塔 尼 塞塔).
                glue_next = join_rule->action.both;
            }
        }
        if (joined) {
            previous_moved = false;
            continue;
        }
        if (written != i) {
            tokens[written] = std::move(token);
            facts[written] = token_facts;
        }
        ++written;
        previous_moved = true;
        const ChineseToken& moved = back();
        if (join_rule != nullptr) {
            glue_next = true;
        } else if (i + 1 < count && !moved.user_division && may_move_at_all) {
            for (std::size_t k = 0; k < candidates.rules.size(); ++k) {
                const WordJoiningRule& rule = rules.rules()[candidates.rules[k]];
                if (rule.join == JoinSide::next && may_move(rule, first, lists(k)) &&
                    moves(rule, moved, back_facts(), lists(k)) &&
                    fits(rule, tokens[i + 1], facts[i + 1]) && followed_well(rule, facts, i + 1) &&
                    (!rule.listed_together || listed_together(moved, tokens[i + 1])) &&
                    rare_enough(rule, moved)) {
                    glue_next = true;
                    break;
                }
            }
        }
    }
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(written), tokens.end());
    facts.resize(written);
    checked();
    rooms.facts.give(std::move(facts));
    return given;
}

}  // namespace

void divide_verse_lines(std::vector<core::Segment>& segments, const VersePauses& pauses,
                        const std::function<std::uint32_t(std::string_view)>& frequency) {
    // The shape first, from the segments' kinds and spans alone: runs and
    // marks in turn, two runs or more, all of one length that has a pause.
    // Nearly every paragraph of prose fails here, before any of its
    // characters is decoded and looked for among the prose characters.
    {
        std::size_t runs = 0;
        std::int64_t run_length = 0;
        bool in_run = false;
        for (const core::Segment& segment : segments) {
            if (segment.type == core::SegmentKind::hanzi_text) {
                if (in_run || !segment.span) return;
                if (runs > 0 && segment.span->length() != run_length) return;
                run_length = segment.span->length();
                ++runs;
                in_run = true;
            } else if (segment.type == core::SegmentKind::punct) {
                if (!in_run) return;
                in_run = false;
            } else {
                return;
            }
        }
        if (runs < 2 || run_length < 0 ||
            !pauses.pause_after.contains(static_cast<std::size_t>(run_length)))
            return;
    }
    // A line is a run of hanzi alone; each but the last is closed by a mark
    // of its own before the next begins.
    std::size_t lines = 0;
    std::size_t length = 0;
    bool open_line = false;
    for (const core::Segment& segment : segments) {
        if (segment.type == core::SegmentKind::hanzi_text) {
            if (open_line || !segment.span) return;
            std::size_t chars = 0;
            for (std::size_t i = 0; i < segment.surface.size();) {
                const core::Utf8Step step = core::decode_utf8_at(segment.surface, i);
                if (!is_hanzi(step.cp) || pauses.prose_chars.find(step.cp) != std::u32string::npos)
                    return;
                ++chars;
                i += step.length;
            }
            if (lines > 0 && chars != length) return;
            if (segment.span->length() != static_cast<std::int64_t>(chars)) return;
            length = chars;
            ++lines;
            open_line = true;
        } else if (segment.type == core::SegmentKind::punct) {
            const std::u32string mark = core::to_u32(segment.surface);
            if (!open_line || mark.size() != 1 ||
                pauses.marks.find(mark.front()) == std::u32string::npos)
                return;
            open_line = false;
        } else {
            return;
        }
    }
    const auto pause = pauses.pause_after.find(length);
    if (lines < 2 || pause == pauses.pause_after.end()) return;
    std::vector<core::Segment> divided;
    divided.reserve(segments.size() + 2 * lines);
    for (core::Segment& segment : segments) {
        if (segment.type != core::SegmentKind::hanzi_text) {
            divided.push_back(std::move(segment));
            continue;
        }
        // The byte where each character begins, and the end.
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < segment.surface.size();
             i += core::decode_utf8_at(segment.surface, i).length)
            at.push_back(i);
        at.push_back(segment.surface.size());
        const std::size_t cut_at = pause->second;
        bool kept = false;
        for (std::size_t from = cut_at >= 3 ? cut_at - 3 : 0; from < cut_at && !kept; ++from) {
            for (std::size_t to = cut_at + 1; to <= at.size() - 1 && to - from <= 4; ++to) {
                const std::string_view word =
                    std::string_view(segment.surface).substr(at[from], at[to] - at[from]);
                if (frequency && frequency(word) >= pauses.kept_word_from) {
                    kept = true;
                    break;
                }
            }
        }
        // A localizer the pause would leave at the head of the second part
        // belongs to the words before it (沉默|中爆发, 寂静|中等待): the line
        // is prose, not read by the pause. One that opens a word commoner
        // than any word the characters after it begin (北定|中原日) stays
        // with that word.
        if (!kept && cut_at + 1 < at.size() - 1 && frequency &&
            pauses.stranded_chars.find(core::decode_utf8_at(segment.surface, at[cut_at]).cp) !=
                std::u32string::npos) {
            const auto commonest_from = [&](std::size_t from) {
                std::uint32_t most = 0;
                for (std::size_t to = from + 2; to <= at.size() - 1 && to - from <= 4; ++to)
                    most = std::max(
                        most,
                        frequency(
                            std::string_view(segment.surface).substr(at[from], at[to] - at[from])));
                return most;
            };
            const std::uint32_t opened = commonest_from(cut_at);
            kept = opened == 0 || opened <= commonest_from(cut_at + 1);
        }
        if (kept) {
            divided.push_back(std::move(segment));
            continue;
        }
        const std::size_t bytes = at[cut_at];
        const std::int64_t start = segment.span->start();
        const std::int64_t cut = start + static_cast<std::int64_t>(pause->second);
        const std::int64_t end = segment.span->end();
        divided.push_back(core::Segment{.type = core::SegmentKind::hanzi_text,
                                        .surface = segment.surface.substr(0, bytes),
                                        .span = core::Span(start, cut)});
        // The blank between the two words at the pause, as between the
        // words of a run.
        divided.push_back(core::Segment{
            .type = core::SegmentKind::space, .surface = {}, .span = core::Span(cut, cut)});
        divided.push_back(core::Segment{.type = core::SegmentKind::hanzi_text,
                                        .surface = segment.surface.substr(bytes),
                                        .span = core::Span(cut, end)});
    }
    segments = std::move(divided);
}

std::vector<ChineseToken> join_words(std::vector<ChineseToken> given, const WordJoiningRules& rules,
                                     const WordFrequency& frequency, const WordFrequency& phrases,
                                     std::uint64_t total_frequency,
                                     const WordPrefixFrequency& prefixes) {
    return join(std::move(given), rules,
                ListsInHand::told(frequency, phrases, total_frequency, prefixes), nullptr, nullptr);
}

std::vector<ChineseToken> join_words(std::vector<ChineseToken> given, const WordJoiningRules& rules,
                                     const DecodedRun& decoded, const WordFrequency& frequency,
                                     const WordFrequency& phrases, std::uint64_t total_frequency,
                                     const WordPrefixFrequency& prefixes) {
    return join(std::move(given), rules,
                ListsInHand::told(frequency, phrases, total_frequency, prefixes), nullptr,
                &decoded);
}

std::vector<ChineseToken> join_words(std::vector<ChineseToken> given, const WordJoiningRules& rules,
                                     const DecodedRun& decoded, const JoiningLists& lists) {
    return join(std::move(given), rules, ListsInHand::of(lists), nullptr, &decoded);
}

bool takes_decoded_run(std::span<const ChineseToken> tokens, const DecodedRun& decoded) {
    std::vector<WordFacts> facts;
    bool may_hold = false;
    return decoded.decoded() &&
           read_decoded_facts(tokens, decoded.chars(), facts, nullptr, may_hold);
}

std::vector<ChineseToken> join_words_checked(
    std::vector<ChineseToken> given, const WordJoiningRules& rules,
    const WordFactsCheck& after_each_step, const WordFrequency& frequency,
    const WordFrequency& phrases, std::uint64_t total_frequency,
    const WordPrefixFrequency& prefixes, const DecodedRun* decoded) {
    return join(std::move(given), rules,
                ListsInHand::told(frequency, phrases, total_frequency, prefixes), &after_each_step,
                decoded);
}

}  // namespace kelvara::frontend::zh
