#pragma once
// Word division of Chinese braille over the analyzer's words. An analyzer cuts
// text into dictionary words; Chinese braille writes some of them together
// with a neighbour: a particle with the word before it (今天的, 好吗), a measure
// word with its numeral (三个), 不 with a one-character verb or adjective
// (不去), a directional complement with its verb (走出来). Which words join is
// data: a table of rules (resources/zh/word_joining.json), each naming the
// words it moves, the side they join and what the neighbour must be.
//
// Before joining, a long word that the analyzer kept whole but that is a
// composition of common words (文件创建, 中华人民共和国) is divided at those
// words (文件 创建, 中华 人民 共和国), as braille divides long words and
// phrases by words and sense groups; the table's `long_words` record says how
// long, how common its words must be (a transliterated name such as 亚历山大
// or 加利福尼亚 is written with the characters of transliteration and stays
// whole).
//
// Besides the table's rules, the word rules of resources/zh/word_rules.tsv
// (written in the language of word_rules.hpp, over the table's classes and
// word lists) act at five steps: on each word alone before cuts move, and
// again before long words are divided; on each word after the word before
// it as the step has left it (a measure word glued to the noun after its
// numeral goes back to it); on each word beside its neighbours before the
// words join; and, as the words join, on each word that the table's rules
// have not joined, after the word before it as joined so far (stage join:
// most of the joining, a measure word with its numeral, a particle with
// its word, 不 with the verb after it).
//
// A word that the user's segmentation dictionary made (user_division) is
// never divided, never joins a neighbour and never takes one in.
//
// The table's rules are tried in table order, then those of stage join; the
// first that applies joins, and only onto
// a neighbour written in hanzi (a rule marked after_foreign also joins its
// word to a Latin word before it, in the cross-kind boundary pass of
// boundary.hpp, which sees the Latin words). A joined word
// keeps the analyzer's span from the first part's start to the last part's
// end and the parts' readings in order; words whose spans leave a gap between
// them are never joined.
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/core/segment.hpp"
#include "kelvara/core/short_hash.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/zh/char_class.hpp"
#include "kelvara/frontend/zh/decoded_run.hpp"
#include "kelvara/frontend/zh/tokens.hpp"
#include "kelvara/frontend/zh/word_rules.hpp"

namespace kelvara::frontend::zh {

enum class JoinSide : unsigned char { previous, next };

struct WordJoiningRule {
    std::string id;
    // The words the rule moves: listed surfaces, or every word made only of
    // the characters of a class (`word_class`, kept sorted).
    std::set<std::string, std::less<>> words;
    std::optional<std::u32string> word_class;
    // Or every word that begins with a character of this class: the rest of
    // a numeral run that the analyzer cut apart (二零二 四年).
    std::optional<std::u32string> begins_with_class;
    // The characters below U+10000 of word_class and of begins_with_class,
    // one bit each, filled when the rules are indexed: every word of a run
    // asks these rules, most of them about every one of its characters.
    std::vector<bool> word_class_bmp;
    std::vector<bool> begins_with_bmp;
    // The moved word has at least this many characters (a one-character
    // word of a class is often a function word of its own).
    std::optional<std::size_t> word_min_length;
    // When non-empty, the moved word's reading must be one of these (的 de5,
    // not the di4 of 目的).
    std::set<std::string, std::less<>> readings;
    // Those of seven bytes or fewer (every syllable), each as one word of its
    // bytes and its length, filled when the rules are indexed: each word a
    // rule may move asks its reading, told by comparing a few words rather
    // than by a search of texts.
    std::vector<std::uint64_t> short_readings;
    JoinSide join = JoinSide::previous;
    // Conditions on the neighbour it joins: made only of the characters of a
    // class, not made only of them, at most this many characters long.
    std::optional<std::u32string> neighbour_class;
    std::optional<std::u32string> neighbour_class_not;
    // Their characters below U+10000, one bit each, filled when the rules are
    // indexed: every neighbour a rule looks at is read against them.
    std::vector<bool> neighbour_class_bmp;
    std::vector<bool> neighbour_class_not_bmp;
    std::optional<std::size_t> neighbour_length;
    // The neighbour must end with a character of this class (八月八 日),
    // or must not (两个 键 is a count and a noun, 修饰 键 one term).
    std::optional<std::u32string> neighbour_ends_class;
    std::optional<std::u32string> neighbour_ends_class_not;
    // The neighbour must not begin with a character of this class (两个 号
    // and 这个 框 are counts; 事件框 is a term).
    std::optional<std::u32string> neighbour_begins_class_not;
    // At least this many characters long (按 键 is a verb and its object).
    std::optional<std::size_t> neighbour_min_length;
    // The word after the moved word must not begin with a character of this
    // class (下 一个 "the next one" is no localizer).
    std::optional<std::u32string> following_class_not;
    // When given, following_class_not keeps the word apart only from a
    // following word of at most this many characters (过 短 "too short", but
    // 去过 多次).
    std::optional<std::size_t> following_length;
    // The word also joins a Latin word right before it, with or without a
    // print blank between them (GNOME的, GNOME 的): the letters and the
    // particle are one braille word, held apart by the connector.
    bool after_foreign = false;
    // The word joins only where the word list holds the joined word (拿来,
    // 带来: the analyzer found the verb and its complement apart), with a
    // word list; a noun before 来 "so as to" looks alike (用 一个 框 来 绘制).
    bool listed_together = false;
    // The word joins the word before it and the word after it, which must
    // fit the neighbour conditions too: a syllable of a name that the
    // analyzer left alone between two pieces of it (卡尔塔 尼 塞塔 →
    // 卡尔塔尼塞塔, 基尼 阿 万达语 → 基尼阿万达语). Only with join previous.
    bool joins_both = false;
    // The moved word is one the word list holds fewer than this many times,
    // with a word list: an analyzer's piece of a name it does not know
    // (格里 尼亚语), not a word of its own (加密 明文).
    std::optional<std::uint32_t> word_max_frequency;
    // With a word list, two words that it holds each but not as one stay
    // apart when both have at least this many characters: two names side by
    // side (阿鲁巴 弗罗林 "Aruban florin", 萨克森 安哈尔特), where shorter
    // listed pieces are mostly syllables of one name (克拉 尼斯).
    std::optional<std::size_t> apart_min_length;
    // A last character of this class does not count toward that length: the
    // suffix of a language's name (马拉雅 拉姆语 is 马拉雅拉姆语, Malayalam,
    // whose pieces 马拉雅 and 拉姆 are syllables of it).
    std::optional<std::u32string> apart_suffix_class;
    // Nor do these words join a word the list holds, even where it holds the
    // two as one: words of their own after a name (the currency in 罗马尼亚
    // 列伊 and 马来西亚 林吉特, the attribute in 伊朗 伊斯兰 共和国).
    std::set<std::string, std::less<>> apart_words;
};

// How long words are divided at the words they are made of: a word of at
// least `min_length` characters is cut into words of at least
// `min_piece_length` characters, each listed with at least `min_frequency`
// in the word list; the cut with the fewest pieces, then the most common
// ones, wins. A word with no such cut stays whole.
struct LongWordDivision {
    std::size_t min_length = 4;
    std::size_t min_piece_length = 2;
    std::uint32_t min_frequency = 1;
    // A word made only of these characters stays whole: the syllable
    // characters of transliterated names (亚历山大, 加利福尼亚); kept sorted.
    std::u32string whole_class;
    // The same characters one bit each, set with whole_class when the table
    // is read: every character of every long word is asked.
    CharClass whole_chars;
    // So does such a name with one of these characters after it, a word the
    // name forms (罗马尼亚语, 罗马尼亚人), which a cut would take apart inside
    // the name (罗马 尼亚语).
    std::u32string whole_suffix;
    // But a name that the list holds with one of these words after it is
    // divided as any long word: a country and its currency (马来西亚林吉特 →
    // 马来西亚 林吉特).
    std::set<std::string, std::less<>> divided_endings;
    // A word that opens with a preposition and a demonstrative pronoun and
    // goes on with a word of the list is three words (在此之后 → 在 此 之后,
    // 从那以后 → 从 那 以后), unless the first two are a word of the list
    // themselves (从此 以后).
    std::u32string lead_preposition;
    std::u32string lead_pronoun;
};

// Where the analyzer's cut between two words leaves a word of the list
// across it (不适 用于 holds 适用, 个 数计 holds 个数, 八字 节来 holds 字节),
// the cut moves to the edges of that word (不 适用 于, 个数 计, 八 字节 来)
// when the list finds both readings about equally likely and the moved one
// made of commoner words: the segmenter weighs a frequent single character
// (个, 不, 于) as heavily as a word, so a rare word or a guess beside it can
// win by a hair. The moved reading must lose at most a factor of `max_loss`
// in probability (a route's probability being the product of its pieces'
// frequencies over the list's total, as the segmenter scores it) and its
// rarest word of two or more characters must be at least `min_gain` times as
// common as the rarest of the two words it replaces (a guess counts 0);
// every word of the moved reading is listed at least `min_frequency` times
// or is a single character. Two single characters are never merged, and
// the word across the cut never swallows both words. Nor does it swallow a
// one-character word of `kept_class` (a particle, localizer or preposition
// of its own: 图标 的 is no 图 标的, 默认 为 no 默 认为), and a character it
// leaves alone of a word the list holds at least `rare_below` times must be
// of `alone_class`, a word of its own (不适 gives 不, 用于 gives 于; 条目
// gives no 目).
struct CutShift {
    std::uint32_t max_loss = 4;
    std::uint32_t min_gain = 4;
    std::uint32_t min_frequency = 3;
    std::uint32_t rare_below = 100;
    // A cut whose rarer word the list holds at least this many times stays
    // without a look: no word across it could be `min_gain` times commoner
    // and about as likely (0: every cut is looked at).
    std::uint32_t firm_from = 0;
    std::u32string kept_class;
    std::u32string alone_class;
};

// A set of nonzero 64-bit keys, by open addressing in a table of a power of
// two slots kept at most half full (0 marks a free slot). The terms' heads
// and openings are asked of the pairs of nearly every run, and a search
// here is a multiplication and a load or two, where an unordered set
// divides by its bucket count and follows a node.
class KeySet {
  public:
    // `key` must not be 0.
    void insert(std::uint64_t key);
    void reserve(std::size_t count);
    std::size_t size() const noexcept { return size_; }
    bool contains(std::uint64_t key) const noexcept {
        if (size_ == 0) return false;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t k = slot_of(key, shift_);; k = (k + 1) & mask) {
            const std::uint64_t held = slots_[k];
            if (held == key) return key != 0;
            if (held == 0) return false;
        }
    }

  private:
    static std::size_t slot_of(std::uint64_t key, unsigned shift) noexcept {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift);
    }
    void grow(std::size_t slots);
    std::vector<std::uint64_t> slots_;
    std::size_t size_ = 0;
    unsigned shift_ = 64;  // 64 less the bits of a slot's index
};

// Words that braille writes as one though an analyzer may cut them apart or
// glue them to a neighbour (technical terms: 子命令, 数据报, 套接字, 校验和).
// Within a run of words written next to each other, each occurrence of a
// term, the longest first from left to right, becomes one word, and the
// characters of a word it cuts that lie outside it a word of their own
// (给子 命令 → 给 子命令). A term cuts only words that the word list holds
// fewer than `max_cut_frequency` times, the analyzer's guesses such as 给子
// or 报套, so that a common word across its edge stays (数据 报告 is no
// 数据报), and never one word that holds it and more (编解码器 holds
// 解码器). Only with a word list; a term is never divided as a long word.
struct TermList {
    std::uint32_t max_cut_frequency = 1;
    // A common word may be cut too where the term leaves one character of
    // it that is one of these, a function word of its own (用户与会话: 与会
    // "attend" is cut, 与 stands alone before 会话).
    std::u32string cut_leaving_class;
    // A word rare enough to be cut but held `rare_leaving_from` times or
    // more, whose last character alone the term's end would leave outside
    // it, is cut only where that character is one of these, a word of its
    // own: otherwise the analyzer found a real word there (手册 页面 stays,
    // though 手册页 is a term). A term's start leaving a first character is
    // not limited: the analyzer's word there is the guess (写手 册页 → 写
    // 手册页). Empty: no such limit.
    std::u32string rare_leaving_class;
    std::uint32_t rare_leaving_from = 0;
    // The terms by their first character, longest first.
    std::unordered_map<char32_t, std::vector<std::u32string>> by_first;
    // The first two characters of every term, so that a run with no term in
    // it is told so by one look-up per character (most runs hold none).
    KeySet openings;
    // The first characters of the terms: each character of a run is asked.
    CharClass firsts;

    bool contains(std::u32string_view word) const;
    // Whether a term may begin with `first` followed by `second`. Inline up
    // to the set's search: every pair of a run whose first character opens
    // some term asks, and most are told by their bit.
    bool may_open(char32_t first, char32_t second) const {
        const std::uint64_t pair = (static_cast<std::uint64_t>(first) << 32) | second;
        if (!opening_bits.empty()) {
            const std::size_t slot = opening_slot(pair, 64 * opening_bits.size());
            if ((opening_bits[slot / 64] >> (slot % 64) & 1) == 0) return false;
        }
        return opens(pair);
    }
    // One bit per slot of the openings' hashes: a pair that no term opens
    // with is told so without a search of the set (most pairs of a run).
    std::vector<std::uint64_t> opening_bits;
    // The slot of a term's first two characters among `slots` (a power of
    // two) of opening_bits.
    static std::size_t opening_slot(std::uint64_t pair, std::size_t slots) noexcept {
        return static_cast<std::size_t>((pair * 0x9E3779B97F4A7C15ULL) >> 32) & (slots - 1);
    }
    // Every term of two characters, and the first three characters of every
    // longer one: most pairs that open a term in a run go on with none, and
    // the run is then not read for terms at all.
    KeySet heads;
    // Whether `first` and `second` are a term; whether some term of three or
    // more characters begins with `first`, `second` and `third`. Inline:
    // each pair of a run that may open a term asks.
    bool is_head(char32_t first, char32_t second) const noexcept {
        return first <= 0x10FFFF && second <= 0x10FFFF && heads.contains(head_key(first, second));
    }
    bool is_head(char32_t first, char32_t second, char32_t third) const noexcept {
        return first <= 0x10FFFF && second <= 0x10FFFF && third <= 0x10FFFF &&
               heads.contains(head_key(first, second, third));
    }
    // The key of a term's head among `heads`: 21 bits a character, and the
    // top bit for a term of two.
    static std::uint64_t head_key(char32_t first, char32_t second) noexcept {
        return (std::uint64_t{1} << 63) | (static_cast<std::uint64_t>(first) << 21) | second;
    }
    static std::uint64_t head_key(char32_t first, char32_t second, char32_t third) noexcept {
        return (static_cast<std::uint64_t>(first) << 42) |
               (static_cast<std::uint64_t>(second) << 21) | third;
    }

  private:
    bool opens(std::uint64_t pair) const;
};

// What the joining steps ask of a word's characters, decoded once when the
// word is made and kept beside it as words are joined, cut and re-cut: every
// rule looks at every word of a run, and decoding its bytes for each of them
// cost more than the rules' own tests.
struct WordFacts {
    // In code points, an ill-formed byte counting as one (U+FFFD), as
    // core::cp_length counts with replacement.
    std::uint32_t length = 0;
    // The first and last character; 0 for an empty word.
    char32_t first = 0;
    char32_t last = 0;
    // Not empty and every character a hanzi (see join_words).
    bool hanzi = false;

    static WordFacts of(std::string_view utf8) noexcept;
    // The facts of `left` and `right` written as one, `both` being their
    // surfaces one after the other.
    static WordFacts joined(const WordFacts& left, const WordFacts& right,
                            std::string_view both) noexcept;
    friend bool operator==(const WordFacts&, const WordFacts&) = default;
};

// The word list's frequency of a word, 0 for a word it does not list.
using WordFrequency = std::function<std::uint32_t(std::string_view)>;
// The same list's frequencies of the words that open a text, in one walk:
// out[k] for its first k + 1 characters (0 for one it does not list, and for
// fewer than the minimum length); returns how far the walk went, at most the
// text's length, beyond which the list holds no word that opens the text.
// Moving cuts asks this of every pair of words instead of each word across
// their cut one by one.
using WordPrefixFrequency = std::function<std::size_t(
    std::u32string_view text, std::size_t min_length, std::span<std::uint32_t> out)>;

// The text of a word rule file and the name its messages give.
struct WordRuleFile {
    std::string_view text;
    std::string origin;
};

// The pause of a line of regular verse (王力《诗词格律》: the five-character
// line falls two and three, the seven-character line four and three): a text
// whose clauses are all lines of one such length, two or more, each closed by
// one of `marks`, and that holds none of `prose_chars`, is verse, and no word
// of it runs across the pause.
struct VersePauses {
    // The characters of a line before its pause, by the line's length.
    std::map<std::size_t, std::size_t> pause_after;
    // The marks that close a line.
    std::u32string marks;
    // Characters of modern prose that verse does without: a text that holds
    // one is no verse, whatever the length of its clauses.
    std::u32string prose_chars;
    // A line is not cut where a word of two to four characters that the word
    // list holds this many times or more runs across its pause (数据|库已满:
    // 数据库): prose that only looks like verse keeps its words.
    std::uint32_t kept_word_from = 0;
    // Localizers that the pause would strand at the head of the second part
    // (沉默|中爆发): a line where one opens it is not cut, unless it begins
    // a word of the list commoner than any the characters after it begin
    // (北定|中原日).
    std::u32string stranded_chars;
};

// Cuts each line of a verse text (see VersePauses) at its pause into two runs,
// so that the words of the one never take characters of the other; any other
// text is left as it is.
void divide_verse_lines(std::vector<core::Segment>& segments, const VersePauses& pauses,
                        const std::function<std::uint32_t(std::string_view)>& frequency);

class WordJoiningRules {
  public:
    // Reads the table's JSON value (schema "kelvara.zh.word_joining/1") and
    // the word rules written beside it (word_rules.hpp), whose values name
    // the table's classes and word lists. Throws ConfigurationError naming
    // `origin` for a value that is not such a table: a wrong schema, a rule
    // without words, an unknown side or class; and naming the rule file's
    // origin and line for a line that is no word rule.
    // With `traditional`, the terms are those of text in traditional
    // characters: the table's words, its traditional_words and the terms of
    // its traditional_equivalents (each with the mainland word it stands
    // for), Taiwan's names of terms written in their lookup form (位元组,
    // 万用字元, 储存格).
    static WordJoiningRules from_json(const core::Json& value, const std::string& origin,
                                      const WordRuleFile& rule_file = {}, bool traditional = false);
    // The shipped table under the engine's data folder, read on first use.
    // A reference to the one shared pointer: every segment of every worker
    // asks for it, and a copy each would have all cores write one count.
    static const std::shared_ptr<const WordJoiningRules>& shipped();
    // The same table for text in traditional characters (see from_json).
    static const std::shared_ptr<const WordJoiningRules>& shipped_traditional();

    const std::vector<WordJoiningRule>& rules() const noexcept { return rules_; }
    // Absent when the table divides no long words.
    const std::optional<LongWordDivision>& long_words() const noexcept { return long_words_; }
    // Absent when the table lists no terms.
    const std::optional<TermList>& terms() const noexcept { return terms_; }
    // Absent when the table moves no cuts.
    const std::optional<CutShift>& cut_shift() const noexcept { return cut_shift_; }
    // Absent when the table knows no verse.
    const std::optional<VersePauses>& verse_pauses() const noexcept { return verse_pauses_; }
    // The word rules: the analyzer's guesses of two hanzi that hold a
    // function word (值会 → 值 会) and the rare words of three that open with
    // an adverb or end with a pronoun (未找到 → 未 找到, 输入您 → 输入 您), each
    // on its own before cuts move; a guess that ends with a word that links
    // a noun to the verb after it (用 一个 线 来 绘制: 线来 → 线 来) and the
    // counts and nouns that the word list holds as one word (一个组 → 一个
    // 组), each on its own once they have; the measure words, complements
    // and adjectives glued to the word after their numeral, verb or 最 (三
    // 本书 → 三 本 书), after the word before as they have left it; the
    // pronoun objects before a conjunction (为此 或 → 为 此 或) beside their
    // neighbours.
    const WordRuleSet& word_rules() const noexcept { return word_rules_; }

    // The indices of the rules that may move a word written `surface`, in
    // table order: the rules that list it and those that take words by
    // their characters. Every word of a run asks, so this is one look-up of
    // the word, made ready when the table is read, not a walk over the rules.
    const std::vector<std::uint32_t>& candidates(std::string_view surface) const;
    // candidates(surface), and beside each of them whether that rule lists
    // the word itself (null when no rule lists it), so that joining asks no
    // rule's word list again.
    struct Candidates {
        const std::vector<std::uint32_t>& rules;
        const std::vector<std::uint8_t>* listing;
    };
    Candidates candidates_listing(std::string_view surface) const;
    // The same, `first` being the word's first character: a word that opens
    // with no listed word's first character, as most words do, is told so
    // by one bit, without the look-up of its bytes.
    Candidates candidates_listing(std::string_view surface, char32_t first) const {
        if (!surface.empty() && !listed_heads_.contains(first))
            return Candidates{by_characters_, nullptr};
        return candidates_listing(surface);
    }
    // False when no rule that takes words by their characters may take a
    // word that opens with `first` (below U+10000 and of none of their
    // classes): a word that no rule lists is then passed over at once.
    bool may_take_by_characters(char32_t first) const noexcept {
        return first >= 0x10000 || class_heads_.contains(first);
    }
    // False when no word that a rule lists opens with `first`: such a word
    // has only the rules that take words by their characters.
    bool may_list_head(char32_t first) const noexcept { return listed_heads_.contains(first); }
    // Whether a word written `surface` and read `reading` joins a Latin word
    // before it: a rule with after_foreign moves it, or moves its first
    // character and the rest of it, which the rules have joined to that
    // character already (Linux 上的: 上 and 的 both join a Latin word).
    bool joins_after_foreign(std::string_view surface,
                             const std::optional<std::string>& reading) const;
    // A number that no other table read by this process has (a copy, being
    // equal, shares it): answers about words that join_words keeps from one
    // call to the next hold for one table.
    std::uint64_t identity() const noexcept { return identity_; }

  private:
    void index_rules();

    std::uint64_t identity_ = 0;

    std::vector<WordJoiningRule> rules_;
    std::optional<LongWordDivision> long_words_;
    std::optional<TermList> terms_;
    std::optional<CutShift> cut_shift_;
    std::optional<VersePauses> verse_pauses_;
    WordRuleSet word_rules_;
    // Whether some rule of the table joins a Latin word before it.
    bool joins_foreign_ = false;
    struct Listed {
        std::vector<std::uint32_t> rules;
        std::vector<std::uint8_t> listing;
    };
    // The listed words that listed_slots_ does not hold (empty, or longer
    // than 16 bytes).
    std::unordered_map<std::string, Listed, core::ShortTextHash, std::equal_to<>> listed_;
    // One bit per slot of those words' hashes, set for each of them: nearly
    // every long word of running text is listed by no rule, and the bit
    // tells so from a few bytes that stay in the cache, where the map's
    // search reads a bucket and its nodes far apart in memory.
    std::vector<std::uint64_t> listed_bits_;
    // The listed words of one to 16 bytes (nearly all: a word of five hanzi
    // or fewer) and their entries, not in listed_, by open addressing on
    // their bytes read a few at a time: a listed word of running text (的,
    // 了) is found without hashing its bytes one by one twice and walking a
    // bucket's nodes. At most half full; a slot of size 0 is free.
    struct ListedSlot {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        std::size_t size = 0;
        Listed listed;
    };
    std::vector<ListedSlot> listed_slots_;
    unsigned listed_slot_bits_ = 0;
    // The first characters of the listed words.
    CharClass listed_heads_;
    // The characters of the classes of the rules that take words by them.
    CharClass class_heads_;
    const Listed* find_listed(std::string_view surface) const;
    std::vector<std::uint32_t> by_characters_;
};

// A bounded, lossy table that threads share without a lock, in which
// join_words keeps answers about words and pairs of words from one call to
// the next (one table is all the threads' memory for it, however many of
// them compile). Keys are KeyWords 64-bit words, with ValueWords words of
// answer each. A key goes to one set of Ways ways, chosen by the high bits
// of the hash the caller gives (see put for which key a new one replaces).
// Each set is guarded by a sequence number, marked while a writer changes
// the set: a reader takes what it read only when the number was unmarked
// and unchanged over its reads, and a writer that finds the set taken drops
// its answer. Every word is read with acquire and stored with release
// (through std::atomic_ref), so that no access is a data race and no fence
// is needed; on x86-64 the reads are plain loads and only a write takes a
// locked instruction. The sets lie in zeroed pages from the system: written
// empty by hand, the largest table (a megabyte) cost every start of the
// command line a megabyte written. The pages of a table written a few times
// (a sentence) come a fault each as they are touched; once a table has had
// writes for a sixteenth of its pages, the system maps in the rest at once:
// the sets are chosen by hash, so 4 KiB of Chinese text wrote into most
// pages of each table, and a fault each cost more than twice a page mapped
// in with the others (about 260 faults, 0.6-1.7 ms of a 10-20 ms run).
template <std::size_t KeyWords, std::size_t ValueWords, std::size_t Sets, std::size_t Ways>
class SharedLossyTable {
    static_assert(KeyWords > 0 && Ways > 0 && Sets > 0 && (Sets & (Sets - 1)) == 0);

  public:
    using Key = std::array<std::uint64_t, KeyWords>;
    using Value = std::array<std::uint64_t, ValueWords>;

    // Whether `key` is held, its value copied to `value` when it is. False
    // also while a writer changes its set.
    bool find(const Key& key, std::uint64_t hash, Value& value) const noexcept {
        Set& set = sets_[set_of(hash)];
        const std::uint64_t before = word(set.sequence).load(std::memory_order_acquire);
        if ((before & BUSY) != 0) return false;
        // Only the ways in use are looked at; the first word tells most of
        // them apart.
        const std::size_t used = used_of(before);
        for (std::size_t way = 0; way < used; ++way) {
            std::uint64_t* at = set.words.data() + way * WAY_WORDS;
            if (word(at[0]).load(std::memory_order_acquire) != key[0] ||
                !same_rest(at, key, std::make_index_sequence<KeyWords - 1>{}))
                continue;
            for (std::size_t k = 0; k < ValueWords; ++k)
                value[k] = word(at[KeyWords + k]).load(std::memory_order_acquire);
            // Each word is read with acquire: a word that a writer stored
            // (with release, after it took the set) shows the set taken, or
            // written since, to the number read again.
            return word(set.sequence).load(std::memory_order_relaxed) == before;
        }
        return false;
    }

    // Keeps `value` for `key`: merge(held, value) in its way when the key
    // is held, else the key in the next free way, or when there is none in
    // the last way, or now and then in the first with the others moved down
    // one (the last dropped). The ways before the last thus hold on to keys
    // that come again while more keys than ways take turns in the last (text
    // that cycles through more words than a set holds keeps most of them),
    // and new keys still make their way in. Dropped while another writer
    // holds the set.
    template <class Merge>
    void put(const Key& key, std::uint64_t hash, const Value& value, const Merge& merge) noexcept {
        if (writes_.load(std::memory_order_relaxed) <= WRITES_BEFORE_EVERY_PAGE) count_write();
        Set& set = sets_[set_of(hash)];
        std::uint64_t sequence = word(set.sequence).load(std::memory_order_relaxed);
        if ((sequence & BUSY) != 0 ||
            !word(set.sequence)
                 .compare_exchange_strong(sequence, sequence | BUSY, std::memory_order_relaxed))
            return;
        // Every word is stored with release, so that a reader who sees it
        // sees the set taken too.
        std::uint64_t* const words = set.words.data();
        std::size_t used = used_of(sequence);
        std::size_t to = 0;
        while (to < used &&
               (word(words[to * WAY_WORDS]).load(std::memory_order_relaxed) != key[0] ||
                !same_rest(words + to * WAY_WORDS, key, std::make_index_sequence<KeyWords - 1>{})))
            ++to;
        Value kept = value;
        if (to < used) {
            Value old;
            for (std::size_t k = 0; k < ValueWords; ++k)
                old[k] = word(words[to * WAY_WORDS + KeyWords + k]).load(std::memory_order_relaxed);
            kept = merge(old, value);
        } else if (used < Ways) {
            ++used;
        } else if ((sequence / WRITE) % FIRST_EVERY != 0) {
            to = Ways - 1;
        } else {
            for (std::size_t k = Ways * WAY_WORDS; k-- > WAY_WORDS;)
                word(words[k]).store(word(words[k - WAY_WORDS]).load(std::memory_order_relaxed),
                                     std::memory_order_release);
            to = 0;
        }
        for (std::size_t k = 0; k < KeyWords; ++k)
            word(words[to * WAY_WORDS + k]).store(key[k], std::memory_order_release);
        for (std::size_t k = 0; k < ValueWords; ++k)
            word(words[to * WAY_WORDS + KeyWords + k]).store(kept[k], std::memory_order_release);
        word(set.sequence)
            .store((sequence / WRITE + 1) * WRITE + used * USED, std::memory_order_release);
    }

  private:
    static constexpr std::size_t WAY_WORDS = KeyWords + ValueWords;
    // How often a new key of a full set takes its first way: once in so
    // many writes of the set.
    static constexpr std::uint64_t FIRST_EVERY = 8;
    // A set's sequence number: whether a writer holds it (the low bit), how
    // many of its ways are in use (filled in order, the next seven bits)
    // and how many writes it has had (the rest), which every write changes.
    static constexpr std::uint64_t BUSY = 1;
    static constexpr std::uint64_t USED = 2;
    static constexpr std::uint64_t WRITE = 256;
    static_assert(Ways < WRITE / USED);
    static std::size_t used_of(std::uint64_t sequence) noexcept {
        return static_cast<std::size_t>(sequence % WRITE / USED);
    }
    // Whether the key words after the first are those of `key`, compared
    // all at once.
    template <std::size_t... K>
    static bool same_rest(std::uint64_t* at, const Key& key, std::index_sequence<K...>) noexcept {
        return ((word(at[K + 1]).load(std::memory_order_acquire) ^ key[K + 1]) | ... | 0) == 0;
    }
    static std::atomic_ref<std::uint64_t> word(std::uint64_t& at) noexcept {
        return std::atomic_ref<std::uint64_t>(at);
    }
    static std::size_t set_of(std::uint64_t hash) noexcept {
        if constexpr (Sets == 1) {
            return 0;
        } else {
            return static_cast<std::size_t>(hash >> (64 - std::countr_zero(Sets)));
        }
    }
    // Plain words, so that zeroed pages hold a table of empty sets.
    struct Set {
        std::uint64_t sequence;
        std::array<std::uint64_t, Ways * WAY_WORDS> words;
    };
    static_assert(std::is_trivial_v<Set> &&
                  alignof(Set) >= std::atomic_ref<std::uint64_t>::required_alignment);
    static constexpr std::size_t BYTES = Sets * sizeof(Set);
    struct Unmap {
        void operator()(Set* sets) const noexcept { munmap(sets, BYTES); }
    };
    // Shared anonymous memory, whose page is made at its first touch, read
    // or write: a private page that a lookup reads first is the system's
    // zero page, and the write that follows took a second fault and flushed
    // the page from every core the process's threads were running on.
    static Set* zeroed_sets() {
        void* room =
            mmap(nullptr, BYTES, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (room == MAP_FAILED) throw std::bad_alloc();
        return static_cast<Set*>(room);
    }
    static constexpr std::uint64_t WRITES_BEFORE_EVERY_PAGE = (BYTES + 4095) / 4096 / 16;
    // Counted up to WRITES_BEFORE_EVERY_PAGE and a little past, then only
    // read: the pages left are made in one call instead of a fault each
    // (where the system cannot, they still come a fault at a time).
    void count_write() noexcept {
        if (writes_.fetch_add(1, std::memory_order_relaxed) != WRITES_BEFORE_EVERY_PAGE) return;
#ifdef MADV_POPULATE_WRITE
        (void)madvise(sets_.get(), BYTES, MADV_POPULATE_WRITE);
#endif
    }
    std::unique_ptr<Set[], Unmap> sets_{zeroed_sets()};
    std::atomic<std::uint64_t> writes_{0};
};

// The analyzer's words of one run divided and joined as Chinese braille
// writes them. Terms are re-cut, guesses cut and long words divided only
// when `frequency` is given; `phrases`, when given, names more words (a
// phrase table's, nonzero for a phrase it lists) that are no guesses.
// `total_frequency` is the sum of the word list's frequencies; with it (and
// `frequency`) cuts are moved (CutShift), and a long word is divided only
// where the list finds its cut likelier than any route through the word
// with a one-character piece (高分辨率 stays: 高 分辨率 is likelier than 高分
// 辨率, and a one-character piece is no division). `prefixes`, when given,
// is the same list walked by prefixes; it changes no result, only how the
// words across a cut are found. The words are taken by value: most of them
// pass through unchanged and are moved into the result.
std::vector<ChineseToken> join_words(std::vector<ChineseToken> tokens,
                                     const WordJoiningRules& rules,
                                     const WordFrequency& frequency = {},
                                     const WordFrequency& phrases = {},
                                     std::uint64_t total_frequency = 0,
                                     const WordPrefixFrequency& prefixes = {});

// The same over the words that tokenize cut together with `decoded`: their
// facts are read from its code points instead of from their bytes once more.
// The run is taken only where the words are still its characters in order:
// each with a span, the spans one after another over exactly its length,
// each surface as long in bytes as its characters, none divided by the user;
// for other words (and a run that holds none) the surfaces are read. A step
// that changes the words' text and keeps their spans must clear the run.
std::vector<ChineseToken> join_words(std::vector<ChineseToken> tokens,
                                     const WordJoiningRules& rules, const DecodedRun& decoded,
                                     const WordFrequency& frequency = {},
                                     const WordFrequency& phrases = {},
                                     std::uint64_t total_frequency = 0,
                                     const WordPrefixFrequency& prefixes = {});

class JiebaEngine;

// The lists join_words reads, with what it makes out of them told once:
// whether they are the shipped ones, whose answers it keeps from call to
// call, and the shipped list to walk directly. The calls above tell these
// at every call, which for a run of a few words is a cost of its own: a
// caller that joins many runs with the same lists keeps one of these.
class JoiningLists {
  public:
    explicit JoiningLists(WordFrequency frequency = {}, WordFrequency phrases = {},
                          std::uint64_t total_frequency = 0, WordPrefixFrequency prefixes = {});

    const WordFrequency& frequency() const noexcept { return frequency_; }
    const WordFrequency& phrases() const noexcept { return phrases_; }
    std::uint64_t total() const noexcept { return total_; }
    const WordPrefixFrequency& prefixes() const noexcept { return prefixes_; }
    // Whether join_words keeps answers about words for these lists.
    bool keeps_answers() const noexcept { return keeps_answers_; }
    // The shipped list that prefixes() walks, null for a caller's walk.
    const JiebaEngine* walked_engine() const noexcept { return walked_; }

  private:
    WordFrequency frequency_;
    WordFrequency phrases_;
    WordPrefixFrequency prefixes_;
    std::uint64_t total_ = 0;
    bool keeps_answers_ = false;
    const JiebaEngine* walked_ = nullptr;
};

// join_words over a run and its decoded characters (see above), with lists
// told once.
std::vector<ChineseToken> join_words(std::vector<ChineseToken> tokens,
                                     const WordJoiningRules& rules, const DecodedRun& decoded,
                                     const JoiningLists& lists);

// join_words with `after_each_step` called once each step has run, with the
// words so far and the facts carried beside them: tests hold those facts
// against the words' own characters. With `decoded`, the call above.
using WordFactsCheck =
    std::function<void(std::span<const ChineseToken>, std::span<const WordFacts>)>;
std::vector<ChineseToken> join_words_checked(
    std::vector<ChineseToken> tokens, const WordJoiningRules& rules,
    const WordFactsCheck& after_each_step, const WordFrequency& frequency = {},
    const WordFrequency& phrases = {}, std::uint64_t total_frequency = 0,
    const WordPrefixFrequency& prefixes = {}, const DecodedRun* decoded = nullptr);
// Whether join_words would take the facts of `tokens` from `decoded` (see
// above): tests tell the run's use from its refusal by it.
bool takes_decoded_run(std::span<const ChineseToken> tokens, const DecodedRun& decoded);

// The shipped word list (the jieba dictionary's frequencies), or an empty
// function when its resource is absent.
WordFrequency shipped_word_frequency();
// The shipped word list walked by prefixes, or an empty function when its
// resource is absent.
WordPrefixFrequency shipped_word_prefixes();
// The sum of the shipped word list's frequencies, 0 when its resource is
// absent.
std::uint64_t shipped_word_total();
// The phrases of the shipped pinyin dictionary (1 for a phrase it lists), or
// an empty function when its resource is absent.
WordFrequency shipped_phrase_list();

}  // namespace kelvara::frontend::zh
