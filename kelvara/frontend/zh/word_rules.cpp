#include "kelvara/frontend/zh/word_rules.hpp"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::frontend::zh {

namespace {

// A rule file is a table of a few hundred lines at most; a longer text is no
// rule file.
constexpr std::size_t MAX_RULE_TEXT = 1 << 20;
// No word of the word list is longer than this: a position or a length
// beyond it is a mistake.
constexpr std::uint32_t MAX_POSITION = 64;

using Classes = std::map<std::string, std::u32string, std::less<>>;
using Lists = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

// The same set as the joining's hanzi: the unified blocks and their
// extensions, and 〇.
bool is_hanzi(char32_t c) noexcept {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x323AF) || c == 0x3007;
}

bool is_latin_letter(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return core::accented_latin_base(c).has_value();
}

// The `n`th character (1-based) of `text`, or absent when it is shorter.
std::optional<char32_t> nth_char(std::string_view text, std::uint32_t n) noexcept {
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < text.size();) {
        const core::Utf8Step step = core::decode_utf8_at(text, i);
        if (++at == n) return step.cp;
        i += step.length;
    }
    return std::nullopt;
}

bool compare(std::uint32_t value, RuleOp op, std::uint32_t number) noexcept {
    switch (op) {
        case RuleOp::eq:
            return value == number;
        case RuleOp::ne:
            return value != number;
        case RuleOp::lt:
            return value < number;
        case RuleOp::le:
            return value <= number;
        case RuleOp::gt:
            return value > number;
        case RuleOp::ge:
            return value >= number;
    }
    return false;
}

std::string_view stage_name(RuleStage stage) noexcept {
    switch (stage) {
        case RuleStage::early:
            return "early";
        case RuleStage::alone:
            return "alone";
        case RuleStage::follow:
            return "follow";
        case RuleStage::beside:
            return "beside";
        case RuleStage::join:
            return "join";
    }
    return "?";
}

// Where the last code point of `text` starts (0 for one or none).
std::size_t last_char_at(std::string_view text) noexcept {
    std::size_t at = text.size();
    while (at > 0) {
        --at;
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) break;
    }
    return at;
}

// The word a test of pair, give or take looks up for `left` written before
// `right`: the two as one (pair), the last character of `left` with `right`
// (give), `left` with the first character of `right` (take). Empty where
// the word giving a character has no other to keep.
std::string moved_words(RuleFeature feature, std::string_view left, std::string_view right) {
    std::string out;
    if (feature == RuleFeature::pair) {
        out.reserve(left.size() + right.size());
        out.append(left).append(right);
    } else if (feature == RuleFeature::give) {
        const std::size_t at = last_char_at(left);
        if (at == 0) return out;
        out.append(left.substr(at)).append(right);
    } else {
        if (right.empty()) return out;
        const std::size_t length = core::decode_utf8_at(right, 0).length;
        if (length >= right.size()) return out;
        out.append(left).append(right.substr(0, length));
    }
    return out;
}

bool test_holds(const RuleTest& test, const RuleView& view, const RuleLists& lists) {
    const RuleWord* subject = &view.word;
    if (test.subject == RuleSubject::previous) subject = view.previous;
    if (test.subject == RuleSubject::next) subject = view.next;
    if (test.subject == RuleSubject::joined) subject = view.joined;
    if (test.subject == RuleSubject::after) subject = view.after;
    const bool there = subject != nullptr && subject->token != nullptr;
    if (test.feature == RuleFeature::there) return (there == test.yes) == (test.op == RuleOp::eq);
    // A test of a neighbour that is not there fails, whatever else it asks.
    if (!there) return false;
    const RuleWord& word = *subject;
    const ChineseToken& token = *word.token;
    const auto as_asked = [&](bool is) { return test.op == RuleOp::ne ? !is : is; };
    switch (test.feature) {
        case RuleFeature::text:
            return as_asked(test.words.contains(token.surface));
        case RuleFeature::chars: {
            bool all = word.length > 0;
            for (std::size_t i = 0; all && i < token.surface.size();) {
                const core::Utf8Step step = core::decode_utf8_at(token.surface, i);
                all = test.chars.contains(step.cp);
                i += step.length;
            }
            return as_asked(all);
        }
        case RuleFeature::first:
            return as_asked(word.length > 0 && test.chars.contains(word.first));
        case RuleFeature::last:
            return as_asked(word.length > 0 && test.chars.contains(word.last));
        case RuleFeature::nth: {
            if (word.length < test.position) return as_asked(false);
            const auto c = nth_char(token.surface, test.position);
            return as_asked(c && test.chars.contains(*c));
        }
        case RuleFeature::length:
            return compare(word.length, test.op, test.number);
        case RuleFeature::frequency:
            // Without a word list no frequency is known.
            return lists.frequency != nullptr && *lists.frequency &&
                   compare((*lists.frequency)(token.surface), test.op, test.number);
        case RuleFeature::part: {
            // A word without the characters asked for has no such part.
            const std::uint32_t end = test.part_end == 0 ? word.length : test.part_end;
            if (lists.frequency == nullptr || !*lists.frequency || word.length < end ||
                word.length < test.position)
                return false;
            const std::string_view text = token.surface;
            std::size_t from = 0;
            std::size_t at = 0;
            for (std::uint32_t k = 1; k <= end; ++k) {
                // The facts a caller gives may count more characters than
                // the text holds: such a word has no such part either.
                if (at >= text.size()) return false;
                if (k == test.position) from = at;
                at += core::decode_utf8_at(text, at).length;
            }
            return compare((*lists.frequency)(text.substr(from, at - from)), test.op, test.number);
        }
        case RuleFeature::phrase: {
            const bool listing = lists.phrases != nullptr && *lists.phrases;
            return compare(listing ? (*lists.phrases)(token.surface) : 0, test.op, test.number);
        }
        case RuleFeature::term: {
            const bool term = lists.is_term != nullptr && lists.is_term(lists.terms, token.surface);
            return as_asked(term == test.yes);
        }
        case RuleFeature::script: {
            bool all = word.length > 0;
            if (test.script == RuleScript::hanzi) {
                all = word.hanzi;
            } else {
                for (std::size_t i = 0; all && i < token.surface.size();) {
                    const core::Utf8Step step = core::decode_utf8_at(token.surface, i);
                    all = is_latin_letter(step.cp);
                    i += step.length;
                }
            }
            return as_asked(all);
        }
        case RuleFeature::reading:
            return as_asked(token.pinyin && test.words.contains(*token.pinyin));
        case RuleFeature::pos:
            return as_asked(token.pos && test.words.contains(*token.pos));
        case RuleFeature::pair:
        case RuleFeature::give:
        case RuleFeature::take: {
            // The word after the one tested: the word itself after prev., the
            // next word after the word; the word after next is not seen.
            const RuleWord* after = test.subject == RuleSubject::previous ? &view.word
                                    : test.subject == RuleSubject::word   ? view.next
                                                                          : nullptr;
            if (after == nullptr || after->token == nullptr || lists.frequency == nullptr ||
                !*lists.frequency)
                return false;
            const std::string made =
                moved_words(test.feature, token.surface, after->token->surface);
            return compare(made.empty() ? 0 : (*lists.frequency)(made), test.op, test.number);
        }
        case RuleFeature::take_term: {
            // A term the word list may lack (本地 端的: 本地端), as take above.
            const RuleWord* after = test.subject == RuleSubject::previous ? &view.word
                                    : test.subject == RuleSubject::word   ? view.next
                                                                          : nullptr;
            if (after == nullptr || after->token == nullptr) return false;
            const std::string made =
                moved_words(RuleFeature::take, token.surface, after->token->surface);
            const bool term =
                !made.empty() && lists.is_term != nullptr && lists.is_term(lists.terms, made);
            return as_asked(term == test.yes);
        }
        case RuleFeature::there:
            return as_asked(test.yes);  // answered above
        case RuleFeature::together: {
            // Without a word list the words are taken to be one.
            bool listed = true;
            if (lists.frequency != nullptr && *lists.frequency) {
                const std::string both = token.surface + view.word.token->surface;
                listed = (*lists.frequency)(both) > 0 ||
                         (lists.phrases != nullptr && *lists.phrases && (*lists.phrases)(both) > 0);
            }
            return as_asked(listed == test.yes);
        }
        case RuleFeature::list: {
            const bool listing = lists.frequency != nullptr && *lists.frequency;
            return as_asked(listing == test.yes);
        }
    }
    return false;
}

// One line of a rule file being read, for its messages.
class LineReader {
  public:
    LineReader(const std::string& origin, std::size_t line) : origin_(origin), line_(line) {}
    [[noreturn]] void refuse(const std::string& what) const {
        throw core::ConfigurationError(origin_ + ":" + std::to_string(line_) + ": " + what);
    }

  private:
    const std::string& origin_;
    std::size_t line_;
};

// The pieces of a text apart by a separator, as split_on gives them, one at
// a time: the lines of the file, the tests of a rule and the words of a list
// are read in turn, and need no list made of them.
class Pieces {
  public:
    Pieces(std::string_view text, char separator) noexcept : text_(text), separator_(separator) {}

    class iterator {
      public:
        iterator() = default;
        iterator(std::string_view text, char separator) noexcept
            : text_(text), separator_(separator), live_(true) {
            take();
        }
        std::string_view operator*() const noexcept { return piece_; }
        iterator& operator++() noexcept {
            if (next_ == std::string_view::npos) {
                live_ = false;
            } else {
                take();
            }
            return *this;
        }
        bool operator!=(const iterator& other) const noexcept { return live_ != other.live_; }

      private:
        void take() noexcept {
            const std::size_t at = text_.find(separator_, next_);
            piece_ = text_.substr(next_, at == std::string_view::npos ? at : at - next_);
            next_ = at == std::string_view::npos ? at : at + 1;
        }
        std::string_view text_;
        char separator_ = 0;
        std::size_t next_ = 0;
        std::string_view piece_;
        bool live_ = false;
    };

    iterator begin() const noexcept { return {text_, separator_}; }
    static iterator end() noexcept { return {}; }

  private:
    std::string_view text_;
    char separator_;
};

std::vector<std::string_view> split_on(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    // Room for the few fields of a line or tests of a rule at once, instead
    // of growing through one, two and four.
    out.reserve(8);
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(separator, from);
        out.push_back(text.substr(from, at == std::string_view::npos ? at : at - from));
        if (at == std::string_view::npos) return out;
        from = at + 1;
    }
}

// `what` names the number for the message, and is only asked for one.
template <typename What>
std::uint32_t number_of(std::string_view text, const LineReader& at, What what) {
    std::uint32_t value = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || fault != std::errc{} || end != text.data() + text.size())
        at.refuse(what() + " must be a whole number, not " + core::repr(text));
    return value;
}

void check_utf8(std::string_view text, const LineReader& at) {
    if (!core::is_valid_utf8(text)) at.refuse("the rule is not UTF-8");
}

std::u32string decoded(std::string_view text, const LineReader& at) {
    check_utf8(text, at);
    return core::to_u32(text);
}

// The names a rule file defines for itself, beside the table's, and the
// table's lists as the tests share them, each copied once.
struct OwnNames {
    Classes classes;
    std::map<std::string, RuleWords, std::less<>> lists;
    std::map<std::string, RuleWords, std::less<>> table_lists;
    // A named class as its tests take it, sorted and made once: a name is
    // defined once and before it is named, so it stands for the same
    // characters all through the file.
    struct NamedClass {
        std::u32string chars;
        CharClass made;
    };
    std::map<std::string, NamedClass, std::less<>> named_classes;
};

// The features a test may name, told apart by their length and letters
// once rather than by comparing the name with each in turn.
enum class Spelled : unsigned char {
    text,
    reading,
    pos,
    chars,
    first,
    last,
    len,
    freq,
    phrase,
    pair,
    give,
    take,
    taketerm,
    term,
    there,
    together,
    list,
    script,
    other
};

Spelled spelled(std::string_view feature) noexcept {
    using enum Spelled;
    const auto one_of = [&](std::initializer_list<std::pair<std::string_view, Spelled>> names) {
        for (const auto& [spelling, name] : names)
            if (feature == spelling) return name;
        return other;
    };
    switch (feature.size()) {
        case 3:
            return one_of({{"len", len}, {"pos", pos}});
        case 4:
            return one_of({{"text", text},
                           {"last", last},
                           {"freq", freq},
                           {"pair", pair},
                           {"give", give},
                           {"take", take},
                           {"term", term},
                           {"list", list}});
        case 5:
            return one_of({{"chars", chars}, {"first", first}, {"there", there}});
        case 6:
            return one_of({{"phrase", phrase}, {"script", script}});
        case 7:
            return one_of({{"reading", reading}});
        case 8:
            return one_of({{"taketerm", taketerm}, {"together", together}});
        default:
            return other;
    }
}

class RuleReader {
  public:
    RuleReader(const RuleNames& names, OwnNames& own, const LineReader& at,
               CharClass::Pool& classes)
        : names_(names), own_(own), at_(at), classes_(&classes) {}

    RuleTest test(std::string_view text) const {
        RuleTest out;
        std::string_view rest = text;
        // The subject's first letter tells which it may be.
        const char lead = rest.empty() ? '\0' : rest.front();
        if (lead == 'p' && rest.starts_with("prev.")) {
            out.subject = RuleSubject::previous;
            rest.remove_prefix(5);
        } else if (lead == 'n' && rest.starts_with("next.")) {
            out.subject = RuleSubject::next;
            rest.remove_prefix(5);
        } else if (lead == 'j' && rest.starts_with("joined.")) {
            out.subject = RuleSubject::joined;
            rest.remove_prefix(7);
        } else if (lead == 'a' && rest.starts_with("after.")) {
            out.subject = RuleSubject::after;
            rest.remove_prefix(6);
        } else if (lead == 'w' && rest.starts_with("word.")) {
            rest.remove_prefix(5);
        }
        // The first operator character, sought byte by byte: find_first_of
        // searches the four of them at every byte.
        std::size_t op_at = 0;
        while (op_at < rest.size() && rest[op_at] != '!' && rest[op_at] != '<' &&
               rest[op_at] != '>' && rest[op_at] != '=')
            ++op_at;
        if (op_at == rest.size()) op_at = std::string_view::npos;
        if (op_at == std::string_view::npos || op_at == 0)
            at_.refuse("a test is feature, operator and value (len=2, next.text=@name), not " +
                       core::repr(text));
        const std::string_view feature = rest.substr(0, op_at);
        const Spelled name = spelled(feature);
        std::string_view op_value = rest.substr(op_at);
        // != <= >= = < >, told by their first character and whether = follows.
        const bool then_equals = op_value.size() > 1 && op_value[1] == '=';
        bool found = true;
        switch (op_value.front()) {
            case '!':
                out.op = RuleOp::ne;
                found = then_equals;
                break;
            case '<':
                out.op = then_equals ? RuleOp::le : RuleOp::lt;
                break;
            case '>':
                out.op = then_equals ? RuleOp::ge : RuleOp::gt;
                break;
            default:
                out.op = RuleOp::eq;
                break;
        }
        if (!found) at_.refuse("unknown operator in " + core::repr(text) + "; use = != < <= > >=");
        op_value.remove_prefix(then_equals && out.op != RuleOp::eq ? 2 : 1);
        const std::string_view value = op_value;
        if (value.empty()) at_.refuse("the test " + core::repr(text) + " has no value");
        const bool equality = out.op == RuleOp::eq || out.op == RuleOp::ne;
        const auto equality_only = [&] {
            if (!equality)
                at_.refuse("the test " + core::repr(text) + " compares no number; use = or !=");
        };
        // The tests answered yes or no: term, there, together, list.
        const auto yes_or_no = [&](std::string_view name) {
            if (value == "yes" || value == "no") {
                out.yes = value == "yes";
            } else {
                at_.refuse("a " + std::string(name) + " test is " + std::string(name) + "=yes or " +
                           std::string(name) + "=no, not " + core::repr(text));
            }
        };
        if (name == Spelled::text || name == Spelled::reading || name == Spelled::pos) {
            equality_only();
            out.feature = name == Spelled::text      ? RuleFeature::text
                          : name == Spelled::reading ? RuleFeature::reading
                                                     : RuleFeature::pos;
            out.words = words(value, text);
        } else if (name == Spelled::chars || name == Spelled::first || name == Spelled::last ||
                   (feature.starts_with("char") && feature.size() > 4)) {
            equality_only();
            if (name == Spelled::chars) {
                out.feature = RuleFeature::chars;
            } else if (name == Spelled::first) {
                out.feature = RuleFeature::first;
            } else if (name == Spelled::last) {
                out.feature = RuleFeature::last;
            } else {
                out.feature = RuleFeature::nth;
                out.position = number_of(feature.substr(4), at_,
                                         [&] { return "the position of " + core::repr(feature); });
                if (out.position == 0 || out.position > MAX_POSITION)
                    at_.refuse("no word has a character " + core::repr(feature) +
                               "; positions are char1 to char" + std::to_string(MAX_POSITION));
            }
            if (value.starts_with('@')) {
                const OwnNames::NamedClass& named = named_class(value, text);
                out.class_chars = named.chars;
                out.chars = named.made;
            } else {
                out.class_chars = characters(value, text);
                out.chars = classes_->of(out.class_chars);
            }
        } else if (feature.starts_with("freq") && feature.size() > 4) {
            // freqA-B: the word list's count of characters A to B; freqA-: of
            // characters A to the last.
            out.feature = RuleFeature::part;
            const std::string_view range = feature.substr(4);
            const std::size_t dash = range.find('-');
            if (dash == std::string_view::npos)
                at_.refuse(
                    "a part of a word is freqA-B, its first and last character (freq2-3), "
                    "or freqA- to the last, not " +
                    core::repr(feature));
            out.position = number_of(range.substr(0, dash), at_, [&] {
                return "the first character of " + core::repr(feature);
            });
            const std::string_view last = range.substr(dash + 1);
            out.part_end = last.empty() ? 0 : number_of(last, at_, [&] {
                return "the last character of " + core::repr(feature);
            });
            if (out.position == 0 || out.position > MAX_POSITION ||
                (out.part_end != 0 && (out.position > out.part_end || out.part_end > MAX_POSITION)))
                at_.refuse("no word has the characters " + core::repr(feature) +
                           "; a part runs from its first to its last character, 1 to " +
                           std::to_string(MAX_POSITION));
            out.number = number_of(value, at_, [&] { return "the value of " + core::repr(text); });
        } else if (name == Spelled::len || name == Spelled::freq || name == Spelled::phrase) {
            out.feature = name == Spelled::len    ? RuleFeature::length
                          : name == Spelled::freq ? RuleFeature::frequency
                                                  : RuleFeature::phrase;
            out.number = number_of(value, at_, [&] { return "the value of " + core::repr(text); });
        } else if (name == Spelled::pair || name == Spelled::give || name == Spelled::take) {
            if (out.subject == RuleSubject::next)
                at_.refuse("the test " + core::repr(text) +
                           " looks past the next word; test it on the word or prev.");
            out.feature = name == Spelled::pair   ? RuleFeature::pair
                          : name == Spelled::give ? RuleFeature::give
                                                  : RuleFeature::take;
            out.number = number_of(value, at_, [&] { return "the value of " + core::repr(text); });
        } else if (name == Spelled::taketerm) {
            equality_only();
            if (out.subject == RuleSubject::next)
                at_.refuse("the test " + core::repr(text) +
                           " looks past the next word; test it on the word or prev.");
            out.feature = RuleFeature::take_term;
            yes_or_no("taketerm");
        } else if (name == Spelled::term) {
            equality_only();
            out.feature = RuleFeature::term;
            yes_or_no("term");
        } else if (name == Spelled::there) {
            equality_only();
            out.feature = RuleFeature::there;
            if (out.subject == RuleSubject::word)
                at_.refuse(
                    "the word itself is always there: test there of prev., next., joined. "
                    "or after., not " +
                    core::repr(text));
            yes_or_no("there");
        } else if (name == Spelled::together) {
            equality_only();
            out.feature = RuleFeature::together;
            if (out.subject != RuleSubject::joined)
                at_.refuse(
                    "together is asked of the word before as joined so far: "
                    "joined.together=yes, not " +
                    core::repr(text));
            yes_or_no("together");
        } else if (name == Spelled::list) {
            equality_only();
            out.feature = RuleFeature::list;
            if (out.subject != RuleSubject::word)
                at_.refuse(
                    "list asks whether there is a word list, of no word: list=yes or "
                    "list=no, not " +
                    core::repr(text));
            yes_or_no("list");
        } else if (name == Spelled::script) {
            equality_only();
            out.feature = RuleFeature::script;
            if (value == "hanzi") {
                out.script = RuleScript::hanzi;
            } else if (value == "latin") {
                out.script = RuleScript::latin;
            } else {
                at_.refuse("unknown script " + core::repr(value) + "; a script is hanzi or latin");
            }
        } else {
            at_.refuse("unknown feature " + core::repr(feature) +
                       "; features are text chars first last charN len freq freqA-B phrase term "
                       "script reading pos pair give take there together list");
        }
        return out;
    }

    // Sorted characters a class test asks about: a named class or the
    // characters written out.
    std::u32string characters(std::string_view value, std::string_view test) const {
        std::u32string chars;
        if (value.starts_with('@')) {
            const std::string_view name = value.substr(1);
            if (const auto own = own_.classes.find(name); own != own_.classes.end()) {
                chars = own->second;
            } else if (names_.classes != nullptr && names_.classes->contains(name)) {
                chars = names_.classes->find(name)->second;
            } else {
                at_.refuse("the test " + core::repr(test) + " names no class: " + core::repr(name));
            }
        } else {
            chars = decoded(value, at_);
        }
        std::sort(chars.begin(), chars.end());
        return chars;
    }

    // The class a test names (@name), as characters() and the pool give it.
    const OwnNames::NamedClass& named_class(std::string_view value, std::string_view test) const {
        const std::string_view name = value.substr(1);
        if (const auto held = own_.named_classes.find(name); held != own_.named_classes.end())
            return held->second;
        std::u32string chars = characters(value, test);
        CharClass made = classes_->of(chars);
        return own_.named_classes
            .emplace(std::string(name), OwnNames::NamedClass{std::move(chars), std::move(made)})
            .first->second;
    }

    RuleWords words(std::string_view value, std::string_view test) const {
        if (value.starts_with('@')) {
            const std::string_view name = value.substr(1);
            if (const auto own = own_.lists.find(name); own != own_.lists.end()) return own->second;
            if (const auto held = own_.table_lists.find(name); held != own_.table_lists.end())
                return held->second;
            if (names_.lists != nullptr) {
                if (const auto listed = names_.lists->find(name); listed != names_.lists->end()) {
                    RuleWords shared(std::make_shared<const RuleWords::Set>(listed->second));
                    own_.table_lists.emplace(name, shared);
                    return shared;
                }
            }
            at_.refuse("the test " + core::repr(test) + " names no word list: " + core::repr(name));
        }
        RuleWords::Set out;
        // Apart by an ASCII bar, the words are UTF-8 where the whole value
        // is; only a value that is not asks each word in turn, so that the
        // first fault is still the one told.
        const bool utf8 = core::is_valid_utf8(value);
        for (const std::string_view item : Pieces(value, '|')) {
            if (item.empty()) at_.refuse("the test " + core::repr(test) + " lists an empty word");
            if (!utf8) check_utf8(item, at_);
            out.emplace(item);
        }
        return RuleWords(std::make_shared<const RuleWords::Set>(std::move(out)));
    }

    RuleAction action(std::string_view text, RuleStage stage) const {
        RuleAction out;
        const std::size_t blank = text.find(' ');
        const std::string_view verb = text.substr(0, blank);
        const std::string_view argument =
            blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
        if (verb == "split") {
            out.kind = RuleActionKind::split;
            if (stage == RuleStage::join)
                at_.refuse("a rule of stage join joins, and does not split; use stage beside");
            // split 1 R: the part before the cut is read R (设 为此: 为 wei2).
            const std::size_t gap = argument.find(' ');
            const std::string_view cut = argument.substr(0, gap);
            if (gap != std::string_view::npos) {
                const std::string_view reading = argument.substr(gap + 1);
                if (reading.empty())
                    at_.refuse("split names the reading after the cut: split 1 wei2");
                check_utf8(reading, at_);
                out.reading = std::string(reading);
            }
            const bool negative = cut.starts_with('-');
            const std::uint32_t count = number_of(negative ? cut.substr(1) : cut, at_,
                                                  [&] { return "the cut of " + core::repr(text); });
            if (count == 0 || count > MAX_POSITION)
                at_.refuse("split cuts after 1 to " + std::to_string(MAX_POSITION) +
                           " characters, or before -1 to -" + std::to_string(MAX_POSITION) +
                           ", not " + core::repr(cut));
            out.split_at = negative ? -static_cast<int>(count) : static_cast<int>(count);
        } else if (verb == "join") {
            out.kind = RuleActionKind::join;
            if (argument == "prev") {
                out.side = RuleSide::previous;
            } else if (argument == "prev foreign") {
                // The word joins a Latin word before it too (Linux 上, GNOME的).
                if (stage != RuleStage::join)
                    at_.refuse("only a rule of stage join joins a Latin word: join prev, not " +
                               core::repr(text));
                out.side = RuleSide::previous;
                out.foreign = true;
            } else if (argument == "both") {
                // The word joins the words on both sides (卡尔塔 尼 塞塔).
                if (stage != RuleStage::join)
                    at_.refuse("only a rule of stage join joins both neighbours, not " +
                               core::repr(text));
                out.side = RuleSide::previous;
                out.both = true;
            } else if (argument == "next") {
                out.side = RuleSide::next;
            } else {
                at_.refuse(
                    "join names its side: join prev, join prev foreign, join both or join next, "
                    "not " +
                    core::repr(text));
            }
            if (stage != RuleStage::join) refuse_at_own_stages(stage, "join");
        } else if (verb == "shift") {
            out.kind = RuleActionKind::shift;
            out.side = RuleSide::next;
            std::string_view rest = argument;
            // shift prev 1: the cut before the word moves into it.
            if (rest.starts_with("prev ")) {
                out.side = RuleSide::previous;
                rest.remove_prefix(5);
            }
            // shift 1 R, shift prev 1 R: the word that gives its first
            // character is read R after it (目的 mu4 di4 gives up 目 and
            // leaves 的 de5).
            const std::size_t gap = rest.find(' ');
            const std::string_view by = rest.substr(0, gap);
            if (gap != std::string_view::npos) {
                const std::string_view reading = rest.substr(gap + 1);
                if (reading.empty() || by != "1")
                    at_.refuse(
                        "only the word that gives its first character is read anew: "
                        "shift 1 de5 or shift prev 1 de5, not " +
                        core::repr(text));
                check_utf8(reading, at_);
                out.reading = std::string(reading);
            }
            if (by == "-1" && out.side == RuleSide::next) {
                out.shift_by = -1;
            } else if (by == "1") {
                out.shift_by = 1;
            } else {
                at_.refuse(
                    "shift moves the cut after the word by one character (shift -1, "
                    "shift 1) or the cut before it (shift prev 1), not " +
                    core::repr(text));
            }
            refuse_at_own_stages(stage, "shift");
        } else if (verb == "read") {
            out.kind = RuleActionKind::read;
            if (stage == RuleStage::join)
                at_.refuse("a rule of stage join joins, and does not read; use stage alone");
            if (argument.empty()) at_.refuse("read names the reading: read wei2");
            check_utf8(argument, at_);
            out.reading = std::string(argument);
        } else {
            at_.refuse("unknown action " + core::repr(text) +
                       "; actions are split, join, shift and read");
        }
        return out;
    }

  private:
    // Joins and shifts are of stage beside (and joins of stage join): the
    // stages of words on their own see no neighbour, and stage follow only
    // splits or reads.
    void refuse_at_own_stages(RuleStage stage, std::string_view what) const {
        if (stage == RuleStage::join)
            at_.refuse("a rule of stage join joins, and does not " + std::string(what) +
                       "; use stage beside");
        if (stage == RuleStage::follow)
            at_.refuse("a rule of stage follow splits or reads, and does not " + std::string(what) +
                       "; use stage beside");
        if (stage != RuleStage::beside)
            at_.refuse("a rule of stage " + std::string(stage_name(stage)) +
                       " sees no neighbour to " + std::string(what) + "; use stage beside");
    }

    const RuleNames& names_;
    OwnNames& own_;
    const LineReader& at_;
    CharClass::Pool* classes_;
};

// The length bounds of the words a rule may take, from its key and tests.
std::pair<std::uint32_t, std::uint32_t> length_bounds(const WordRule& rule,
                                                      RuleSubject subject = RuleSubject::word) {
    std::uint32_t low = 1;
    std::uint32_t high = UINT32_MAX;
    for (const RuleTest& test : rule.tests) {
        // One of several alternatives bounds nothing by itself.
        if (test.subject != subject || test.alternative) continue;
        if (test.feature == RuleFeature::length) {
            switch (test.op) {
                case RuleOp::eq:
                    low = std::max(low, test.number);
                    high = std::min(high, test.number);
                    break;
                case RuleOp::lt:
                    high = std::min(high, test.number == 0 ? 0 : test.number - 1);
                    break;
                case RuleOp::le:
                    high = std::min(high, test.number);
                    break;
                case RuleOp::gt:
                    low = std::max(low, test.number == UINT32_MAX ? UINT32_MAX : test.number + 1);
                    break;
                case RuleOp::ge:
                    low = std::max(low, test.number);
                    break;
                case RuleOp::ne:
                    break;
            }
        } else if (test.feature == RuleFeature::nth && test.op == RuleOp::eq) {
            low = std::max(low, test.position);
        } else if (test.feature == RuleFeature::part) {
            // A word without the part fails the test, whatever it asks.
            low = std::max(low, std::max(test.position, test.part_end));
        } else if (test.feature == RuleFeature::text && test.op == RuleOp::eq) {
            std::uint32_t shortest = UINT32_MAX;
            std::uint32_t longest = 0;
            for (const std::string& word : test.words) {
                const auto n = static_cast<std::uint32_t>(core::valid_cp_length(word));
                shortest = std::min(shortest, n);
                longest = std::max(longest, n);
            }
            low = std::max(low, shortest);
            high = std::min(high, longest);
        }
    }
    if (subject != RuleSubject::word) return {low, high};
    if (rule.action.kind == RuleActionKind::split) {
        const auto cut = static_cast<std::uint32_t>(std::abs(rule.action.split_at));
        low = std::max(low, cut + 1);
    }
    // A word gives a character only with another to keep.
    if (rule.action.kind == RuleActionKind::shift &&
        (rule.action.side == RuleSide::previous || rule.action.shift_by < 0))
        low = std::max<std::uint32_t>(low, 2);
    return {low, high};
}

// The test a rule is indexed by: the first equality of the word's text, or
// else the first class of its first character or of all its characters,
// or else the first class of its last character.
// The first equality about the word itself whose feature `of` takes.
template <typename Of>
const RuleTest* word_equality(const WordRule& rule, Of of) {
    for (const RuleTest& test : rule.tests)
        if (test.subject == RuleSubject::word && test.op == RuleOp::eq && !test.alternative &&
            of(test.feature))
            return &test;
    return nullptr;
}

const RuleTest* text_key(const WordRule& rule) {
    return word_equality(rule, [](RuleFeature f) { return f == RuleFeature::text; });
}

const RuleTest* last_key(const WordRule& rule) {
    return word_equality(rule, [](RuleFeature f) { return f == RuleFeature::last; });
}

const RuleTest* first_key(const WordRule& rule) {
    return word_equality(
        rule, [](RuleFeature f) { return f == RuleFeature::first || f == RuleFeature::chars; });
}

}  // namespace

WordRuleSet WordRuleSet::parse(std::string_view text, const std::string& origin,
                               const RuleNames& names) {
    if (text.size() > MAX_RULE_TEXT)
        throw core::ConfigurationError(origin + ": a rule file holds at most " +
                                       std::to_string(MAX_RULE_TEXT) + " bytes");
    WordRuleSet out;
    OwnNames own;
    CharClass::Pool classes;
    std::size_t number = 0;
    for (std::string_view line : Pieces(text, '\n')) {
        ++number;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.starts_with('#')) continue;
        const LineReader at(origin, number);
        const std::vector<std::string_view> fields = split_on(line, '\t');
        if (fields[0] == "class" || fields[0] == "words") {
            // class <TAB> NAME <TAB> characters; words <TAB> NAME <TAB> a|b|c
            if (fields.size() != 3 || fields[1].empty() || fields[2].empty())
                at.refuse(std::string(fields[0]) + " lines are " + std::string(fields[0]) +
                          ", name and value, apart by tabs");
            const std::string name(fields[1]);
            const bool taken = own.classes.contains(name) || own.lists.contains(name) ||
                               (names.classes != nullptr && names.classes->contains(name)) ||
                               (names.lists != nullptr && names.lists->contains(name));
            if (taken) at.refuse("the name " + core::repr(name) + " is defined already");
            const RuleReader reader(names, own, at, classes);
            if (fields[0] == "class") {
                own.classes[name] = decoded(fields[2], at);
            } else {
                own.lists[name] = reader.words(fields[2], fields[2]);
            }
            continue;
        }
        if (fields.size() != 3)
            at.refuse("a rule is stage, action and tests, apart by tabs (" +
                      std::to_string(fields.size()) + " fields found)");
        WordRule rule;
        rule.line = number;
        if (fields[0] == "early") {
            rule.stage = RuleStage::early;
        } else if (fields[0] == "alone") {
            rule.stage = RuleStage::alone;
        } else if (fields[0] == "follow") {
            rule.stage = RuleStage::follow;
        } else if (fields[0] == "beside") {
            rule.stage = RuleStage::beside;
        } else if (fields[0] == "join") {
            rule.stage = RuleStage::join;
        } else {
            at.refuse("unknown stage " + core::repr(fields[0]) +
                      "; a stage is early, alone, follow, beside or join");
        }
        const RuleReader reader(names, own, at, classes);
        rule.action = reader.action(fields[1], rule.stage);
        // `or` between two tests makes them alternatives; `and` between two
        // tests of a group of alternatives makes them one alternative.
        bool or_pending = false;
        bool and_pending = false;
        // The first test of the group being read, and whether an `or` or an
        // `and` stands in it.
        std::size_t group_from = 0;
        bool group_or = false;
        bool group_and = false;
        const auto close_group = [&] {
            if (group_and && !group_or)
                at.refuse(
                    "and joins tests within a group of alternatives (next.there=no or next.len=1 "
                    "and next.first!=@name); tests apart by blanks must all hold already");
        };
        for (const std::string_view item : Pieces(fields[2], ' ')) {
            if (item.empty()) continue;
            if (item == "or" || item == "and") {
                if (rule.tests.empty() || or_pending || and_pending)
                    at.refuse(std::string(item) +
                              " stands between two tests (next.len>1 or next.first!=@name)");
                if (item == "or") {
                    rule.tests.back().or_next = true;
                    or_pending = true;
                    group_or = true;
                } else {
                    rule.tests.back().and_next = true;
                    and_pending = true;
                    group_and = true;
                }
                continue;
            }
            if (!or_pending && !and_pending) {
                close_group();
                // The group before is a group of alternatives where `or` is in it.
                if (group_or)
                    for (std::size_t k = group_from; k < rule.tests.size(); ++k)
                        rule.tests[k].alternative = true;
                group_from = rule.tests.size();
                group_or = false;
                group_and = false;
            }
            rule.tests.push_back(reader.test(item));
            or_pending = false;
            and_pending = false;
            const RuleFeature feature = rule.tests.back().feature;
            const RuleSubject subject = rule.tests.back().subject;
            const bool beside_only = feature == RuleFeature::pair || feature == RuleFeature::give ||
                                     feature == RuleFeature::take ||
                                     feature == RuleFeature::take_term;
            const bool sees_neighbours = rule.stage == RuleStage::beside ||
                                         rule.stage == RuleStage::follow ||
                                         rule.stage == RuleStage::join;
            if (!sees_neighbours && (subject != RuleSubject::word || beside_only))
                at.refuse("a rule of stage " + std::string(stage_name(rule.stage)) +
                          " tests no neighbour (" + core::repr(item) + "); use stage beside");
            if ((subject == RuleSubject::joined || subject == RuleSubject::after) &&
                rule.stage != RuleStage::join)
                at.refuse("joined. and after. are words of stage join only: " + core::repr(item) +
                          " names no word at stage " + std::string(stage_name(rule.stage)));
            if (rule.stage == RuleStage::join && beside_only)
                at.refuse("a rule of stage join asks the word list of no pair of words (" +
                          core::repr(item) + "); use stage beside");
        }
        if (or_pending || and_pending)
            at.refuse(std::string(or_pending ? "or" : "and") +
                      " stands between two tests, and this rule ends with it");
        close_group();
        if (group_or)
            for (std::size_t k = group_from; k < rule.tests.size(); ++k)
                rule.tests[k].alternative = true;
        if (rule.tests.empty()) at.refuse("a rule has at least one test");
        if (rule.stage == RuleStage::join && rule.action.side == RuleSide::previous) {
            const auto& joins = out.stages_[static_cast<std::size_t>(RuleStage::join)].rules;
            if (!joins.empty() && joins.back().action.side == RuleSide::next)
                at.refuse(
                    "the rules of stage join that join the word before come first: this "
                    "one follows a join next (line " +
                    std::to_string(joins.back().line) + ")");
        }
        out.stages_[static_cast<std::size_t>(rule.stage)].rules.push_back(std::move(rule));
    }
    out.index(classes);
    out.own_classes_ = std::move(own.classes);
    return out;
}

void WordRuleSet::index(CharClass::Pool& classes) {
    const Stage& joins = stages_[static_cast<std::size_t>(RuleStage::join)];
    std::u32string foreign_firsts;
    for (std::uint32_t k = 0; k < joins.rules.size(); ++k) {
        const WordRule& rule = joins.rules[k];
        if (!rule.action.foreign) continue;
        foreign_.push_back(k);
        if (const RuleTest* key = text_key(rule)) {
            for (const std::string& word : key->words)
                if (!word.empty()) foreign_firsts.push_back(core::decode_utf8_at(word, 0).cp);
        } else if (const RuleTest* first = first_key(rule); first != nullptr) {
            foreign_firsts += first->class_chars;
        } else {
            any_foreign_ = true;
        }
    }
    foreign_firsts_ = classes.of(foreign_firsts);
    for (Stage& stage : stages_) {
        std::u32string firsts[LENGTH_BANDS];
        std::u32string lasts[LENGTH_BANDS];
        // Each keyed word's rules, merged with the others in file order
        // once all are known.
        std::unordered_map<std::string, std::vector<std::uint32_t>, core::ShortTextHash,
                           std::equal_to<>>
            keyed;
        stage.gates.assign(stage.rules.size(), {});
        for (std::uint32_t k = 0; k < stage.rules.size(); ++k) {
            const WordRule& rule = stage.rules[k];
            const auto [low, high] = length_bounds(rule);
            Stage::Gate& gate = stage.gates[k];
            gate.low = low;
            gate.high = high;
            const auto place = [&](const RuleTest* test) {
                return test == nullptr ? Stage::NO_TEST
                                       : static_cast<std::uint32_t>(test - rule.tests.data());
            };
            gate.first_test = place(first_key(rule));
            gate.text_test = place(text_key(rule));
            if (gate.first_test == Stage::NO_TEST) gate.last_test = place(last_key(rule));
            for (const RuleTest& test : rule.tests) {
                if (test.feature == RuleFeature::reading || test.feature == RuleFeature::pos)
                    stage.reads_tags = true;
                // A test that may hold without the neighbour asks for none.
                if (test.alternative || test.feature == RuleFeature::there) continue;
                if (test.subject == RuleSubject::previous && gate.previous_low == 0) {
                    std::tie(gate.previous_low, gate.previous_high) =
                        length_bounds(rule, RuleSubject::previous);
                } else if (test.subject == RuleSubject::next && gate.next_low == 0) {
                    std::tie(gate.next_low, gate.next_high) =
                        length_bounds(rule, RuleSubject::next);
                }
            }
            if (low > high) continue;  // takes no word at all
            stage.min_length = std::min(stage.min_length, low);
            stage.max_length = std::max(stage.max_length, high);
            // The bands of the lengths the rule may take.
            const std::size_t first_band = band_of(low);
            const std::size_t last_band = band_of(high);
            if (const RuleTest* key = text_key(rule)) {
                for (const std::string& word : key->words) {
                    keyed[word].push_back(k);
                    if (word.empty()) continue;
                    const char32_t cp = core::decode_utf8_at(word, 0).cp;
                    firsts[band_of(static_cast<std::uint32_t>(core::valid_cp_length(word)))]
                        .push_back(cp);
                }
                continue;
            }
            stage.others.push_back(k);
            for (std::size_t b = first_band; b <= last_band; ++b)
                stage.banded_others[b].push_back(k);
            const RuleTest* first = first_key(rule);
            const RuleTest* last = first == nullptr ? last_key(rule) : nullptr;
            for (std::size_t b = first_band; b <= last_band; ++b) {
                if (first != nullptr) {
                    firsts[b] += first->class_chars;
                } else if (last != nullptr) {
                    lasts[b] += last->class_chars;
                } else {
                    stage.bands[b].any_edge = true;
                }
            }
        }
        std::u32string openings;
        for (std::size_t b = 0; b < LENGTH_BANDS; ++b) {
            stage.bands[b].firsts = classes.of(firsts[b]);
            stage.bands[b].lasts = classes.of(lasts[b]);
            openings += firsts[b];
            stage.any_opening = stage.any_opening || stage.bands[b].any_edge || !lasts[b].empty();
        }
        stage.openings = classes.of(openings);
        std::u32string keyed_firsts;
        for (const auto& entry : keyed)
            if (!entry.first.empty())
                keyed_firsts.push_back(core::decode_utf8_at(entry.first, 0).cp);
        stage.keyed_firsts = classes.of(keyed_firsts);
        // Each keyed word's entry moves over whole, its text not copied.
        stage.by_text.reserve(keyed.size());
        while (!keyed.empty()) {
            auto entry = keyed.extract(keyed.begin());
            const std::vector<std::uint32_t>& rules = entry.mapped();
            std::vector<std::uint32_t> merged;
            merged.reserve(rules.size() + stage.others.size());
            std::merge(rules.begin(), rules.end(), stage.others.begin(), stage.others.end(),
                       std::back_inserter(merged));
            entry.mapped() = std::move(merged);
            stage.by_text.insert(std::move(entry));
        }
    }
}

const WordRule* WordRuleSet::match(RuleStage stage, const RuleView& view,
                                   const RuleLists& lists) const {
    const Stage& s = of(stage);
    if (view.word.token == nullptr || view.word.token->user_division ||
        !may_take(stage, view.word.length, view.word.first, view.word.last))
        return nullptr;
    const std::vector<std::uint32_t>* candidates = &s.banded_others[band_of(view.word.length)];
    if (!s.by_text.empty() && s.keyed_firsts.contains(view.word.first)) {
        if (const auto found = s.by_text.find(view.word.token->surface); found != s.by_text.end())
            candidates = &found->second;
    }
    const RuleWord& word = view.word;
    for (const std::uint32_t k : *candidates) {
        const WordRule& rule = s.rules[k];
        // Most rules are told by the word's length and first or last
        // character that they do not take it, before any test is asked.
        const Stage::Gate& gate = s.gates[k];
        if (word.length < gate.low || word.length > gate.high) continue;
        if (gate.first_test != Stage::NO_TEST &&
            !rule.tests[gate.first_test].chars.contains(word.first))
            continue;
        if (gate.last_test != Stage::NO_TEST &&
            !rule.tests[gate.last_test].chars.contains(word.last))
            continue;
        // A test of a neighbour that is not there fails.
        if (gate.previous_low != 0 &&
            (view.previous == nullptr || view.previous->length < gate.previous_low ||
             view.previous->length > gate.previous_high))
            continue;
        if (gate.next_low != 0 && (view.next == nullptr || view.next->length < gate.next_low ||
                                   view.next->length > gate.next_high))
            continue;
        // A rule keyed on text is asked only of its words: its key holds.
        if (rule_holds_but(rule, view, lists, gate.text_test)) return &rule;
    }
    return nullptr;
}

bool WordRuleSet::joins_foreign(const RuleWord& word, const RuleLists& lists) const {
    if (word.token == nullptr || word.token->user_division || !may_join_foreign(word.first))
        return false;
    const RuleView view{.word = word};
    for (const std::uint32_t k : foreign_) {
        const WordRule& rule = of(RuleStage::join).rules[k];
        // A group of alternatives that asks of a neighbour is not asked.
        // An alternative holds where its tests of the word do.
        bool holds = true;
        bool group = false;
        bool branch = true;
        for (const RuleTest& test : rule.tests) {
            branch = branch && !group &&
                     (test.subject != RuleSubject::word || test_holds(test, view, lists));
            if (test.and_next) continue;
            group = group || branch;
            branch = true;
            if (test.or_next) continue;
            if (!group) {
                holds = false;
                break;
            }
            group = false;
        }
        if (holds) return true;
    }
    return false;
}

std::u32string_view WordRuleSet::own_class(std::string_view name) const noexcept {
    const auto found = own_classes_.find(name);
    return found == own_classes_.end() ? std::u32string_view() : std::u32string_view(found->second);
}

bool rule_holds(const WordRule& rule, const RuleView& view, const RuleLists& lists) {
    return rule_holds_but(rule, view, lists, SIZE_MAX);
}

bool rule_holds_but(const WordRule& rule, const RuleView& view, const RuleLists& lists,
                    std::size_t known) {
    if (view.word.token == nullptr || view.word.token->user_division) return false;
    const RuleAction& action = rule.action;
    if (action.kind == RuleActionKind::split &&
        view.word.length <= static_cast<std::uint32_t>(std::abs(action.split_at)))
        return false;
    if (action.kind == RuleActionKind::join) {
        const RuleWord* other = action.side == RuleSide::previous ? view.previous : view.next;
        if (other == nullptr || other->token == nullptr || other->token->user_division)
            return false;
        // At stage join the next word is seen across a gap too.
        if (action.both && (view.next == nullptr || view.next->token == nullptr ||
                            view.next->token->user_division ||
                            !words_adjacent(*view.word.token, *view.next->token)))
            return false;
    }
    if (action.kind == RuleActionKind::shift) {
        // The cut moves only between words of the analyzer's, and leaves
        // each side a character at least: the word giving a character is
        // this one (shift -1, shift prev 1) or the next (shift 1).
        const bool before = action.side == RuleSide::previous;
        const RuleWord* other = before ? view.previous : view.next;
        if (other == nullptr || other->token == nullptr || other->token->user_division)
            return false;
        const bool next_gives = !before && action.shift_by > 0;
        if ((next_gives ? other->length : view.word.length) < 2) return false;
    }
    // A group of alternatives holds where one of them does, an alternative
    // of tests joined by `and` where all of them do.
    bool group = false;
    bool branch = true;
    for (std::size_t k = 0; k < rule.tests.size(); ++k) {
        const RuleTest& test = rule.tests[k];
        branch = branch && !group && (k == known || test_holds(test, view, lists));
        if (test.and_next) continue;
        group = group || branch;
        branch = true;
        if (test.or_next) continue;
        if (!group) return false;
        group = false;
    }
    return true;
}

bool split_by_rule(const ChineseToken& token, int split_at, std::vector<ChineseToken>& out) {
    const std::string_view surface = token.surface;
    // The byte and the character the cut falls at, counted from the front.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < surface.size();) {
        starts.push_back(i);
        i += core::decode_utf8_at(surface, i).length;
    }
    const std::size_t length = starts.size();
    const std::size_t count = static_cast<std::size_t>(std::abs(split_at));
    if (count == 0 || count >= length) return false;
    const std::size_t chars = split_at > 0 ? count : length - count;
    const std::size_t cut = starts[chars];
    // The blank of the reading at the same place: the count-th from the
    // front, or from the back.
    std::size_t blank = std::string::npos;
    if (token.pinyin) {
        const std::string_view reading = *token.pinyin;
        if (split_at > 0) {
            std::size_t at = std::string_view::npos;
            for (std::size_t k = 0; k < count; ++k) {
                at = reading.find(' ', at == std::string_view::npos ? 0 : at + 1);
                if (at == std::string_view::npos) break;
            }
            blank = at;
        } else {
            std::size_t at = reading.size();
            for (std::size_t k = 0; k < count; ++k) {
                at = at == 0 ? std::string_view::npos : reading.rfind(' ', at - 1);
                if (at == std::string_view::npos) break;
            }
            blank = at;
        }
    }
    split_word_at(token, static_cast<std::int64_t>(chars), cut, blank, out);
    return true;
}

void split_word_at(const ChineseToken& token, std::int64_t chars, std::size_t cut,
                   std::size_t blank, std::vector<ChineseToken>& out) {
    // Each half made from its own bytes, not as a copy of the whole word.
    const std::string_view surface = token.surface;
    ChineseToken head{.surface = std::string(surface.substr(0, cut)),
                      .confidence = token.confidence,
                      .user_division = token.user_division};
    ChineseToken rest{.surface = std::string(surface.substr(cut)),
                      .confidence = token.confidence,
                      .user_division = token.user_division};
    if (token.span) {
        head.span = core::Span(token.span->start(), token.span->start() + chars);
        rest.span = core::Span(token.span->start() + chars, token.span->end());
    }
    if (token.pinyin) {
        if (blank != std::string::npos) {
            const std::string_view reading = *token.pinyin;
            head.pinyin.emplace(reading.substr(0, blank));
            rest.pinyin.emplace(reading.substr(blank + 1));
        }
    }
    out.push_back(std::move(head));
    out.push_back(std::move(rest));
}

RuleWord rule_word_of(const ChineseToken& token) noexcept {
    RuleWord out{.token = &token, .hanzi = !token.surface.empty()};
    const std::string_view text = token.surface;
    for (std::size_t i = 0; i < text.size();) {
        const core::Utf8Step step = core::decode_utf8_at(text, i);
        if (out.length == 0) out.first = step.cp;
        out.last = step.cp;
        ++out.length;
        out.hanzi = out.hanzi && is_hanzi(step.cp);
        i += step.length;
    }
    return out;
}

namespace {

// A word that a moved cut made: the syllables that moved with its characters
// are those of the false word (并重 zhong4 of 并 重试), so the reading tables
// read it where they hold it; the rule's own reading, where it gives one,
// wins. A word without a reading gets none.
void read_moved(ChineseToken& word, const RuleLists& lists, std::string_view given = {}) {
    if (!given.empty()) {
        word.pinyin.emplace(given);
        return;
    }
    if (!word.pinyin || lists.reading == nullptr) return;
    std::string reading;
    if (lists.reading(lists.readings, word.surface, reading)) word.pinyin = std::move(reading);
}

// Stage join, left to right: each word is looked at after the word before
// it as joined so far and before the word given after it, and joins the one
// or takes in the other, or both; the word taken in is done.
std::optional<std::vector<ChineseToken>> join_walk(std::span<const ChineseToken> tokens,
                                                   std::span<const RuleWord> words,
                                                   const WordRuleSet& rules,
                                                   const RuleLists& lists) {
    const std::size_t count = tokens.size();
    std::vector<ChineseToken> out;
    out.reserve(count);
    bool changed = false;
    bool take_next = false;
    RuleWord joined;
    for (std::size_t i = 0; i < count; ++i) {
        const ChineseToken& token = tokens[i];
        const bool touches = !out.empty() && !out.back().user_division && !token.user_division &&
                             words_adjacent(out.back(), token);
        if (take_next && touches) {
            absorb_word(out.back(), token);
            take_next = false;
            changed = true;
            continue;
        }
        take_next = false;
        const WordRule* rule = nullptr;
        if (rules.may_take(RuleStage::join, words[i].length, words[i].first, words[i].last)) {
            RuleView view{.word = words[i]};
            if (touches) {
                joined = rule_word_of(out.back());
                view.previous = &words[i - 1];
                view.joined = &joined;
            }
            if (i + 1 < count) view.next = &words[i + 1];
            if (i + 2 < count) view.after = &words[i + 2];
            rule = rules.match(RuleStage::join, view, lists);
        }
        if (rule != nullptr && rule->action.side == RuleSide::previous) {
            absorb_word(out.back(), token);
            changed = true;
            // join both: the word after it comes in too.
            take_next = rule->action.both;
            continue;
        }
        out.push_back(token);
        take_next = rule != nullptr;
    }
    if (!changed) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::vector<ChineseToken>> apply_word_rules(std::span<const ChineseToken> tokens,
                                                          std::span<const RuleWord> words,
                                                          const WordRuleSet& rules, RuleStage stage,
                                                          const RuleLists& lists) {
    if (rules.empty(stage)) return std::nullopt;
    if (stage == RuleStage::join) return join_walk(tokens, words, rules, lists);
    const std::size_t count = tokens.size();
    const bool follows = stage == RuleStage::follow;
    // Stage follow: the word before as the call has left it, once it has
    // begun to write words (until then, the word given before).
    std::vector<ChineseToken>* written = nullptr;
    RuleWord left;
    const auto view_of = [&](std::size_t i) {
        RuleView view{.word = words[i]};
        if (stage == RuleStage::beside) {
            if (i > 0 && words_adjacent(tokens[i - 1], tokens[i])) view.previous = &words[i - 1];
            if (i + 1 < count && words_adjacent(tokens[i], tokens[i + 1]))
                view.next = &words[i + 1];
        } else if (follows) {
            if (written != nullptr && !written->empty()) {
                const ChineseToken& before = written->back();
                if (!before.user_division && words_adjacent(before, tokens[i])) {
                    left = rule_word_of(before);
                    view.previous = &left;
                }
            } else if (i > 0 && !tokens[i - 1].user_division &&
                       words_adjacent(tokens[i - 1], tokens[i])) {
                view.previous = &words[i - 1];
            }
            if (i + 1 < count && words_adjacent(tokens[i], tokens[i + 1]))
                view.next = &words[i + 1];
        }
        return view;
    };
    std::size_t i = 0;
    const WordRule* rule = nullptr;
    for (; i < count; ++i) {
        if (rules.may_take(stage, words[i].length, words[i].first, words[i].last) &&
            (rule = rules.match(stage, view_of(i), lists)) != nullptr)
            break;
    }
    if (rule == nullptr) return std::nullopt;
    std::vector<ChineseToken> out(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(i));
    out.reserve(count + 4);
    written = &out;
    for (; i < count; ++i) {
        if (rule == nullptr &&
            rules.may_take(stage, words[i].length, words[i].first, words[i].last))
            rule = rules.match(stage, view_of(i), lists);
        if (rule == nullptr) {
            out.push_back(tokens[i]);
            continue;
        }
        const RuleAction& action = rule->action;
        rule = nullptr;
        switch (action.kind) {
            case RuleActionKind::split:
                if (!split_by_rule(tokens[i], action.split_at, out)) {
                    out.push_back(tokens[i]);
                } else if (!action.reading.empty()) {
                    out[out.size() - 2].pinyin = action.reading;
                }
                break;
            case RuleActionKind::read:
                out.push_back(tokens[i]);
                out.back().pinyin = action.reading;
                break;
            case RuleActionKind::shift: {
                // match saw the neighbour beside it, and the word that gives
                // a character long enough to be cut.
                const std::size_t at = out.size();
                if (action.side == RuleSide::previous) {
                    if (out.empty() || !split_by_rule(tokens[i], 1, out)) {
                        out.resize(at);
                        out.push_back(tokens[i]);
                        break;
                    }
                    absorb_word(out[at - 1], out[at]);
                    out.erase(out.begin() + static_cast<std::ptrdiff_t>(at));
                    read_moved(out[at - 1], lists);
                    read_moved(out.back(), lists, action.reading);
                    break;
                }
                if (action.shift_by < 0) {
                    if (!split_by_rule(tokens[i], -1, out)) {
                        out.push_back(tokens[i]);
                        break;
                    }
                    absorb_word(out.back(), tokens[i + 1]);
                    read_moved(out[at], lists);
                    read_moved(out.back(), lists);
                } else {
                    if (!split_by_rule(tokens[i + 1], 1, out)) {
                        out.push_back(tokens[i]);
                        break;
                    }
                    ChineseToken taking = tokens[i];
                    absorb_word(taking, out[at]);
                    out[at] = std::move(taking);
                    read_moved(out[at], lists);
                    read_moved(out.back(), lists, action.reading);
                }
                ++i;  // the next word has its new edge
                break;
            }
            case RuleActionKind::join:
                if (action.side == RuleSide::previous && !out.empty()) {
                    absorb_word(out.back(), tokens[i]);
                } else if (action.side == RuleSide::next) {
                    out.push_back(tokens[i]);
                    absorb_word(out.back(), tokens[i + 1]);
                    ++i;  // the word taken in is done
                } else {
                    out.push_back(tokens[i]);
                }
                break;
        }
    }
    return out;
}

std::optional<std::vector<ChineseToken>> apply_word_rules(std::span<const ChineseToken> tokens,
                                                          const WordRuleSet& rules, RuleStage stage,
                                                          const RuleLists& lists) {
    std::vector<RuleWord> words;
    words.reserve(tokens.size());
    for (const ChineseToken& token : tokens) words.push_back(rule_word_of(token));
    return apply_word_rules(tokens, words, rules, stage, lists);
}

bool words_adjacent(const ChineseToken& left, const ChineseToken& right) noexcept {
    if (!left.span || !right.span) return true;
    return left.span->end() == right.span->start();
}

void absorb_word(ChineseToken& into, const ChineseToken& next) {
    into.surface += next.surface;
    if (into.span && next.span) {
        into.span = core::Span(into.span->start(), next.span->end());
    } else {
        into.span = std::nullopt;
    }
    if (into.pinyin && next.pinyin) {
        *into.pinyin += ' ';
        *into.pinyin += *next.pinyin;
    } else {
        into.pinyin = std::nullopt;
    }
    into.pos = std::nullopt;
    if (next.confidence) {
        into.confidence =
            into.confidence ? std::min(*into.confidence, *next.confidence) : next.confidence;
    }
}

}  // namespace kelvara::frontend::zh
