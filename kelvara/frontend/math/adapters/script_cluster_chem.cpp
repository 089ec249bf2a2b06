#include "kelvara/frontend/math/adapters/script_cluster_chem.hpp"

#include <unicode/uchar.h>

#include <array>
#include <cstddef>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/frontend/math/adapters/atoms.hpp"
#include "kelvara/frontend/math/adapters/chem.hpp"

namespace kelvara::frontend::math::adapters {

namespace {

// The physical-state tokens, each written in parentheses.
constexpr std::array<std::string_view, 4> CHEM_STATE_TOKENS = {"s", "l", "g", "aq"};

// A raised run that is a charge: decimal digits (category Nd) and then one
// sign, nothing after it ("+", "3+", "2-").
bool is_charge(std::u32string_view chunk) {
    if (chunk.empty() || (chunk.back() != U'+' && chunk.back() != U'-')) return false;
    for (std::size_t k = 0; k + 1 < chunk.size(); ++k) {
        if (u_charType(static_cast<UChar32>(chunk[k])) != U_DECIMAL_DIGIT_NUMBER) return false;
    }
    return true;
}

// The atoms as the content of a \ce formula: baseline characters as they
// are, a lowered digit run inline as a count, a raised charge as "^{...}".
// Absent when some lowered run is not digits (an index, as in H_i) or some
// raised run is not a charge (an exponent, as in x^2).
std::optional<std::string> linearise_for_chem(std::span<const ClusterAtom> run) {
    std::string linear;
    std::size_t i = 0;
    while (i < run.size()) {
        const Vert vert = run[i].vert;
        if (vert == Vert::baseline) {
            core::append_utf8(linear, run[i].ch);
            ++i;
            continue;
        }
        std::u32string chunk;
        while (i < run.size() && run[i].vert == vert) chunk += run[i++].ch;
        if (vert == Vert::sub) {
            for (const char32_t ch : chunk) {
                if (!is_math_digit(ch)) return std::nullopt;
            }
            linear += core::to_utf8(chunk);
        } else {
            if (!is_charge(chunk)) return std::nullopt;
            linear += "^{";
            linear += core::to_utf8(chunk);
            linear += '}';
        }
    }
    return linear;
}

// Whether the linearised text looks chemical: a symbol of two or more
// letters, two symbol matches (repeats count: P1P2 has two), a charge, or a
// physical-state label. Symbols are any capital with the lower-case letters
// after it, real element or not.
bool has_chem_signature(std::string_view linear) {
    const std::vector<std::string> elements = find_elements(linear);
    for (const std::string& symbol : elements) {
        if (symbol.size() >= 2) return true;
    }
    if (elements.size() >= 2) return true;
    if (linear.find('^') != std::string_view::npos) return true;
    for (const std::string_view token : CHEM_STATE_TOKENS) {
        const std::string label = std::string("(").append(token).append(")");
        if (linear.find(label) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> script_cluster_chem_reading(std::span<const ClusterAtom> atoms) {
    const std::optional<std::string> linear = linearise_for_chem(atoms);
    if (!linear) return std::nullopt;
    std::string result = convert_ce(*linear);
    // A soft error on one character counts too: the script build is the
    // safer reading of a cluster the chemistry scan does not fully accept.
    if (result.find("<merror") != std::string::npos) return std::nullopt;
    if (!has_chem_signature(*linear)) return std::nullopt;
    return result;
}

}  // namespace kelvara::frontend::math::adapters
