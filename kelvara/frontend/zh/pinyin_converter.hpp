#pragma once
// Hanzi to numeric-tone pinyin over the pinyin dictionary: one syllable per
// character of a sentence (tone digit last, neutral tone 5, ü as v), the
// dictionary tone of each syllable (一 stays yi1 and 不 bu4: braille writes
// no tone sandhi). A character without a reading (punctuation, Latin
// letters, digits, anything that is not a hanzi) gets an empty entry, which
// the per-character alignment reads as "no reading".
//
// How a reading is chosen, in order:
//  1. The sentence is cut into phrases of the phrase table: the fewest pieces
//     covering the sentence, then the fewest single characters, then the most
//     frequent phrases. A phrase may lie inside one word of the analyzer, or
//     span whole words; it never starts or ends in the middle of a word that
//     it does not lie inside, so the analyzer's reading of the sentence wins
//     over a phrase that would contradict it.
//  2. A character that no phrase covers takes the first context rule of the
//     dictionary that applies to it (neighbouring characters, whether it is a
//     word of its own, reduplication), else its most common reading.
//
// A converter holds only a shared pointer to an immutable dictionary, so it
// may be used from any number of threads at once.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/frontend/zh/pinyin_dict.hpp"

namespace kelvara::frontend::zh {

class PinyinConverter {
  public:
    // Throws ValueError when `dictionary` is null.
    explicit PinyinConverter(std::shared_ptr<const PinyinDictionary> dictionary);

    // The words of one sentence, as the analyzer cut them; one entry per code
    // point of the joined words.
    std::vector<std::string> convert_words(std::span<const std::string> words) const;
    // As convert_words, without a string per syllable: `out` is refilled with
    // views into the dictionary (valid while it lives), an empty view for a
    // character without a reading. Reusing `out` from call to call keeps a
    // conversion free of allocations once it has grown.
    void convert_words_into(std::span<const std::string_view> words,
                            std::vector<std::string_view>& out) const;
    // The same, with `lengths` refilled with each word's length in code
    // points as the conversion read it, for a caller that lays the
    // syllables back onto the words.
    void convert_words_into(std::span<const std::string_view> words,
                            std::vector<std::string_view>& out,
                            std::vector<std::size_t>& lengths) const;
    // The same for words already decoded: `text` holds their code points one
    // after another (as the analyzer's cut decoded them) and `lengths` each
    // word's count of them, so nothing is decoded again. ValueError when
    // the lengths do not add up to the text.
    void convert_decoded_into(std::u32string_view text, std::span<const std::size_t> lengths,
                              std::vector<std::string_view>& out) const;
    // A sentence with no word division: every character counts as a word of
    // its own, so phrases may start and end anywhere.
    std::vector<std::string> convert_text(std::string_view text) const;

    const PinyinDictionary& dictionary() const noexcept { return *dictionary_; }

  private:
    // The words are given by the word of each character, or, when
    // `word_of` is empty, by each word's count of characters (`lengths`,
    // which then add up to the text).
    void convert(std::u32string_view text, std::span<const std::size_t> word_of,
                 std::span<const std::size_t> lengths, std::vector<std::string_view>& out) const;

    std::shared_ptr<const PinyinDictionary> dictionary_;
};

}  // namespace kelvara::frontend::zh
