#include "kelvara/core/style_sheet.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::core {

namespace {

// An attribute test of Selectors Level 3 §6.3: presence, or the value
// compared as the operator says.
struct AttributeTest {
    enum class Op { exists, equals, includes, dash, prefix, suffix, substring };
    std::string name;
    Op op = Op::exists;
    std::string value;
};

// One compound selector: a type (empty: any), classes, ids, attribute tests
// and negated simple selectors (:not), all of which the element must meet.
struct Compound {
    std::string type;
    std::vector<std::string> classes;
    std::vector<std::string> ids;
    std::vector<AttributeTest> attributes;
    std::vector<Compound> negations;
    // A dynamic pseudo-class, which no element of a drawing at rest has.
    bool never = false;
};

enum class Combinator { descendant, child, adjacent, sibling };

// Longer selectors are skipped: no drawing tool writes them, and matching
// costs their length times the tree's depth.
constexpr std::size_t MAX_COMPOUNDS = 32;

// A complex selector, its compounds left to right; `combinators[i]` joins
// compounds i and i + 1.
struct Selector {
    std::vector<Compound> compounds;
    std::vector<Combinator> combinators;
    // CSS2 §6.4.3: ids, then classes and pseudo-classes, then types.
    std::tuple<int, int, int> specificity{0, 0, 0};
};

struct Declaration {
    std::string text;  // "name: value", as written
    bool important = false;
};

struct Rule {
    Selector selector;
    std::size_t order = 0;
    const std::vector<Declaration>* declarations = nullptr;
};

struct Sheet {
    std::vector<std::vector<Declaration>> blocks;
    std::vector<Rule> rules;
    std::vector<std::string> skipped;

    void skip(std::string what) {
        if (std::find(skipped.begin(), skipped.end(), what) == skipped.end()) {
            skipped.push_back(std::move(what));
        }
    }
};

bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_css_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_css_space(text.back())) text.remove_suffix(1);
    return text;
}

// The sheet without its comments; an unclosed comment runs to the end.
std::string without_comments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"' || text[i] == '\'') {
            const char quote = text[i];
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != quote && text[end] != '\n') {
                end += text[end] == '\\' ? 2 : 1;
            }
            end = std::min(end + 1, text.size());
            out.append(text.substr(i, end - i));
            i = end;
        } else if (text.substr(i, 2) == "/*") {
            const std::size_t close = text.find("*/", i + 2);
            i = close == std::string_view::npos ? text.size() : close + 2;
            out.push_back(' ');
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// The index of the bracket `close` matching the `open_char` at `open`,
// quotes and nested brackets passed over; npos when it is never closed.
std::size_t matching_close(std::string_view text, std::size_t open, char open_char, char close) {
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            ++i;
            while (i < text.size() && text[i] != c) i += text[i] == '\\' ? 2 : 1;
        } else if (c == open_char) {
            ++depth;
        } else if (c == close && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The index past the block that opens at `open` ('{'); the end of the
// text when it is never closed.
std::size_t block_end(std::string_view text, std::size_t open) {
    const std::size_t close = matching_close(text, open, '{', '}');
    return close == std::string_view::npos ? text.size() : close + 1;
}

// Splits at `sep` outside quotes and brackets.
std::vector<std::string_view> split_top(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            ++i;
            while (i < text.size() && text[i] != c) i += text[i] == '\\' ? 2 : 1;
        } else if (c == '(' || c == '[') {
            ++depth;
        } else if ((c == ')' || c == ']') && depth > 0) {
            --depth;
        } else if (c == sep && depth == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start <= text.size()) parts.push_back(text.substr(start));
    return parts;
}

std::vector<Declaration> parse_declarations(std::string_view block) {
    std::vector<Declaration> out;
    for (std::string_view part : split_top(block, ';')) {
        part = trim(part);
        const std::size_t colon = part.find(':');
        if (colon == std::string_view::npos || trim(part.substr(0, colon)).empty()) continue;
        Declaration decl;
        std::string_view value = trim(part.substr(colon + 1));
        const std::size_t bang = value.rfind('!');
        if (bang != std::string_view::npos &&
            ascii_equals_folded(trim(value.substr(bang + 1)), std::string_view("important"))) {
            decl.important = true;
            value = trim(value.substr(0, bang));
        }
        decl.text = std::string(trim(part.substr(0, colon))) + ":" + std::string(value);
        out.push_back(std::move(decl));
    }
    return out;
}

bool is_name_char(char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Reads a name at `i` (letters, digits, '-', '_', any non-ASCII byte, and
// backslash escapes of one character).
std::string read_name(std::string_view text, std::size_t& i) {
    std::string name;
    while (i < text.size()) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            name.push_back(text[i + 1]);
            i += 2;
        } else if (is_name_char(text[i])) {
            name.push_back(text[i++]);
        } else {
            break;
        }
    }
    return name;
}

constexpr std::string_view kDynamic[] = {"hover",   "focus",        "active",
                                         "visited", "focus-within", "focus-visible"};

enum class Parsed { ok, never, unsupported };

bool is_combinator(char c) { return c == '>' || c == '+' || c == '~'; }

// The index of the ')' closing the '(' at `open`; npos when it is never
// closed.
std::size_t closing_paren(std::string_view text, std::size_t open) {
    return matching_close(text, open, '(', ')');
}

// A CSS identifier starts with a letter, '_', a non-ASCII byte or an
// escape, after at most one '-' (CSS 2.1 §4.1.3); a bare number is none.
bool starts_identifier(std::string_view text, std::size_t i) {
    if (i < text.size() && text[i] == '-') ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    return is_ascii_letter(c) || c == '_' || c == '\\' || static_cast<unsigned char>(c) >= 0x80;
}

// An attribute test read after its '[' up to the ']' (Selectors Level 3
// §6.3); false for one that is not read: a namespace prefix, a case flag,
// a value that is neither an identifier nor a string.
bool parse_attribute(std::string_view text, std::size_t& i, AttributeTest& out) {
    using Op = AttributeTest::Op;
    const auto skip_space = [&] {
        while (i < text.size() && is_css_space(text[i])) ++i;
    };
    skip_space();
    if (!starts_identifier(text, i)) return false;
    out.name = read_name(text, i);
    skip_space();
    if (i >= text.size()) return false;
    if (text[i] == ']') {
        ++i;
        return true;
    }
    if (text[i] == '=') {
        out.op = Op::equals;
        ++i;
    } else if (i + 1 < text.size() && text[i + 1] == '=') {
        switch (text[i]) {
            case '~':
                out.op = Op::includes;
                break;
            case '|':
                out.op = Op::dash;
                break;
            case '^':
                out.op = Op::prefix;
                break;
            case '$':
                out.op = Op::suffix;
                break;
            case '*':
                out.op = Op::substring;
                break;
            default:
                return false;
        }
        i += 2;
    } else {
        return false;
    }
    skip_space();
    if (i >= text.size()) return false;
    if (text[i] == '"' || text[i] == '\'') {
        const char quote = text[i++];
        while (i < text.size() && text[i] != quote) {
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            out.value.push_back(text[i++]);
        }
        if (i >= text.size()) return false;
        ++i;
    } else {
        if (!starts_identifier(text, i)) return false;
        out.value = read_name(text, i);
    }
    skip_space();
    if (i >= text.size() || text[i] != ']') return false;
    ++i;
    return true;
}

// A compound read at `i` up to white space, a combinator or the end; the
// count of its simple selectors, 0 for a compound that is not read.
// Inside :not() (`negated`) a further :not() is not read (Selectors
// Level 3 §6.6.7). Specificity as Selectors Level 3 §9 counts it: ids;
// classes, attributes and pseudo-classes; types; a :not() counts as its
// argument.
int parse_compound(std::string_view text, std::size_t& i, Compound& compound,
                   std::tuple<int, int, int>& specificity, bool& dynamic, bool negated) {
    auto& [ids, classes, types] = specificity;
    int simple = 0;
    if (i < text.size() && text[i] == '*') {
        ++i;
        ++simple;
    } else if (i < text.size() && (is_name_char(text[i]) || text[i] == '\\')) {
        compound.type = read_name(text, i);
        ++types;
        ++simple;
    }
    while (i < text.size() && !is_css_space(text[i]) && !is_combinator(text[i])) {
        const char c = text[i++];
        if (c == '.' || c == '#') {
            std::string name = read_name(text, i);
            if (name.empty()) return 0;
            (c == '.' ? compound.classes : compound.ids).push_back(std::move(name));
            ++(c == '.' ? classes : ids);
        } else if (c == '[') {
            AttributeTest test;
            if (!parse_attribute(text, i, test)) return 0;
            compound.attributes.push_back(std::move(test));
            ++classes;
        } else if (c == ':' && i < text.size() && text[i] != ':') {
            const std::string name = read_name(text, i);
            if (!negated && ascii_equals_folded(std::string_view(name), std::string_view("not")) &&
                i < text.size() && text[i] == '(') {
                const std::size_t close = closing_paren(text, i);
                if (close == std::string_view::npos) return 0;
                const std::string_view argument = trim(text.substr(i + 1, close - i - 1));
                i = close + 1;
                Compound inner;
                std::size_t k = 0;
                bool inner_dynamic = false;
                if (parse_compound(argument, k, inner, specificity, inner_dynamic, true) != 1 ||
                    k != argument.size()) {
                    return 0;
                }
                inner.never = inner_dynamic;
                compound.negations.push_back(std::move(inner));
            } else if (std::find(std::begin(kDynamic), std::end(kDynamic), name) !=
                       std::end(kDynamic)) {
                dynamic = true;
                ++classes;
            } else {
                return 0;
            }
        } else {
            return 0;
        }
        ++simple;
    }
    return simple;
}

// One selector of a group; `never` for one that selects nothing in a
// drawing at rest.
Parsed parse_selector(std::string_view text, Selector& out) {
    std::size_t i = 0;
    bool dynamic = false;
    std::optional<Combinator> pending;
    while (true) {
        const std::size_t before = i;
        while (i < text.size() && is_css_space(text[i])) ++i;
        if (i >= text.size()) break;
        if (is_combinator(text[i])) {
            if (out.compounds.empty() || pending) return Parsed::unsupported;
            pending = text[i] == '>'   ? Combinator::child
                      : text[i] == '+' ? Combinator::adjacent
                                       : Combinator::sibling;
            ++i;
            continue;
        }
        if (!out.compounds.empty()) {
            if (!pending && i == before) return Parsed::unsupported;
            out.combinators.push_back(pending.value_or(Combinator::descendant));
        }
        pending.reset();
        Compound compound;
        if (parse_compound(text, i, compound, out.specificity, dynamic, false) == 0) {
            return Parsed::unsupported;
        }
        out.compounds.push_back(std::move(compound));
    }
    if (out.compounds.empty() || pending || out.compounds.size() > MAX_COMPOUNDS) {
        return Parsed::unsupported;
    }
    return dynamic ? Parsed::never : Parsed::ok;
}

enum class Truth { no, yes, unknown };

Truth both(Truth a, Truth b) {
    if (a == Truth::no || b == Truth::no) return Truth::no;
    return a == Truth::yes && b == Truth::yes ? Truth::yes : Truth::unknown;
}

// A media feature for a tactile page. The page is paper, raised on a light
// ground and without colour: (prefers-color-scheme: light) holds and its
// dark one not, (monochrome) holds and (color) not. Any other feature (the
// page's size, the device's abilities) is not known here.
Truth media_feature(std::string_view feature) {
    const std::size_t colon = feature.find(':');
    const std::string name = ascii_lowered(trim(feature.substr(0, colon)));
    const std::string value = colon == std::string_view::npos
                                  ? std::string()
                                  : ascii_lowered(trim(feature.substr(colon + 1)));
    if (name == "prefers-color-scheme") {
        if (value.empty() || value == "light") return Truth::yes;
        if (value == "dark") return Truth::no;
    } else if (name == "color" && value.empty()) {
        return Truth::no;
    } else if (name == "monochrome" && value.empty()) {
        return Truth::yes;
    }
    return Truth::unknown;
}

// One media query (Media Queries Level 4 §2): an optional `not` or `only`,
// a media type, features joined by `and`. A tactile page is a printed page:
// the types `print` and `all` hold, every other type (screen, speech and
// the types Media Queries Level 4 deprecates, embossed among them, which
// match nothing) does not.
Truth media_query(std::string_view query) {
    std::vector<std::string_view> tokens;
    for (std::size_t i = 0; i < query.size();) {
        if (is_css_space(query[i])) {
            ++i;
        } else if (query[i] == '(') {
            const std::size_t close = closing_paren(query, i);
            if (close == std::string_view::npos) return Truth::unknown;
            tokens.push_back(query.substr(i, close + 1 - i));
            i = close + 1;
        } else {
            const std::size_t start = i;
            while (i < query.size() && !is_css_space(query[i]) && query[i] != '(') ++i;
            tokens.push_back(query.substr(start, i - start));
        }
    }
    const auto word = [](std::string_view token, std::string_view want) {
        return ascii_equals_folded(token, want);
    };
    std::size_t t = 0;
    bool negate = false;
    if (t < tokens.size() && (word(tokens[t], "not") || word(tokens[t], "only"))) {
        negate = word(tokens[t], "not");
        ++t;
    }
    Truth result = Truth::yes;
    bool need_and = false;
    if (t < tokens.size() && tokens[t].front() != '(') {
        result = word(tokens[t], "all") || word(tokens[t], "print") ? Truth::yes : Truth::no;
        need_and = true;
        ++t;
    } else if (negate) {
        return Truth::unknown;
    }
    while (t < tokens.size()) {
        if (need_and) {
            if (!word(tokens[t], "and") || ++t >= tokens.size()) return Truth::unknown;
        }
        if (tokens[t].front() != '(') return Truth::unknown;
        result = both(result, media_feature(tokens[t].substr(1, tokens[t].size() - 2)));
        need_and = true;
        ++t;
    }
    if (negate && result != Truth::unknown) result = result == Truth::yes ? Truth::no : Truth::yes;
    return result;
}

// A media query list holds when any of its queries does; an empty one
// always holds.
Truth media_list(std::string_view list) {
    list = trim(list);
    if (list.empty()) return Truth::yes;
    Truth result = Truth::no;
    for (std::string_view query : split_top(list, ',')) {
        const Truth one = media_query(trim(query));
        if (one == Truth::yes) return Truth::yes;
        if (one == Truth::unknown) result = Truth::unknown;
    }
    return result;
}

// @media blocks nested deeper are skipped: no drawing tool nests them.
constexpr int MAX_MEDIA_DEPTH = 4;

// The rules of `view`, a sheet without comments; the rules of an @media
// block whose queries hold for a tactile page are read in their place.
void parse_rules(std::string_view view, Sheet& sheet, int media_depth) {
    std::size_t i = 0;
    while (i < view.size()) {
        while (i < view.size() && (is_css_space(view[i]) || view[i] == ';')) ++i;
        if (i >= view.size()) break;
        // HTML comment marks are allowed around a sheet.
        if (view.substr(i, 4) == "<!--" || view.substr(i, 3) == "-->") {
            i += view[i] == '<' ? 4 : 3;
            continue;
        }
        const std::size_t brace = view.find('{', i);
        if (view[i] == '@') {
            std::size_t k = i + 1;
            const std::string name = read_name(view, k);
            const std::size_t semi = view.find(';', i);
            const bool block =
                brace != std::string_view::npos && (semi == std::string_view::npos || brace < semi);
            const std::size_t end = block
                                        ? block_end(view, brace)
                                        : (semi == std::string_view::npos ? view.size() : semi + 1);
            if (block && ascii_equals_folded(std::string_view(name), std::string_view("media"))) {
                const Truth holds = media_depth < MAX_MEDIA_DEPTH
                                        ? media_list(view.substr(k, brace - k))
                                        : Truth::unknown;
                if (holds == Truth::yes) {
                    const std::size_t close =
                        end > brace + 1 && view[end - 1] == '}' ? end - 1 : end;
                    parse_rules(view.substr(brace + 1, close - brace - 1), sheet, media_depth + 1);
                } else if (holds == Truth::unknown) {
                    sheet.skip("@media");
                }
            } else if (name != "charset") {
                sheet.skip("@" + name);
            }
            i = end;
            continue;
        }
        if (brace == std::string_view::npos) break;
        const std::size_t end = block_end(view, brace);
        const std::string_view prelude = trim(view.substr(i, brace - i));
        const std::size_t close = end > brace + 1 && view[end - 1] == '}' ? end - 1 : end;
        sheet.blocks.push_back(parse_declarations(view.substr(brace + 1, close - brace - 1)));
        i = end;
        for (std::string_view part : split_top(prelude, ',')) {
            part = trim(part);
            if (part.empty()) continue;
            Selector selector;
            switch (parse_selector(part, selector)) {
                case Parsed::ok:
                    sheet.rules.push_back({std::move(selector), 0, nullptr});
                    sheet.rules.back().order = sheet.blocks.size() - 1;
                    break;
                case Parsed::never:
                    break;
                case Parsed::unsupported:
                    sheet.skip("selector " + std::string(part));
                    break;
            }
        }
    }
}

void parse_sheet(std::string_view raw, Sheet& sheet) {
    const std::string text = without_comments(raw);
    parse_rules(text, sheet, 0);
    // Blocks no longer move: point the rules at them.
    for (Rule& rule : sheet.rules) rule.declarations = &sheet.blocks[rule.order];
}

// Whether `word` is one of the white-space separated words of `list`.
bool in_word_list(std::string_view list, std::string_view word) {
    std::string_view rest(list);
    while (!rest.empty()) {
        std::size_t start = 0;
        while (start < rest.size() && is_css_space(rest[start])) ++start;
        std::size_t end = start;
        while (end < rest.size() && !is_css_space(rest[end])) ++end;
        if (end > start && rest.substr(start, end - start) == word) return true;
        rest = rest.substr(end);
    }
    return false;
}

bool has_class(const Element& elem, const std::string& name) {
    const std::string* list = elem.get("class");
    return list != nullptr && in_word_list(*list, name);
}

// Selectors Level 3 §6.3: a test of an empty word, prefix, suffix or part
// selects nothing, as does a word of ~= with white space in it.
bool meets(const AttributeTest& test, const Element& elem) {
    using Op = AttributeTest::Op;
    const std::string* own = elem.get(test.name);
    if (own == nullptr) return false;
    const std::string_view have(*own);
    const std::string_view want(test.value);
    switch (test.op) {
        case Op::exists:
            return true;
        case Op::equals:
            return have == want;
        case Op::includes:
            return !want.empty() &&
                   std::none_of(want.begin(), want.end(), [](char c) { return is_css_space(c); }) &&
                   in_word_list(have, want);
        case Op::dash:
            return have == want ||
                   (have.size() > want.size() && have.substr(0, want.size()) == want &&
                    have[want.size()] == '-');
        case Op::prefix:
            return !want.empty() && have.substr(0, want.size()) == want;
        case Op::suffix:
            return !want.empty() && have.size() >= want.size() &&
                   have.substr(have.size() - want.size()) == want;
        case Op::substring:
            return !want.empty() && have.find(want) != std::string_view::npos;
    }
    return false;
}

bool matches(const Compound& compound, const Element& elem) {
    if (compound.never) return false;
    if (!compound.type.empty() && compound.type != elem.tag) return false;
    for (const std::string& id : compound.ids) {
        const std::string* own = elem.get("id");
        if (own == nullptr || *own != id) return false;
    }
    for (const std::string& name : compound.classes) {
        if (!has_class(elem, name)) return false;
    }
    for (const AttributeTest& test : compound.attributes) {
        if (!meets(test, elem)) return false;
    }
    for (const Compound& negated : compound.negations) {
        if (matches(negated, elem)) return false;
    }
    return true;
}

// Where an element stands: its depth in the chain of ancestors and its
// place among its parent's children. An element of the chain stands at its
// own place there; a sibling reached by + or ~ at another place of the same
// parent, below the same ancestors.
struct Place {
    std::size_t level = 0;
    std::size_t index = 0;
    const Element* element = nullptr;
};

// `chain`: the element's ancestors from the root, the element last;
// `places[k]`: the place of chain[k] among its parent's children.
// `failed`, `failed_aside`: scratch space, one flag per compound and element
// of the chain, and the failed steps from siblings off the chain.
bool matches(const Selector& selector, const std::vector<const Element*>& chain,
             const std::vector<std::size_t>& places, std::vector<unsigned char>& failed,
             std::unordered_set<std::uint64_t>& failed_aside) {
    const std::size_t n = selector.compounds.size();
    if (!matches(selector.compounds[n - 1], *chain.back())) return false;
    if (n == 1) return true;
    // Right to left; where a descendant or sibling step's nearest fitting
    // element leaves a later step unmatched, a farther one is tried. A step
    // that failed from one element fails from it again, so each pair of step
    // and element is tried once: the cost is steps times the elements met.
    const std::size_t depth = chain.size();
    failed.assign(n * depth, 0);
    failed_aside.clear();
    const auto step = [&](auto&& self, std::size_t compound, const Place& at) -> bool {
        if (compound == 0) return true;
        const bool on_chain = at.index == places[at.level];
        // Compounds are at most 32; depth and children counts fit 28 bits.
        const std::uint64_t aside = (std::uint64_t{compound} << 56) |
                                    (std::uint64_t{at.level} << 28) | std::uint64_t{at.index};
        if (on_chain ? failed[compound * depth + at.level] != 0 : failed_aside.count(aside) != 0) {
            return false;
        }
        const Compound& want = selector.compounds[compound - 1];
        const auto try_place = [&](const Place& place) {
            return matches(want, *place.element) && self(self, compound - 1, place);
        };
        bool found = false;
        switch (selector.combinators[compound - 1]) {
            case Combinator::child:
                found = at.level > 0 &&
                        try_place({at.level - 1, places[at.level - 1], chain[at.level - 1]});
                break;
            case Combinator::descendant:
                for (std::size_t k = at.level; k-- > 0 && !found;) {
                    found = try_place({k, places[k], chain[k]});
                }
                break;
            case Combinator::adjacent:
            case Combinator::sibling: {
                if (at.level == 0) break;
                const auto& siblings = chain[at.level - 1]->children;
                const bool adjacent = selector.combinators[compound - 1] == Combinator::adjacent;
                for (std::size_t k = at.index; k-- > 0 && !found;) {
                    const Element* sibling = siblings[k].get();
                    if (sibling == nullptr || !sibling->is_element()) continue;
                    found = try_place({at.level, k, sibling});
                    if (adjacent) break;
                }
                break;
            }
        }
        if (!found) {
            if (on_chain) {
                failed[compound * depth + at.level] = 1;
            } else {
                failed_aside.insert(aside);
            }
        }
        return found;
    };
    return step(step, n - 1, Place{depth - 1, places[depth - 1], chain[depth - 1]});
}

// The style attribute's declarations that carry !important, without it.
std::string important_part(std::string_view style) {
    std::string out;
    for (std::string_view part : split_top(style, ';')) {
        const std::size_t bang = part.rfind('!');
        if (bang == std::string_view::npos ||
            !ascii_equals_folded(trim(part.substr(bang + 1)), std::string_view("important"))) {
            continue;
        }
        const std::size_t colon = part.find(':');
        if (colon == std::string_view::npos || colon > bang) continue;
        if (!out.empty()) out += ";";
        out += std::string(trim(part.substr(0, colon))) + ":" +
               std::string(trim(part.substr(colon + 1, bang - colon - 1)));
    }
    return out;
}

std::string sheet_text(const Element& style) {
    std::string text = style.text.value_or("");
    for (const auto& child : style.children) {
        if (!child) continue;
        if (child->is_element()) text += child->text.value_or("");
        text += child->tail.value_or("");
    }
    return text;
}

}  // namespace

bool has_style_element(const Element& root) {
    std::vector<const Element*> stack{&root};
    while (!stack.empty()) {
        const Element* node = stack.back();
        stack.pop_back();
        if (node->is_element() && node->tag == "style") return true;
        for (const auto& child : node->children) {
            if (child) stack.push_back(child.get());
        }
    }
    return false;
}

StyledTree apply_style_sheets(const Element& root) {
    StyledTree result;
    if (!has_style_element(root)) return result;
    Sheet sheet;
    // Sheets in document order, as the cascade orders their rules.
    {
        std::vector<const Element*> stack{&root};
        while (!stack.empty()) {
            const Element* node = stack.back();
            stack.pop_back();
            if (!node->is_element()) continue;
            if (node->tag == "style") {
                const std::string* type = node->get("type");
                const std::string_view kind = type != nullptr ? trim(*type) : "text/css";
                if (kind.empty() || ascii_equals_folded(kind, std::string_view("text/css"))) {
                    parse_sheet(sheet_text(*node), sheet);
                } else {
                    sheet.skip("style type " + std::string(kind));
                }
                continue;
            }
            for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
                if (*it) stack.push_back(it->get());
            }
        }
    }
    result.skipped = std::move(sheet.skipped);
    if (sheet.rules.empty()) return result;
    result.tree = deep_copy(root);
    std::stable_sort(sheet.rules.begin(), sheet.rules.end(), [](const Rule& a, const Rule& b) {
        return std::tie(a.selector.specificity, a.order) <
               std::tie(b.selector.specificity, b.order);
    });

    // Depth first with the chain of ancestors. Selectors are matched
    // against the drawing as written, the styles set on the copy: an
    // attribute test reads no style the cascade wrote.
    struct Visit {
        const Element* original;
        Element* copy;
        std::size_t depth;
        std::size_t index;  // among the parent's children
    };
    std::vector<Visit> stack{{&root, result.tree.get(), 0, 0}};
    std::vector<const Element*> chain;
    std::vector<std::size_t> places;
    std::vector<const Rule*> hits;
    std::vector<unsigned char> failed;
    std::unordered_set<std::uint64_t> failed_aside;
    while (!stack.empty()) {
        const Visit visit = stack.back();
        stack.pop_back();
        Element* node = visit.copy;
        chain.resize(visit.depth);
        places.resize(visit.depth);
        chain.push_back(visit.original);
        places.push_back(visit.index);
        hits.clear();
        for (const Rule& rule : sheet.rules) {
            if (matches(rule.selector, chain, places, failed, failed_aside)) hits.push_back(&rule);
        }
        if (!hits.empty()) {
            std::string normal;
            std::string important;
            for (const Rule* rule : hits) {
                for (const Declaration& decl : *rule->declarations) {
                    std::string& into = decl.important ? important : normal;
                    if (!into.empty()) into += ";";
                    into += decl.text;
                }
            }
            std::string style = normal;
            const std::string* own = node->get("style");
            if (own != nullptr) {
                if (!style.empty()) style += ";";
                style += *own;
            }
            if (!important.empty()) {
                if (!style.empty()) style += ";";
                style += important;
            }
            if (own != nullptr && !important.empty()) {
                const std::string own_important = important_part(*own);
                if (!own_important.empty()) style += ";" + own_important;
            }
            node->set("style", std::move(style));
        }
        // deep_copy keeps every child in its place: the two trees walk
        // together.
        const auto& originals = visit.original->children;
        for (std::size_t k = node->children.size(); k-- > 0;) {
            Element* child = node->children[k].get();
            if (child != nullptr && child->is_element() && k < originals.size() && originals[k]) {
                stack.push_back({originals[k].get(), child, visit.depth + 1, k});
            }
        }
    }
    return result;
}

}  // namespace kelvara::core
