#pragma once
// Readings the analyzer's dictionary gets wrong for the sense a text uses.
// The IPA dictionary reads 行 (a line of text) クダリ, 値 (a value) ネ, 間
// (between) マ, and cuts 空行 into 空 and 行 (ソラ クダリ); a braille reader
// reads these as other words. A table (resources/ja/readings.json) names each
// such morpheme by its surface, the parts of speech it is filed under and,
// where the sense depends on it, the word before it, and gives the reading
// braille writes (ギョー, アタイ, アイダ). A run of several morphemes named
// together (空 + 行) becomes one word with one reading (クーギョー).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/core/short_hash.hpp"
#include "kelvara/frontend/ja/tokens.hpp"

namespace kelvara::frontend::ja {

struct ReadingOverride {
    // The morphemes' surfaces, in order, written straight after one another.
    std::vector<std::string> surfaces;
    // Part-of-speech prefixes ("名詞,一般"), any of which the first morpheme's
    // part of speech starts with; empty for any part of speech. A morpheme
    // without a part of speech never matches a rule that lists some.
    std::vector<std::string> pos;
    // The morpheme before must be a noun written wholly in kanji, right
    // before it (演算 + 子 reads シ, a suffix of agents and operators).
    bool after_kanji_noun = false;
    // The morpheme before must be written wholly in katakana (a loanword),
    // right before it (オレンジ + 色 reads イロ: a loanword takes the native
    // word, the Sino-Japanese suffix ショク follows kanji: 背景色).
    bool after_katakana = false;
    // The morpheme after must be written wholly in katakana (a loanword),
    // right after it (親 before ディレクトリ reads オヤ, a parent: the
    // prefix シン of 親米 stands before names and kanji).
    bool before_katakana = false;
    // Part-of-speech prefixes, any of which the morpheme right before the run
    // must start with (種 after an adnominal reads シュ: ある種の, この種の);
    // empty for any neighbour or none.
    std::vector<std::string> after_pos;
    // Conjugated-form prefixes, any of which the morpheme right before the
    // run must carry (中 after a verb's continuative form reads チュー, a
    // suffix: 読み込み中; after its final form it is the noun ナカ); empty
    // for any neighbour or none.
    std::vector<std::string> after_form;
    // Kana endings, any of which the reading of the morpheme right before
    // the run must end in (分 after a numeral read with a final ン is プン:
    // 何分 ナンプン, 三分 サンプン); empty for any neighbour or none.
    std::vector<std::string> after_reading_end;
    // Surfaces, any of which the morpheme right before the run must have,
    // where the word before tells the sense (の数 after 正 reads ノ スー, a
    // positive number; after 属性 it is カズ, a count); empty for any.
    std::vector<std::string> after_surface;
    // Part-of-speech prefixes, any of which the morpheme right after the run
    // must start with (何 before a noun or a counter reads ナン: 何回, 何種類;
    // before a particle ナニ: 何も, 何か); empty for any neighbour or none.
    std::vector<std::string> before_pos;
    // Surfaces, any of which the morpheme right after the run must have,
    // where its part of speech alone does not tell the sense (空 "empty"
    // before the で of 空では is that particle, as the で of 空で飛ぶ is);
    // empty for any neighbour or none.
    std::vector<std::string> before_surface;
    // No morpheme may follow the run in its stretch of text (it ends at a
    // comma, a full stop or the text's end): a verb's irrealis form (空か of
    // 空く) cannot end there, as it needs an auxiliary after it, so the
    // surface is the other word it spells (空 and the particle か).
    bool before_nothing = false;
    // No morpheme may come before the run in its stretch of text (it opens
    // the text or follows a comma or a full stop): a suffix needs a word
    // before it, so 後 opening a sentence (後にして) is the noun アト.
    bool after_nothing = false;
    // The token after that one (the word the particle after the run leads
    // to: 角 の 大きさ): one of these surfaces, or a part of speech
    // starting with one of these; empty: any.
    std::vector<std::string> next_but_one_surface;
    std::vector<std::string> next_but_one_pos;
    // The reading braille writes, katakana with long marks (ギョー).
    std::string reading;
    // When set, the part of speech the token takes instead of the
    // analyzer's: 何 read ナン before a noun binds it as a prefix does
    // (ナンシュルイ, ナンモジ).
    std::optional<std::string> set_pos;
    // A word the run ends in that braille writes as a unit of its own: the
    // verb of a compound particle (について is に and ついて, という is と and
    // いう). Its surface is cut from the run's end; `reading` and `set_pos`
    // then hold for what is left.
    struct Rest {
        std::string surface;
        std::string reading;
        std::string pos;
    };
    std::optional<Rest> rest;
};

// A suffix that the analyzer cannot see as one: a run of kana and kanji
// opens after a Latin word, a number or an ASCII mark, so its first morpheme
// is analyzed with nothing before it and takes the native reading of a noun
// (syslog内 read ウチ, (tty) 名 read ナ). After such a node a word that opens
// with `surface` read `native` is read `reading` there instead (ナイ, メイ).
// A suffix `after_words_only` takes its reading after a Latin word or a
// number, not after an ASCII mark, where the noun stands for itself (the
// placeholder <値>, printf: 値); after a closing bracket it does, as after a
// word ((既定) 値).
struct ForeignSuffixReading {
    std::string surface;
    std::string native;
    std::string reading;
    bool after_words_only = false;
};

// A prefix that ends its run of kana and kanji right before a Latin word,
// with or without a print blank (実 UID): the analyzer, seeing nothing
// after it, reads it as the native noun `native` (ミ); standing alone there
// it is read `reading` (ジツ).
struct ForeignPrefixReading {
    std::string surface;
    std::string native;
    std::string reading;
};

class ReadingOverrides {
  public:
    // The rules of a parsed table; ConfigurationError names `origin` and the
    // faulty entry.
    static ReadingOverrides from_json(const core::Json& data, const std::string& origin);
    // The shipped table, read once.
    static std::shared_ptr<const ReadingOverrides> shipped();

    const std::vector<ReadingOverride>& rules() const noexcept { return rules_; }

    // Every place a rule names gets its reading; a rule of several morphemes
    // merges them into one token (surfaces joined, span from the first's
    // start to the last's end, the first's part of speech). Longer rules are
    // tried first; tokens without spans are left as they are.
    void apply(std::vector<JapaneseToken>& tokens) const;

    // The reading of a word written `surface` and read `reading` right after
    // a Latin word, a number or an ASCII mark (`after_mark`): the reading
    // with a listed suffix's native reading at its start replaced; absent
    // when no entry applies.
    std::optional<std::string> reading_after_foreign(std::string_view surface,
                                                     std::string_view reading,
                                                     bool after_mark = false) const;

    // The reading of a word written `surface` and read `reading` standing
    // alone right before a Latin word; absent when no entry names it.
    std::optional<std::string> reading_before_foreign(std::string_view surface,
                                                      std::string_view reading) const;

  private:
    std::vector<ReadingOverride> rules_;
    // The rules (indices into rules_, in their order) by the surface of
    // their first morpheme: a token is only tried against the few rules that
    // open with it.
    std::unordered_map<std::string, std::vector<std::size_t>, core::ShortTextHash, std::equal_to<>>
        by_first_;
    std::vector<ForeignSuffixReading> after_foreign_;
    std::vector<ForeignPrefixReading> before_foreign_;
};

}  // namespace kelvara::frontend::ja
