#pragma once
// The word rules of Chinese braille word division as a small fixed language
// (resources/zh/word_rules.tsv, whose first lines describe it): each rule
// is a stage, an action and tests over a word and its neighbours, and the
// first rule of a stage in file order whose tests all hold does its action.
//
//   stage <TAB> action <TAB> tests
//
// A test is `[prev.|next.|joined.|after.]feature op value` (`A or B`: one
// of two alternatives; `A and B`: one alternative of two tests): the word's
// text, its
// characters (all of them, the first, the last, the nth), its length in
// characters, its frequency in the word list (of the whole word or of a
// stretch of its characters) and in the phrase list,
// whether it is a term, its script, its reading and the analyzer's part of
// speech, whether there is a word list at all, and the word list's count of the words a join or a
// moved cut would make with the next word. Values name the classes and word lists of the joining
// table (@name) or are written out. The rules are compiled when the table is read: each stage's
// rules indexed by the text of the word they key on (a word list or written words) or by its first
// character (a character class), so that a word of a run asks one look-up
// and the few rules that may take it, and a word that no rule may take is
// told so by its first character and its length.
//
// The language knows words, not linguistics: a new class of words is a
// class or a word list in the table, a line here and a case in the tests.
//
// Read only once built; thread-safe to share.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvara/core/short_hash.hpp"
#include "kelvara/frontend/zh/char_class.hpp"
#include "kelvara/frontend/zh/tokens.hpp"

namespace kelvara::frontend::zh {

// When a stage's rules act on the words (see join_words):
//   early   each word on its own, once the terms are found and before the
//           analyzer's cuts move; its rules test no neighbour
//   alone   each word on its own, once the analyzer's cuts have moved and
//           before long words are divided; its rules test no neighbour
//   follow  each word after the word before it as this stage has left it
//           (the rest of a word it cut), once long words are divided; a word
//           of the user's division is no neighbour, and the rules split or
//           read, never join or shift
//   beside  each word between its neighbours, once the words are cut and
//           before the joining rules join them
//   join    each word after the word before it as this stage has joined it
//           so far (joined.) and as the analyzer gave it (prev.), and before
//           the word after it whether written beside it or not; the rules
//           join, nothing else, and those that join the word before come
//           first
enum class RuleStage : unsigned char { early, alone, follow, beside, join };
inline constexpr std::size_t RULE_STAGES = 5;

// joined: the word before as stage join has joined it so far; after: the
// word after the next one (stage join).
enum class RuleSubject : unsigned char { word, previous, next, joined, after };
enum class RuleFeature : unsigned char {
    text,       // the whole word: = or != words (a|b) or a word list
    chars,      // every character of a class
    first,      // its first character of a class
    last,       // its last character
    nth,        // its nth character (char2, char3, ...)
    length,     // characters: = != < <= > >= a number
    frequency,  // the word list's count (0: not listed): compared as length
    part,       // ... of its characters from `position` to `part_end`
    phrase,     // the phrase list's count (0: not listed): compared as length
    term,       // whether the table's terms hold the word: = or != yes or no
    script,     // every character hanzi or every character a Latin letter
    reading,    // the whole reading: words (a|b)
    pos,        // the analyzer's part of speech: words (a|b)
    pair,       // the word list's count of the word written with the next one
    give,       // ... of its last character written before the next word
    take,       // ... of the word written with the next word's first character
    take_term,  // whether the table's terms hold that word: = or != yes or no
    there,      // whether the neighbour is there at all: = or != yes or no
    together,   // joined.: whether the lists hold it written with the word
    list,       // whether there is a word list at all: = or != yes or no
};
enum class RuleOp : unsigned char { eq, ne, lt, le, gt, ge };
enum class RuleScript : unsigned char { hanzi, latin };

// The words of a test: a word list that many tests name is held once and
// shared by them all; none where a test names no words.
class RuleWords {
  public:
    using Set = std::set<std::string, std::less<>>;
    RuleWords() = default;
    explicit RuleWords(std::shared_ptr<const Set> words) noexcept : words_(std::move(words)) {}
    bool contains(std::string_view word) const { return words_ && words_->contains(word); }
    bool empty() const noexcept { return !words_ || words_->empty(); }
    Set::const_iterator begin() const noexcept { return set().begin(); }
    Set::const_iterator end() const noexcept { return set().end(); }

  private:
    const Set& set() const noexcept {
        static const Set none;
        return words_ ? *words_ : none;
    }
    std::shared_ptr<const Set> words_;
};

struct RuleTest {
    RuleSubject subject = RuleSubject::word;
    RuleFeature feature = RuleFeature::text;
    RuleOp op = RuleOp::eq;
    // The number a length or frequency is compared with; the 1-based
    // position of `nth`, and of the first and last character of `part` (0:
    // the word's last, whatever its length).
    std::uint32_t number = 0;
    std::uint32_t position = 0;
    std::uint32_t part_end = 0;
    // The class of chars, first, last and nth, and its characters sorted.
    CharClass chars;
    std::u32string class_chars;
    // The words of text, reading and pos.
    RuleWords words;
    RuleScript script = RuleScript::hanzi;
    // term, there and list: whether the word must be a term (yes) or must
    // not be (no), whether the neighbour must be there, the word list.
    bool yes = false;
    // Written `A or B`: this test and the one after it are alternatives, one
    // of which must hold (or_next on all of a group but its last).
    bool or_next = false;
    // Written `A and B` within a group of alternatives: this test and the
    // one after it are one alternative, both of which must hold (and_next on
    // all of it but its last). `and` binds tighter than `or`.
    bool and_next = false;
    // One of a group of alternatives: no index or bound is read off it.
    bool alternative = false;
};

enum class RuleActionKind : unsigned char { split, join, read, shift };
enum class RuleSide : unsigned char { previous, next };

struct RuleAction {
    RuleActionKind kind = RuleActionKind::split;
    // split: cut after this many characters, or, negative, before this many
    // last characters; the reading is cut at the same blank counted from the
    // same end.
    int split_at = 0;
    // join: the neighbour the word is written together with; shift: the
    // cut that moves, after the word (next) or before it (previous).
    RuleSide side = RuleSide::previous;
    // shift: the cut after the word (side next) moves this many characters,
    // -1 (its last character goes to the next word) or 1 (it takes the next
    // word's first character); the cut before it (side previous) moves 1,
    // its first character going to the word before.
    int shift_by = 0;
    // join prev foreign (stage join): the word also joins a Latin word right
    // before it, which the pass between scripts joins where the rule's tests
    // of the word itself hold.
    bool foreign = false;
    // join both (stage join): the word joins the word before it and the word
    // after it at once; the rule holds only where the word after is written
    // right after it and is not the user's.
    bool both = false;
    // read: the word's reading from now on; shift 1: the reading of what the
    // next word keeps, where given; split: the reading of the part before
    // the cut, where given.
    std::string reading;
};

struct WordRule {
    RuleStage stage = RuleStage::alone;
    std::vector<RuleTest> tests;
    RuleAction action;
    // Where the rule was written, for messages and tests.
    std::size_t line = 0;
};

// A word as the rules see it: the token and the facts the caller keeps
// beside it (its length in characters, first and last character, whether
// every character is a hanzi).
struct RuleWord {
    const ChineseToken* token = nullptr;
    std::uint32_t length = 0;
    char32_t first = 0;
    char32_t last = 0;
    bool hanzi = false;
};

// A word and its neighbours: each neighbour written right beside it (no gap
// between their spans), null where there is none; at stage join the word
// before as joined so far too, and the word after even with a gap.
struct RuleView {
    RuleWord word;
    const RuleWord* previous = nullptr;
    const RuleWord* next = nullptr;
    const RuleWord* joined = nullptr;
    const RuleWord* after = nullptr;
};

// The names a rule's values may give: the joining table's classes and word
// lists.
struct RuleNames {
    const std::map<std::string, std::u32string, std::less<>>* classes = nullptr;
    const std::map<std::string, std::set<std::string, std::less<>>, std::less<>>* lists = nullptr;
};

// The word list's frequency of a word, 0 for a word it does not list (the
// joining's WordFrequency).
using RuleFrequency = std::function<std::uint32_t(std::string_view)>;

// The lists the tests of frequency, phrase and term ask, each absent or
// empty where the caller has none: without a word list every frequency
// test fails; without a phrase list or terms no word is listed there.
// Pointers, so that a call of the joining, made for every run of a text,
// neither copies nor builds anything to give them.
struct RuleLists {
    const RuleFrequency* frequency = nullptr;
    const RuleFrequency* phrases = nullptr;
    // Whether the caller's terms hold a word: is_term(terms, word).
    bool (*is_term)(const void* terms, std::string_view word) = nullptr;
    const void* terms = nullptr;
    // The reading that the caller's reading tables give a word, written into
    // `out` (syllables apart by blanks): reading(readings, word, out), false
    // for a word they do not hold. A word that a shift makes is read so; the
    // syllables that moved with its characters are its reading otherwise.
    bool (*reading)(const void* readings, std::string_view word, std::string& out) = nullptr;
    const void* readings = nullptr;
};

class WordRuleSet {
  public:
    WordRuleSet() = default;
    // Reads rules written in the language. Throws ConfigurationError
    // "origin:line: what" for the first line that is no rule.
    static WordRuleSet parse(std::string_view text, const std::string& origin,
                             const RuleNames& names);

    bool empty(RuleStage stage) const noexcept { return of(stage).rules.empty(); }
    std::span<const WordRule> rules(RuleStage stage) const noexcept { return of(stage).rules; }

    // The fewest characters of a word that some rule of `stage` may take:
    // asked before may_take of each word, it passes most words over (of one
    // character) with a compare.
    std::uint32_t min_length(RuleStage stage) const noexcept { return of(stage).min_length; }
    // Whether some rule of `stage` tests a word's reading or part of
    // speech: where none does, a word's characters and the lists alone
    // decide which rule takes it.
    bool reads_tags(RuleStage stage) const noexcept { return of(stage).reads_tags; }
    // False when no rule of `stage` may take a word of this length, first
    // and last character: most words are passed over on these, inline.
    bool may_take(RuleStage stage, std::uint32_t length, char32_t first,
                  char32_t last) const noexcept {
        const Stage& s = of(stage);
        if (length < s.min_length || length > s.max_length) return false;
        const Band& band = s.bands[band_of(length)];
        return band.any_edge || band.firsts.contains(first) || band.lasts.contains(last);
    }
    // False when no rule of `stage` may take a word that begins with
    // `first`, whatever its length and last character: one bit, asked of
    // every word of a run before anything else.
    [[gnu::always_inline]] bool may_open(RuleStage stage, char32_t first) const noexcept {
        const Stage& s = of(stage);
        return s.any_opening || s.openings.contains(first);
    }
    // The same of a word of `length` characters, told by the first
    // characters of its band of lengths.
    [[gnu::always_inline]] bool may_open(RuleStage stage, char32_t first,
                                         std::uint32_t length) const noexcept {
        const Stage& s = of(stage);
        return s.any_opening || s.bands[band_of(length)].firsts.contains(first);
    }
    // Whether a rule of stage join marked foreign, its tests of the word
    // itself holding (those of its neighbours not asked), joins `word` to a
    // Latin word before it.
    bool joins_foreign(const RuleWord& word, const RuleLists& lists = {}) const;
    // False when no such rule may take a word that begins with `first`:
    // the pass between scripts asks every word after a Latin one.
    bool may_join_foreign(char32_t first) const noexcept {
        return any_foreign_ || foreign_firsts_.contains(first);
    }
    // The first rule of `stage`, in file order, whose tests all hold for
    // `view`, or null. A word of the user's division matches none.
    const WordRule* match(RuleStage stage, const RuleView& view, const RuleLists& lists = {}) const;
    // The characters of a class the rule file defines for itself (a `class`
    // line), empty for a name it does not define: the pass between scripts
    // reads some of them too.
    std::u32string_view own_class(std::string_view name) const noexcept;

  private:
    // The words a stage may take, told apart by length: one, two, three,
    // and four or more characters.
    static constexpr std::size_t LENGTH_BANDS = 4;
    static constexpr std::size_t band_of(std::uint32_t length) noexcept {
        return length >= LENGTH_BANDS ? LENGTH_BANDS - 1 : length == 0 ? 0 : length - 1;
    }
    // The first characters of the words of a band that the rules keyed on
    // text or on a first character may take, the last characters of those
    // that the rules keyed on a last character may take, and whether some
    // rule may take a word of the band whatever its first and last character.
    struct Band {
        CharClass firsts;
        CharClass lasts;
        bool any_edge = false;
    };
    struct Stage {
        std::vector<WordRule> rules;
        // The rules that may take a word written so: those keyed on its
        // text and all the others, in file order.
        std::unordered_map<std::string, std::vector<std::uint32_t>, core::ShortTextHash,
                           std::equal_to<>>
            by_text;
        // The rules keyed on no text, in file order, and those of them that
        // may take a word of each band of lengths.
        std::vector<std::uint32_t> others;
        std::vector<std::uint32_t> banded_others[LENGTH_BANDS];
        // The first characters of the words by_text holds: a word that
        // begins otherwise is not looked up there.
        CharClass keyed_firsts;
        // Each rule's own bounds, asked before its tests: the lengths it may
        // take and the test of its first or last character it is keyed on
        // (its place in the rule's tests, NO_TEST for none).
        struct Gate {
            std::uint32_t low = 1;
            std::uint32_t high = UINT32_MAX;
            std::uint32_t first_test = NO_TEST;
            std::uint32_t last_test = NO_TEST;
            // The test of its text it is keyed on, which holds for every
            // word it is asked of.
            std::uint32_t text_test = NO_TEST;
            // The lengths of the neighbours its tests ask for: a rule that
            // tests a neighbour takes no word without one (0: any length,
            // or none asked).
            std::uint32_t previous_low = 0;
            std::uint32_t previous_high = UINT32_MAX;
            std::uint32_t next_low = 0;
            std::uint32_t next_high = UINT32_MAX;
        };
        static constexpr std::uint32_t NO_TEST = UINT32_MAX;
        std::vector<Gate> gates;
        Band bands[LENGTH_BANDS];
        // The first characters of all bands, and whether some rule may take
        // a word whatever its first character (one keyed on no text or first
        // character).
        CharClass openings;
        bool any_opening = false;
        bool reads_tags = false;
        std::uint32_t min_length = UINT32_MAX;
        std::uint32_t max_length = 0;
    };
    const Stage& of(RuleStage stage) const noexcept {
        return stages_[static_cast<std::size_t>(stage)];
    }
    // Classes made through `classes`, so that equal ones share a table.
    void index(CharClass::Pool& classes);
    Stage stages_[RULE_STAGES];
    // The rules of stage join marked foreign, in file order, and the first
    // characters of the words they are keyed on (any, where one is keyed
    // on none).
    std::vector<std::uint32_t> foreign_;
    CharClass foreign_firsts_;
    bool any_foreign_ = false;
    std::map<std::string, std::u32string, std::less<>> own_classes_;
};

// Whether every test of `rule` holds for `view` (the rule's index aside).
bool rule_holds(const WordRule& rule, const RuleView& view, const RuleLists& lists = {});
// The same with the test at `known` taken to hold (the key a match found
// the rule by; SIZE_MAX: none).
bool rule_holds_but(const WordRule& rule, const RuleView& view, const RuleLists& lists,
                    std::size_t known);

// The words of `tokens` with `stage`'s rules done, left to right: each word
// that a rule takes is split, joined or read anew as its action says, the
// rules having read the words as the stage found them (a word's neighbours
// are the words given beside it, written right beside it), but for the word
// before it at stage follow, which is the word this call has left before it
// (the rest of a word it cut), and no word of the user's division. At stage
// join the word before is the one given, joined. the word as joined so far,
// and the word after is the one given after it, with a gap or not (the join
// needs none), as is the word after that (after.). A word that a join next took in is done. Words
// are joined only where neither is the user's; a split shares the word's span and reading out at
// the cut. `words` are the tokens' facts, one each. A shift's two words take the reading `lists`
// gives them where it gives one (a word that had none keeps none); a shift's R is the reading of
// the word it names. Absent when no rule takes a word.
std::optional<std::vector<ChineseToken>> apply_word_rules(std::span<const ChineseToken> tokens,
                                                          std::span<const RuleWord> words,
                                                          const WordRuleSet& rules, RuleStage stage,
                                                          const RuleLists& lists = {});
// The same with the facts read from the tokens.
std::optional<std::vector<ChineseToken>> apply_word_rules(std::span<const ChineseToken> tokens,
                                                          const WordRuleSet& rules, RuleStage stage,
                                                          const RuleLists& lists = {});

// `token` cut as a split action says (its span and reading shared out at
// the cut), appended to `out`; false, with nothing appended, when the word
// is too short for the cut.
bool split_by_rule(const ChineseToken& token, int split_at, std::vector<ChineseToken>& out);

// `token` cut after its first `chars` characters (`cut` bytes), span shared
// out; the reading is cut at the blank at `blank`, or left off both halves
// when there is none.
void split_word_at(const ChineseToken& token, std::int64_t chars, std::size_t cut,
                   std::size_t blank, std::vector<ChineseToken>& out);

// Two words written next to each other: no gap between their spans.
bool words_adjacent(const ChineseToken& left, const ChineseToken& right) noexcept;

// `next` written after `into` as one word: one reading for the whole word or
// none (a reading of only some of its characters would be misaligned), the
// weaker confidence, no part of speech.
void absorb_word(ChineseToken& into, const ChineseToken& next);

// The facts of a word as the rules see them, read from its characters.
RuleWord rule_word_of(const ChineseToken& token) noexcept;

}  // namespace kelvara::frontend::zh
