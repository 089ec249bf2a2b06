#pragma once
// Numbers written in kanji (三十分, 二十五日, 百円, 二〇二四年). Japanese braille
// writes a number that counts in digits after the number sign however print
// writes it, and the counter after it as after any digits (30プン, 25ニチ,
// 100エン). A count that the language says with a native word keeps that
// word in kana (二人 フタリ, 三日 ミッカ, 二十日 ハツカ); words in which a
// numeral has lost its sense of number are whole dictionary words (一般,
// 一部, 一番, 一つ) and never reach this pass.
#include <optional>
#include <string_view>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/frontend/ja/tokens.hpp"

namespace kelvara::frontend::ja {

// The value of a kanji numeral: digits by place (二〇二四) or digits with
// the units 十, 百 and 千 (三千五百, 二十五); absent for any other text and
// for units out of order (十百).
std::optional<long long> kanji_numeral_value(std::u32string_view text);

// A word in which a kanji numeral does not count (同一, 一時 "temporary",
// 二重), with its reading in katakana; or, with `counts`, a word of the
// dictionary made of a numeral and a counter that does count (一行 "one
// line"), read as the digits and the counter, and without a reading. After
// a word of `counts_after` a word with a reading counts after all (午後一時,
// one o'clock). Before a word of `native_before` a word that counts keeps
// the dictionary's own word (一行は, 一行が: a travelling party, イッコー).
struct NumeralWord {
    std::u32string surface;
    std::string reading;
    bool counts = false;
    std::vector<std::u32string> counts_after;
    std::vector<std::u32string> native_before;
};

// The words of a parsed table (schema "kelvara.ja.kanji_numerals/1");
// ConfigurationError names `origin` and the faulty entry.
std::vector<NumeralWord> numeral_words_from_json(const core::Json& data, const std::string& origin);

// The analyzer's numeral morphemes (名詞,数 of kanji numerals), joined into
// one token with its value in `digits`, or with the native count before its
// counter in kana. A month the dictionary knows as one word (三月) is cut
// into its numeral and its counter first.
// The words of `words` (the shipped table by default) are one token each
// with their reading, and stay in kana.
std::vector<JapaneseToken> read_kanji_numerals(std::vector<JapaneseToken> tokens);
std::vector<JapaneseToken> read_kanji_numerals(std::vector<JapaneseToken> tokens,
                                               const std::vector<NumeralWord>& words);

}  // namespace kelvara::frontend::ja
