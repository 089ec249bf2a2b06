#include "kelvara/frontend/zh/boundary.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/frontend/zh/pinyin_dict.hpp"
#include "kelvara/frontend/zh/simplified_forms.hpp"
#include "kelvara/frontend/zh/word_joining.hpp"
#include "kelvara/ir/inline_list.hpp"

namespace kelvara::frontend::zh {

namespace {

using ir::InlineKind;
using ir::InlineNode;
using NodePtr = std::shared_ptr<const InlineNode>;

// A word as the tables (the dictionary's rules and phrases, the joining
// rules, the compounds) read it: in traditional characters through its
// simplified form (為 as 为, 設計的 as 设计的, 內 as 内), as the reading step
// and word division read it; other words as they are. The form is written
// into `held` only for a word that has one, so other words cost no string.
std::string_view looked_up_text(std::string_view surface, std::string& held) {
    if (SimplifiedForms::shipped().lookup_form(surface, held)) return held;
    return surface;
}

std::u32string looked_up(std::string_view surface) {
    std::string held;
    return core::to_u32(looked_up_text(surface, held));
}

// The kind groups. The inline hierarchy is one level deep, so membership is
// a test of the exact kind.
bool is_chinese(const InlineNode& node) noexcept { return node.kind() == InlineKind::word; }
bool is_foreign(const InlineNode& node) noexcept {
    return node.kind() == InlineKind::latin_word || node.kind() == InlineKind::math_inline;
}
bool is_foreign_letter(const InlineNode& node) noexcept {
    return node.kind() == InlineKind::latin_word;
}
bool is_composite(const InlineNode& node) noexcept { return node.kind() == InlineKind::date; }
bool is_number(const InlineNode& node) noexcept { return node.kind() == InlineKind::number; }

// Two neighbours are one written unit unless both spans are known and a gap
// (or an overlap) lies between them; a missing span falls back to list
// adjacency.
bool source_adjacent(const InlineNode& prev, const InlineNode& cur) noexcept {
    if (!prev.span || !cur.span) return true;
    return prev.span->end() == cur.span->start();
}

// 第 binds to the number or date after it.
bool ends_with_ordinal(const InlineNode& word) noexcept {
    constexpr std::string_view ordinal = "第";
    return std::string_view(word.surface).ends_with(ordinal);
}

bool is_cross_kind_boundary(const InlineNode& prev, const InlineNode& cur) noexcept {
    return (is_chinese(prev) && is_foreign(cur)) || (is_foreign(prev) && is_chinese(cur));
}

bool is_letter_hanzi_compound(const InlineNode& prev, const InlineNode& cur,
                              const CompoundLexicon& compounds) {
    const bool pairing = (is_foreign_letter(prev) && is_chinese(cur)) ||
                         (is_chinese(prev) && is_foreign_letter(cur));
    if (!pairing || !source_adjacent(prev, cur) || compounds.empty()) return false;
    // The words of the lexicon that begin with the left surface lie together
    // from its lower bound: the pair is read off them in place, without a
    // string made of the two at every seam of a Latin and a Chinese word.
    std::string held_left;
    std::string held_right;
    const std::string_view left =
        is_chinese(prev) ? looked_up_text(prev.surface, held_left) : prev.surface;
    const std::string_view right =
        is_chinese(cur) ? looked_up_text(cur.surface, held_right) : cur.surface;
    for (auto it = compounds.lower_bound(left); it != compounds.end(); ++it) {
        const std::string_view entry = *it;
        if (!entry.starts_with(left)) break;
        if (entry.size() == left.size() + right.size() && entry.substr(left.size()) == right)
            return true;
    }
    return false;
}

// A particle that the word-joining table joins to a Latin word before it
// (GNOME的): one braille word, letters and hanzi held apart by the connector.
bool joins_foreign_word(const InlineNode& foreign, const InlineNode& cur) {
    if (!is_foreign_letter(foreign) || !is_chinese(cur)) return false;
    const auto& word = static_cast<const ir::Word&>(cur);
    std::string held;
    return WordJoiningRules::shipped()->joins_after_foreign(looked_up_text(word.surface, held),
                                                            word.reading);
}

bool is_print_blank_between(const InlineNode& left, const InlineNode& blank,
                            const InlineNode& right) noexcept {
    return blank.kind() == InlineKind::space && left.span && blank.span && right.span &&
           blank.span->length() > 0 && source_adjacent(left, blank) &&
           source_adjacent(blank, right);
}

bool is_number_hanzi_join(const InlineNode& prev, const InlineNode& cur) noexcept {
    return is_number(prev) && is_chinese(cur) && source_adjacent(prev, cur);
}

// A one-character word after a number and a print blank (−1 为 不限制): the
// blank divides words, not the sentence, so the number is still the
// character before it for the dictionary's context rules. A longer word is
// left alone: its first character may be part of a phrase (3 为了).
bool is_single_after_number_and_blank(const InlineNode& number, const InlineNode& blank,
                                      const InlineNode& cur) {
    return is_number(number) && blank.kind() == InlineKind::space && is_chinese(cur) &&
           source_adjacent(number, blank) && source_adjacent(blank, cur) &&
           core::to_u32(cur.surface).size() == 1;
}

bool is_composite_chinese_boundary(const InlineNode& prev, const InlineNode& cur) noexcept {
    if (is_composite(prev) && is_chinese(cur)) return source_adjacent(prev, cur);
    if (is_chinese(prev) && is_composite(cur)) {
        return !ends_with_ordinal(prev) && source_adjacent(prev, cur);
    }
    return false;
}

bool is_composite_number_boundary(const InlineNode& prev, const InlineNode& cur) noexcept {
    const bool pairing =
        (is_composite(prev) && is_number(cur)) || (is_number(prev) && is_composite(cur));
    return pairing && source_adjacent(prev, cur);
}

bool is_chinese_number_boundary(const InlineNode& prev, const InlineNode& cur) noexcept {
    return is_chinese(prev) && is_number(cur) && !ends_with_ordinal(prev) &&
           source_adjacent(prev, cur);
}

// The syllable the dictionary's context rules give a character after a
// numeral ending in this digit (只 zhi1, 行 hang2), if any.
std::optional<std::string_view> reading_after_digit(const PinyinDictionary& dictionary,
                                                    char32_t character, char32_t digit) {
    std::optional<std::string_view> reading;
    dictionary.visit_rules(character, [&](const PinyinRule& rule) {
        if (rule.kind != PinyinRuleKind::prev || !rule.set_contains(digit)) return false;
        reading = dictionary.syllable(rule.reading);
        return true;
    });
    return reading;
}

// A number and the Chinese word after it reach the reading step as separate
// runs, so a measure word at the start of the word was read without the
// number before it (1只 as zhi3). The dictionary's context rules that name the
// number's last digit as the character before (只 zhi1, 行 hang2 after a
// numeral) give the first syllable; the word is left as it is otherwise.
NodePtr reread_after_digit(char32_t digit, const NodePtr& node) {
    const auto& word = static_cast<const ir::Word&>(*node);
    if (!word.reading || word.reading->empty() || word.surface.empty()) return node;
    const std::u32string chars = looked_up(word.surface);
    const auto dictionary = PinyinDictionary::shipped();
    const std::optional<std::string_view> reading =
        reading_after_digit(*dictionary, chars.front(), digit);
    if (!reading) return node;
    const std::string& old = *word.reading;
    const std::size_t first_end = std::min(old.find(' '), old.size());
    if (old.compare(0, first_end, *reading) == 0) return node;
    std::string reread(*reading);
    reread += old.substr(first_end);
    return std::make_shared<const ir::Word>(word.surface, word.span, std::move(reread));
}

NodePtr reread_after_number(const InlineNode& number, const NodePtr& node) {
    if (number.surface.empty()) return node;
    const std::u32string digits = core::to_u32(number.surface);
    return reread_after_digit(digits.back(), node);
}

// A number and the Chinese word after it, straight or across a print blank
// (第 3 行为空, 共 12 行), reach word division as separate runs, so the
// analyzer may glue a measure word to the word after it (行为 "behaviour").
// A measure word of the word rules' class that a numeral takes, which the
// glued word reads otherwise (the dictionary's 行为 xing2 wei2, where it reads
// 行 after a numeral hang2), is a word of its own after the number
// (数词与量词连写: 3 行 | 为 空): the word is cut after it, each part keeping
// its syllables, the measure word read as after the numeral. nodes[at]
// becomes the measure word, the blank between words and the rest following
// it.
void split_measure_after_number(const InlineNode& number, std::vector<NodePtr>& nodes,
                                std::size_t at) {
    const auto& word = static_cast<const ir::Word&>(*nodes[at]);
    if (number.surface.empty() || !word.span || !word.reading) return;
    const std::u32string chars = core::to_u32(word.surface);
    if (chars.size() < 2 || static_cast<std::size_t>(word.span->length()) != chars.size()) return;
    const std::u32string_view measures =
        WordJoiningRules::shipped()->word_rules().own_class("measure_after_number");
    if (measures.find(chars.front()) == std::u32string_view::npos) return;
    const std::string& old = *word.reading;
    if (static_cast<std::size_t>(std::count(old.begin(), old.end(), ' ')) + 1 != chars.size())
        return;
    const char32_t digit = core::to_u32(number.surface).back();
    const auto dictionary = PinyinDictionary::shipped();
    const std::optional<std::string_view> reading =
        reading_after_digit(*dictionary, chars.front(), digit);
    const std::size_t first_end = old.find(' ');
    if (!reading || old.compare(0, first_end, *reading) == 0) return;
    // Only a word the dictionary holds with the character read otherwise
    // (行为 xing2): one it reads so (行首 hang2 shou3 "start of a line") is
    // the measure word's own word, and a word it lacks is left whole.
    const std::optional<PinyinPhrase> phrase = dictionary->phrase(chars);
    if (!phrase || phrase->readings.empty() ||
        dictionary->syllable(phrase->readings[0]) == *reading)
        return;
    const std::int64_t start = word.span->start();
    const std::int64_t cut = start + 1;
    const std::size_t first_bytes = core::to_utf8(chars.front()).size();
    NodePtr measure = std::make_shared<const ir::Word>(
        word.surface.substr(0, first_bytes), core::Span(start, cut), std::string(*reading));
    NodePtr rest = std::make_shared<const ir::Word>(word.surface.substr(first_bytes),
                                                    core::Span(cut, word.span->end()),
                                                    old.substr(first_end + 1));
    NodePtr blank = ir::shared_space(cut);
    if (!blank) blank = std::make_shared<const ir::Space>(std::string(), core::Span(cut, cut));
    nodes[at] = std::move(measure);
    nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                 {std::move(blank), std::move(rest)});
}

bool is_punct(const InlineNode& node, std::string_view surface) noexcept {
    return node.kind() == InlineKind::punct && node.surface == surface;
}

// Whether a Latin word is what follows the percent sign of a printf
// placeholder of a number (%d, %5d, %lu, %2$d): a conversion letter of an
// integer or a real, after the position, flags, width, precision and length
// letters the placeholder may have.
bool is_numeric_conversion(std::string_view tail) noexcept {
    if (tail.empty() ||
        std::string_view("diouxXfFeEgG").find(tail.back()) == std::string_view::npos)
        return false;
    return tail.substr(0, tail.size() - 1).find_first_not_of("0123456789$-+ #.'*hljztLq") ==
           std::string_view::npos;
}

// Whether out[at] ends a placeholder of a number (a percent sign, a width
// or precision the prose writes as a number, and the Latin word of its
// conversion, all written together: %d, %5d, %.2f): the number it stands for
// is the word before the Chinese word after it.
bool ends_numeric_placeholder(const std::vector<NodePtr>& out, std::size_t at) noexcept {
    if (at == 0 || !is_foreign_letter(*out[at]) || !is_numeric_conversion(out[at]->surface))
        return false;
    std::size_t k = at - 1;
    for (int step = 0; step < 3 && k > 0 && (is_number(*out[k]) || is_punct(*out[k], ".")) &&
                       source_adjacent(*out[k], *out[k + 1]);
         ++step)
        --k;
    return is_punct(*out[k], "%") && source_adjacent(*out[k], *out[k + 1]);
}

// Whether nodes[i] is the percent sign of a placeholder (%d, %s, %lu, %5d,
// %.2f: the sign, a width or precision, and the Latin word of its
// conversion, written together) that a Chinese word runs straight into
// (有%d 次, 为%u毫秒). The placeholder stands for a number or a word and is
// parted from the word before it as a number is (有 5 次): its first cell,
// the number sign, would read as the final eng of the syllable before it.
// 第 binds to it as to a number (第%d 行).
bool opens_placeholder_after_word(const InlineNode& prev, const std::vector<NodePtr>& nodes,
                                  std::size_t i) noexcept {
    if (!is_chinese(prev) || ends_with_ordinal(prev) || !is_punct(*nodes[i], "%") ||
        !source_adjacent(prev, *nodes[i]))
        return false;
    std::size_t j = i + 1;
    for (int step = 0;
         step < 3 && j < nodes.size() && (is_number(*nodes[j]) || is_punct(*nodes[j], ".")) &&
         source_adjacent(*nodes[j - 1], *nodes[j]);
         ++step)
        ++j;
    return j < nodes.size() && is_foreign_letter(*nodes[j]) &&
           source_adjacent(*nodes[j - 1], *nodes[j]) &&
           (j == i + 1 || is_numeric_conversion(nodes[j]->surface));
}

// The closing mark of an opening quote or bracket, empty for another mark.
std::string_view closing_mark(std::string_view opening) noexcept {
    static constexpr std::pair<std::string_view, std::string_view> pairs[] = {
        {"“", "”"}, {"‘", "’"},   {"「", "」"}, {"『", "』"}, {"（", "）"},
        {"(", ")"}, {"《", "》"}, {"〈", "〉"}, {"\"", "\""}, {"'", "'"}};
    for (const auto& [open, close] : pairs)
        if (open == opening) return close;
    return {};
}

// Whether every character a rule names is a digit: a rule about the number
// after a character, not about the hanzi (为's rule on what follows it names
// digits among its hanzi, and is left to the reading step).
bool names_digits_only(const PinyinRule& rule) noexcept {
    if (rule.chars.empty()) return false;
    for (std::size_t k = 0; k < rule.chars.size(); ++k) {
        const char32_t cp = rule.chars[k];
        if (!((cp >= U'0' && cp <= U'9') || (cp >= U'０' && cp <= U'９'))) return false;
    }
    return true;
}

// The Chinese word before a number was read without it as well: the reading
// step saw nothing after its last character (行 5 as xing2). A rule of that
// character that names only digits after it, where one holds the number's
// first digit, gives the last syllable (行 hang2 before the number of a
// line), unless a rule before it in the character's order held for the word
// as the reading step saw it, or a phrase read the character. `before` is
// the hanzi written straight before that character, U+0000 for none. The
// rules on the words of the clause are not asked again: where one comes
// first, the word is left as it is.
NodePtr reread_before_number(const NodePtr& node, const InlineNode& number, char32_t before) {
    const auto& word = static_cast<const ir::Word&>(*node);
    if (!word.reading || word.reading->empty() || word.surface.empty() || number.surface.empty())
        return node;
    const std::u32string chars = looked_up(word.surface);
    const char32_t digit = core::decode_utf8_at(number.surface, 0).cp;
    const char32_t last = chars.back();
    const auto dictionary = PinyinDictionary::shipped();
    // A phrase that ends with the character read it, not the rules.
    const std::size_t longest = std::min(chars.size(), dictionary->max_phrase_length());
    for (std::size_t n = 2; n <= longest; ++n)
        if (dictionary->phrase(std::u32string_view(chars).substr(chars.size() - n))) return node;
    if (chars.size() == 1 && before != U'\0' && dictionary->phrase(std::u32string{before, last}))
        return node;
    std::optional<std::string_view> reading;
    dictionary->visit_rules(last, [&](const PinyinRule& rule) {
        switch (rule.kind) {
            case PinyinRuleKind::next:
                if (!rule.set_contains(digit) || !names_digits_only(rule)) return false;
                reading = dictionary->syllable(rule.reading);
                return true;
            case PinyinRuleKind::prev:
                return before != U'\0' && rule.set_contains(before);
            case PinyinRuleKind::alone:
                return chars.size() == 1;
            case PinyinRuleKind::doubled:
                return before == last;
            case PinyinRuleKind::closing:
                return before != U'\0';
            case PinyinRuleKind::opening:
                // A character with a number after it opens no run of hanzi
                // that the reading step saw end at it.
                return false;
            default:
                // always, and the rules the reading step answered from more
                // than the character beside it.
                return true;
        }
    });
    if (!reading) return node;
    const std::string& old = *word.reading;
    const std::size_t blank = old.rfind(' ');
    const std::size_t last_start = blank == std::string::npos ? 0 : blank + 1;
    if (old.compare(last_start, std::string::npos, *reading) == 0) return node;
    std::string reread = old.substr(0, last_start);
    reread += *reading;
    return std::make_shared<const ir::Word>(word.surface, word.span, std::move(reread));
}

// Whether a mark ends a clause for the dictionary's rules on the other words
// of a clause.
bool ends_clause(std::string_view text) noexcept {
    return !text.empty() && ends_rule_clause(core::decode_utf8_at(text, 0).cp);
}

// Whether the word at out[at] opens its clause: nothing but blanks before it
// in the block, or a mark that ends a clause.
bool opens_clause(const std::vector<NodePtr>& out, std::size_t at) noexcept {
    for (std::size_t k = at; k-- > 0;) {
        const InlineNode& before = *out[k];
        if (before.kind() == InlineKind::space) continue;
        return before.kind() == InlineKind::punct && ends_clause(before.surface);
    }
    return true;
}

// The Chinese words of a clause before a word (backwards) or after it, up
// to the clause's end. After it an aside in brackets ends the look, and so
// do the words that open another predicate or an alternative (为 null 或 未
// 设置 "is null or not set", 为 NULL 以 使用 "is NULL, to use", 为 true 就 显示
// "if it is true, show"); a 的 straight after the Latin word makes it a
// modifier (为 PID 的 进程 "whose id is PID").
std::vector<std::u32string> clause_words(std::span<const NodePtr> nodes, bool backwards) {
    static constexpr std::u32string_view stops[] = {U"或", U"或者", U"且", U"以", U"就"};
    std::vector<std::u32string> words;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const NodePtr& node = backwards ? nodes[nodes.size() - 1 - k] : nodes[k];
        if (!node) continue;
        if (node->kind() == InlineKind::punct) {
            if (ends_clause(node->surface)) break;
            if (!backwards && (node->surface.starts_with("（") || node->surface.starts_with("(")))
                break;
        }
        if (!is_chinese(*node)) continue;
        std::u32string word = looked_up(node->surface);
        if (!backwards) {
            if (words.empty() && word.starts_with(U'的')) break;
            if (std::find(std::begin(stops), std::end(stops), word) != std::end(stops)) break;
        }
        // The joining table has written an aspect particle on after its verb
        // (设置了, 提供过): the rules list the verb.
        if (word.size() >= 3 && (word.back() == U'了' || word.back() == U'过'))
            words.push_back(word.substr(0, word.size() - 1));
        words.push_back(std::move(word));
    }
    return words;
}

// A one-character word before a Latin word (为 Flatpak 更新 …, 无法为 X 创建 …)
// was read without the rest of its clause: the reading step sees the hanzi of
// one run. Its rules are asked again in their order, those on the clause's
// later words with the Chinese words after the Latin one and the one on a
// clause's opening where the word opens its clause; the rules on the
// neighbouring hanzi see the hanzi before it, and after it only `next`, the
// digit that a placeholder of a number after it stands for (U+0000 for none).
NodePtr reread_before_foreign(const std::vector<NodePtr>& out, std::size_t at,
                              std::span<const NodePtr> after, char32_t next) {
    const NodePtr& node = out[at];
    const auto& word = static_cast<const ir::Word&>(*node);
    if (!word.reading || word.reading->empty()) return node;
    const std::u32string chars = looked_up(word.surface);
    if (chars.size() != 1) return node;
    const auto dictionary = PinyinDictionary::shipped();
    // Only a character with rules on its clause reads differently here.
    bool on_clause = false;
    dictionary->visit_rules(chars.front(), [&](const PinyinRule& rule) {
        on_clause = rule.kind == PinyinRuleKind::later || rule.kind == PinyinRuleKind::earlier ||
                    rule.kind == PinyinRuleKind::opening;
        return on_clause;
    });
    if (!on_clause) return node;
    // The hanzi written straight before it, as the reading step saw it: the
    // word before it, past the blank between words that takes no room.
    char32_t before = U'\0';
    std::size_t k = at;
    while (k > 0 && out[k - 1]->kind() == InlineKind::space &&
           (!out[k - 1]->span || out[k - 1]->span->length() == 0))
        --k;
    if (k > 0 && is_chinese(*out[k - 1]) && source_adjacent(*out[k - 1], *node)) {
        const std::u32string previous = looked_up(out[k - 1]->surface);
        if (!previous.empty()) before = previous.back();
    }
    // A phrase with the hanzi before it gave its reading, not the rules.
    if (before != U'\0' && dictionary->phrase(std::u32string{before, chars.front()})) return node;
    const bool opening = before == U'\0' && opens_clause(out, at);
    const std::vector<std::u32string> later = clause_words(after, false);
    std::vector<std::u32string> earlier;
    bool earlier_read = false;
    std::optional<std::string_view> reading;
    dictionary->visit_rules(chars.front(), [&](const PinyinRule& rule) {
        bool applies = false;
        switch (rule.kind) {
            case PinyinRuleKind::always:
            case PinyinRuleKind::alone:
                applies = true;
                break;
            case PinyinRuleKind::prev:
                applies = before != U'\0' && rule.set_contains(before);
                break;
            case PinyinRuleKind::doubled:
                applies = before == chars.front();
                break;
            case PinyinRuleKind::closing:
                applies = before != U'\0';
                break;
            case PinyinRuleKind::opening:
                applies = opening;
                break;
            case PinyinRuleKind::later:
                for (const std::u32string& next : later) applies = applies || rule.lists_word(next);
                break;
            case PinyinRuleKind::earlier:
                if (!earlier_read) {
                    earlier = clause_words(std::span<const NodePtr>(out).first(at), true);
                    earlier_read = true;
                }
                for (const std::u32string& previous : earlier)
                    applies = applies || rule.lists_word(previous);
                break;
            case PinyinRuleKind::next:
                // The digit a placeholder of a number stands for (为 %d).
                applies = next != U'\0' && rule.set_contains(next);
                break;
            default:
                // redup and the like need a hanzi after it.
                break;
        }
        if (applies) reading = dictionary->syllable(rule.reading);
        return applies;
    });
    if (!reading || *word.reading == *reading) return node;
    return std::make_shared<const ir::Word>(word.surface, word.span, std::string(*reading));
}

// The zero-width blank that segmentation sets between inline code holding
// hanzi and the prose written straight after it (使用`原生类型`的方法): it
// stands at the code's closing mark, past the end of the code's last word,
// where the blanks between the words of a run stand at a word's end.
bool is_code_seam(const InlineNode& before, const InlineNode& blank,
                  const InlineNode& after) noexcept {
    return blank.kind() == InlineKind::space && blank.surface.empty() && before.span &&
           blank.span && after.span && blank.span->length() == 0 &&
           before.span->end() < blank.span->start() && blank.span->start() == after.span->start();
}

// A particle or localizer after such code is written on after the code's
// last word, as after any word (助词与前面的词连写, 方位词与前面的词连写): the
// word the joining table joins to a Latin word before it (的, 中, 上) loses
// the blank. Other words stay apart from the code.
std::vector<NodePtr> join_after_code(std::vector<NodePtr> nodes) {
    const auto joins = [&](std::size_t i) {
        return is_chinese(*nodes[i - 1]) && is_chinese(*nodes[i + 1]) &&
               is_code_seam(*nodes[i - 1], *nodes[i], *nodes[i + 1]) &&
               WordJoiningRules::shipped()->joins_after_foreign(
                   nodes[i + 1]->surface, static_cast<const ir::Word&>(*nodes[i + 1]).reading);
    };
    std::size_t first = 1;
    while (first + 1 < nodes.size() && !joins(first)) ++first;
    if (first + 1 >= nodes.size()) return nodes;
    // Which blanks go, found before any node moves out of the list.
    std::vector<bool> dropped(nodes.size(), false);
    for (std::size_t i = first; i + 1 < nodes.size(); ++i) dropped[i] = joins(i);
    std::vector<NodePtr> out;
    out.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!dropped[i]) out.push_back(std::move(nodes[i]));
    }
    return out;
}

enum class Separator : std::uint8_t { none, space, connector };

// The kinds that some test of this pass looks for around a seam (numbers,
// dates, Latin words and formulas). Two neighbours of other kinds, with no
// such node before them, get no separator and no new reading: most seams of
// Chinese prose, between words, blanks and marks.
bool is_seam_kind(InlineKind kind) noexcept {
    return kind == InlineKind::number || kind == InlineKind::date ||
           kind == InlineKind::latin_word || kind == InlineKind::math_inline;
}

Separator decide(const InlineNode& prev, const InlineNode& cur, const CompoundLexicon& compounds) {
    if (is_cross_kind_boundary(prev, cur)) {
        const bool joined = is_letter_hanzi_compound(prev, cur, compounds) ||
                            (source_adjacent(prev, cur) && joins_foreign_word(prev, cur));
        return joined ? Separator::connector : Separator::space;
    }
    if (is_number_hanzi_join(prev, cur)) return Separator::connector;
    if (is_composite_chinese_boundary(prev, cur)) return Separator::space;
    if (is_composite_number_boundary(prev, cur)) return Separator::space;
    if (is_chinese_number_boundary(prev, cur)) return Separator::space;
    return Separator::none;
}

// Whether `node` is a full-width mark of Chinese print that a word takes on
// one side: a clause or sentence mark, or a quote or bracket (。，） “ 《).
// Dashes, the ellipsis and signs keep the blanks typed around them.
bool is_full_width_mark(const InlineNode& node) {
    static constexpr std::u32string_view marks =
        U"\u3002\uFF0C\u3001\uFF1B\uFF1A\uFF1F\uFF01\u201C\u201D\u2018\u2019"
        U"\uFF08\uFF09\u300A\u300B\u3008\u3009\u300C\u300D\u300E\u300F"
        U"\u3010\u3011\u3014\u3015\u3016\u3017\uFF3B\uFF3D\uFF5B\uFF5D";
    if (node.kind() != InlineKind::punct || node.surface.empty()) return false;
    const std::u32string chars = core::to_u32(node.surface);
    return chars.size() == 1 && marks.find(chars.front()) != std::u32string_view::npos;
}

// A print blank that a converter or typesetter left right beside a
// full-width mark ("Ubuntu 。", "“ Debian") is no blank of the text's own:
// Chinese braille places its marks by its rules, so the blank becomes a
// rule's blank at the same place, which the mark's spacing keeps or drops.
void yield_blanks_beside_full_width_marks(std::vector<NodePtr>& nodes) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const InlineNode& blank = *nodes[i];
        if (blank.kind() != InlineKind::space || blank.surface != " " || !blank.span) continue;
        bool mark_after = i + 1 < nodes.size() && is_full_width_mark(*nodes[i + 1]) &&
                          source_adjacent(blank, *nodes[i + 1]);
        // A closing quote after a blank and right before a word opens the
        // quotation there (键入 ”exit"): the blank before it stays.
        if (mark_after && i + 2 < nodes.size() &&
            (nodes[i + 1]->surface == "\u201D" || nodes[i + 1]->surface == "\u2019") &&
            nodes[i + 2]->kind() != InlineKind::punct &&
            nodes[i + 2]->kind() != InlineKind::space &&
            source_adjacent(*nodes[i + 1], *nodes[i + 2])) {
            mark_after = false;
        }
        // A blank alone inside a quote or bracket (空格字符 “ ”) is what it
        // encloses: it stays.
        static constexpr std::u32string_view openings =
            U"\u201C\u2018\uFF08\u300A\u3008\u300C\u300E\u3010\u3014\u3016\uFF3B\uFF5B";
        if (mark_after && i > 0 && nodes[i - 1]->kind() == InlineKind::punct &&
            core::to_u32(nodes[i - 1]->surface).size() == 1 &&
            openings.find(core::to_u32(nodes[i - 1]->surface).front()) !=
                std::u32string_view::npos) {
            continue;
        }
        // After a mark, the blank stays as typed before an ASCII mark: that
        // is spaced by its own entry, not as the quote it may stand for.
        const bool ascii_after = i + 1 < nodes.size() &&
                                 nodes[i + 1]->kind() == InlineKind::punct &&
                                 !is_full_width_mark(*nodes[i + 1]);
        const bool mark_before = !ascii_after && i > 0 && is_full_width_mark(*nodes[i - 1]) &&
                                 source_adjacent(*nodes[i - 1], blank);
        if (!mark_after && !mark_before) continue;
        const std::int64_t at = mark_after ? blank.span->start() : blank.span->end();
        if (ir::InlinePtr shared = ir::shared_space(at)) {
            nodes[i] = std::move(shared);
        } else {
            nodes[i] = std::make_shared<const ir::Space>(std::string(), core::Span(at, at));
        }
    }
}

}  // namespace

std::vector<NodePtr> insert_cross_kind_boundary_spaces(std::vector<NodePtr> nodes,
                                                       const CompoundLexicon& compounds) {
    if (nodes.size() < 2) return nodes;
    nodes = join_after_code(std::move(nodes));
    yield_blanks_beside_full_width_marks(nodes);
    // A run with no node of a kind the tests look for passes as it is (most
    // paragraphs of Chinese prose): the loop below would only move every
    // node into a copy of the list.
    if (std::none_of(nodes.begin(), nodes.end(),
                     [](const NodePtr& node) { return is_seam_kind(node->kind()); }))
        return nodes;
    std::vector<NodePtr> out;
    out.reserve(nodes.size() * 2 - 1);
    // Each node moves into `out` once it is passed; the two before the
    // current one are then read through `out`'s ownership (plain pointers),
    // so that no reference count changes for a node that stays as it is.
    const InlineNode* before_prev = nullptr;
    const InlineNode* prev_node = nodes.front().get();
    // The end of the last span seen so far: where a separator between two
    // spanless nodes belongs, since the stream is in text order.
    std::int64_t last_known_end = prev_node->span ? prev_node->span->end() : 0;
    out.push_back(std::move(nodes.front()));
    // A print blank that a connector replaced in `out`, kept while it is
    // still one of the two nodes before the current one.
    NodePtr replaced_blank;
    // Whether the node before the current one, or the one before that, is of
    // a kind the tests look for.
    bool seam_before_prev = false;
    bool seam_prev = is_seam_kind(prev_node->kind());
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        const InlineKind kind = nodes[i]->kind();
        const bool seam_cur = is_seam_kind(kind);
        if (kind == InlineKind::latin_word) {
            // The word before the Latin one, directly or across a print blank;
            // a placeholder's percent sign before it, and a quote or bracket
            // that holds nothing but the placeholder or the Latin word
            // (为“%s”分配), are passed over too.
            std::size_t at = out.size() - 1;
            char32_t next = U'\0';
            if (at > 0 && is_punct(*out[at], "%") && source_adjacent(*out[at], *nodes[i])) {
                if (is_numeric_conversion(nodes[i]->surface)) next = U'0';
                --at;
            }
            if (at > 0 && out[at]->kind() == InlineKind::punct && i + 1 < nodes.size()) {
                const std::string_view close = closing_mark(out[at]->surface);
                if (!close.empty() && is_punct(*nodes[i + 1], close) &&
                    source_adjacent(*nodes[i], *nodes[i + 1]))
                    --at;
            }
            if (out[at]->kind() == InlineKind::space && at > 0) --at;
            if (is_chinese(*out[at])) {
                NodePtr reread = reread_before_foreign(
                    out, at, std::span<const NodePtr>(nodes).subspan(i + 1), next);
                if (reread != out[at]) {
                    if (prev_node == out[at].get()) prev_node = reread.get();
                    if (before_prev == out[at].get()) before_prev = reread.get();
                    out[at] = std::move(reread);
                }
            }
        }
        if (kind == InlineKind::number) {
            // The word before the number, directly or, a word of one
            // character, across a print blank (行 5).
            std::size_t at = out.size() - 1;
            bool across = false;
            if (at > 0 && is_print_blank_between(*out[at - 1], *out[at], *nodes[i])) {
                --at;
                across = true;
            }
            if (is_chinese(*out[at]) && (across || source_adjacent(*out[at], *nodes[i]))) {
                const std::u32string chars = looked_up(out[at]->surface);
                char32_t before = U'\0';
                if (chars.size() >= 2) {
                    before = chars[chars.size() - 2];
                } else if (at > 0 && is_chinese(*out[at - 1]) &&
                           source_adjacent(*out[at - 1], *out[at])) {
                    const std::u32string previous = looked_up(out[at - 1]->surface);
                    if (!previous.empty()) before = previous.back();
                }
                if (!across || chars.size() == 1) {
                    NodePtr reread = reread_before_number(out[at], *nodes[i], before);
                    if (reread != out[at]) {
                        if (prev_node == out[at].get()) prev_node = reread.get();
                        if (before_prev == out[at].get()) before_prev = reread.get();
                        out[at] = std::move(reread);
                    }
                }
            }
        }
        const InlineNode& prev = *prev_node;
        if (opens_placeholder_after_word(prev, nodes, i) && prev.span) {
            const std::int64_t at = prev.span->end();
            if (ir::InlinePtr shared = ir::shared_space(at)) {
                out.push_back(std::move(shared));
            } else {
                out.push_back(std::make_shared<const ir::Space>(std::string(), core::Span(at, at)));
            }
        }
        if (!seam_before_prev && !seam_prev && !seam_cur) {
            if (nodes[i]->span) last_known_end = nodes[i]->span->end();
            before_prev = prev_node;
            prev_node = nodes[i].get();
            seam_before_prev = seam_prev;
            seam_prev = seam_cur;
            out.push_back(std::move(nodes[i]));
            continue;
        }
        if (is_chinese(*nodes[i])) {
            if (is_number_hanzi_join(prev, *nodes[i])) {
                split_measure_after_number(prev, nodes, i);
            } else if (before_prev != nullptr && is_number(*before_prev) &&
                       is_print_blank_between(*before_prev, prev, *nodes[i])) {
                split_measure_after_number(*before_prev, nodes, i);
            }
        }
        if (is_number_hanzi_join(prev, *nodes[i])) {
            nodes[i] = reread_after_number(prev, nodes[i]);
        } else if (before_prev != nullptr &&
                   is_single_after_number_and_blank(*before_prev, prev, *nodes[i])) {
            nodes[i] = reread_after_number(*before_prev, nodes[i]);
        } else if (is_chinese(*nodes[i])) {
            // A placeholder of a number stands for it (%d 行, %d个): the
            // word after it reads as after a numeral, straight after it or,
            // a word of one character, across a print blank.
            std::size_t at = out.size() - 1;
            bool across = false;
            if (at > 0 && is_print_blank_between(*out[at - 1], *out[at], *nodes[i])) {
                --at;
                across = true;
            }
            if (ends_numeric_placeholder(out, at) &&
                (across ? core::to_u32(nodes[i]->surface).size() == 1
                        : source_adjacent(*out[at], *nodes[i])))
                nodes[i] = reread_after_digit(U'0', nodes[i]);
        }
        const InlineNode& cur = *nodes[i];
        // The print blank that typesetting puts around a Latin word is no
        // word boundary before a particle that joins it: the connector
        // stands in its place.
        if (before_prev != nullptr && is_print_blank_between(*before_prev, prev, cur) &&
            joins_foreign_word(*before_prev, cur)) {
            replaced_blank = std::move(out.back());
            out.back() = std::make_shared<const ir::Connector>(std::string(), *prev.span);
        }
        const Separator separator = decide(prev, cur, compounds);
        if (separator != Separator::none) {
            // A separator marks the seam: the end of the left node when it is
            // known, else the start of the right node, else the last offset
            // known before the seam. Never a made-up offset 0 in mid-text.
            std::int64_t at = last_known_end;
            if (prev.span) {
                at = prev.span->end();
            } else if (cur.span) {
                at = cur.span->start();
            }
            const core::Span seam(at, at);
            if (separator == Separator::connector) {
                out.push_back(std::make_shared<const ir::Connector>(std::string(), seam));
            } else if (ir::InlinePtr shared = ir::shared_space(at)) {
                // The process-wide space of the offset, as between words.
                out.push_back(std::move(shared));
            } else {
                out.push_back(std::make_shared<const ir::Space>(std::string(), seam));
            }
        }
        if (cur.span) last_known_end = cur.span->end();
        before_prev = prev_node;
        prev_node = &cur;
        seam_before_prev = seam_prev;
        seam_prev = is_seam_kind(cur.kind());
        out.push_back(std::move(nodes[i]));
    }
    return out;
}

std::vector<NodePtr> insert_cross_kind_boundary_spaces(std::vector<NodePtr> nodes) {
    return insert_cross_kind_boundary_spaces(std::move(nodes), CompoundLexicon{});
}

}  // namespace kelvara::frontend::zh
