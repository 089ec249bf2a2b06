// The reaction layer of the chemistry scan: connectors and their
// conditions, gas and precipitate arrows, and the look-ahead that tells an
// addition "+" from a trailing charge.
#include <array>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/frontend/math/adapters/chem_scan.hpp"

namespace kelvara::frontend::math::adapters::chem_detail {

namespace {

constexpr char32_t GAS = U'\u2191';
constexpr char32_t PRECIPITATE = U'\u2193';
constexpr char32_t REVERSIBLE = U'\u21CC';
constexpr char32_t REVERSE = U'\u2190';
constexpr std::string_view HEAT_MARKER = "<mi>\u0394</mi>";

bool starts_with(Text inner, std::size_t i, Text what) noexcept {
    return inner.substr(i, what.size()) == what;
}

bool is_heat_condition(Text text) noexcept {
    static constexpr std::array<Text, 5> HEAT = {U"\\Delta", U"\u0394", U"\\triangle",
                                                 U"\\vartriangle", U"\u25B3"};
    for (const Text heat : HEAT) {
        if (text == heat) return true;
    }
    return false;
}

}  // namespace

std::optional<Connector> match_connector(Text inner, std::size_t i) {
    if (starts_with(inner, i, U"<=>")) return Connector{REVERSIBLE, i + 3};
    if (starts_with(inner, i, U"<-") &&
        (i + 2 >= inner.size() || (inner[i + 2] != U'>' && inner[i + 2] != U'-'))) {
        return Connector{REVERSE, i + 2};
    }
    if (starts_with(inner, i, U"->")) return Connector{U'=', i + 2};
    if (i < inner.size() && inner[i] == U'=') return Connector{U'=', i + 1};
    return std::nullopt;
}

Conditions parse_conditions(Text inner, std::size_t i) {
    Conditions result{std::nullopt, std::nullopt, i};
    std::vector<Text> found;
    std::size_t at = i;
    while (found.size() < 2) {
        std::size_t j = at;
        while (j < inner.size() && is_space(inner[j])) ++j;
        if (j >= inner.size() || inner[j] != U'[') break;
        // Only square brackets pair up here; a group left open is not a
        // condition, and the scan meets its "[" later.
        std::size_t depth = 0;
        std::size_t k = j;
        for (; k < inner.size(); ++k) {
            if (inner[k] == U'[') {
                ++depth;
            } else if (inner[k] == U']' && --depth == 0) {
                break;
            }
        }
        if (k >= inner.size()) break;
        found.push_back(inner.substr(j + 1, k - j - 1));
        at = k + 1;
        result.next = at;
    }
    if (!found.empty()) result.above = found[0];
    if (found.size() > 1) result.below = found[1];
    return result;
}

std::string condition_mathml(Text text, int nesting) {
    Text t = trim(text);
    if (t.size() >= 2 && t.front() == U'{' && t.back() == U'}') t = trim(t.substr(1, t.size() - 2));
    if (is_heat_condition(t)) return std::string(HEAT_MARKER);
    std::string parsed;
    try {
        parsed = emit_formula(t, 0, nesting + 1);
    } catch (const ChemParseError&) {
        return "<mtext>" + escaped(t) + "</mtext>";
    }
    // A condition with a character the scan could not place reads better as
    // the words it probably is.
    if (parsed.find("data-bk-soft") != std::string::npos) {
        return "<mtext>" + escaped(t) + "</mtext>";
    }
    return "<mrow>" + parsed + "</mrow>";
}

std::string connector_mathml(char32_t conn, std::optional<Text> above, std::optional<Text> below,
                             bool repeated, int nesting) {
    std::string base = repeated ? "<mo data-bk-warn=\"repeated-operator\">" : "<mo>";
    base += core::to_utf8(conn);
    base += "</mo>";
    if (!above && !below) return base;
    if (above && !below) return "<mover>" + base + condition_mathml(*above, nesting) + "</mover>";
    if (!above) return "<munder>" + base + condition_mathml(*below, nesting) + "</munder>";
    // MathML's order: base, under, over.
    std::string under = condition_mathml(*below, nesting);
    std::string over = condition_mathml(*above, nesting);
    return "<munderover>" + base + under + over + "</munderover>";
}

std::optional<Arrow> match_arrow(Text inner, std::size_t i) {
    if (i >= inner.size()) return std::nullopt;
    if (inner[i] == U'v') return Arrow{PRECIPITATE, i + 1};
    if (inner[i] == U'^' && (i + 1 == inner.size() || is_space(inner[i + 1]))) {
        return Arrow{GAS, i + 1};
    }
    return std::nullopt;
}

bool species_follows(Text inner, std::size_t i) {
    while (i < inner.size() && is_space(inner[i])) ++i;
    if (i >= inner.size()) return false;
    const char32_t c = inner[i];
    if (is_digit(c) || is_capital(c) || c == U'[') return true;
    if (c == U'(') return !opens_state_label(inner, i);
    return false;
}

bool is_state_token(Text text) noexcept {
    return text == U"s" || text == U"l" || text == U"g" || text == U"aq";
}

bool opens_state_label(Text inner, std::size_t j) {
    // The label is the text up to the first ")" trimmed, so it is white
    // space, one short word, white space and ")". Reading only that far keeps
    // the look-ahead from walking a long unclosed tail once per "(".
    std::size_t k = j + 1;
    while (k < inner.size() && is_space(inner[k])) ++k;
    const std::size_t word = k;
    while (k < inner.size() && k - word <= 2 && !is_space(inner[k]) && inner[k] != U')') ++k;
    const Text token = inner.substr(word, k - word);
    while (k < inner.size() && is_space(inner[k])) ++k;
    return k < inner.size() && inner[k] == U')' && is_state_token(token);
}

}  // namespace kelvara::frontend::math::adapters::chem_detail
