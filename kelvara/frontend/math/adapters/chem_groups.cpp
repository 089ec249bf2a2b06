// The species layer of the chemistry scan: bracketed groups and complexes,
// state labels, ionic charges and isotope pre-scripts.
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/math/adapters/chem_scan.hpp"

namespace kelvara::frontend::math::adapters::chem_detail {

namespace {

std::string mn(Text digits) { return "<mn>" + utf8(digits) + "</mn>"; }

struct DigitGroup {
    std::optional<Text> digits;
    std::size_t next;
};

// Digits, optionally in braces; a missing closing brace is tolerated.
DigitGroup digit_group(Text inner, std::size_t j) {
    const bool braced = j < inner.size() && inner[j] == U'{';
    const std::size_t start = braced ? j + 1 : j;
    std::size_t k = digit_run_end(inner, start);
    if (k == start) return {std::nullopt, k};
    const Text digits = inner.substr(start, k - start);
    if (braced && k < inner.size() && inner[k] == U'}') ++k;
    return {digits, k};
}

}  // namespace

std::optional<Charge> match_charge(Text inner, std::size_t i) {
    if (i >= inner.size()) return std::nullopt;
    const char32_t c = inner[i];
    if (c == U'^') {
        std::size_t k = i + 1;
        const bool braced = k < inner.size() && inner[k] == U'{';
        if (braced) ++k;
        const std::size_t start = k;
        k = digit_run_end(inner, k);
        std::optional<Text> magnitude;
        if (k > start) magnitude = inner.substr(start, k - start);
        if (k >= inner.size() || (inner[k] != U'+' && inner[k] != U'-')) return std::nullopt;
        const char32_t sign = inner[k++];
        if (braced) {
            if (k >= inner.size() || inner[k] != U'}') return std::nullopt;
            ++k;
        }
        return Charge{sign, magnitude, k};
    }
    if (c == U'+') {
        if (species_follows(inner, i + 1)) return std::nullopt;
        return Charge{U'+', std::nullopt, i + 1};
    }
    if (c == U'-') {
        // "->" is a connector, and a "-" between two species a single bond,
        // which has no rendering and is left to the scan.
        if (i + 1 < inner.size() && inner[i + 1] == U'>') return std::nullopt;
        if (species_follows(inner, i + 1)) return std::nullopt;
        return Charge{U'-', std::nullopt, i + 1};
    }
    return std::nullopt;
}

std::string charge_sup(std::optional<Text> magnitude, char32_t sign) {
    const std::string mo = "<mo>" + core::to_utf8(sign) + "</mo>";
    if (!magnitude || *magnitude == U"1") return mo;
    return "<mrow>" + mn(*magnitude) + mo + "</mrow>";
}

std::string charge_node(Text element, std::optional<Text> sub, std::optional<Text> magnitude,
                        char32_t sign) {
    const std::string mi = "<mi>" + utf8(element) + "</mi>";
    if (!sub) return "<msup>" + mi + charge_sup(magnitude, sign) + "</msup>";
    return "<msubsup>" + mi + mn(*sub) + charge_sup(magnitude, sign) + "</msubsup>";
}

std::optional<Prescript> match_isotope_prescript(Text inner, std::size_t i) {
    if (i >= inner.size() || inner[i] != U'^') return std::nullopt;
    const DigitGroup mass = digit_group(inner, i + 1);
    if (!mass.digits) return std::nullopt;
    Prescript pre{*mass.digits, std::nullopt, mass.next};
    if (pre.next < inner.size() && inner[pre.next] == U'_') {
        const DigitGroup atomic = digit_group(inner, pre.next + 1);
        if (atomic.digits) {
            pre.atomic = atomic.digits;
            pre.next = atomic.next;
        }
    }
    return pre;
}

std::string isotope_mathml(Text element, std::optional<Text> elem_sub,
                           const std::optional<Charge>& charge, Text pre_sup,
                           std::optional<Text> pre_sub) {
    std::string out = "<mmultiscripts><mi>" + utf8(element) + "</mi>";
    out += elem_sub ? mn(*elem_sub) : "<none/>";
    out += charge ? charge_sup(charge->magnitude, charge->sign) : "<none/>";
    out += "<mprescripts/>";
    out += pre_sub ? mn(*pre_sub) : "<none/>";
    out += mn(pre_sup);
    out += "</mmultiscripts>";
    return out;
}

Group bracketed_group(Text inner, std::size_t i, int depth, int nesting) {
    const char32_t open = inner[i];
    const char32_t close = open == U'(' ? U')' : U']';
    std::size_t level = 0;
    std::size_t k = i;
    for (; k < inner.size(); ++k) {
        if (inner[k] == open) {
            ++level;
        } else if (inner[k] == close && --level == 0) {
            break;
        }
    }
    if (k >= inner.size()) throw ChemParseError("unbalanced bracket");
    const Text content = inner.substr(i + 1, k - i - 1);
    if (open == U'(' && is_state_token(trim(content))) {
        return {"<mrow><mo>(</mo><mtext data-bk-chem-state=\"1\">" + utf8(trim(content)) +
                    "</mtext><mo>)</mo></mrow>",
                k + 1};
    }
    const std::string parsed = emit_formula(content, depth + 1, nesting + 1);
    const std::string bracket_open = core::to_utf8(open);
    const std::string bracket_close = core::to_utf8(close);
    const std::string base =
        "<mrow><mo>" + bracket_open + "</mo>" + parsed + "<mo>" + bracket_close + "</mo></mrow>";

    const std::size_t mult_start = k + 1;
    const std::size_t mult_end = digit_run_end(inner, mult_start);
    const auto charge = match_charge(inner, mult_end);
    const std::size_t next = charge ? charge->next : mult_end;
    const bool has_mult = mult_end > mult_start;
    const std::string multiplier =
        has_mult ? mn(inner.substr(mult_start, mult_end - mult_start)) : std::string();
    if (!has_mult && !charge) return {base, next};
    if (!charge) return {"<msub>" + base + multiplier + "</msub>", next};
    const std::string sup = charge_sup(charge->magnitude, charge->sign);
    if (!has_mult) return {"<msup>" + base + sup + "</msup>", next};
    return {"<msubsup>" + base + multiplier + sup + "</msubsup>", next};
}

}  // namespace kelvara::frontend::math::adapters::chem_detail
