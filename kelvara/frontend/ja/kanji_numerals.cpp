#include "kelvara/frontend/ja/kanji_numerals.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/data_root.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/ja/counters.hpp"
#include "kelvara/frontend/ja/table_json.hpp"

namespace kelvara::frontend::ja {

namespace {

constexpr std::u32string_view DIGITS = U"〇一二三四五六七八九";
constexpr std::u32string_view ZERO_ALT = U"零";
// The units below 万: 万, 億 and 兆 are written in kana after the digits
// (3マン, 5オク), so they end a numeral rather than belong to it.
constexpr std::u32string_view UNITS = U"十百千";
constexpr long long UNIT_VALUES[] = {10, 100, 1000};
constexpr std::string_view NUMERAL_POS = "名詞,数";

constexpr std::string_view SCHEMA = "kelvara.ja.kanji_numerals/1";
constexpr std::size_t MAX_DEPTH = 4;

std::optional<int> digit_of(char32_t ch) {
    if (ZERO_ALT.find(ch) != std::u32string_view::npos) return 0;
    const std::size_t at = DIGITS.find(ch);
    if (at == std::u32string_view::npos) return std::nullopt;
    return static_cast<int>(at);
}

std::optional<long long> unit_of(char32_t ch) {
    const std::size_t at = UNITS.find(ch);
    if (at == std::u32string_view::npos) return std::nullopt;
    return UNIT_VALUES[at];
}

bool is_numeral_char(char32_t ch) { return digit_of(ch) || unit_of(ch); }

std::u32string decode(std::string_view text) {
    return core::to_u32(text, core::OnInvalidUtf8::replace);
}

// Read on the UTF-8 itself, without decoding a copy: asked of many words.
bool all_numeral_utf8(std::string_view text) {
    if (text.empty()) return false;
    for (std::size_t b = 0; b < text.size();) {
        const core::Utf8Step step = core::decode_utf8_at(text, b);
        if (!is_numeral_char(step.cp)) return false;
        b += step.length;
    }
    return true;
}

bool is_numeral_token(const JapaneseToken& token) {
    return token.pos && token.pos->starts_with(NUMERAL_POS) && token.span &&
           all_numeral_utf8(token.surface);
}

bool touches(const JapaneseToken& a, const JapaneseToken& b) {
    return a.span && b.span && a.span->end() == b.span->start();
}

// A dictionary word of a kanji numeral and a date unit (三月 サンガツ), or
// one of `words` that counts (一行): the numeral and the counter, as the
// analyzer gives 三 and 日. `next` is the token after it, if any.
void push_split_counted_word(std::vector<JapaneseToken>& out, JapaneseToken token,
                             const std::vector<NumeralWord>& words, const JapaneseToken* next) {
    const std::u32string text = decode(token.surface);
    std::size_t numeral = 0;
    while (numeral < text.size() && is_numeral_char(text[numeral])) ++numeral;
    const std::string unit = core::to_utf8(std::u32string_view(text).substr(numeral));
    const bool counted = std::any_of(words.begin(), words.end(), [&](const NumeralWord& word) {
        if (!word.counts || word.surface != text) return false;
        return next == nullptr || !touches(token, *next) ||
               std::find(word.native_before.begin(), word.native_before.end(),
                         decode(next->surface)) == word.native_before.end();
    });
    // A date word splits where the dictionary reads it as the numeral and
    // the counter (サンガツ): 三日 ミッカ, 一日 ツイタチ and a reading a table
    // gave (一月 ヒトツキ, a month counted) are words of their own.
    const std::optional<CounterReading> unit_reading = counter_reading(unit, "");
    const bool read_as_date = numeral + 1 == text.size() && date_rank(unit) && unit_reading &&
                              token.reading && token.reading->ends_with(unit_reading->reading);
    const bool splits = numeral > 0 && numeral < text.size() && token.span && token.pos &&
                        token.pos->starts_with("名詞") && (read_as_date || counted) &&
                        unit_reading &&
                        kanji_numeral_value(std::u32string_view(text).substr(0, numeral));
    if (!splits) {
        out.push_back(std::move(token));
        return;
    }
    const auto cut = token.span->start() + static_cast<std::int64_t>(numeral);
    out.push_back(
        JapaneseToken{.surface = core::to_utf8(std::u32string_view(text).substr(0, numeral)),
                      .reading = std::string(),
                      .pos = std::string(NUMERAL_POS),
                      .span = core::Span(token.span->start(), cut)});
    out.push_back(JapaneseToken{.surface = unit,
                                .reading = unit_reading->reading,
                                .pos = std::string("名詞,接尾,助数詞"),
                                .span = core::Span(cut, token.span->end())});
}

const std::vector<NumeralWord>& shipped_words() {
    static const std::vector<NumeralWord> words = [] {
        const auto path = core::data_root() / "resources" / "ja" / "kanji_numerals.json";
        return numeral_words_from_json(core::config::read_json(path, MAX_DEPTH), path.string());
    }();
    return words;
}

// The word of `words` that the tokens from `from` on spell, morpheme
// boundaries included, and the index of its last token; `before` is the
// token just before them, if any.
std::optional<std::pair<const NumeralWord*, std::size_t>> word_at(
    const std::vector<NumeralWord>& words, const std::vector<const JapaneseToken*>& tokens,
    const JapaneseToken* before = nullptr) {
    for (const NumeralWord& word : words) {
        if (word.counts) continue;
        if (before != nullptr && !word.counts_after.empty() &&
            std::find(word.counts_after.begin(), word.counts_after.end(),
                      decode(before->surface)) != word.counts_after.end())
            continue;
        std::u32string text;
        for (std::size_t k = 0; k < tokens.size() && text.size() < word.surface.size(); ++k) {
            if (k > 0 && !touches(*tokens[k - 1], *tokens[k])) break;
            text += decode(tokens[k]->surface);
            if (text == word.surface) return std::pair(&word, k);
        }
    }
    return std::nullopt;
}

// Tokens from `at` on, as many as the longest word may take.
std::vector<const JapaneseToken*> tokens_from(const std::vector<JapaneseToken>& tokens,
                                              std::size_t at, std::size_t count) {
    std::vector<const JapaneseToken*> out;
    for (std::size_t k = at; k < tokens.size() && out.size() < count; ++k)
        out.push_back(&tokens[k]);
    return out;
}

JapaneseToken merged_word(const NumeralWord& word, const JapaneseToken& first,
                          const JapaneseToken& last) {
    return JapaneseToken{.surface = core::to_utf8(word.surface),
                         .reading = word.reading,
                         .pos = std::string("名詞,一般"),
                         .span = core::Span(first.span->start(), last.span->end())};
}

}  // namespace

std::vector<NumeralWord> numeral_words_from_json(const core::Json& data,
                                                 const std::string& origin) {
    const core::Json& entries = table_json::entries_of(data, origin, SCHEMA, "words");
    std::vector<NumeralWord> out;
    std::size_t index = 0;
    for (const auto& item : entries) {
        const std::string where = "words[" + std::to_string(index++) + "]";
        if (!item.is_object() || !item.contains("surface") ||
            item.contains("reading") == item.contains("counts"))
            table_json::refuse(
                origin, where + " must be an object with a surface and either a reading or counts");
        NumeralWord word;
        for (const auto& [key, field] : item.items()) {
            if (key == "surface") {
                word.surface = decode(table_json::text_of(field, origin, where + " surface"));
            } else if (key == "reading") {
                word.reading = table_json::text_of(field, origin, where + " reading");
            } else if (key == "counts") {
                if (field != true) table_json::refuse(origin, where + " counts must be true");
                word.counts = true;
            } else if (key == "counts_after") {
                if (!field.is_array() || field.empty())
                    table_json::refuse(origin, where + " counts_after must be a list of words");
                for (const auto& before : field)
                    word.counts_after.push_back(
                        decode(table_json::text_of(before, origin, where + " counts_after")));
            } else if (key == "native_before") {
                if (!field.is_array() || field.empty())
                    table_json::refuse(origin, where + " native_before must be a list of words");
                for (const auto& after : field)
                    word.native_before.push_back(
                        decode(table_json::text_of(after, origin, where + " native_before")));
            } else if (key != "note") {
                table_json::refuse(origin, where + " has an unknown field " + key);
            }
        }
        if (!std::any_of(word.surface.begin(), word.surface.end(), is_numeral_char))
            table_json::refuse(origin, where + " surface holds no kanji numeral");
        out.push_back(std::move(word));
    }
    return out;
}

std::optional<long long> kanji_numeral_value(std::u32string_view text) {
    if (text.empty()) return std::nullopt;
    bool has_unit = false;
    for (const char32_t ch : text) {
        if (!is_numeral_char(ch)) return std::nullopt;
        has_unit = has_unit || unit_of(ch);
    }
    long long value = 0;
    if (!has_unit) {
        // Digits by place, as years and long numbers are written (二〇二四).
        if (text.size() > 12) return std::nullopt;
        for (const char32_t ch : text) value = value * 10 + *digit_of(ch);
        return value;
    }
    // Digits and units, the largest unit first, each at most once; a digit
    // before a unit multiplies it (三千), a unit alone stands for one (千).
    long long last_unit = 10'000;
    std::optional<int> pending;
    for (const char32_t ch : text) {
        if (const std::optional<int> d = digit_of(ch)) {
            if (pending || *d == 0) return std::nullopt;
            pending = *d;
            continue;
        }
        const long long unit = *unit_of(ch);
        if (unit >= last_unit) return std::nullopt;
        value += (pending ? *pending : 1) * unit;
        pending.reset();
        last_unit = unit;
    }
    if (pending) value += *pending;
    return value;
}

std::vector<JapaneseToken> read_kanji_numerals(std::vector<JapaneseToken> tokens) {
    return read_kanji_numerals(std::move(tokens), shipped_words());
}

std::vector<JapaneseToken> read_kanji_numerals(std::vector<JapaneseToken> tokens,
                                               const std::vector<NumeralWord>& words) {
    // Asked of every word of a run: its first character is read in place.
    const auto numeral_start = [](const JapaneseToken& token) {
        return !token.surface.empty() && is_numeral_char(core::decode_utf8_at(token.surface, 0).cp);
    };
    // Most runs hold no kanji numeral: they stay as they are.
    if (std::none_of(tokens.begin(), tokens.end(), numeral_start)) return tokens;
    std::vector<JapaneseToken> split;
    split.reserve(tokens.size() + 1);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const JapaneseToken* next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
        push_split_counted_word(split, std::move(tokens[i]), words, next);
    }
    std::vector<JapaneseToken> out;
    out.reserve(split.size());
    for (std::size_t i = 0; i < split.size(); ++i) {
        if (!is_numeral_token(split[i])) {
            out.push_back(std::move(split[i]));
            continue;
        }
        // A word with the morpheme before the numeral (同一), then one that
        // opens with the numeral (一時, 二重).
        constexpr std::size_t LONGEST = 4;
        if (!out.empty() && touches(out.back(), split[i])) {
            std::vector<const JapaneseToken*> from = tokens_from(split, i, LONGEST - 1);
            from.insert(from.begin(), &out.back());
            if (const auto hit = word_at(words, from); hit && hit->second > 0) {
                const std::size_t last = i + hit->second - 1;
                out.back() = merged_word(*hit->first, out.back(), split[last]);
                i = last;
                continue;
            }
        }
        if (const auto hit = word_at(words, tokens_from(split, i, LONGEST),
                                     out.empty() ? nullptr : &out.back())) {
            const std::size_t last = i + hit->second;
            out.push_back(merged_word(*hit->first, split[i], split[last]));
            i = last;
            continue;
        }
        std::size_t end = i + 1;
        while (end < split.size() && is_numeral_token(split[end]) &&
               touches(split[end - 1], split[end]))
            ++end;
        std::string surface;
        std::string reading;
        for (std::size_t k = i; k < end; ++k) {
            surface += split[k].surface;
            reading += split[k].reading.value_or("");
        }
        const std::optional<long long> value = kanji_numeral_value(decode(surface));
        if (!value) {
            for (std::size_t k = i; k < end; ++k) out.push_back(std::move(split[k]));
            i = end - 1;
            continue;
        }
        JapaneseToken numeral = std::move(split[i]);
        numeral.surface = surface;
        numeral.reading = reading;
        numeral.span = core::Span(numeral.span->start(), split[end - 1].span->end());
        // A native count (二人, 三日) is one word in kana with its counter.
        if (end < split.size() && touches(split[end - 1], split[end])) {
            if (std::optional<std::string> native = native_count(split[end].surface, *value)) {
                numeral.surface += split[end].surface;
                numeral.reading = std::move(*native);
                numeral.pos = "名詞,一般";
                numeral.span = core::Span(numeral.span->start(), split[end].span->end());
                out.push_back(std::move(numeral));
                i = end;
                continue;
            }
        }
        numeral.digits = std::to_string(*value);
        out.push_back(std::move(numeral));
        i = end - 1;
    }
    return out;
}

}  // namespace kelvara::frontend::ja
