#include "kelvara/input/docx/props.hpp"

#include <unicode/uchar.h>

#include <array>
#include <limits>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/docx/numbering.hpp"
#include "kelvara/input/docx/styles.hpp"
#include "kelvara/input/docx/xml.hpp"

namespace kelvara::input::docx {

namespace {

using core::ascii_lower;

std::string w(std::string_view name) { return std::string(W_PREFIX) + std::string(name); }

int digit_value(char32_t cp) {
    if (u_charType(static_cast<UChar32>(cp)) != U_DECIMAL_DIGIT_NUMBER) return -1;
    return u_charDigitValue(static_cast<UChar32>(cp));
}

// Saturating value of a run of decimal digits.
std::int64_t digits_value(std::u32string_view digits) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char32_t cp : digits) {
        const int d = digit_value(cp);
        if (value > (max - d) / 10) return max;
        value = value * 10 + d;
    }
    return value;
}

// Matches `word` (lower-case ASCII) at `i` without regard to ASCII case.
bool take_word(std::u32string_view text, std::size_t& i, std::u32string_view word) {
    if (text.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (ascii_lower(text[i + k]) != word[k]) return false;
    }
    i += word.size();
    return true;
}

void skip_space(std::u32string_view text, std::size_t& i) {
    while (i < text.size() && core::is_white_space(text[i])) ++i;
}

std::size_t digit_run(std::u32string_view text, std::size_t i) {
    std::size_t j = i;
    while (j < text.size() && digit_value(text[j]) >= 0) ++j;
    return j;
}

}  // namespace

std::optional<std::int64_t> parse_decimal_integer(std::string_view text) {
    const std::u32string cps = core::to_u32(text, core::OnInvalidUtf8::replace);
    std::u32string_view view(cps);
    std::size_t i = 0;
    skip_space(view, i);
    std::size_t end = view.size();
    while (end > i && core::is_white_space(view[end - 1])) --end;
    view = view.substr(0, end);
    bool negative = false;
    if (i < view.size() && (view[i] == U'+' || view[i] == U'-')) {
        negative = view[i] == U'-';
        ++i;
    }
    std::u32string digits;
    bool expect_digit = true;
    for (; i < view.size(); ++i) {
        if (view[i] == U'_') {
            if (expect_digit) return std::nullopt;
            expect_digit = true;
            continue;
        }
        if (digit_value(view[i]) < 0) return std::nullopt;
        digits += view[i];
        expect_digit = false;
    }
    if (digits.empty() || expect_digit) return std::nullopt;
    const std::int64_t value = digits_value(digits);
    return negative ? -value : value;
}

std::optional<std::int64_t> heading_level(std::string_view style) {
    const std::u32string cps = core::to_u32(style, core::OnInvalidUtf8::replace);
    const std::u32string_view text(cps);
    std::size_t i = 0;
    if (!take_word(text, i, U"heading")) return std::nullopt;
    skip_space(text, i);
    const std::size_t end = digit_run(text, i);
    if (end == i || end != text.size()) return std::nullopt;
    return digits_value(text.substr(i, end - i));
}

std::optional<std::string> paragraph_style(const core::Element& p) {
    const Element* ppr = first(p, w("pPr"));
    if (ppr == nullptr) return std::nullopt;
    const Element* style = first(*ppr, w("pStyle"));
    if (style == nullptr) return std::nullopt;
    return ns_attr(*style, W_PREFIX, "val");
}

std::optional<std::string> paragraph_alignment(const core::Element& p) {
    const Element* ppr = first(p, w("pPr"));
    if (ppr == nullptr) return std::nullopt;
    const Element* jc = first(*ppr, w("jc"));
    if (jc == nullptr) return std::nullopt;
    std::string value = ns_attr(*jc, W_PREFIX, "val").value_or("");
    for (auto& c : value) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    if (value == "center") return "center";
    if (value == "right" || value == "end") return "right";
    return std::nullopt;
}

std::int64_t ilvl_value(const core::Element* ilvl_elem) {
    if (ilvl_elem == nullptr) return 0;
    const auto value = ns_attr(*ilvl_elem, W_PREFIX, "val");
    if (!value || value->empty()) return 0;
    const auto parsed = parse_decimal_integer(*value);
    if (!parsed || *parsed < 0) return 0;
    return *parsed;
}

bool paragraph_under_item(const core::Element& p, const Numbering* numbering) {
    if (numbering == nullptr) return false;
    const Element* ppr = first(p, w("pPr"));
    const Element* num_pr = ppr != nullptr ? first(*ppr, w("numPr")) : nullptr;
    if (num_pr == nullptr) return false;
    const Element* num_id = first(*num_pr, w("numId"));
    const std::string id = num_id != nullptr ? ns_attr(*num_id, W_PREFIX, "val").value_or("") : "";
    if (parse_decimal_integer(id) == 0) return false;
    const auto def = numbering->level(id, ilvl_value(first(*num_pr, w("ilvl"))));
    return def && def->shows_no_label();
}

std::optional<ListInfo> paragraph_list_info(const core::Element& p,
                                            const std::optional<std::string>& style,
                                            const Numbering* numbering) {
    if (const Element* ppr = first(p, w("pPr")); ppr != nullptr) {
        if (const Element* num_pr = first(*ppr, w("numPr")); num_pr != nullptr) {
            const std::int64_t level = ilvl_value(first(*num_pr, w("ilvl")));
            const Element* num_id = first(*num_pr, w("numId"));
            const std::string id =
                num_id != nullptr ? ns_attr(*num_id, W_PREFIX, "val").value_or("") : "";
            // Numbering id 0 is how Word takes the numbering a style would
            // give away: such a paragraph is no list item.
            if (parse_decimal_integer(id) == 0) return std::nullopt;
            bool ordered = false;
            if (numbering != nullptr) {
                const auto def = numbering->level(id, level);
                // A level that shows no label (numFmt "none", or a bullet of
                // blanks, as pandoc numbers the code and further paragraphs
                // of an item) only indents a paragraph under the item above:
                // it starts no item of its own.
                if (def && def->shows_no_label()) return std::nullopt;
                ordered = def && def->ordered();
            }
            return ListInfo{.level = level, .ordered = ordered, .num_id = id};
        }
    }
    if (!style || style->empty()) return std::nullopt;
    const std::u32string cps = core::to_u32(*style, core::OnInvalidUtf8::replace);
    const std::u32string_view text(cps);
    std::size_t i = 0;
    if (!take_word(text, i, U"list")) return std::nullopt;
    skip_space(text, i);
    static constexpr std::array<std::u32string_view, 5> families = {U"bullet", U"number", U"dash",
                                                                    U"paragraph", U"continue"};
    std::u32string_view family;
    for (const auto candidate : families) {
        std::size_t j = i;
        if (take_word(text, j, candidate)) {
            family = candidate;
            i = j;
            break;
        }
    }
    if (family.empty()) return std::nullopt;
    const std::size_t end = digit_run(text, i);
    if (end != text.size()) return std::nullopt;
    const std::int64_t depth = end == i ? 1 : digits_value(text.substr(i, end - i));
    return ListInfo{.level = depth > 0 ? depth - 1 : 0, .ordered = family == U"number"};
}

std::optional<std::int64_t> left_indent_of(const core::Element& ind) {
    for (const std::string_view side : {"left", "start"}) {
        const auto value = ns_attr(ind, W_PREFIX, side);
        if (value) return parse_decimal_integer(*value);
    }
    return std::nullopt;
}

namespace {

bool has_quote_style(const std::optional<std::string>& style) {
    if (!style) return false;
    const std::string folded = folded_name(*style);
    static constexpr std::array<std::string_view, 5> quote_styles = {
        "quote", "intensequote", "blocktext", "quotations", "blockquote"};
    for (const auto name : quote_styles) {
        if (folded == name) return true;
    }
    return false;
}

}  // namespace

std::optional<std::int64_t> continuation_indent(const core::Element& p,
                                                const Numbering* numbering) {
    const auto style = paragraph_style(p);
    if (has_quote_style(style) || paragraph_list_info(p, style, numbering)) return std::nullopt;
    const Element* ppr = first(p, w("pPr"));
    const Element* ind = ppr != nullptr ? first(*ppr, w("ind")) : nullptr;
    if (ind == nullptr) return std::nullopt;
    const auto twips = left_indent_of(*ind);
    if (!twips || *twips <= 0) return std::nullopt;
    return twips;
}

bool paragraph_is_quote(const core::Element& p, const std::optional<std::string>& style) {
    if (has_quote_style(style)) return true;
    if (style) {
        const std::string folded = folded_name(*style);
        // LibreOffice's styles of a definition list (List Heading for a
        // term, List Contents for its definition, as it writes an HTML
        // <dt> and <dd>): their indent is the list's nesting, not a quote.
        if (folded == "listheading" || folded == "listcontents") return false;
    }
    const Element* ppr = first(p, w("pPr"));
    const Element* ind = ppr != nullptr ? first(*ppr, w("ind")) : nullptr;
    if (ind == nullptr) return false;
    const auto twips = left_indent_of(*ind);
    return twips && *twips > 0;
}

}  // namespace kelvara::input::docx
