#include "kelvara/backend/math/utils.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/faces.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/mathml_space.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::backend::math {

namespace {

// The Greek symbol forms TeX and Unicode keep apart from the letters (\phi
// is U+03D5), which the Chinese tables give no cells of their own. Each is
// the letter it is a glyph variant of, as the compatibility decomposition of
// the Unicode Character Database says.
struct GreekVariant {
    std::string_view variant;
    std::string_view letter;
};

constexpr std::array<GreekVariant, 6> GREEK_VARIANTS = {{
    {"\u03D5", "\u03C6"},  // GREEK PHI SYMBOL: <compat> 03C6 (UCD)
    {"\u03D1", "\u03B8"},  // GREEK THETA SYMBOL: <compat> 03B8 (UCD)
    {"\u03F1", "\u03C1"},  // GREEK RHO SYMBOL: <compat> 03C1 (UCD)
    {"\u03D6", "\u03C0"},  // GREEK PI SYMBOL: <compat> 03C0 (UCD)
    {"\u03F5", "\u03B5"},  // GREEK LUNATE EPSILON SYMBOL: <compat> 03B5 (UCD)
    {"\u03F0", "\u03BA"},  // GREEK KAPPA SYMBOL: <compat> 03BA (UCD)
}};

template <std::size_t N>
bool member_of(const std::array<std::string_view, N>& set, std::string_view value) noexcept {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// An optionally signed decimal integer filling the whole text.
std::optional<std::int64_t> parse_integer(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t at = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        at = 1;
    }
    if (at == text.size()) return std::nullopt;
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

// The single code point of `text`, or nothing when it holds none or several
// (or is not valid UTF-8).
std::optional<char32_t> single_cp(std::string_view text) {
    if (text.empty() || !core::is_valid_utf8(text)) return std::nullopt;
    const std::u32string cps = core::to_u32(text);
    if (cps.size() != 1) return std::nullopt;
    return cps[0];
}

bool is_tag(const Element* elem, std::string_view tag) noexcept {
    return elem != nullptr && elem->tag == tag;
}

}  // namespace

std::string_view cell_role_for(std::string_view symbol_role, std::string_view fallback) noexcept {
    for (const auto& [role, cell_role] : ROLE_TO_CELL_ROLE) {
        if (role == symbol_role) return cell_role;
    }
    return fallback;
}

bool is_number_breaking_role(std::string_view symbol_role) noexcept {
    return member_of(NUMBER_BREAKING_ROLES, symbol_role);
}

// ---- element access -------------------------------------------------------------

std::string_view element_text(const Element& elem) noexcept {
    return elem.text ? std::string_view(*elem.text) : std::string_view();
}

std::string_view stripped_text(const Element& elem) noexcept {
    return core::strip_white_space(element_text(elem));
}

std::vector<const Element*> child_elements(const Element& elem) {
    std::vector<const Element*> out;
    out.reserve(elem.children.size());
    for (const auto& child : elem.children) {
        if (child && child->is_element()) out.push_back(child.get());
    }
    return out;
}

const Element* last_token(const Element& root) {
    static constexpr std::array<std::string_view, 6> CONTAINERS = {"math",   "mrow", "mstyle",
                                                                   "mtable", "mtr",  "mtd"};
    const Element* node = &root;
    while (std::find(CONTAINERS.begin(), CONTAINERS.end(), node->tag) != CONTAINERS.end()) {
        std::vector<const Element*> kids = child_elements(*node);
        // Neither a space nor an empty delimiter (TeX's \right.) draws
        // anything the formula could end with.
        while (!kids.empty() &&
               (kids.back()->tag == "mspace" ||
                (kids.back()->tag == "mo" && child_elements(*kids.back()).empty() &&
                 stripped_text(*kids.back()).empty())))
            kids.pop_back();
        if (kids.empty()) return nullptr;
        node = kids.back();
    }
    if (node->tag != "mi" && node->tag != "mo") return nullptr;
    if (!child_elements(*node).empty() || stripped_text(*node).empty()) return nullptr;
    return node;
}

const Element* table_held_alone(const Element& mtable) {
    if (mtable.tag != "mtable") return nullptr;
    const std::vector<const Element*> rows = child_elements(mtable);
    if (rows.size() != 1 || rows.front()->tag != "mtr") return nullptr;
    const std::vector<const Element*> cells = child_elements(*rows.front());
    if (cells.size() != 1 || cells.front()->tag != "mtd") return nullptr;
    const Element* node = cells.front();
    while (node->tag == "mtd" || node->tag == "mrow" || node->tag == "mstyle") {
        const std::vector<const Element*> kids = child_elements(*node);
        if (kids.size() != 1) return nullptr;
        node = kids.front();
    }
    return node->tag == "mtable" ? node : nullptr;
}

bool is_wide_space(const Element& elem) {
    return elem.tag == "mspace" && elem.get("linebreak") == nullptr &&
           core::has_wide_em_width(elem);
}

bool ends_with_wide_space(const Element& root) {
    static constexpr std::array<std::string_view, 3> CONTAINERS = {"math", "mrow", "mstyle"};
    const Element* node = &root;
    while (std::find(CONTAINERS.begin(), CONTAINERS.end(), node->tag) != CONTAINERS.end()) {
        const std::vector<const Element*> kids = child_elements(*node);
        if (kids.empty()) return false;
        node = kids.back();
    }
    return is_wide_space(*node);
}

namespace {

// The text a formula or a line begins (at_end false) or ends with, through
// rows, styles and table cells and past spaces thinner than an em, which
// write nothing (pandoc sets \text{ or } between two of them); null when
// it begins or ends with anything else.
const Element* edge_text(const Element& root, bool at_end) {
    static constexpr std::array<std::string_view, 5> CONTAINERS = {"math", "mrow", "mstyle", "mtr",
                                                                   "mtd"};
    const auto writes_nothing = [](const Element* kid) {
        return kid->tag == "mspace" && kid->get("linebreak") == nullptr && !is_wide_space(*kid);
    };
    const Element* node = &root;
    while (std::find(CONTAINERS.begin(), CONTAINERS.end(), node->tag) != CONTAINERS.end()) {
        std::vector<const Element*> kids = child_elements(*node);
        if (at_end) std::reverse(kids.begin(), kids.end());
        const auto edge = std::find_if_not(kids.begin(), kids.end(), writes_nothing);
        if (edge == kids.end()) return nullptr;
        node = *edge;
    }
    return node->tag == "mtext" ? node : nullptr;
}

bool is_space_cell(const ir::BrailleCell& cell) { return cell.role() && *cell.role() == "space"; }

}  // namespace

void drop_edge_text_spaces(Cells& cells, std::size_t from, const Element& root) {
    if (from >= cells.size()) return;
    if (const Element* last = edge_text(root, true)) {
        const std::string_view text = element_text(*last);
        const std::string_view kept = core::strip_white_space(text);
        if (!text.empty() &&
            (kept.empty() || kept.data() + kept.size() != text.data() + text.size()))
            while (cells.size() > from && is_space_cell(cells.back())) cells.pop_back();
    }
    drop_leading_text_spaces(cells, from, root);
}

void drop_leading_text_spaces(Cells& cells, std::size_t from, const Element& root) {
    if (from >= cells.size()) return;
    if (const Element* first = edge_text(root, false)) {
        const std::string_view text = element_text(*first);
        const std::string_view kept = core::strip_white_space(text);
        if (!text.empty() && (kept.empty() || kept.data() != text.data())) {
            const auto begin = cells.begin() + static_cast<std::ptrdiff_t>(from);
            cells.erase(begin, std::find_if_not(begin, cells.end(), is_space_cell));
        }
    }
}

std::size_t child_element_count(const Element& elem) noexcept {
    std::size_t count = 0;
    for (const auto& child : elem.children) {
        if (child && child->is_element()) ++count;
    }
    return count;
}

bool is_bare(const Element& elem) noexcept { return child_element_count(elem) == 0; }

std::string subtree_text(const Element& elem) {
    std::string out;
    // An entry with `tail_only` set stands for a node whose subtree is done.
    struct Item {
        const Element* node;
        bool tail_only;
    };
    std::vector<Item> stack{{&elem, false}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        if (item.tail_only) {
            if (item.node->tail) out += *item.node->tail;
            continue;
        }
        if (item.node->text) out += *item.node->text;
        for (auto it = item.node->children.rbegin(); it != item.node->children.rend(); ++it) {
            if (!*it) continue;
            stack.push_back({it->get(), true});
            stack.push_back({it->get(), false});
        }
    }
    return out;
}

std::string quoted_literal(std::string_view text) { return core::repr(text); }

bool is_unicode_digit(char32_t cp) noexcept {
    const auto type = static_cast<UNumericType>(
        u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE));
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

// ---- emission helpers -------------------------------------------------------------

std::optional<core::Span> parse_bk_span(const std::string* value) {
    if (value == nullptr) return std::nullopt;
    return parse_bk_span(std::string_view(*value));
}

std::optional<core::Span> parse_bk_span(std::string_view value) {
    if (value.empty()) return std::nullopt;
    const std::size_t comma = value.find(',');
    if (comma == std::string_view::npos || value.find(',', comma + 1) != std::string_view::npos)
        return std::nullopt;
    const auto start = parse_integer(core::strip_white_space(value.substr(0, comma)));
    const auto end = parse_integer(core::strip_white_space(value.substr(comma + 1)));
    if (!start || !end || *start < 0 || *end < *start) return std::nullopt;
    return core::Span(*start, *end);
}

void emit_structure(Cells& cells, MathBrailleContext& mctx, std::string_view name,
                    std::string_view role) {
#ifndef NDEBUG
    // Every name written must be one the profile validator requires, or a
    // profile could lack it unnoticed; a name outside the list is a defect
    // of the handler, caught by the tests of a debug build.
    if (!core::config::math_markers::is_known(name)) {
        throw core::AssertionFailure("math marker " + quoted_literal(name) +
                                     " is missing from the marker list "
                                     "(kelvara/core/config/math_markers.hpp)");
    }
#endif
    // First and always: a marker between two letters keeps them from sharing
    // one letter sign even when the profile writes nothing for it.
    mctx.break_letter_run();
    for (const auto cell : mctx.profile.math_structure(name)) {
        cells.push_back(ir::BrailleCell::from_mask(cell.mask(), std::string(role), mctx.span));
    }
}

ScriptSlots unpack_script(const Element& elem) {
    const auto children = child_elements(elem);
    auto at = [&children](std::size_t i) -> const Element* {
        return i < children.size() ? children[i] : nullptr;
    };
    ScriptSlots slots{.base = at(0)};
    if (elem.tag == "msub" || elem.tag == "munder") {
        slots.sub = at(1);
    } else if (elem.tag == "msup" || elem.tag == "mover") {
        slots.sup = at(1);
    } else {
        slots.sub = at(1);
        slots.sup = at(2);
    }
    return slots;
}

// The under/over triple is positional like the script one: under in the
// subscript slot, over in the superscript slot.
ScriptSlots unpack_under_over(const Element& elem) { return unpack_script(elem); }

bool last_is_blank(const Cells& cells) noexcept {
    if (cells.empty()) return false;
    const auto& role = cells.back().role();
    return role && (*role == "space" || *role == "line_break");
}

bool previous_suppresses_space_before(const Cells& cells) noexcept {
    if (cells.empty()) return false;
    const auto& last = cells.back();
    const auto& role = last.role();
    if (!role) return false;
    if (member_of(UNARY_CONTEXT_ROLES, *role) || member_of(SCRIPT_OPENING_ROLES, *role))
        return true;
    if (*role != "math_delim") return false;
    const auto& text = last.source_text();
    return text && member_of(OPEN_DELIMS, *text);
}

ir::BrailleCell unknown_cell(std::string text, std::optional<core::Span> span) {
    return ir::BrailleCell::from_mask(0, std::string("unknown"), span, std::move(text));
}

std::string describe_nonstandard_char(std::string_view text) {
    if (auto hint = core::nonstandard_char_hint(text)) return std::move(*hint);
    return "unsupported character " + quoted_literal(text);
}

const core::config::Cells* math_prose_punct(const core::config::CellTable& punctuation,
                                            std::string_view text) {
    // A formula wants half-width input: a full-width form takes the caller's
    // warn-and-mark path instead of borrowing a prose mark.
    if (core::fold_fullwidth(text)) return nullptr;
    if (member_of(MATH_REJECTED_PROSE_PUNCT, text)) return nullptr;
    return punctuation.find(text);
}

Cells fallback_surface(std::string_view surface, std::optional<core::Span> span) {
    const std::u32string cps = core::to_u32(surface, core::OnInvalidUtf8::replace);
    Cells out;
    out.reserve(cps.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        std::optional<core::Span> at;
        if (span) {
            const std::int64_t start = span->start() + static_cast<std::int64_t>(i);
            at = core::Span(start, start + 1);
        }
        out.push_back(unknown_cell(core::to_utf8(cps[i]), at));
    }
    return out;
}

// ---- structure predicates -------------------------------------------------------

namespace {

// A row between a pair of brackets: ( ... ), [ ... ] or { ... }.
bool is_bracketed_row(const Element* elem) {
    if (!is_tag(elem, "mrow")) return false;
    const auto children = child_elements(*elem);
    if (children.size() < 2 || !is_tag(children.front(), "mo") || !is_tag(children.back(), "mo"))
        return false;
    const std::string_view open = stripped_text(*children.front());
    const std::string_view close = stripped_text(*children.back());
    return (open == "(" && close == ")") || (open == "[" && close == "]") ||
           (open == "{" && close == "}");
}

// A row led by an operator sign, bare or with its limits: Office Math's
// n-ary operator with its body (a sum and the term it sums), a signed term.
// A slash after it divides the last term, as the LaTeX of the same formula
// says, not the whole row.
bool opens_with_operator(const Element* elem) {
    if (!is_tag(elem, "mrow")) return false;
    const auto children = child_elements(*elem);
    if (children.size() < 2) return false;
    const Element* first = children.front();
    if (std::find(SCRIPT_LIKE_TAGS.begin(), SCRIPT_LIKE_TAGS.end(), first->tag) !=
        SCRIPT_LIKE_TAGS.end()) {
        const auto parts = child_elements(*first);
        first = parts.empty() ? nullptr : parts.front();
    }
    return is_tag(first, "mo");
}

}  // namespace

bool is_typed_slash_mrow(const Element* elem) {
    // The root is a row as well (MathML infers one round its children):
    // Office Math gives 1/3 no row of its own, where pandoc writes one.
    if (!is_tag(elem, "mrow") && !is_tag(elem, "math")) return false;
    const auto children = child_elements(*elem);
    if (children.size() != 3 || children[1]->tag != "mo" || stripped_text(*children[1]) != "/")
        return false;
    // (r-j)/2 keeps its slash: the LaTeX reader writes the brackets into the
    // row beside the slash, while Office Math and pandoc group them first,
    // and the printed brackets already show the reader the operand.
    return !is_bracketed_row(children[0]) && !is_bracketed_row(children[2]) &&
           !opens_with_operator(children[0]) && !opens_with_operator(children[2]);
}

std::optional<std::string_view> greek_variant_letter(std::string_view ch) noexcept {
    for (const GreekVariant& entry : GREEK_VARIANTS)
        if (entry.variant == ch) return entry.letter;
    return std::nullopt;
}

// An ideograph or a kana (with the marks those scripts share, such as ー)
// that no math table writes: a word of the surrounding prose (表面 caught
// between two dollars, Word's run of kana) rather than a symbol, so it is
// read as the text of an mtext is. Letters of other scripts keep the math
// warning, since the prose routes of these profiles have no cells for them.
bool is_prose_letter(const core::config::BrailleProfile& profile, char32_t cp) {
    if (!core::is_letter(cp)) return false;
    const auto c = static_cast<UChar32>(cp);
    if (!uscript_hasScript(c, USCRIPT_HAN) && !uscript_hasScript(c, USCRIPT_HIRAGANA) &&
        !uscript_hasScript(c, USCRIPT_KATAKANA))
        return false;
    const std::string ch = core::to_utf8(cp);
    if (profile.letter_class(ch) || profile.letter(ch) != nullptr) return false;
    if (const core::config::Cells* symbol = profile.math_symbol(ch); symbol && !symbol->empty())
        return false;
    return !greek_variant_letter(ch) && !styled_char(cp);
}

bool mi_routes_to_function(std::string_view text, const core::config::BrailleProfile& profile) {
    if (text.empty()) return false;
    std::string_view name = text;
    while (!name.empty() && name.front() == '\\') name.remove_prefix(1);
    if (profile.math_function(name) != nullptr) return true;
    for (const char32_t cp : core::to_u32(text, core::OnInvalidUtf8::replace)) {
        const std::string ch = core::to_utf8(cp);
        if (profile.letter_class(ch)) continue;
        // So is a word of prose (表面): it is no name of a function.
        if (is_prose_letter(profile, cp)) continue;
        // A Greek symbol form is the letter it varies, so ϕx is a word.
        const std::optional<std::string_view> letter = greek_variant_letter(ch);
        if (!letter || !profile.letter_class(*letter)) return true;
    }
    return false;
}

bool is_function_head(const Element* elem, const core::config::BrailleProfile& profile) {
    if (elem == nullptr) return false;
    if (elem->tag == "mi") {
        const std::string_view text = stripped_text(*elem);
        return core::cp_length(text, core::OnInvalidUtf8::replace) > 1 && is_bare(*elem) &&
               mi_routes_to_function(text, profile);
    }
    if (elem->tag == "mo") {
        const std::string_view text = stripped_text(*elem);
        return core::cp_length(text, core::OnInvalidUtf8::replace) > 1 &&
               profile.math_function(text) != nullptr;
    }
    if (member_of(SCRIPT_LIKE_TAGS, elem->tag)) {
        const auto children = child_elements(*elem);
        return !children.empty() && is_function_head(children[0], profile);
    }
    return false;
}

const Element* peel_single_mrow(const Element* elem) {
    while (is_tag(elem, "mrow")) {
        const auto children = child_elements(*elem);
        if (children.size() != 1) return nullptr;
        elem = children[0];
    }
    return elem;
}

bool is_function_application(const Element* elem, const core::config::BrailleProfile& profile) {
    // Peeling stops at a row that is not a one-child wrapper: that row is
    // the candidate application.
    while (is_tag(elem, "mrow") && child_element_count(*elem) == 1) elem = child_elements(*elem)[0];
    if (!is_tag(elem, "mrow")) return false;
    const auto children = child_elements(*elem);
    return children.size() == 2 && is_function_head(children[0], profile) &&
           is_self_fenced(children[1], profile);
}

bool is_single_structure(const Element* elem) {
    const Element* peeled = peel_single_mrow(elem);
    if (peeled == nullptr || !member_of(SINGLE_STRUCTURE_TAGS, peeled->tag)) return false;
    if (peeled->tag == "mi" || peeled->tag == "mn") return !stripped_text(*peeled).empty();
    return true;
}

bool antoine_applies(const Element* numerator, const Element* denominator,
                     const core::config::BrailleProfile& profile) {
    if (!is_single_digit_mn(numerator) || !is_single_digit_mn(denominator)) return false;
    const std::string_view top = stripped_text(*numerator);
    const std::string_view bottom = stripped_text(*denominator);
    const auto* upper = profile.digits.find(top);
    const auto* lower = profile.math_lower_digits().find(bottom);
    return upper != nullptr && !upper->empty() && lower != nullptr && !lower->empty();
}

bool is_self_fenced(const Element* elem, const core::config::BrailleProfile& profile) {
    return is_single_structure(elem) && !fraction_renders_simple(elem, profile);
}

bool fraction_operand_is_term(const Element* elem, const core::config::BrailleProfile& profile) {
    // A run of letters in one identifier (ab from a LaTeX source) is a
    // product: written simple, a/bc would read as a/b times c, and ab/c as a
    // times b/c. Only a function name stays one term.
    const Element* peeled = peel_single_mrow(elem);
    if (is_tag(peeled, "mi")) {
        const std::string_view text = stripped_text(*peeled);
        if (core::cp_length(text) > 1 && profile.math_function(text) == nullptr) return false;
    }
    return is_self_fenced(elem, profile) || is_function_application(elem, profile);
}

bool fraction_simplifiable(const Element* numerator, const Element* denominator,
                           const core::config::BrailleProfile& profile) {
    return fraction_operand_is_term(numerator, profile) &&
           fraction_operand_is_term(denominator, profile) &&
           profile.typed_features().math.simplify_fraction;
}

bool fraction_renders_simple(const Element* elem, const core::config::BrailleProfile& profile) {
    const Element* frac = peel_single_mrow(elem);
    if (!is_tag(frac, "mfrac")) return false;
    const auto children = child_elements(*frac);
    const Element* numerator = children.size() > 0 ? children[0] : nullptr;
    const Element* denominator = children.size() > 1 ? children[1] : nullptr;
    if (antoine_applies(numerator, denominator, profile)) return false;
    return fraction_simplifiable(numerator, denominator, profile);
}

bool is_atomic(const Element* elem) {
    return is_tag(elem, "mn") && is_bare(*elem) && !stripped_text(*elem).empty();
}

bool is_single_digit_mn(const Element* elem) {
    if (!is_tag(elem, "mn") || !is_bare(*elem)) return false;
    const auto cp = single_cp(stripped_text(*elem));
    return cp && is_unicode_digit(*cp);
}

bool is_digits_mn(const Element* elem) {
    if (!is_tag(elem, "mn") || !is_bare(*elem)) return false;
    const std::string_view text = stripped_text(*elem);
    if (text.empty()) return false;
    const std::u32string cps = core::to_u32(text, core::OnInvalidUtf8::replace);
    return std::all_of(cps.begin(), cps.end(), [](char32_t cp) { return is_unicode_digit(cp); });
}

bool is_single_char_mi(const Element* elem) {
    if (!is_tag(elem, "mi") || !is_bare(*elem) || !elem->attributes.empty()) return false;
    return single_cp(element_text(*elem)).has_value();
}

// ---- identifier-run coalescing -----------------------------------------------------

namespace {

// A new bare `mi` holding `text`, with the attributes given.
ElementRef make_mi(std::string text, std::vector<core::XmlAttribute> attributes = {}) {
    auto mi = core::make_element("mi", std::move(attributes));
    mi->text = std::move(text);
    return mi;
}

// The shared node as a child slot. Slots hold mutable pointers, but nothing
// reached from a coalesced tree is ever changed: the tree is handed on as
// const and its nodes may be the input's own.
core::ElementChild as_child(const ElementRef& node) {
    return core::ElementChild(std::const_pointer_cast<Element>(node));
}

ElementRef rebuild(const Element& elem, const ChildList& children) {
    auto copy = core::make_element(elem.tag, elem.attributes);
    copy->kind = elem.kind;
    copy->text = elem.text;
    copy->tail = elem.tail;
    copy->children.reserve(children.size());
    for (const auto& child : children) copy->children.push_back(as_child(child));
    return copy;
}

}  // namespace

bool is_letter_run_mi(const Element* elem, const core::config::BrailleProfile& profile) {
    if (!is_tag(elem, "mi") || !is_bare(*elem)) return false;
    for (const auto& attribute : elem->attributes) {
        if (attribute.name == "data-bk-span") continue;
        if (attribute.name == "mathvariant" &&
            (attribute.value == "normal" || attribute.value == "italic"))
            continue;
        return false;
    }
    const auto cp = single_cp(element_text(*elem));
    return cp && profile.letter_class(element_text(*elem)).has_value();
}

namespace {

// What run a child may join: 1 a word of the letter tables' letters, 2 a
// word of prose letters (pandoc and Office Math write 速さ or 表面 one
// character to an identifier; read one by one, a kana or a Han character
// takes a reading that is not the word's), 0 none. A run holds one kind.
int letter_run_kind(const Element* elem, const core::config::BrailleProfile& profile) {
    if (is_letter_run_mi(elem, profile)) return 1;
    if (!is_tag(elem, "mi") || !is_bare(*elem)) return 0;
    for (const auto& attribute : elem->attributes)
        if (attribute.name != "data-bk-span" &&
            !(attribute.name == "mathvariant" &&
              (attribute.value == "normal" || attribute.value == "italic")))
            return 0;
    const auto cp = single_cp(element_text(*elem));
    return cp && is_prose_letter(profile, *cp) ? 2 : 0;
}

}  // namespace

namespace {

bool is_capital_letter(std::string_view text, const core::config::BrailleProfile& profile) {
    const std::optional<std::string> letter_class = profile.letter_class(text);
    return letter_class && letter_class->ends_with("_upper");
}

bool holds_capital_letter(std::string_view text, const core::config::BrailleProfile& profile) {
    for (const char32_t cp : core::to_u32(text, core::OnInvalidUtf8::replace))
        if (is_capital_letter(core::to_utf8(cp), profile)) return true;
    return false;
}

}  // namespace

std::optional<ChildList> merge_function_name_runs(const ChildList& children,
                                                  const core::config::BrailleProfile& profile) {
    ChildList out;
    bool merged = false;
    std::optional<std::size_t> longest;  // taken once, at the first run
    std::size_t i = 0;
    while (i < children.size()) {
        if (!is_single_char_mi(children[i].get())) {
            out.push_back(children[i]);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < children.size() && is_single_char_mi(children[end].get())) ++end;
        if (!longest) longest = profile.math_function_max_name_len();
        // The run's names, then its letters between and around them. A name
        // typed without its command stands among single letters, the
        // variables it applies to (sinx, xsinx); two or more letters next to
        // it are the rest of a word spelled with the name's letters (model,
        // loglike, constant), and the run stays letters.
        const std::size_t run_start = out.size();
        bool run_merged = false;
        std::size_t loose = 0;
        bool word = false;
        std::size_t k = i;
        while (k < end) {
            const std::size_t reach = std::min(end - k, *longest);
            std::size_t match = 0;
            if (reach >= 2) {
                std::string window;
                std::vector<std::size_t> ends;  // byte length after each member
                // A capital among single letters is a factor (the point P
                // times r), never part of a name: print sets a name holding
                // a capital (Pr) as one word, which arrives whole.
                std::size_t before_capital = reach;
                for (std::size_t j = 0; j < reach; ++j) {
                    const std::string_view member = element_text(*children[k + j]);
                    if (before_capital == reach && is_capital_letter(member, profile))
                        before_capital = j;
                    window += member;
                    ends.push_back(window.size());
                }
                for (std::size_t len = before_capital; len >= 2; --len) {
                    if (profile.math_function(std::string_view(window).substr(0, ends[len - 1]))) {
                        match = len;
                        break;
                    }
                }
                if (match != 0) out.push_back(make_mi(window.substr(0, ends[match - 1])));
            }
            if (match != 0) {
                run_merged = true;
                loose = 0;
                k += match;
            } else {
                out.push_back(children[k]);
                if (++loose >= 2) word = true;
                ++k;
            }
        }
        if (run_merged && word) {
            out.resize(run_start);
            out.insert(out.end(), children.begin() + static_cast<std::ptrdiff_t>(i),
                       children.begin() + static_cast<std::ptrdiff_t>(end));
        } else if (run_merged) {
            merged = true;
        }
        i = end;
    }
    if (!merged) return std::nullopt;
    return out;
}

std::optional<ChildList> merge_letter_word_runs(const ChildList& children,
                                                const core::config::BrailleProfile& profile) {
    ChildList out;
    bool merged = false;
    std::size_t i = 0;
    while (i < children.size()) {
        const int kind = letter_run_kind(children[i].get(), profile);
        if (kind == 0) {
            out.push_back(children[i]);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < children.size() && letter_run_kind(children[end].get(), profile) == kind)
            ++end;
        if (end - i == 1) {
            out.push_back(children[i]);
            i = end;
            continue;
        }
        std::size_t with_span = 0;
        std::int64_t start = 0;
        std::int64_t stop = 0;
        std::string word;
        for (std::size_t j = i; j < end; ++j) {
            word += element_text(*children[j]);
            if (const auto span = parse_bk_span(children[j]->get("data-bk-span"))) {
                start = with_span == 0 ? span->start() : std::min(start, span->start());
                stop = with_span == 0 ? span->end() : std::max(stop, span->end());
                ++with_span;
            }
        }
        const std::size_t members = end - i;
        // Single letters never spell a name holding a capital (P r is the
        // point P times r): they stay apart and are written as letters.
        const bool spells_capital_name =
            profile.math_function(word) != nullptr && holds_capital_letter(word, profile);
        if ((with_span != 0 && with_span != members) || spells_capital_name) {
            // Merging would attribute the whole word to the spanned subset.
            for (std::size_t j = i; j < end; ++j) out.push_back(children[j]);
        } else {
            std::vector<core::XmlAttribute> attributes;
            if (with_span == members) {
                attributes.push_back(
                    {"data-bk-span", std::to_string(start) + "," + std::to_string(stop)});
            }
            out.push_back(make_mi(std::move(word), std::move(attributes)));
            merged = true;
        }
        i = end;
    }
    if (!merged) return std::nullopt;
    return out;
}

ElementRef coalesce_identifier_runs(const ElementRef& elem,
                                    const core::config::BrailleProfile& profile) {
    if (!elem || !elem->is_element()) return elem;
    // The identifiers of a chemical formula are element symbols.
    if (elem->get("data-bk-chem") != nullptr) return elem;
    bool changed = false;
    ChildList children;
    children.reserve(elem->children.size());
    for (const auto& slot : elem->children) {
        const ElementRef child = slot;
        ElementRef result =
            child && child->is_element() ? coalesce_identifier_runs(child, profile) : child;
        if (result != child) changed = true;
        children.push_back(std::move(result));
    }
    if (member_of(SEQUENCE_CONTAINER_TAGS, elem->tag) && children.size() >= 2) {
        if (auto merged = merge_function_name_runs(children, profile)) {
            children = std::move(*merged);
            changed = true;
        }
        if (auto merged = merge_letter_word_runs(children, profile)) {
            children = std::move(*merged);
            changed = true;
        }
    }
    if (!changed) return elem;
    return rebuild(*elem, children);
}

}  // namespace kelvara::backend::math
