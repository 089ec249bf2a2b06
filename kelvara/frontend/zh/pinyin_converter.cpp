#include "kelvara/frontend/zh/pinyin_converter.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/thread_cache.hpp"

namespace kelvara::frontend::zh {

namespace {

// Cost of covering a sentence suffix with phrases; compared lexicographically.
struct Cost {
    std::size_t pieces = 0;
    std::size_t singles = 0;
    std::uint64_t weight = 0;  // larger is better

    bool better_than(const Cost& other) const noexcept {
        if (pieces != other.pieces) return pieces < other.pieces;
        if (singles != other.singles) return singles < other.singles;
        return weight > other.weight;
    }
};

bool is_reduplication_link(char32_t cp) noexcept { return cp == U'一' || cp == U'了'; }

// Working arrays of one conversion, kept per thread: a conversion runs once
// per run of hanzi, and reusing them saves a handful of allocations a run.
struct Scratch {
    std::u32string text;
    std::vector<std::size_t> word_of;
    std::vector<std::size_t> run_end;
    std::vector<PackedArray<SyllableId>> readings_at;
    std::vector<std::size_t> word_start;
    std::vector<std::size_t> word_end;
    std::vector<Cost> best;
    std::vector<std::size_t> take;
    std::vector<PinyinPhrase> taken;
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

template <class Word>
void decode_words(std::span<const Word> words, std::vector<std::size_t>* lengths = nullptr) {
    // The words' characters are decoded straight into the shared text; the
    // working arrays are the thread's own, reused from run to run (convert
    // takes its other arrays from the same place, never these two).
    Scratch& held = scratch();
    std::u32string& text = held.text;
    std::vector<std::size_t>& word_of = held.word_of;
    text.clear();
    word_of.clear();
    if (lengths != nullptr) lengths->clear();
    for (std::size_t w = 0; w < words.size(); ++w) {
        const std::string_view word = words[w];
        const std::size_t before = text.size();
        for (std::size_t i = 0; i < word.size();) {
            const auto step = core::decode_utf8_at(word, i);
            // Ill-formed bytes are refused as the whole-word decoder refuses them.
            if (step.fault != core::Utf8Fault::none) (void)core::to_u32(word);
            text += step.cp;
            word_of.push_back(w);
            i += step.length;
        }
        if (lengths != nullptr) lengths->push_back(text.size() - before);
    }
}

}  // namespace

std::vector<std::string> PinyinConverter::convert_words(std::span<const std::string> words) const {
    decode_words(words);
    Scratch& held = scratch();
    std::vector<std::string_view> views;
    convert(held.text, held.word_of, views);
    return to_strings(views);
}

void PinyinConverter::convert_words_into(std::span<const std::string_view> words,
                                         std::vector<std::string_view>& out) const {
    decode_words(words);
    Scratch& held = scratch();
    convert(held.text, held.word_of, out);
}

void PinyinConverter::convert_words_into(std::span<const std::string_view> words,
                                         std::vector<std::string_view>& out,
                                         std::vector<std::size_t>& lengths) const {
    decode_words(words, &lengths);
    Scratch& held = scratch();
    convert(held.text, held.word_of, out);
}

std::vector<std::string> PinyinConverter::convert_text(std::string_view text) const {
    const std::u32string chars = core::to_u32(text);
    std::vector<std::size_t> word_of(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) word_of[i] = i;
    std::vector<std::string_view> views;
    convert(chars, word_of, views);
    return to_strings(views);
}

void PinyinConverter::convert(const std::u32string& text, const std::vector<std::size_t>& word_of,
                              std::vector<std::string_view>& out) const {
    const PinyinDictionary& dict = *dictionary_;
    const std::size_t n = text.size();
    out.assign(n, std::string_view());
    if (n == 0) return;

    // Per position: whether the character has readings, where its run of
    // such characters ends, and the length of the word it belongs to.
    Scratch& held = scratch();
    std::vector<std::size_t>& run_end = held.run_end;
    // Each character's readings, looked up once: the cut, the rules and the
    // output all ask for them.
    std::vector<PackedArray<SyllableId>>& readings_at = held.readings_at;
    readings_at.resize(n);
    std::vector<std::size_t>& word_start = held.word_start;
    std::vector<std::size_t>& word_end = held.word_end;
    run_end.assign(n + 1, n);
    word_start.assign(n, 0);
    word_end.assign(n, 0);
    for (std::size_t i = n; i-- > 0;) {
        readings_at[i] = dict.readings(text[i]);
        run_end[i] = !readings_at[i].empty() ? ((i + 1 < n) ? run_end[i + 1] : n) : i;
        word_end[i] = (i + 1 < n && word_of[i + 1] == word_of[i]) ? word_end[i + 1] : i + 1;
    }
    for (std::size_t i = 0; i < n; ++i) {
        word_start[i] = (i > 0 && word_of[i - 1] == word_of[i]) ? word_start[i - 1] : i;
    }
    auto is_boundary = [&](std::size_t i) {
        return i == 0 || i == n || word_of[i - 1] != word_of[i];
    };

    // Phrase cut, right to left: best[i] covers text[i..n); take[i] is the
    // length of the piece that starts at i (1 = a single character).
    // taken[i] is the phrase of that piece, as the walk met it.
    std::vector<Cost>& best = held.best;
    std::vector<std::size_t>& take = held.take;
    std::vector<PinyinPhrase>& taken = held.taken;
    best.assign(n + 1, Cost{});
    take.assign(n, 1);
    taken.resize(n);
    const std::u32string_view view(text);
    for (std::size_t i = n; i-- > 0;) {
        Cost chosen{best[i + 1].pieces + 1, best[i + 1].singles + 1, best[i + 1].weight};
        std::size_t chosen_length = 1;
        PinyinPhrase chosen_phrase;
        // A phrase that starts inside a word must end inside it too, so the
        // walk from there stops at the word's end: the second character of
        // a two-character word starts no walk at all.
        const std::size_t reach = is_boundary(i) ? run_end[i] : std::min(run_end[i], word_end[i]);
        dict.visit_phrases_starting(
            view.substr(i), reach - i, [&](std::size_t length, const PinyinPhrase& phrase) {
                const std::size_t end = i + length;
                const bool inside_one_word = word_of[i] == word_of[end - 1];
                if (!inside_one_word && !(is_boundary(i) && is_boundary(end))) return;
                const Cost candidate{best[end].pieces + 1, best[end].singles,
                                     best[end].weight + phrase.weight};
                if (candidate.better_than(chosen)) {
                    chosen = candidate;
                    chosen_length = length;
                    chosen_phrase = phrase;
                }
            });
        best[i] = chosen;
        take[i] = chosen_length;
        taken[i] = chosen_phrase;
    }

    for (std::size_t i = 0; i < n;) {
        const std::size_t length = take[i];
        if (length > 1) {
            // The phrase the walk chose, without looking it up again: its
            // record's extent was checked when the file was opened.
            const PinyinPhrase& phrase = taken[i];
            if (phrase.readings.size() >= length) {
                for (std::size_t k = 0; k < length; ++k)
                    out[i + k] = dict.syllable(phrase.readings[k]);
                i += length;
                continue;
            }
        }
        const char32_t c = text[i];
        const PackedArray<SyllableId> readings = readings_at[i];
        if (readings.empty()) {
            ++i;
            continue;
        }
        const bool alone = word_end[i] - word_start[i] == 1;
        const char32_t before = i > 0 ? text[i - 1] : U'\0';
        const char32_t after = i + 1 < n ? text[i + 1] : U'\0';
        SyllableId reading = readings[0];
        dict.visit_rules(c, [&](const PinyinRule& rule) {
            bool applies = false;
            switch (rule.kind) {
                case PinyinRuleKind::always:
                    applies = true;
                    break;
                case PinyinRuleKind::alone:
                    applies = alone;
                    break;
                case PinyinRuleKind::prev:
                    applies = i > 0 && rule.set_contains(before);
                    break;
                case PinyinRuleKind::next:
                    applies = i + 1 < n && rule.set_contains(after);
                    break;
                case PinyinRuleKind::redup:
                    applies = (i + 2 < n && text[i + 2] == c && is_reduplication_link(after)) ||
                              (i >= 2 && text[i - 2] == c && is_reduplication_link(before));
                    break;
                case PinyinRuleKind::doubled:
                    applies = (i + 1 < n && after == c) || (i > 0 && before == c);
                    break;
                case PinyinRuleKind::opening:
                    applies = (i == 0 || readings_at[i - 1].empty()) && i + 1 < n &&
                              !readings_at[i + 1].empty();
                    break;
                case PinyinRuleKind::closing:
                    applies = (i + 1 == n || readings_at[i + 1].empty()) && i > 0 &&
                              !readings_at[i - 1].empty();
                    break;
                case PinyinRuleKind::later:
                    // A verb before 的 describes a noun (区域 设置的 编码): it
                    // is no verb of the clause.
                    for (std::size_t j = word_end[i]; j < n && !applies; j = word_end[j]) {
                        if (ends_rule_clause(text[j])) break;
                        applies =
                            rule.lists_word(std::u32string_view(text).substr(j, word_end[j] - j)) &&
                            (word_end[j] == n || text[word_end[j]] != U'的');
                    }
                    break;
                case PinyinRuleKind::earlier:
                    for (std::size_t j = word_start[i]; j > 0 && !applies;) {
                        const std::size_t start = word_start[j - 1];
                        if (ends_rule_clause(text[j - 1])) break;
                        applies =
                            rule.lists_word(std::u32string_view(text).substr(start, j - start));
                        j = start;
                    }
                    break;
            }
            if (applies) reading = rule.reading;
            return applies;
        });
        out[i] = dict.syllable(reading);
        ++i;
    }
}

}  // namespace kelvara::frontend::zh
