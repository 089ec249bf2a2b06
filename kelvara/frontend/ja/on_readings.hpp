#pragma once
// The Sino-Japanese (on) readings of the kanji, built from Unihan into
// resources/ja/on_readings.txt (scripts/make_ja_on_readings.py). A word of
// two kanji whose reading is the on readings of its two kanji is a
// Sino-Japanese word (入力 ニュウ + リョク, 位置 イ + チ); one read otherwise is
// a native word or a word read as a whole (部屋 ヘヤ, 今日 キョウ). This tells
// the two apart where the analyzer's dictionary records no word origin.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::frontend::ja {

class OnReadings {
  public:
    // Lines of "kanji<TAB>reading reading ..." (katakana), "#" comments;
    // ConfigurationError names `origin` and the line of a malformed one.
    static OnReadings parse(std::string_view text, std::string_view origin);
    // The table built beside the library, read on first use; a missing
    // table reads as an empty one, which knows no kanji.
    static const OnReadings& shipped();

    // Whether `reading` (katakana, long marks as ー) is an on reading of
    // kanji `first` followed by one of `second`, as compounds join them: the
    // first may end in ッ for a final ツ, チ, ク or キ (学校 ガッコウ) or lose
    // its final kana (文字 モジ), and the second may open voiced or
    // semi-voiced (出発 シュッパツ). False when either kanji is not in the
    // table.
    bool reads_as_on(char32_t first, char32_t second, std::u32string_view reading) const;
    bool knows(char32_t kanji) const { return find(kanji) != nullptr; }
    // The forms the on readings of `kanji` take as one kanji of a compound,
    // with the sound changes reads_as_on allows: those of a first kanji
    // where another follows, those of a second where one comes before
    // (spelled with ウ for long marks). Empty for a kanji not in the table.
    std::vector<std::u32string> compound_forms(char32_t kanji, bool follows_one,
                                               bool one_follows) const;

  private:
    // The readings are few (some five hundred distinct ones for thirteen
    // thousand kanji): each is held once in `pool_`, and a kanji holds the
    // numbers of its readings. Per kanji (sorted) eight bytes: the kanji and
    // where its numbers start in `ids_`, with their count in the top byte.
    struct Entry {
        char32_t kanji;
        std::uint32_t ids;
    };
    struct Reading {
        std::uint32_t begin;
        std::uint32_t length;
    };
    static constexpr unsigned COUNT_SHIFT = 24;
    const Entry* find(char32_t kanji) const;
    std::span<const std::uint16_t> numbers_of(const Entry& entry) const;
    std::u32string_view reading_of(std::uint16_t id) const {
        return std::u32string_view(pool_).substr(readings_[id].begin, readings_[id].length);
    }
    std::u32string pool_;
    std::vector<Reading> readings_;
    std::vector<std::uint16_t> ids_;
    std::vector<Entry> entries_;
};

}  // namespace kelvara::frontend::ja
