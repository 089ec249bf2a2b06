#include "kelvara/frontend/math/normalizer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/mathml_space.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/math/adapters/latex_units.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace kelvara::frontend::math {

namespace {

using core::Element;
using core::ElementChild;
using core::ElementPtr;

// The passes recurse once per tree level; the depth guard in `normalize`
// runs first and bounds that at MAX_MATHML_DEPTH.

constexpr std::array<std::string_view, 4> INVISIBLE_OPERATORS = {
    "\u2061",  // function application
    "\u2062",  // invisible times
    "\u2063",  // invisible separator
    "\u2064",  // invisible plus
};
constexpr std::array<std::string_view, 2> SEMANTICS_ANNOTATION_TAGS = {"annotation",
                                                                       "annotation-xml"};
constexpr std::array<std::string_view, 5> REPEAT_TYPO_OPS = {"=", "+", "-", "<", ">"};
constexpr std::string_view RING_OPERATOR = "\u2218";
constexpr std::string_view DEGREE_SIGN = "\u00b0";
constexpr std::string_view PROVENANCE_PREFIX = "data-bk-";
constexpr std::string_view ZERO_WIDTH_SPACE = "\u200B";
constexpr std::string_view PARALLEL_SIGN = "\u2225";
constexpr std::string_view DOUBLE_BAR = "\u2016";
constexpr std::string_view ELLIPSIS = "\u2026";
constexpr std::string_view COLON_EQUALS = "\u2254";
constexpr std::string_view LESS_EQUALS = "\u2264";
constexpr std::string_view GREATER_EQUALS = "\u2265";
constexpr std::string_view NOT_EQUALS = "\u2260";
constexpr std::array<std::string_view, 4> TOKEN_TAGS = {"mi", "mn", "mo", "mtext"};

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

bool is_provenance(std::string_view name) { return name.starts_with(PROVENANCE_PREFIX); }

// The leading text without white space at either end; none reads as empty.
std::string_view stripped_text(const Element& elem) {
    if (!elem.text) return {};
    return core::strip_white_space(*elem.text);
}

bool is_blank(const std::optional<std::string>& text) {
    return !text || core::strip_white_space(*text).empty();
}

void append_tail(Element& target, const std::optional<std::string>& tail) {
    if (!tail) return;
    target.tail = target.tail.value_or("") + *tail;
}

void inherit_provenance(Element& target, const Element& source) {
    for (const auto& attribute : source.attributes) {
        if (is_provenance(attribute.name) && target.get(attribute.name) == nullptr) {
            target.set(attribute.name, attribute.value);
        }
    }
}

// Elements whose children are counted places rather than a row.
constexpr std::array<std::string_view, 9> FIXED_ARITY_TAGS = {
    "mfrac", "mroot", "msub", "msup", "msubsup", "munder", "mover", "munderover", "mmultiscripts"};

bool is_invisible_mo(const Element& elem) {
    return elem.tag == "mo" && elem.children.empty() &&
           one_of(stripped_text(elem), INVISIBLE_OPERATORS);
}

void drop_presentational(Element& elem) {
    // A space in a counted place (TeX's \,_3F_2 sets the script on a thin
    // space) leaves that place empty rather than shifting the next child
    // into it.
    const bool fixed = one_of(std::string_view(elem.tag), FIXED_ARITY_TAGS);
    std::vector<ElementChild> kept;
    kept.reserve(elem.children.size());
    bool removed = false;
    for (auto& child : elem.children) {
        Element& node = *child;
        if (node.tag == "mspace") {
            const std::string* linebreak = node.get("linebreak");
            if ((linebreak == nullptr || *linebreak != "newline") &&
                !core::has_wide_em_width(node)) {
                if (fixed) {
                    auto empty = core::make_element("mrow");
                    empty->tail = node.tail;
                    kept.push_back(std::move(empty));
                    removed = true;
                    continue;
                }
                removed = true;
                continue;
            }
        } else if (node.tag == "mphantom" || is_invisible_mo(node)) {
            removed = true;
            continue;
        } else {
            drop_presentational(node);
            if (node.tag == "mstyle" || node.tag == "mpadded") {
                node.tag = "mrow";
                std::erase_if(node.attributes, [](const core::XmlAttribute& attribute) {
                    return !is_provenance(attribute.name);
                });
            }
        }
        kept.push_back(child);
    }
    if (removed) elem.children = std::move(kept);
}

// The subtree a `semantics` or `maction` stands for, or null when it has none.
ElementPtr payload_of(Element& wrapper) {
    for (auto& child : wrapper.children) {
        if (wrapper.tag == "maction" || !one_of(child->tag, SEMANTICS_ANNOTATION_TAGS)) {
            return child;
        }
    }
    return nullptr;
}

void unwrap_semantics_maction(Element& elem) {
    for (auto& child : elem.children) unwrap_semantics_maction(*child);
    bool met = false;
    std::vector<ElementChild> next;
    next.reserve(elem.children.size());
    for (auto& child : elem.children) {
        Element& node = *child;
        if (node.tag != "semantics" && node.tag != "maction") {
            next.push_back(child);
            continue;
        }
        met = true;
        ElementPtr payload = payload_of(node);
        if (!payload) continue;
        inherit_provenance(*payload, node);
        append_tail(*payload, node.tail);
        next.emplace_back(std::move(payload));
    }
    if (met) elem.children = std::move(next);
}

// An operator made by the mfenced rewrite, carrying the fenced list's
// provenance so that its cells point back at the source.
ElementPtr fenced_operator(const Element& fenced, std::string text, bool fence) {
    auto op = core::make_element("mo");
    if (fence)
        op->set("fence", "true");
    else
        op->set("separator", "true");
    op->text = std::move(text);
    inherit_provenance(*op, fenced);
    return op;
}

// The separators of an mfenced, one code point each, white space ignored;
// absent, a single comma.
std::vector<std::string> fence_separators(const Element& fenced) {
    const std::string* value = fenced.get("separators");
    if (value == nullptr) return {","};
    std::vector<std::string> out;
    for (const char32_t cp : core::to_u32(*value, core::OnInvalidUtf8::replace)) {
        if (cp == U' ' || cp == U'\t' || cp == U'\n' || cp == U'\r') continue;
        out.push_back(core::to_utf8(cp));
    }
    return out;
}

// The fence text of an mfenced, or `fallback` when the attribute is absent.
std::string fence_text(const Element& fenced, std::string_view name, std::string_view fallback) {
    const std::string* value = fenced.get(name);
    return std::string(value != nullptr ? core::strip_white_space(*value) : fallback);
}

// An mfenced is the row its attributes spell out: the opening fence, the
// children with a separator in each gap (the last one repeated when there
// are fewer separators than gaps) and the closing fence. Every later rule,
// the binomial among them, then reads it as the row it stands for.
void expand_fenced_row(Element& fenced) {
    const std::string open = fence_text(fenced, "open", "(");
    const std::string close = fence_text(fenced, "close", ")");
    const std::vector<std::string> separators = fence_separators(fenced);
    std::vector<ElementChild> row;
    row.reserve(2 * fenced.children.size() + 1);
    if (!open.empty()) row.emplace_back(fenced_operator(fenced, open, true));
    std::size_t gap = 0;
    for (auto& child : fenced.children) {
        if (!child->is_element()) {
            row.push_back(child);
            continue;
        }
        if (gap > 0 && !separators.empty()) {
            const std::string& sep = separators[std::min(gap - 1, separators.size() - 1)];
            row.emplace_back(fenced_operator(fenced, sep, false));
        }
        ++gap;
        row.push_back(child);
    }
    if (!close.empty()) row.emplace_back(fenced_operator(fenced, close, true));
    fenced.tag = "mrow";
    std::erase_if(fenced.attributes, [](const core::XmlAttribute& attribute) {
        return attribute.name == "open" || attribute.name == "close" ||
               attribute.name == "separators";
    });
    fenced.children = std::move(row);
}

void expand_mfenced(Element& elem) {
    for (auto& child : elem.children) {
        expand_mfenced(*child);
        if (child->tag == "mfenced") expand_fenced_row(*child);
    }
}

void collapse_singleton_mrows(Element& elem) {
    for (auto& child : elem.children) collapse_singleton_mrows(*child);
    for (auto& child : elem.children) {
        Element& row = *child;
        if (row.tag != "mrow" || row.children.size() != 1 || !is_blank(row.text)) continue;
        ElementPtr grandchild = row.children.front();
        for (const auto& attribute : row.attributes) {
            if (grandchild->get(attribute.name) == nullptr) {
                grandchild->set(attribute.name, attribute.value);
            }
        }
        append_tail(*grandchild, row.tail);
        child = ElementChild(std::move(grandchild));
    }
}

void flag_repeated_operators(Element& elem) {
    for (auto& child : elem.children) flag_repeated_operators(*child);
    for (std::size_t i = 1; i < elem.children.size(); ++i) {
        const Element& previous = *elem.children[i - 1];
        Element& current = *elem.children[i];
        if (previous.tag != "mo" || current.tag != "mo") continue;
        if (current.get("data-bk-warn") != nullptr) continue;
        const std::string_view op = stripped_text(current);
        if (one_of(op, REPEAT_TYPO_OPS) && stripped_text(previous) == op) {
            current.set("data-bk-warn", "repeated-operator");
        }
    }
}

bool is_digit_run_mn(const Element& node) {
    if (node.tag != "mn") return false;
    const std::string_view digits = stripped_text(node);
    return !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                          [](char ch) { return ch >= '0' && ch <= '9'; });
}

void tag_thousands_separators(Element& elem) {
    for (auto& child : elem.children) tag_thousands_separators(*child);
    for (std::size_t i = 1; i + 1 < elem.children.size(); ++i) {
        Element& comma = *elem.children[i];
        if (comma.tag != "mo" || stripped_text(comma) != ",") continue;
        const Element& before = *elem.children[i - 1];
        const Element& after = *elem.children[i + 1];
        if (is_digit_run_mn(before) && is_digit_run_mn(after) && stripped_text(after).size() == 3) {
            comma.set("data-bk-tight", "1");
        }
    }
}

bool is_degree_circle_msup(const Element& elem) {
    return elem.tag == "msup" && elem.children.size() == 2 && elem.children[0]->tag == "mn" &&
           elem.children[1]->tag == "mo" && stripped_text(*elem.children[1]) == RING_OPERATOR;
}

void rewrite_degree_circle(Element& elem) {
    for (auto& child : elem.children) rewrite_degree_circle(*child);
    if (std::none_of(elem.children.begin(), elem.children.end(),
                     [](const ElementChild& child) { return is_degree_circle_msup(*child); })) {
        return;
    }
    std::vector<ElementChild> next;
    next.reserve(elem.children.size() + 1);
    for (auto& child : elem.children) {
        Element& msup = *child;
        if (!is_degree_circle_msup(msup)) {
            next.push_back(child);
            continue;
        }
        ElementPtr base = msup.children[0];
        const Element& ring = *msup.children[1];
        auto degree = core::make_element("mo");
        degree->text = std::string(DEGREE_SIGN);
        inherit_provenance(*degree, ring);
        inherit_provenance(*degree, msup);
        inherit_provenance(*base, msup);
        degree->tail = msup.tail;
        if (one_of(elem.tag, FIXED_ARITY_TAGS)) {
            // A counted place (a fraction's numerator, a script's base)
            // keeps one child: the number and its degree sign stand there as
            // a row, so no place after it shifts and none is lost.
            auto row = core::make_element("mrow");
            inherit_provenance(*row, msup);
            row->tail = degree->tail;
            degree->tail.reset();
            row->children.emplace_back(std::move(base));
            row->children.emplace_back(std::move(degree));
            next.emplace_back(std::move(row));
            continue;
        }
        next.emplace_back(std::move(base));
        next.emplace_back(std::move(degree));
    }
    elem.children = std::move(next);
}

// Office Math writers hold the place of an empty group (a limit they hide,
// the missing base of a script) with a token of one zero-width space.
bool is_zero_width_token(const Element& elem) {
    return one_of(std::string_view(elem.tag), TOKEN_TAGS) && elem.children.empty() &&
           stripped_text(elem) == ZERO_WIDTH_SPACE;
}

// In a counted place MathML writers hold it with an empty token as well
// (<msup><mi></mi><mo>∘</mo></msup>).
bool is_place_holder(const Element& elem) {
    if (is_zero_width_token(elem)) return true;
    return one_of(std::string_view(elem.tag), TOKEN_TAGS) && elem.children.empty() &&
           (!elem.text || elem.text->empty());
}

// A script slot with nothing to read: an empty row or such a placeholder.
bool is_empty_slot(const Element& elem) {
    return (elem.tag == "mrow" && elem.children.empty() && is_blank(elem.text)) ||
           is_zero_width_token(elem);
}

// A script element without its empty scripts: the base alone when none is
// left (null then), else the element reduced in place.
ElementPtr reduced_base(Element& script) {
    const bool under_over =
        script.tag == "munder" || script.tag == "mover" || script.tag == "munderover";
    const bool two = script.tag == "msubsup" || script.tag == "munderover";
    if (!(two || under_over || script.tag == "msub" || script.tag == "msup")) return nullptr;
    if (script.children.size() != (two ? 3U : 2U)) return nullptr;
    if (!two) {
        if (!is_empty_slot(*script.children[1])) return nullptr;
        return script.children[0];
    }
    const bool lower_empty = is_empty_slot(*script.children[1]);
    const bool upper_empty = is_empty_slot(*script.children[2]);
    if (lower_empty && upper_empty) return script.children[0];
    if (lower_empty) {
        script.children.erase(script.children.begin() + 1);
        script.tag = under_over ? "mover" : "msup";
    } else if (upper_empty) {
        script.children.pop_back();
        script.tag = under_over ? "munder" : "msub";
    }
    return nullptr;
}

// The LaTeX reader hangs a script written after a bracketed group,
// (a+1)^5, on the closing bracket alone, where pandoc and Office Math hang
// it on the group. The group is made the script's base, so that every rule
// that asks whether a term closes itself (a fraction's operands) reads the
// sources alike; the cells of the group and its script are the same. The
// bars of an absolute value, |v|^3, open and close alike: the nearest bar
// before the closing one opens the group.
std::string_view opening_bracket(std::string_view close) {
    if (close == ")") return "(";
    if (close == "]") return "[";
    if (close == "}") return "{";
    if (close == "|") return "|";
    return {};
}

void group_bracketed_script_bases(Element& elem) {
    for (auto& child : elem.children) group_bracketed_script_bases(*child);
    if (one_of(elem.tag, FIXED_ARITY_TAGS)) return;
    for (std::size_t i = 0; i < elem.children.size(); ++i) {
        Element& script = *elem.children[i];
        if (script.tag != "msup" && script.tag != "msub" && script.tag != "msubsup") continue;
        if (script.children.empty() || script.children.front()->tag != "mo") continue;
        const std::string_view close = stripped_text(*script.children.front());
        const std::string_view open = opening_bracket(close);
        if (open.empty()) continue;
        // The opening bracket this one closes, brackets of its kind between
        // them paired off.
        std::size_t depth = 0;
        std::size_t start = i;
        for (std::size_t k = i; k-- > 0;) {
            const Element& before = *elem.children[k];
            if (before.tag != "mo") continue;
            const std::string_view text = stripped_text(before);
            if (text == close && open != close) {
                ++depth;
            } else if (text == open) {
                if (depth == 0) {
                    start = k;
                    break;
                }
                --depth;
            }
        }
        if (start == i) continue;
        auto group = core::make_element("mrow");
        for (std::size_t k = start; k < i; ++k) group->children.push_back(elem.children[k]);
        group->children.push_back(script.children.front());
        script.children.front() = ElementChild(std::move(group));
        elem.children.erase(elem.children.begin() + static_cast<std::ptrdiff_t>(start),
                            elem.children.begin() + static_cast<std::ptrdiff_t>(i));
        i = start;
    }
}

// pandoc writes the units of siunitx's \SI and \si as a row of upright
// text tokens, one for each prefix and each unit symbol (k, g for
// \kilo\gram), a "/" token for \per and a superscript for a power. The
// LaTeX reader writes what siunitx prints: each unit one upright word, the
// units joined by the centred dot, a unit after \per with its power
// negated. A row of such tokens that spell units siunitx prints is read
// that way. The tokens of \milli\second and \metre\second are the same
// (m, s), and a prefix joins the unit after it, so both read as ms.
bool is_unit_text(const Element& elem) {
    if (elem.tag != "mtext" || !elem.children.empty()) return false;
    const std::string* variant = elem.get("mathvariant");
    return variant != nullptr && *variant == "normal" && !stripped_text(elem).empty();
}

bool is_unit_piece(const Element& elem) {
    if (is_unit_text(elem)) return true;
    return elem.tag == "msup" && elem.children.size() == 2 && is_unit_text(*elem.children[0]) &&
           elem.children[1]->tag == "mn" && elem.children[1]->children.empty();
}

struct UnitRead {
    std::string symbol;
    std::string power = "1";
    bool per = false;
    bool closed = false;  // its power given: nothing more joins it
    std::vector<const Element*> pieces;
};

// The units the pieces [begin, end) of `row` spell, or none when one is not
// a unit siunitx prints or a "/" has no unit after it.
std::optional<std::vector<UnitRead>> read_units(const std::vector<ElementChild>& row,
                                                std::size_t begin, std::size_t end) {
    std::vector<UnitRead> units;
    bool per = false;
    for (std::size_t i = begin; i < end; ++i) {
        const Element& piece = *row[i];
        const bool powered = piece.tag == "msup";
        const std::string symbol(stripped_text(powered ? *piece.children[0] : piece));
        if (symbol == "/" && !powered) {
            if (per) return std::nullopt;
            per = true;
            continue;
        }
        // pandoc sets the power of \cubic\centi\metre on the prefix
        // (c³ m): a prefix that is no unit of its own takes its unit and
        // gives it the power.
        const bool joins =
            !units.empty() && !per && adapters::is_si_prefix_symbol(units.back().symbol) &&
            adapters::is_si_unit_symbol(units.back().symbol + symbol) &&
            (!units.back().closed || (!powered && units.back().pieces.size() == 1 &&
                                      !adapters::is_si_unit_symbol(units.back().symbol)));
        if (joins) {
            units.back().symbol += symbol;
        } else {
            UnitRead unit;
            unit.symbol = symbol;
            unit.per = per;
            units.push_back(std::move(unit));
            per = false;
        }
        units.back().pieces.push_back(&piece);
        if (powered) {
            units.back().power = std::string(stripped_text(*piece.children[1]));
            units.back().closed = true;
        }
    }
    if (per || units.empty()) return std::nullopt;
    for (const UnitRead& unit : units)
        if (!adapters::is_si_unit_symbol(unit.symbol)) return std::nullopt;
    return units;
}

ElementPtr unit_token(std::string tag, std::string text) {
    auto token = core::make_element(std::move(tag));
    token->text = std::move(text);
    return token;
}

// The unit as the LaTeX reader writes it: one upright letter token for
// each character, the power (negated after \per) as the last one's
// superscript.
void write_unit(const UnitRead& unit, std::vector<ElementChild>& out) {
    std::vector<std::string> letters;
    for (std::size_t at = 0; at < unit.symbol.size();) {
        const auto step = core::decode_utf8_at(unit.symbol, at);
        letters.push_back(unit.symbol.substr(at, step.length));
        at += step.length;
    }
    std::string power = unit.power;
    bool negative = unit.per;
    for (std::string_view minus : {std::string_view("-"), std::string_view("\u2212")}) {
        if (power.starts_with(minus)) {
            power.erase(0, minus.size());
            negative = !negative;
        }
    }
    for (std::size_t k = 0; k < letters.size(); ++k) {
        auto letter = unit_token("mi", letters[k]);
        letter->set("mathvariant", "normal");
        for (const Element* piece : unit.pieces) inherit_provenance(*letter, *piece);
        if (k + 1 < letters.size() || (power == "1" && !negative)) {
            out.emplace_back(std::move(letter));
            continue;
        }
        auto msup = core::make_element("msup");
        msup->append(std::move(letter));
        if (negative) {
            auto row = core::make_element("mrow");
            row->append(unit_token("mo", "\u2212"));
            row->append(unit_token("mn", power));
            msup->append(std::move(row));
        } else {
            msup->append(unit_token("mn", power));
        }
        out.emplace_back(std::move(msup));
    }
}

// A number as pandoc writes a quantity's: a plain one, or one with its
// power of ten (1.2 × 10³).
bool is_number_term(const Element& elem) {
    if (elem.tag == "mn") return true;
    if (elem.tag != "mrow" || elem.children.empty()) return false;
    const Element& last = *elem.children.back();
    return elem.children.front()->tag == "mn" && last.tag == "msup" && last.children.size() == 2 &&
           last.children[0]->tag == "mn";
}

// A number token that opens with its sign (pandoc's <mn>−5</mn> for
// \num{-5}) is the minus before the number, as the other readers write it.
// In a counted place (the power of 10⁻⁷) the two become a row.
void split_signed_numbers(Element& elem) {
    for (auto& child : elem.children) split_signed_numbers(*child);
    const bool counted = one_of(elem.tag, FIXED_ARITY_TAGS);
    std::vector<ElementChild> next;
    bool changed = false;
    for (auto& child : elem.children) {
        Element& number = *child;
        const std::string_view text = stripped_text(number);
        std::size_t sign = 0;
        for (std::string_view minus : {std::string_view("-"), std::string_view("\u2212")})
            if (text.starts_with(minus)) sign = minus.size();
        if (number.tag != "mn" || !number.children.empty() || sign == 0 || text.size() == sign ||
            !core::is_ascii_digit(text[sign])) {
            next.push_back(child);
            continue;
        }
        auto minus = unit_token("mo", "\u2212");
        inherit_provenance(*minus, number);
        auto digits = unit_token("mn", std::string(text.substr(sign)));
        for (const auto& attribute : number.attributes)
            digits->set(attribute.name, attribute.value);
        if (counted) {
            auto row = core::make_element("mrow");
            row->append(std::move(minus));
            row->append(std::move(digits));
            row->tail = number.tail;
            next.emplace_back(std::move(row));
        } else {
            digits->tail = number.tail;
            next.emplace_back(std::move(minus));
            next.emplace_back(std::move(digits));
        }
        changed = true;
    }
    if (changed) elem.children = std::move(next);
}

void join_unit_rows(Element& elem) {
    for (auto& child : elem.children) join_unit_rows(*child);
    if (one_of(elem.tag, FIXED_ARITY_TAGS)) return;
    std::vector<ElementChild> next;
    bool changed = false;
    for (std::size_t i = 0; i < elem.children.size();) {
        std::size_t end = i;
        while (end < elem.children.size() && is_unit_piece(*elem.children[end])) ++end;
        std::optional<std::vector<UnitRead>> units;
        // One unit alone is read so only where it stands as the unit of a
        // quantity: after a number and the space pandoc puts between them.
        const bool quantity = i >= 2 && elem.children[i - 1]->tag == "mspace" &&
                              is_number_term(*elem.children[i - 2]);
        if (end - i >= 2 || (end - i == 1 && quantity)) units = read_units(elem.children, i, end);
        if (!units) {
            const std::size_t stop = std::max(end, i + 1);
            for (; i < stop; ++i) next.push_back(elem.children[i]);
            continue;
        }
        for (std::size_t k = 0; k < units->size(); ++k) {
            if (k > 0) next.emplace_back(unit_token("mo", "\u22C5"));
            write_unit((*units)[k], next);
        }
        next.back()->tail = elem.children[end - 1]->tail;
        changed = true;
        i = end;
    }
    if (changed) elem.children = std::move(next);
}

// Scripts that hold nothing are no scripts: the limit Office Math hides
// behind a zero-width space reads as the LaTeX without that limit. Such a
// placeholder in a row (an empty group) is nothing; in a counted place it
// is an empty row.
void drop_empty_scripts(Element& elem) {
    const bool fixed = one_of(std::string_view(elem.tag), FIXED_ARITY_TAGS);
    std::vector<ElementChild> kept;
    kept.reserve(elem.children.size());
    bool removed = false;
    for (auto& child : elem.children) {
        drop_empty_scripts(*child);
        if (fixed ? is_place_holder(*child) : is_zero_width_token(*child)) {
            if (!fixed) {
                removed = true;
                continue;
            }
            auto empty = core::make_element("mrow");
            empty->tail = child->tail;
            child = std::move(empty);
        }
        if (ElementPtr base = reduced_base(*child)) {
            inherit_provenance(*base, *child);
            base->tail = child->tail;
            child = std::move(base);
        }
        kept.push_back(child);
    }
    if (removed) elem.children = std::move(kept);
}

// A script's base that holds nothing: an empty group, or a token of blanks
// only (the thin space of Office Math's empty base).
bool is_empty_base(const Element& elem) {
    if (elem.tag == "mrow") return elem.children.empty() && is_blank(elem.text);
    return one_of(std::string_view(elem.tag), TOKEN_TAGS) && elem.children.empty() &&
           (is_blank(elem.text) || is_zero_width_token(elem));
}

// A term a subscript on nothing before it belongs to: a letter or number,
// or one carrying scripts of its own; a group of one such letter counts as
// the letter, since TeX braces a face command there ({\mathbb D}).
bool takes_prescript(const Element& elem) {
    const auto plain = [](const Element& node) {
        const Element* one = &node;
        while (one->tag == "mrow" && one->children.size() == 1) one = one->children[0].get();
        return (one->tag == "mi" || one->tag == "mn") && one->children.empty();
    };
    if (plain(elem)) return true;
    const std::size_t places = elem.tag == "msubsup" ? 3 : 2;
    return (elem.tag == "msub" || elem.tag == "msup" || elem.tag == "msubsup") &&
           elem.children.size() == places && plain(*elem.children[0]);
}

// TeX sets a left subscript as a script on an empty group or a thin space
// before the term ({}_2F_1, \,_2F_1), and Word's equations the same way
// when the pre-script object is not used: print shows the index left of F,
// as in Word's pre-script. The script and the term become that one
// multiscript, so the index is written as every pre-script is, never as
// the subscript of the term before it (a_1 F) or as a number beside F (2F).
// A superscript alone on nothing is a pre-script only when it is a number
// before a letter, the mass number of an isotope ({}^{14}C); any other is
// left as it is, since the raised ring of °C stands so.
void attach_prescripts(Element& elem) {
    for (auto& child : elem.children) attach_prescripts(*child);
    if (one_of(std::string_view(elem.tag), FIXED_ARITY_TAGS) || elem.children.size() < 2) return;
    const auto number_over_letter = [](const Element& node, const Element& term) {
        const Element* index = node.children[1].get();
        if (index->tag == "mrow" && index->children.size() == 1) index = index->children[0].get();
        const Element& base = term.children.empty() ? term : *term.children[0];
        return index->tag == "mn" && index->children.empty() && base.tag == "mi";
    };
    const auto prescript = [&number_over_letter](const Element& node, const Element& term) {
        const std::size_t places = node.tag == "msubsup" ? 3 : 2;
        if (node.children.size() != places || !is_empty_base(*node.children[0])) return false;
        return node.tag == "msub" || node.tag == "msubsup" ||
               (node.tag == "msup" && number_over_letter(node, term));
    };
    std::vector<ElementChild> next;
    next.reserve(elem.children.size());
    for (std::size_t i = 0; i < elem.children.size(); ++i) {
        ElementChild& child = elem.children[i];
        if (i + 1 == elem.children.size() || !takes_prescript(*elem.children[i + 1]) ||
            !prescript(*child, *elem.children[i + 1])) {
            next.push_back(child);
            continue;
        }
        Element& pre = *child;
        ElementChild& held = elem.children[++i];
        Element& term = *held;
        const auto slot = [&term](std::size_t place) -> ElementPtr {
            if (place < term.children.size()) return term.children[place];
            return core::make_element("none");
        };
        const bool has_sub = term.tag == "msub" || term.tag == "msubsup";
        const bool has_sup = term.tag == "msup" || term.tag == "msubsup";
        auto made = core::make_element("mmultiscripts");
        made->append(term.children.empty() ? ElementPtr(held) : ElementPtr(term.children[0]));
        made->append(has_sub ? slot(1) : core::make_element("none"));
        made->append(has_sup ? slot(term.tag == "msup" ? 1 : 2) : core::make_element("none"));
        made->append(core::make_element("mprescripts"));
        made->append(pre.tag == "msup" ? core::make_element("none") : ElementPtr(pre.children[1]));
        made->append(pre.tag == "msubsup" ? ElementPtr(pre.children[2])
                     : pre.tag == "msup"  ? ElementPtr(pre.children[1])
                                          : core::make_element("none"));
        inherit_provenance(*made, pre);
        inherit_provenance(*made, term);
        made->tail = term.tail;
        next.push_back(std::move(made));
    }
    elem.children = std::move(next);
}

// A token of prime marks only (′ ″ ‴ ⁗).
bool is_prime_token(const Element& elem) {
    if ((elem.tag != "mo" && elem.tag != "mi") || !elem.children.empty()) return false;
    const std::string_view text = stripped_text(elem);
    if (text.empty()) return false;
    for (const char32_t cp : core::to_u32(text))
        if (cp != U'\u2032' && cp != U'\u2033' && cp != U'\u2034' && cp != U'\u2057') return false;
    return true;
}

// The n-ary operators a prime may follow (\sum').
constexpr std::array<std::string_view, 12> NARY_OPERATORS = {"∑", "∏", "∐", "∫", "∬", "∭",
                                                             "∮", "⋃", "⋂", "⨁", "⨂", "⨀"};

// Whether a prime after `elem` marks it: a letter, a number, a script, an
// accented or grouped term, or an n-ary operator; never another operator.
bool takes_prime(const Element& elem) {
    if (elem.tag == "mo") return one_of(stripped_text(elem), NARY_OPERATORS);
    if (is_prime_token(elem)) return false;
    return elem.tag == "mi" || elem.tag == "mn" || elem.tag == "msub" || elem.tag == "mover" ||
           elem.tag == "munder" || elem.tag == "mrow";
}

ElementPtr prime_mark(const Element& prime) {
    auto mark = core::make_element("mo");
    mark->text = std::string(stripped_text(prime));
    inherit_provenance(*mark, prime);
    return mark;
}

// MathML writers put a prime beside the term it marks (<mi>b</mi><mi>′</mi>,
// a subscript after it as the prime's own: y′ₖ); the LaTeX reader writes it
// as the term's superscript, beside a subscript the term has. The prime is
// moved to that place, so that b′ is one term as in print.
void attach_primes(Element& elem) {
    for (auto& child : elem.children) attach_primes(*child);
    if (one_of(std::string_view(elem.tag), FIXED_ARITY_TAGS) || elem.children.size() < 2) return;
    std::vector<ElementChild> next;
    next.reserve(elem.children.size());
    for (auto& child : elem.children) {
        Element& node = *child;
        const bool lone = is_prime_token(node);
        const bool with_sub =
            node.tag == "msub" && node.children.size() == 2 && is_prime_token(*node.children[0]);
        const bool with_sup =
            node.tag == "msup" && node.children.size() == 2 && is_prime_token(*node.children[0]);
        if (with_sup && !next.empty() && takes_prime(*next.back()) && next.back()->tag != "msub") {
            // f″² from pandoc (<mi>f</mi><msup><mi>″</mi><mn>2</mn></msup>):
            // the primed term carries the superscript.
            auto primed = core::make_element("msup");
            primed->append(next.back());
            primed->append(prime_mark(*node.children[0]));
            auto made = core::make_element("msup");
            made->append(std::move(primed));
            made->append(node.children[1]);
            inherit_provenance(*made, node);
            made->tail = node.tail;
            next.back() = std::move(made);
            continue;
        }
        if ((!lone && !with_sub) || next.empty() || !takes_prime(*next.back())) {
            next.push_back(child);
            continue;
        }
        ElementPtr base = next.back();
        const Element& prime = lone ? node : *node.children[0];
        ElementPtr made;
        if (lone && base->tag == "msub" && base->children.size() == 2) {
            made = core::make_element("msubsup");
            made->append(base->children[0]);
            made->append(base->children[1]);
        } else if (lone) {
            made = core::make_element("msup");
            made->append(base);
        } else if (base->tag == "msub") {
            next.push_back(child);  // a second subscript: left as it stands
            continue;
        } else {
            made = core::make_element("msubsup");
            made->append(base);
            made->append(node.children[1]);
        }
        made->append(prime_mark(prime));
        made->tail = node.tail;
        next.back() = std::move(made);
    }
    elem.children = std::move(next);
}

// LibreOffice writes a prime typed in its formula (f'(x), y''), and some
// MathML writers one in a token, as the keyboard apostrophe, which TeX and
// Word's equation editor both take for the prime; a token of apostrophes
// alone is those primes, so that it marks its term as ′ does.
void spell_typed_primes(Element& elem) {
    for (auto& child : elem.children) spell_typed_primes(*child);
    if ((elem.tag != "mo" && elem.tag != "mi") || !elem.children.empty() || !elem.text) return;
    const std::string_view text = stripped_text(elem);
    static constexpr std::array<std::string_view, 4> PRIMES = {"\u2032", "\u2033", "\u2034",
                                                               "\u2057"};
    if (text.empty() || text.size() > PRIMES.size() ||
        text.find_first_not_of('\'') != std::string_view::npos)
        return;
    elem.text = std::string(PRIMES[text.size() - 1]);
}

// The LaTeX reader writes f''^{2} as TeX sets it, the primes and the 2 in
// one superscript row (f^{″2}); print shows the primed term squared, and
// the other writers give that term its own script. A superscript row that
// opens with a prime mark becomes the primed base with the rest of the row
// as its superscript. A term with a subscript too (x'^2_i, the same TeX as
// x_i'^2) is primed where a subscripted term takes its prime, after the
// subscript (x_i' as msubsup), and the rest raised over that.
void split_leading_primes(Element& elem) {
    for (auto& child : elem.children) split_leading_primes(*child);
    const bool with_sub = elem.tag == "msubsup" && elem.children.size() == 3;
    if (!with_sub && (elem.tag != "msup" || elem.children.size() != 2)) return;
    Element& row = *elem.children.back();
    if (row.tag != "mrow" || row.children.size() < 2 || !is_prime_token(*row.children[0])) return;
    auto primed = core::make_element(with_sub ? "msubsup" : "msup");
    primed->append(elem.children[0]);
    if (with_sub) primed->append(elem.children[1]);
    primed->append(prime_mark(*row.children[0]));
    row.children.erase(row.children.begin());
    ElementChild rest = elem.children.back();
    elem.children.clear();
    elem.children.push_back(std::move(primed));
    elem.children.push_back(std::move(rest));
    if (with_sub) elem.tag = "msup";
}

// Office Math stacks a limit under an arrow that has one over it as two
// limits one on the other (\xrightarrow[T]{n}); the LaTeX reader writes the
// one element with both. An under-limit round an over-limit, or the other
// way round, becomes that element when neither is an accent and the base is
// an operator (an arrow, a sum), never a term a brace or a bar marks.
bool plain_limit(const Element& elem, std::string_view tag) {
    return elem.tag == tag && elem.children.size() == 2 && elem.get("accent") == nullptr &&
           elem.get("accentunder") == nullptr;
}

void join_stacked_limits(Element& elem) {
    for (auto& child : elem.children) {
        join_stacked_limits(*child);
        Element& outer = *child;
        const bool under_outside = plain_limit(outer, "munder");
        if (!under_outside && !plain_limit(outer, "mover")) continue;
        Element& inner = *outer.children[0];
        if (!plain_limit(inner, under_outside ? "mover" : "munder") ||
            inner.children[0]->tag != "mo")
            continue;
        auto made = core::make_element("munderover");
        made->append(inner.children[0]);
        made->append(under_outside ? outer.children[1] : inner.children[1]);
        made->append(under_outside ? inner.children[1] : outer.children[1]);
        inherit_provenance(*made, outer);
        inherit_provenance(*made, inner);
        made->tail = outer.tail;
        child = std::move(made);
    }
}

// MathML writers put an accent as its combining character on the mo over
// (or under) the base; the LaTeX reader and the Office Math adapter write the
// spacing mark and the accent attribute on the script itself. The mark is
// respelled so that every source gives one tree.
void spell_combining_accents(Element& elem) {
    for (auto& child : elem.children) spell_combining_accents(*child);
    const bool over = elem.tag == "mover";
    if ((!over && elem.tag != "munder") || elem.children.size() != 2) return;
    Element& mark = *elem.children[1];
    if (mark.tag != "mo" || !mark.children.empty()) return;
    const AccentForm* form = accent_form(stripped_text(mark));
    if (form == nullptr) return;
    mark.text = std::string(form->mark);
    std::erase_if(mark.attributes,
                  [](const core::XmlAttribute& attribute) { return attribute.name == "accent"; });
    const char* name = over ? "accent" : "accentunder";
    if (!form->accent.empty() && elem.get(name) == nullptr)
        elem.set(name, std::string(form->accent));
}

// Writers spell some symbols with other characters or words than the LaTeX
// reader: pandoc writes \limsup and \liminf as one word, \bullet as the text
// bullet where the LaTeX reader writes the bullet operator, and \ast as the
// keyboard asterisk where the LaTeX reader and MathType write the asterisk
// operator (TeX sets * and \ast alike). Each is respelled once here as the
// tables name it.
struct Respelling {
    std::string_view tag;
    std::string_view from;
    std::string_view to;
};
constexpr std::array<Respelling, 10> RESPELLINGS = {{
    {"mi", "limsup", "lim sup"},
    {"mo", "limsup", "lim sup"},
    {"mi", "liminf", "lim inf"},
    {"mo", "liminf", "lim inf"},
    {"mo", "\u2219", "\u2022"},
    {"mo", "*", "\u2217"},
    // pandoc writes the typed := as one operator: the definition sign.
    {"mo", ":=", COLON_EQUALS},
    // and <=, >= and != typed, when one operator holds them, the signs they
    // spell.
    {"mo", "<=", LESS_EQUALS},
    {"mo", ">=", GREATER_EQUALS},
    {"mo", "!=", NOT_EQUALS},
}};

// pandoc writes the double bar of a norm (\| and \lVert, \rVert) as the
// parallel sign; its form, which a relation between two terms has not, tells
// the fence from the relation.
bool is_fence_form(const Element& elem) {
    const std::string* form = elem.get("form");
    const std::string* fence = elem.get("fence");
    return (form != nullptr && (*form == "prefix" || *form == "postfix")) ||
           (fence != nullptr && *fence == "true");
}

void respell_symbols(Element& elem) {
    for (auto& child : elem.children) respell_symbols(*child);
    if (!elem.children.empty()) return;
    const std::string_view text = stripped_text(elem);
    if (elem.tag == "mo" && text == PARALLEL_SIGN && is_fence_form(elem)) {
        elem.text = std::string(DOUBLE_BAR);
        return;
    }
    for (const Respelling& respelling : RESPELLINGS) {
        if (elem.tag == respelling.tag && text == respelling.from) {
            elem.text = std::string(respelling.to);
            return;
        }
    }
}

// pandoc writes the slash of a typed fraction (x^{1/2}) and the literal
// underscore (\_) as identifiers, where the LaTeX reader and Office Math
// write operators; they are operators, so that every source reads alike.
void retag_slash(Element& elem) {
    for (auto& child : elem.children) retag_slash(*child);
    if (elem.tag != "mi" || !elem.children.empty()) return;
    const std::string_view text = stripped_text(elem);
    if (text == "/" || text == "_") elem.tag = "mo";
}

// The full stops of a token, or 0 for a token that holds anything else.
std::size_t full_stops(const Element& elem) {
    if ((elem.tag != "mi" && elem.tag != "mo") || !elem.children.empty()) return 0;
    const std::string_view text = stripped_text(elem);
    if (text.empty() || text.find_first_not_of('.') != std::string_view::npos) return 0;
    return text.size();
}

// Three full stops typed in a row (0...127) are the ellipsis. The LaTeX
// reader writes one operator a stop; pandoc writes identifiers and joins a
// stop to the number after it (<mn>.127</mn>). The stops become one
// ellipsis operator and the number keeps its digits.
void join_typed_ellipses(Element& elem) {
    for (auto& child : elem.children) join_typed_ellipses(*child);
    if (one_of(std::string_view(elem.tag), FIXED_ARITY_TAGS) || elem.children.size() < 2) return;
    std::vector<ElementChild> next;
    next.reserve(elem.children.size());
    for (std::size_t i = 0; i < elem.children.size();) {
        std::size_t stops = 0;
        std::size_t end = i;
        while (end < elem.children.size() && full_stops(*elem.children[end]) > 0)
            stops += full_stops(*elem.children[end++]);
        // A number after the stops that opens with the last of them.
        Element* number = nullptr;
        if (stops == 2 && end < elem.children.size() && elem.children[end]->tag == "mn" &&
            elem.children[end]->children.empty()) {
            const std::string_view digits = stripped_text(*elem.children[end]);
            if (digits.size() > 1 && digits.front() == '.' && digits[1] >= '0' && digits[1] <= '9')
                number = elem.children[end].get();
        }
        if (stops != 3 && number == nullptr) {
            // Not an ellipsis: the whole run of stops, or the one token, as it stands.
            const std::size_t stop = std::max(end, i + 1);
            for (; i < stop; ++i) next.push_back(elem.children[i]);
            continue;
        }
        auto ellipsis = core::make_element("mo");
        ellipsis->text = std::string(ELLIPSIS);
        for (std::size_t k = i; k < end; ++k) inherit_provenance(*ellipsis, *elem.children[k]);
        ellipsis->tail = elem.children[end - 1]->tail;
        next.push_back(std::move(ellipsis));
        if (number != nullptr) number->text = std::string(stripped_text(*number).substr(1));
        i = end;
    }
    elem.children = std::move(next);
}

// A colon typed against an equals sign (x := 1) is the definition sign
// print draws as the two, one relation: the LaTeX reader writes them as two
// operators, pandoc as one and \coloneqq as the sign itself. So are < and >
// typed against an equals sign (the keyboard's a <= b, x >= 0, in every
// route two operators): the one relation less-or-equal or greater-or-equal
// of the tables, never two relations in a row (a < = b). An exclamation
// mark and an equals sign as two operators stay as they are: n! = m, a
// factorial before an equals sign, comes so (the LaTeX reader makes != typed
// together the sign not-equal, where the blank between still shows).
void join_typed_definition_signs(Element& elem) {
    for (auto& child : elem.children) join_typed_definition_signs(*child);
    if (one_of(std::string_view(elem.tag), FIXED_ARITY_TAGS) || elem.children.size() < 2) return;
    const auto is_mo = [](const Element& node, std::string_view text) {
        return node.tag == "mo" && node.children.empty() && stripped_text(node) == text;
    };
    std::vector<ElementChild> next;
    next.reserve(elem.children.size());
    for (std::size_t i = 0; i < elem.children.size(); ++i) {
        const auto joined = [&]() -> std::string_view {
            if (i + 1 == elem.children.size() || !is_mo(*elem.children[i + 1], "=")) return {};
            if (is_mo(*elem.children[i], ":")) return COLON_EQUALS;
            if (is_mo(*elem.children[i], "<")) return LESS_EQUALS;
            if (is_mo(*elem.children[i], ">")) return GREATER_EQUALS;
            return {};
        }();
        if (!joined.empty()) {
            auto sign = core::make_element("mo");
            sign->text = std::string(joined);
            inherit_provenance(*sign, *elem.children[i]);
            inherit_provenance(*sign, *elem.children[i + 1]);
            sign->tail = elem.children[i + 1]->tail;
            next.push_back(std::move(sign));
            ++i;
            continue;
        }
        next.push_back(elem.children[i]);
    }
    elem.children = std::move(next);
}

// The width in em of a space, when it is given in em.
std::optional<double> em_width(const Element& elem) {
    const std::string* width = elem.get("width");
    if (width == nullptr || !width->ends_with("em")) return std::nullopt;
    const std::string_view number = std::string_view(*width).substr(0, width->size() - 2);
    double value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result.ec != std::errc() || result.ptr != number.data() + number.size())
        return std::nullopt;
    return value;
}

// The text at the side of `elem` that faces a neighbour (its first text for
// a neighbour before it, its last for one after), through the row pandoc
// wraps a \text in; null when that side is no text.
Element* facing_text(Element& elem, bool first) {
    Element* node = &elem;
    while ((node->tag == "mrow" || node->tag == "mstyle") && !node->children.empty())
        node = (first ? node->children.front() : node->children.back()).get();
    return node->tag == "mtext" && node->children.empty() ? node : nullptr;
}

// Whether `elem` is one upright Latin letter (\mathrm{for} arrives as the
// letters f, o, r: upright by their own variant, or by the style around
// them as pandoc writes it).
bool is_upright_letter(const Element& elem, bool upright_style) {
    if (elem.tag != "mi" || !elem.children.empty() || !elem.text || elem.text->size() != 1)
        return false;
    const char c = elem.text->front();
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    const std::string* variant = elem.get("mathvariant");
    return variant != nullptr ? *variant == "normal" : upright_style;
}

// Whether `elem` is a space a word wide: TeX's control space \ , which
// pandoc writes as wide as \:, up to the em of a quad. Thinner spaces (\,)
// are the spacing of one expression.
bool is_word_space(const Element& elem) {
    constexpr double WORD_SPACE_EM = 0.2;
    if (elem.tag != "mspace" || !elem.children.empty() || elem.get("linebreak") != nullptr)
        return false;
    const std::optional<double> width = em_width(elem);
    return width && *width >= WORD_SPACE_EM && *width < 1.0;
}

// One text of `letters`, carrying their provenance.
ElementPtr letters_text(std::span<const ElementChild> letters) {
    auto word = core::make_element("mtext");
    std::string text;
    for (const auto& c : letters) {
        text += *c->text;
        inherit_provenance(*word, *c);
    }
    word->text = std::move(text);
    word->tail = letters.back()->tail;
    return word;
}

// Upright letters that spell a word before a word-wide space inside
// upright type (TeX's \mathrm{for\ }, \mathrm{if\ not}) are words of the
// formula's text, as \text{for } is: they become one text, so that the
// space is written as the blank between the words and what follows, not
// dropped between letters that then run on into the next identifier.
void upright_words_to_texts(Element& elem, bool upright_style = false) {
    const std::string* style = elem.tag == "mstyle" ? elem.get("mathvariant") : nullptr;
    const bool upright = style != nullptr ? *style == "normal" : upright_style;
    for (auto& child : elem.children) upright_words_to_texts(*child, upright);
    if (one_of(std::string_view(elem.tag), FIXED_ARITY_TAGS) || elem.children.size() < 2) return;
    std::vector<ElementChild> next;
    next.reserve(elem.children.size());
    std::size_t i = 0;
    while (i < elem.children.size()) {
        // A group of upright letters alone (\mathrm{and} between spaces) is
        // the same word as its letters in the row.
        if (Element& group = *elem.children[i];
            (group.tag == "mrow" || group.tag == "mstyle") && group.children.size() >= 2 &&
            i + 1 < elem.children.size() && is_word_space(*elem.children[i + 1]) &&
            !(i >= 2 && elem.children[i - 1]->tag == "mspace" &&
              is_number_term(*elem.children[i - 2]))) {
            const std::string* inner = group.tag == "mstyle" ? group.get("mathvariant") : nullptr;
            const bool inner_upright = inner != nullptr ? *inner == "normal" : upright;
            const bool letters = std::all_of(
                group.children.begin(), group.children.end(),
                [&](const ElementChild& c) { return is_upright_letter(*c, inner_upright); });
            if (letters) {
                auto word = letters_text(group.children);
                word->tail = group.tail;
                next.emplace_back(std::move(word));
                ++i;
                continue;
            }
        }
        std::size_t end = i;
        while (end < elem.children.size() && is_upright_letter(*elem.children[end], upright)) ++end;
        // The word ends at the space; letters after a number and its space
        // are the unit of a quantity (5\ km), not words.
        const bool spaced = end < elem.children.size() && is_word_space(*elem.children[end]);
        const bool unit = i >= 2 && elem.children[i - 1]->tag == "mspace" &&
                          is_number_term(*elem.children[i - 2]);
        if (end - i < 2 || !spaced || unit) {
            end = std::max(end, i + 1);
            next.insert(next.end(), elem.children.begin() + static_cast<std::ptrdiff_t>(i),
                        elem.children.begin() + static_cast<std::ptrdiff_t>(end));
            i = end;
            continue;
        }
        next.emplace_back(
            letters_text(std::span<const ElementChild>(elem.children).subspan(i, end - i)));
        i = end;
    }
    elem.children = std::move(next);
}

// Letters inside a style of the upright face take that face as their own
// (pandoc writes \mathrm{ndim} as the letters n, d, i, m in such a style),
// as the LaTeX reader gives them: the style's row then reads as one name,
// the word its letters spell or the function they name whole, never as a
// function found among them (n dim).
void mark_upright_style_letters(Element& elem, bool upright_style = false) {
    const std::string* style = elem.tag == "mstyle" ? elem.get("mathvariant") : nullptr;
    const bool upright = style != nullptr ? *style == "normal" : upright_style;
    for (auto& child : elem.children) mark_upright_style_letters(*child, upright);
    if (upright && elem.get("mathvariant") == nullptr && is_upright_letter(elem, true))
        elem.set("mathvariant", "normal");
}

// A text of one Latin letter in bold (\textbf{r}, pandoc's mtext of it) is
// that bold letter, as \mathbf{r} and the same letter from a Word file (a
// bold run) are: the vector r, whose face the text's words would not keep.
void bold_letter_texts_to_identifiers(Element& elem) {
    for (auto& child : elem.children) bold_letter_texts_to_identifiers(*child);
    if (elem.tag != "mtext" || !elem.children.empty() || !elem.text) return;
    const std::string* variant = elem.get("mathvariant");
    if (variant == nullptr || (*variant != "bold" && *variant != "bold-italic")) return;
    // Blanks around it are the words' own: such a text stays text. pandoc
    // spells the letter in the bold (or bold italic) mathematical letters.
    const std::u32string points = core::to_u32(*elem.text);
    if (points.size() != 1) return;
    const char32_t cp = points.front();
    const bool letter = (cp < 0x80 && core::is_ascii_letter(static_cast<char>(cp))) ||
                        (cp >= 0x1D400 && cp <= 0x1D433) || (cp >= 0x1D468 && cp <= 0x1D49B);
    if (!letter) return;
    elem.tag = "mi";
}

// A text of one separating mark alone (\mbox{ , }, \text{;}, \text{:}) is
// that mark of the formula, as Word's run of normal text holding it is
// read: prose cells would give the comma dot 5, the semicolon 5-6 and the
// colon 3-6, which in a formula read as the end of a script, the letter
// sign and the minus.
void lone_separator_texts_to_operators(Element& elem) {
    for (auto& child : elem.children) lone_separator_texts_to_operators(*child);
    if (elem.tag != "mtext" || !elem.children.empty() || !elem.text) return;
    const std::string_view mark = core::strip_white_space(*elem.text);
    if (mark != "," && mark != ";" && mark != ":") return;
    elem.tag = "mo";
    elem.text = std::string(mark);
    std::erase_if(elem.attributes, [](const core::XmlAttribute& attribute) {
        return attribute.name == "mathvariant";
    });
}

// Whether `elem` is the literal underscore (\_), as the LaTeX reader (an
// operator) or pandoc (an identifier) writes it.
bool is_underscore_token(const Element& elem) {
    return (elem.tag == "mo" || elem.tag == "mi") && elem.children.empty() && elem.text &&
           *elem.text == "_";
}

// The upright letters of `elem`: a row of two or more alone (the Office
// Math reader groups the letters of one upright name so, and writes a lone
// one as it writes an italic letter); empty for anything else.
std::vector<const Element*> upright_letters_of(const Element& elem) {
    if (elem.tag != "mrow" || elem.children.size() < 2) return {};
    std::vector<const Element*> letters;
    for (const auto& child : elem.children) {
        if (!is_upright_letter(*child, false)) return {};
        letters.push_back(child.get());
    }
    return letters;
}

// Words of upright letters joined by underscores (\mathrm{max\_iter},
// pandoc's runs of the upright face) are one name of the formula's text,
// as \text{max\_iter} and the same name in prose are: one text, so that
// the name is not cut at its underscores into a function (max) and words
// around a sign without cells. Only words of two letters or more on both
// sides of each underscore: a\_1 would read as a|1, and a lone upright
// letter is not told from an italic one in every source.
void underscored_names_to_texts(Element& elem) {
    for (auto& child : elem.children) underscored_names_to_texts(*child);
    if (one_of(std::string_view(elem.tag), FIXED_ARITY_TAGS) || elem.children.size() < 3) return;
    std::vector<ElementChild> next;
    next.reserve(elem.children.size());
    const auto& kids = elem.children;
    // The word of letters starting at `k` (letters one after another in the
    // row, or one row of them): its end, or `k` when it is no such word.
    const auto word_end = [&](std::size_t k) {
        if (k < kids.size() && !upright_letters_of(*kids[k]).empty()) return k + 1;
        std::size_t end = k;
        while (end < kids.size() && is_upright_letter(*kids[end], false)) ++end;
        return end - k >= 2 ? end : k;
    };
    std::size_t i = 0;
    while (i < kids.size()) {
        std::size_t end = word_end(i);
        std::size_t joins = 0;
        while (end > i && end + 1 < kids.size() && is_underscore_token(*kids[end]) &&
               word_end(end + 1) > end + 1) {
            end = word_end(end + 1);
            ++joins;
        }
        if (joins == 0) {
            next.push_back(kids[i]);
            ++i;
            continue;
        }
        auto word = core::make_element("mtext");
        std::string text;
        for (std::size_t k = i; k < end; ++k) {
            if (is_underscore_token(*kids[k])) {
                text += "_";
            } else if (const auto row = upright_letters_of(*kids[k]); !row.empty()) {
                for (const Element* letter : row) text += *letter->text;
            } else {
                text += *kids[k]->text;
            }
            inherit_provenance(*word, *kids[k]);
        }
        word->text = std::move(text);
        word->tail = kids[end - 1]->tail;
        next.emplace_back(std::move(word));
        i = end;
    }
    elem.children = std::move(next);
}

// A word space beside a text of the formula is the space between the
// formula and that text's words, as a space typed inside the text is: it
// joins the text, whose own white space writes the blank. Thinner spaces
// stay.
void join_word_spaces_to_texts(Element& elem) {
    for (auto& child : elem.children) join_word_spaces_to_texts(*child);
    if (one_of(std::string_view(elem.tag), FIXED_ARITY_TAGS) || elem.children.size() < 2) return;
    std::vector<ElementChild> next;
    next.reserve(elem.children.size());
    for (std::size_t i = 0; i < elem.children.size(); ++i) {
        if (!is_word_space(*elem.children[i])) {
            next.push_back(elem.children[i]);
            continue;
        }
        Element* after =
            i + 1 < elem.children.size() ? facing_text(*elem.children[i + 1], true) : nullptr;
        Element* before = i > 0 ? facing_text(*elem.children[i - 1], false) : nullptr;
        if (after != nullptr) {
            const std::string text = after->text.value_or("");
            const std::string_view kept = core::strip_white_space(text);
            if (!kept.empty() && kept.data() == text.data()) after->text = " " + text;
        } else if (before != nullptr) {
            const std::string text = before->text.value_or("");
            const std::string_view kept = core::strip_white_space(text);
            if (!kept.empty() && kept.data() + kept.size() == text.data() + text.size())
                before->text = text + " ";
        } else {
            next.push_back(elem.children[i]);
            continue;
        }
    }
    elem.children = std::move(next);
}

ElementPtr finish(ElementPtr root) {
    if (core::tree_depth_exceeds(*root, MAX_MATHML_DEPTH)) {
        // Nothing of the input survives, not even the root's attributes.
        root.reset();
        auto refusal = merror_tree(
            "", "formula nested deeper than " + std::to_string(MAX_MATHML_DEPTH) + " levels");
        core::strip_namespace(*refusal);
        return refusal;
    }
    core::strip_namespace(*root);
    // Before the spaces go: a quantity's unit is told by the space before it.
    join_unit_rows(*root);
    upright_words_to_texts(*root);
    join_word_spaces_to_texts(*root);
    mark_upright_style_letters(*root);
    underscored_names_to_texts(*root);
    bold_letter_texts_to_identifiers(*root);
    lone_separator_texts_to_operators(*root);
    drop_presentational(*root);
    unwrap_semantics_maction(*root);
    split_signed_numbers(*root);
    expand_mfenced(*root);
    // No handler is left for mfenced, so a formula that is one fenced list is
    // its row too.
    if (root->tag == "mfenced") expand_fenced_row(*root);
    drop_empty_scripts(*root);
    attach_prescripts(*root);
    group_bracketed_script_bases(*root);
    spell_typed_primes(*root);
    split_leading_primes(*root);
    attach_primes(*root);
    join_stacked_limits(*root);
    collapse_singleton_mrows(*root);
    core::strip_whitespace_text(*root);
    spell_combining_accents(*root);
    respell_symbols(*root);
    retag_slash(*root);
    join_typed_ellipses(*root);
    join_typed_definition_signs(*root);
    flag_repeated_operators(*root);
    tag_thousands_separators(*root);
    rewrite_degree_circle(*root);
    return root;
}

}  // namespace

core::ElementPtr normalize(std::string_view mathml) {
    ElementPtr root;
    try {
        root = core::safe_fromstring(mathml);
    } catch (const core::XmlParseError& error) {
        root = merror_tree(mathml, "parse error: " + error.message());
    }
    return finish(std::move(root));
}

core::ElementPtr normalize(core::SourceTree answer) {
    if (auto* tree = std::get_if<core::ElementPtr>(&answer)) {
        if (!*tree) throw core::ValueError("the math source adapter answered with no tree");
        // A tree its text could not carry is refused as writing that text is.
        core::check_writable_tree(**tree);
        return finish(std::move(*tree));
    }
    const auto& failure = std::get<core::SourceFailure>(answer);
    return finish(merror_tree(failure.surface.value_or(""), failure.reason));
}

}  // namespace kelvara::frontend::math
