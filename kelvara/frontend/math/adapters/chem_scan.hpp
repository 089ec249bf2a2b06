#pragma once
// Inside the chemistry adapter: the formula scan and the recognizers it asks
// at each position. Internal to chem.cpp and its tests.
//
// The scan walks the text once, left to right; at each position it tries a
// fixed list of rules and takes the first that applies. Recognizers
// (match_*, species_follows, ...) read the text at a position and return
// what they found with the index after it; they never touch the scan's
// output. Text is code points, so positions are code-point indices; the
// MathML they build is UTF-8.
//
// Depth: a group's content is scanned one group level deeper, and past
// CHEM_MAX_DEPTH it is carried as text. A reaction condition is scanned as a
// formula of its own, whose group depth starts again at 0; `nesting` counts
// every level entered (groups and conditions), and a scan entered past
// CHEM_MAX_NESTING throws ChemNestingError, which convert_ce turns into the
// whole formula's error document. The condition builder does not catch it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvara/frontend/math/adapters/chem.hpp"

namespace kelvara::frontend::math::adapters::chem_detail {

using Text = std::u32string_view;

// A formula whose scan levels (groups and reaction conditions together) go
// past CHEM_MAX_NESTING.
class ChemNestingError : public core::KelvaraError {
  public:
    ChemNestingError();
};

// Character classes shared by the scan and its recognizers.
bool is_space(char32_t c) noexcept;  // general category Zs, bidi class WS, B or S
bool is_digit(char32_t c) noexcept;  // numeric type Decimal or Digit
inline bool is_capital(char32_t c) noexcept { return c >= U'A' && c <= U'Z'; }
inline bool is_lower(char32_t c) noexcept { return c >= U'a' && c <= U'z'; }

Text trim(Text text) noexcept;
std::string utf8(Text text);
// The text escaped as XML character data.
std::string escaped(Text text);
// Length of the element symbol at `i` (0 when none starts there).
std::size_t element_length(Text inner, std::size_t i) noexcept;
// End of the maximal digit run from `i`.
std::size_t digit_run_end(Text inner, std::size_t i) noexcept;

// The scan: MathML children of `inner`, without a root. Throws ChemParseError
// for a lowercase letter where a token starts and for empty output.
std::string emit_formula(Text inner, int depth = 0, int nesting = 0);
// Whether a bare "=" in the text is the yields connector rather than a bond.
bool equals_is_yields(Text inner);

// Reaction layer.
struct Connector {
    char32_t symbol;
    std::size_t next;
};
std::optional<Connector> match_connector(Text inner, std::size_t i);

struct Conditions {
    std::optional<Text> above;
    std::optional<Text> below;
    std::size_t next;
};
Conditions parse_conditions(Text inner, std::size_t i);

std::string connector_mathml(char32_t conn, std::optional<Text> above, std::optional<Text> below,
                             bool repeated = false, int nesting = 0);
std::string condition_mathml(Text text, int nesting = 0);

struct Arrow {
    char32_t symbol;
    std::size_t next;
};
std::optional<Arrow> match_arrow(Text inner, std::size_t i);

bool species_follows(Text inner, std::size_t i);
bool opens_state_label(Text inner, std::size_t j);

// Species layer.
struct Charge {
    char32_t sign;
    std::optional<Text> magnitude;
    std::size_t next;
};
std::optional<Charge> match_charge(Text inner, std::size_t i);
std::string charge_sup(std::optional<Text> magnitude, char32_t sign);
std::string charge_node(Text element, std::optional<Text> sub, std::optional<Text> magnitude,
                        char32_t sign);

struct Prescript {
    Text mass;
    std::optional<Text> atomic;
    std::size_t next;
};
std::optional<Prescript> match_isotope_prescript(Text inner, std::size_t i);
std::string isotope_mathml(Text element, std::optional<Text> elem_sub,
                           const std::optional<Charge>& charge, Text pre_sup,
                           std::optional<Text> pre_sub);

struct Group {
    std::string mathml;
    std::size_t next;
};
// Throws ChemParseError("unbalanced bracket"), or what the content's scan throws.
Group bracketed_group(Text inner, std::size_t i, int depth = 0, int nesting = 0);

// The four physical-state labels.
bool is_state_token(Text text) noexcept;

}  // namespace kelvara::frontend::math::adapters::chem_detail
