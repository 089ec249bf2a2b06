#pragma once
// The structural marker names the math braille backend looks up in a
// profile's math structure table (`math_structures`). They are listed here,
// in the configuration layer, so that the profile validator and the backend
// read one list: a profile with math tables must define every name the
// backend can write, or it is refused when it loads.
//
// Two families are open: "accent.mark.<kind>.single|double" for every
// accent-mark kind the symbol table attaches to a character, and
// "indicator.<category>" for every indicator category a symbol names.
// The validator derives those from the profile's own symbol table.
#include <array>
#include <string_view>

namespace kelvara::core::config::math_markers {

inline constexpr std::string_view FRACTION_OPEN = "fraction.open";
inline constexpr std::string_view FRACTION_BAR = "fraction.bar";
inline constexpr std::string_view FRACTION_CLOSE = "fraction.close";
inline constexpr std::string_view SQRT_OPEN = "sqrt.open";
inline constexpr std::string_view SQRT_INDICATOR = "sqrt.indicator";
inline constexpr std::string_view SQRT_CLOSE = "sqrt.close";
inline constexpr std::string_view SCRIPT_SUB = "script.sub";
inline constexpr std::string_view SCRIPT_SUP = "script.sup";
inline constexpr std::string_view SCRIPT_CLOSE = "script.close";
inline constexpr std::string_view SCRIPT_BIG_OP_PREFIX = "script.big_op_prefix";
inline constexpr std::string_view ACCENT_UNDER = "accent.under";
inline constexpr std::string_view ACCENT_OVER = "accent.over";
inline constexpr std::string_view INDICATOR_SYMBOL = "indicator.symbol";
inline constexpr std::string_view MATRIX_OP_PREFIX = "matrix.op_prefix";
inline constexpr std::string_view LETTER_PREFIX_LATIN_LOWER = "letter_prefix.latin_lower";
inline constexpr std::string_view LETTER_PREFIX_LATIN_UPPER = "letter_prefix.latin_upper";
inline constexpr std::string_view LETTER_PREFIX_GREEK_LOWER = "letter_prefix.greek_lower";
inline constexpr std::string_view LETTER_PREFIX_GREEK_UPPER = "letter_prefix.greek_upper";
inline constexpr std::string_view FONT_BOLD = "font.bold";
inline constexpr std::string_view CASES_FIRST = "cases.first";
inline constexpr std::string_view CASES_MIDDLE = "cases.middle";
inline constexpr std::string_view CASES_LAST = "cases.last";
inline constexpr std::string_view CHEM_INDICATOR = "chem.indicator";
inline constexpr std::string_view CHEM_BOND_DOUBLE = "chem.bond_double";
inline constexpr std::string_view CHEM_BOND_TRIPLE = "chem.bond_triple";
inline constexpr std::string_view CHEM_ARROW_REVERSE = "chem.arrow_reverse";
inline constexpr std::string_view CHEM_HEAT = "chem.heat";
inline constexpr std::string_view CHEM_CHARGE = "chem.charge";
inline constexpr std::string_view CHEM_CHARGE_PLUS_GUARD = "chem.charge_plus_guard";
// Written between a digit and a sign whose first cell would otherwise read
// as one more digit of the number (a lowered digit: a denominator).
inline constexpr std::string_view NUMBER_END = "number.end";
// The font sign of a double-struck letter (the number sets R, N, Z, Q, C).
inline constexpr std::string_view FONT_DOUBLE_STRUCK = "font.double_struck";
// The signs before and after a framed term (TeX's \boxed).
inline constexpr std::string_view ENCLOSURE_OPEN = "enclosure.open";
inline constexpr std::string_view ENCLOSURE_CLOSE = "enclosure.close";

// The prefixes of the two open families.
inline constexpr std::string_view ACCENT_MARK_PREFIX = "accent.mark.";
inline constexpr std::string_view INDICATOR_PREFIX = "indicator.";
// The two forms of an accent mark ("accent.mark." + kind + one of these).
inline constexpr std::string_view ACCENT_MARK_SINGLE = ".single";
inline constexpr std::string_view ACCENT_MARK_DOUBLE = ".double";

// Every fixed name, in the order the families are written.
inline constexpr std::array<std::string_view, 29> REQUIRED = {
    FRACTION_OPEN,
    FRACTION_BAR,
    FRACTION_CLOSE,
    SQRT_OPEN,
    SQRT_INDICATOR,
    SQRT_CLOSE,
    SCRIPT_SUB,
    SCRIPT_SUP,
    SCRIPT_CLOSE,
    SCRIPT_BIG_OP_PREFIX,
    ACCENT_UNDER,
    ACCENT_OVER,
    INDICATOR_SYMBOL,
    MATRIX_OP_PREFIX,
    LETTER_PREFIX_LATIN_LOWER,
    LETTER_PREFIX_LATIN_UPPER,
    LETTER_PREFIX_GREEK_LOWER,
    LETTER_PREFIX_GREEK_UPPER,
    FONT_BOLD,
    CASES_FIRST,
    CASES_MIDDLE,
    CASES_LAST,
    CHEM_INDICATOR,
    CHEM_BOND_DOUBLE,
    CHEM_BOND_TRIPLE,
    CHEM_ARROW_REVERSE,
    CHEM_HEAT,
    CHEM_CHARGE,
    CHEM_CHARGE_PLUS_GUARD,
};

// Names a table may leave out: a profile whose notation needs no such sign
// (no lowered digits, no double-struck font sign) writes nothing for them;
// without both enclosure signs a framed term is an unsupported element.
inline constexpr std::array<std::string_view, 4> OPTIONAL = {NUMBER_END, FONT_DOUBLE_STRUCK,
                                                             ENCLOSURE_OPEN, ENCLOSURE_CLOSE};

// True for a name of the two lists or of one of the two open families: the
// names the backend may ask the structure table for.
constexpr bool is_known(std::string_view name) noexcept {
    for (const std::string_view known : REQUIRED) {
        if (known == name) return true;
    }
    for (const std::string_view known : OPTIONAL) {
        if (known == name) return true;
    }
    return name.starts_with(ACCENT_MARK_PREFIX) || name.starts_with(INDICATOR_PREFIX);
}

}  // namespace kelvara::core::config::math_markers
