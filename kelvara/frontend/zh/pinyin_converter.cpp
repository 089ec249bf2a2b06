#include "kelvara/frontend/zh/pinyin_converter.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/thread_cache.hpp"
#include "kelvara/frontend/zh/pinyin.hpp"

namespace kelvara::frontend::zh {

namespace {

// Cost of covering a sentence suffix with phrases; compared lexicographically.
// Counts of a run's characters, as the positions below hold them.
struct Cost {
    std::uint32_t pieces = 0;
    std::uint32_t singles = 0;
    std::uint64_t weight = 0;  // larger is better

    bool better_than(const Cost& other) const noexcept {
        if (pieces != other.pieces) return pieces < other.pieces;
        if (singles != other.singles) return singles < other.singles;
        return weight > other.weight;
    }
};

bool is_reduplication_link(char32_t cp) noexcept { return cp == U'一' || cp == U'了'; }

// Whether `word` is a doubled form: AA (慢慢) or AABB (认认真真).
bool is_doubled_form(std::u32string_view word) noexcept {
    return (word.size() == 2 && word[0] == word[1]) ||
           (word.size() == 4 && word[0] == word[1] && word[2] == word[3]);
}

// Working arrays of one conversion, kept per thread: a conversion runs once
// per run of hanzi, and reusing them saves a handful of allocations a run.
// What the conversion works out for one position of the text, side by side
// in one record: the cut reads them together, and one array is sized per run
// instead of seven filled.
struct Position {
    // The character's readings, phrase node and rules, looked up once: the
    // cut, the rules and the output all ask for them.
    PinyinDictionary::Character entry;
    // Positions in the run as 32-bit counts, so that a record fills little
    // more than a cache line: a run of hanzi is far shorter than 2^32
    // characters (its records alone would fill the memory first).
    std::uint32_t run_end = 0;     // end of its run of characters with readings
    std::uint32_t word_start = 0;  // start and end of the word it belongs to
    std::uint32_t word_end = 0;
    // The length of the piece that starts here (1 = a single character),
    // and the readings of its phrase as the walk met it.
    std::uint32_t take = 1;
    Cost best;  // best cover of the text from here on
    PackedArray<SyllableId> taken;
};
static_assert(sizeof(Position) <= 80);

// `text` and `word_of` hold the decoded words of a run in their first
// characters; like `at` they are only ever grown.
struct Scratch {
    std::vector<char32_t> text;
    std::vector<std::size_t> word_of;
    std::vector<Position> at;
    // The characters and tree steps this thread met last.
    LookupMemo lookups;
};

// Not inlined: the caller then keeps the address it returns, where an
// inlined thread-local access is worked out again after every call the
// conversion makes.
[[gnu::noinline]] Scratch& scratch() {
    KELVARA_THREAD_CACHE Scratch held;
    return held;
}

}  // namespace

PinyinConverter::PinyinConverter(std::shared_ptr<const PinyinDictionary> dictionary)
    : dictionary_(std::move(dictionary)) {
    if (!dictionary_) throw core::ValueError("a pinyin converter needs a dictionary");
}

namespace {

std::vector<std::string> to_strings(const std::vector<std::string_view>& views) {
    std::vector<std::string> out;
    out.reserve(views.size());
    for (const std::string_view view : views) out.emplace_back(view);
    return out;
}

template <class T>
void grow_to(std::vector<T>& held, std::size_t size) {
    if (held.size() < size) held.resize(size);
}

// The words' characters, decoded straight into the thread's text, and the
// word of each; returns how many there are. The working arrays are the
// thread's own, reused from run to run (convert takes its other arrays from
// the same place, never these two), and a word has at most as many
// characters as bytes, so they are grown once for the run and written
// without a check of their room per character.
template <class Word>
std::size_t decode_words(std::span<const Word> words, std::vector<std::size_t>* lengths = nullptr) {
    Scratch& held = scratch();
    std::size_t bytes = 0;
    for (const Word& word : words) bytes += std::string_view(word).size();
    grow_to(held.text, bytes);
    grow_to(held.word_of, bytes);
    char32_t* const text = held.text.data();
    std::size_t* const word_of = held.word_of.data();
    if (lengths != nullptr) lengths->clear();
    std::size_t n = 0;
    for (std::size_t w = 0; w < words.size(); ++w) {
        const std::string_view word = words[w];
        const std::size_t before = n;
        for (std::size_t i = 0; i < word.size();) {
            const auto step = core::decode_utf8_at(word, i);
            // Ill-formed bytes are refused as the whole-word decoder refuses them.
            if (step.fault != core::Utf8Fault::none) (void)core::to_u32(word);
            text[n] = step.cp;
            word_of[n] = w;
            ++n;
            i += step.length;
        }
        if (lengths != nullptr) lengths->push_back(n - before);
    }
    return n;
}

// The first `n` characters of the thread's text and their words.
std::u32string_view decoded_text(const Scratch& held, std::size_t n) {
    return {held.text.data(), n};
}
std::span<const std::size_t> decoded_words(const Scratch& held, std::size_t n) {
    return {held.word_of.data(), n};
}

}  // namespace

std::vector<std::string> PinyinConverter::convert_words(std::span<const std::string> words) const {
    const std::size_t n = decode_words(words);
    const Scratch& held = scratch();
    std::vector<std::string_view> views;
    convert(decoded_text(held, n), decoded_words(held, n), {}, views);
    return to_strings(views);
}

void PinyinConverter::convert_words_into(std::span<const std::string_view> words,
                                         std::vector<std::string_view>& out) const {
    const std::size_t n = decode_words(words);
    const Scratch& held = scratch();
    convert(decoded_text(held, n), decoded_words(held, n), {}, out);
}

void PinyinConverter::convert_words_into(std::span<const std::string_view> words,
                                         std::vector<std::string_view>& out,
                                         std::vector<std::size_t>& lengths) const {
    const std::size_t n = decode_words(words, &lengths);
    const Scratch& held = scratch();
    convert(decoded_text(held, n), decoded_words(held, n), {}, out);
}

void PinyinConverter::convert_decoded_into(std::u32string_view text,
                                           std::span<const std::size_t> lengths,
                                           std::vector<std::string_view>& out) const {
    std::size_t total = 0;
    for (const std::size_t length : lengths) total += length;
    if (total != text.size()) {
        throw core::ValueError("decoded words of " + std::to_string(total) +
                               " characters for a text of " + std::to_string(text.size()));
    }
    convert(text, {}, lengths, out);
}

std::vector<std::string> PinyinConverter::convert_text(std::string_view text) const {
    const std::u32string chars = core::to_u32(text);
    std::vector<std::size_t> word_of(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) word_of[i] = i;
    std::vector<std::string_view> views;
    convert(chars, word_of, {}, views);
    return to_strings(views);
}

void PinyinConverter::convert(std::u32string_view text, std::span<const std::size_t> word_of,
                              std::span<const std::size_t> lengths,
                              std::vector<std::string_view>& out) const {
    const PinyinDictionary& dict = *dictionary_;
    const std::size_t n = text.size();
    // Sized only: the output step below writes every entry.
    out.resize(n);
    if (n == 0) return;

    // Per position: the character's readings, where its run of characters
    // with readings ends, and the word it belongs to. Every field of a
    // position is written before it is read, so the array is only sized;
    // best of the end position is the cover of nothing.
    Scratch& held = scratch();
    std::vector<Position>& records = held.at;
    // Only ever grown: shrunk for a short run, it would build its records
    // again for the next longer one.
    if (records.size() < n + 1) records.resize(n + 1);
    // Read through a pointer of its own: the vector's, read where it lies,
    // would be read again after every store into a record.
    Position* const at = records.data();
    BoundLookups lookups = held.lookups.bind(dict);
    at[n].best = Cost{};
    // The word bounds first, left to right: the cut below asks whether a
    // word starts at a position after the one it is at.
    if (!word_of.empty()) {
        for (std::size_t i = 0; i < n; ++i) {
            at[i].word_start = (i > 0 && word_of[i - 1] == word_of[i])
                                   ? at[i - 1].word_start
                                   : static_cast<std::uint32_t>(i);
        }
        for (std::size_t i = n; i-- > 0;) {
            at[i].word_end = (i + 1 < n && word_of[i + 1] == word_of[i])
                                 ? at[i + 1].word_end
                                 : static_cast<std::uint32_t>(i + 1);
        }
    } else {
        // Each word's bounds straight from its length, which the caller
        // made add up to the text.
        std::size_t start = 0;
        for (const std::size_t length : lengths) {
            const std::size_t end = start + length;
            for (std::size_t i = start; i < end; ++i) {
                at[i].word_start = static_cast<std::uint32_t>(start);
                at[i].word_end = static_cast<std::uint32_t>(end);
            }
            start = end;
        }
    }
    // Whether a word starts at `i` (or the text ends there), from the word
    // bounds worked out above.
    auto is_boundary = [&](std::size_t i) { return i == n || at[i].word_start == i; };

    // Phrase cut, right to left: at[i].best covers text[i..n). The
    // character's record and the end of its run of characters with readings
    // are worked out in the same sweep, just before the cut from there reads
    // them: one pass over the positions instead of two.
    const std::u32string_view view(text);
    for (std::size_t i = n; i-- > 0;) {
        Position& here = at[i];
        here.entry = lookups.character(text[i]);
        here.run_end = static_cast<std::uint32_t>(
            !here.entry.readings.empty() ? (i + 1 < n ? at[i + 1].run_end : n) : i);
        const Cost& after_one = at[i + 1].best;
        Cost chosen{after_one.pieces + 1, after_one.singles + 1, after_one.weight};
        // The phrase taken is written only when one is: a single character
        // reads none.
        here.take = 1;
        // A phrase that starts inside a word must end inside it too, so the
        // walk from there stops at the word's end: the second character of
        // a two-character word starts no walk at all.
        const bool starts_word = is_boundary(i);
        const std::size_t word_end = here.word_end;
        const std::size_t run_end = here.run_end;
        const std::size_t reach = starts_word ? run_end : std::min(run_end, word_end);
        dict.visit_phrases_starting(
            here.entry, view.substr(i), reach - i,
            [&](std::size_t length, const PinyinPhrase& phrase) {
                const std::size_t end = i + length;
                const bool inside_one_word = end <= word_end;
                if (!inside_one_word && !(starts_word && is_boundary(end))) return;
                const Cost& rest = at[end].best;
                const Cost candidate{rest.pieces + 1, rest.singles, rest.weight + phrase.weight};
                if (candidate.better_than(chosen)) {
                    chosen = candidate;
                    here.take = static_cast<std::uint32_t>(length);
                    here.taken = phrase.readings;
                }
            },
            lookups);
        here.best = chosen;
    }

    // An after rule: the character at `i` ends its word of three or more
    // characters, and what stands before it in the word is one of the
    // rule's words or a doubled form (粗心地, 慢慢地).
    const auto ends_word_after = [&](std::size_t i, const PinyinRule& rule) {
        const std::size_t first = at[i].word_start;
        if (at[i].word_end != i + 1 || i < first + 2) return false;
        const std::u32string_view before = view.substr(first, i - first);
        return is_doubled_form(before) || rule.lists_word(before);
    };
    for (std::size_t i = 0; i < n;) {
        const std::size_t length = at[i].take;
        if (length > 1) {
            // The phrase the walk chose, without looking it up again: its
            // record's extent was checked when the file was opened.
            const PackedArray<SyllableId>& readings = at[i].taken;
            if (readings.size() >= length) {
                for (std::size_t k = 0; k < length; ++k) out[i + k] = dict.syllable(readings[k]);
                // A phrase that starts inside a word and ends it (心地 in
                // 粗心地) is no word of the text: the after rules of its last
                // character still read it.
                const std::size_t last = i + length - 1;
                if (i > at[i].word_start && at[last].word_end == last + 1) {
                    dict.visit_rules(at[last].entry, text[last], [&](const PinyinRule& rule) {
                        const bool applies =
                            rule.kind == PinyinRuleKind::after && ends_word_after(last, rule);
                        if (applies) out[last] = dict.syllable(rule.reading);
                        return applies;
                    });
                }
                i += length;
                continue;
            }
        }
        const char32_t c = text[i];
        const PackedArray<SyllableId> readings = at[i].entry.readings;
        if (readings.empty()) {
            out[i] = std::string_view();
            ++i;
            continue;
        }
        SyllableId reading = readings[0];
        // The neighbours are read by the rules that ask for them: most
        // characters have no rule.
        dict.visit_rules(at[i].entry, c, [&](const PinyinRule& rule) {
            bool applies = false;
            switch (rule.kind) {
                case PinyinRuleKind::always:
                    applies = true;
                    break;
                case PinyinRuleKind::alone:
                    applies = at[i].word_end - at[i].word_start == 1;
                    break;
                case PinyinRuleKind::prev:
                    applies = i > 0 && rule.set_contains(text[i - 1]);
                    break;
                case PinyinRuleKind::next:
                    applies = i + 1 < n && rule.set_contains(text[i + 1]);
                    break;
                case PinyinRuleKind::redup:
                    applies =
                        (i + 2 < n && text[i + 2] == c && is_reduplication_link(text[i + 1])) ||
                        (i >= 2 && text[i - 2] == c && is_reduplication_link(text[i - 1]));
                    break;
                case PinyinRuleKind::doubled:
                    applies = (i + 1 < n && text[i + 1] == c) || (i > 0 && text[i - 1] == c);
                    break;
                case PinyinRuleKind::opening:
                    applies =
                        (i == 0 ? !run_continues_clause() : at[i - 1].entry.readings.empty()) &&
                        i + 1 < n && !at[i + 1].entry.readings.empty();
                    break;
                case PinyinRuleKind::closing:
                    applies = (i + 1 == n || at[i + 1].entry.readings.empty()) && i > 0 &&
                              !at[i - 1].entry.readings.empty();
                    break;
                case PinyinRuleKind::later:
                    // A verb before 的 describes a noun (区域 设置的 编码): it
                    // is no verb of the clause. A listed word that ends in 的
                    // is the verb whose 的 closes the clause (是 为 用户 设计的。),
                    // at the end of a longer word too (产品开发 的。).
                    for (std::size_t j = at[i].word_end; j < n && !applies; j = at[j].word_end) {
                        if (ends_rule_clause(text[j])) break;
                        const std::size_t end = at[j].word_end;
                        const std::u32string_view view(text);
                        // 就 opens the predicate that a condition leads to
                        // (如果为「个人」就显示): a verb after it is not done
                        // for the one after 为.
                        if (view.substr(j, end - j) == U"就") break;
                        if (end == n || text[end] != U'的') {
                            applies = rule.lists_word(view.substr(j, end - j));
                        } else {
                            const bool closes = end + 1 == n || ends_rule_clause(text[end + 1]);
                            for (std::size_t k = j; closes && k < end && !applies; ++k)
                                applies = rule.lists_word(view.substr(k, end + 1 - k));
                        }
                    }
                    break;
                case PinyinRuleKind::after:
                    applies = ends_word_after(i, rule);
                    break;
                case PinyinRuleKind::earlier: {
                    std::size_t j = at[i].word_start;
                    for (; j > 0 && !applies;) {
                        const std::size_t start = at[j - 1].word_start;
                        if (ends_rule_clause(text[j - 1])) break;
                        // A verb before 的 describes a noun (这个 设定的 目的
                        // 是 避免 为 …): it is no verb of the clause, as in
                        // the later scan.
                        if (text[j] != U'的')
                            applies =
                                rule.lists_word(std::u32string_view(text).substr(start, j - start));
                        j = start;
                    }
                    // The clause began before the run: its words there.
                    if (j == 0)
                        for (const std::u32string& word : clause_words_before_run())
                            applies = applies || rule.lists_word(word);
                    break;
                }
            }
            if (applies) reading = rule.reading;
            return applies;
        });
        out[i] = dict.syllable(reading);
        ++i;
    }
}

namespace {
bool& held_continues() noexcept {
    thread_local bool held = false;
    return held;
}
// The words of the clause before the run, and how to work them out.
struct HeldClause {
    std::function<std::vector<std::u32string>()> earlier;
    std::vector<std::u32string> words;
    bool made = false;
};
HeldClause& held_clause() noexcept {
    thread_local HeldClause held;
    return held;
}
}  // namespace

bool run_continues_clause() noexcept { return held_continues(); }

std::span<const std::u32string> clause_words_before_run() {
    HeldClause& held = held_clause();
    if (!held.made) {
        if (held.earlier) held.words = held.earlier();
        held.made = true;
    }
    return held.words;
}

ContinuedClause::ContinuedClause(bool continues,
                                 std::function<std::vector<std::u32string>()> earlier) noexcept
    : previous_(held_continues()),
      previous_earlier_(std::move(held_clause().earlier)),
      previous_words_(std::move(held_clause().words)),
      previous_made_(held_clause().made) {
    held_continues() = continues;
    HeldClause& held = held_clause();
    held.earlier = std::move(earlier);
    held.words.clear();
    held.made = false;
}

ContinuedClause::~ContinuedClause() {
    held_continues() = previous_;
    HeldClause& held = held_clause();
    held.earlier = std::move(previous_earlier_);
    held.words = std::move(previous_words_);
    held.made = previous_made_;
}

}  // namespace kelvara::frontend::zh
