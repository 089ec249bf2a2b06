#include "kelvara/frontend/math/adapters/chem_scan.hpp"

#include <unicode/uchar.h>

#include <vector>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace kelvara::frontend::math::adapters::chem_detail {

ChemNestingError::ChemNestingError()
    : Error("reaction conditions and groups nested deeper than " +
            std::to_string(CHEM_MAX_NESTING) + " levels") {}

bool is_space(char32_t c) noexcept {
    // The engine's white-space set is exactly Zs plus the WS, B and S classes.
    return core::is_white_space(c);
}

bool is_digit(char32_t c) noexcept {
    if (c < 0x80) return c >= U'0' && c <= U'9';
    const auto type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

Text trim(Text text) noexcept {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && is_space(text[start])) ++start;
    while (end > start && is_space(text[end - 1])) --end;
    return text.substr(start, end - start);
}

std::string utf8(Text text) { return core::to_utf8(text); }

std::string escaped(Text text) { return escape_text(utf8(text)); }

std::size_t element_length(Text inner, std::size_t i) noexcept {
    if (i >= inner.size() || !is_capital(inner[i])) return 0;
    std::size_t end = i + 1;
    while (end < inner.size() && is_lower(inner[end])) ++end;
    return end - i;
}

std::size_t digit_run_end(Text inner, std::size_t i) noexcept {
    while (i < inner.size() && is_digit(inner[i])) ++i;
    return i;
}

bool equals_is_yields(Text inner) {
    // An explicit arrow anywhere is the yields; every "=" may then be a bond.
    for (const Text arrow : {Text(U"->"), Text(U"<-"), Text(U"<=>")}) {
        if (inner.find(arrow) != Text::npos) return false;
    }
    for (std::size_t p = 0; p < inner.size(); ++p) {
        if (inner[p] == U'+' && species_follows(inner, p + 1)) return true;
    }
    return false;
}

namespace {

std::string uncharged_atom(Text element, std::optional<Text> sub) {
    if (!sub) return "<mi>" + utf8(element) + "</mi>";
    return "<msub><mi>" + utf8(element) + "</mi><mn>" + utf8(*sub) + "</mn></msub>";
}

std::optional<Text> run_or_absent(Text inner, std::size_t start, std::size_t end) {
    if (end == start) return std::nullopt;
    return inner.substr(start, end - start);
}

// Where the scan stands in the current species.
struct ScanState {
    bool prev_boundary = true;
    std::size_t species_atoms = 0;
    bool prev_was_connector = false;
    bool prev_was_atom = false;

    // After a token that is no species part (bond, addition, hydrate dot,
    // unknown character) or a connector.
    void separator(bool connector = false) {
        prev_boundary = false;
        species_atoms = 0;
        prev_was_connector = connector;
        prev_was_atom = false;
    }
    // After an arrow or a coefficient: the species goes on.
    void neutral() {
        prev_boundary = false;
        prev_was_connector = false;
        prev_was_atom = false;
    }
    // After an element, a group or an isotope.
    void atom() {
        prev_boundary = false;
        prev_was_connector = false;
        prev_was_atom = true;
    }
};

constexpr std::string_view TRIPLE_BOND = "<mo data-bk-chem-bond=\"triple\">\u2261</mo>";
constexpr std::string_view DOUBLE_BOND = "<mo data-bk-chem-bond=\"double\">=</mo>";
constexpr std::string_view ADDITION = "<mo>+</mo>";
constexpr std::string_view HYDRATE_DOT = "<mo data-bk-chem-hydrate=\"1\">\u22C5</mo>";

std::string joined(const std::vector<std::string>& items, std::size_t from = 0) {
    std::size_t size = 0;
    for (std::size_t k = from; k < items.size(); ++k) size += items[k].size();
    std::string out;
    out.reserve(size);
    for (std::size_t k = from; k < items.size(); ++k) out += items[k];
    return out;
}

}  // namespace

std::string emit_formula(Text inner, int depth, int nesting) {
    if (depth > CHEM_MAX_DEPTH) return "<mtext>" + escaped(inner) + "</mtext>";
    if (nesting > CHEM_MAX_NESTING) throw ChemNestingError();

    const bool yields = equals_is_yields(inner);
    std::vector<std::string> out;
    ScanState st;
    std::size_t i = 0;
    const std::size_t n = inner.size();
    while (i < n) {
        const char32_t c = inner[i];
        if (is_space(c)) {
            ++i;
            st.prev_boundary = true;
            st.species_atoms = 0;
            continue;
        }
        if (c == U'#') {
            out.emplace_back(TRIPLE_BOND);
            ++i;
            st.separator();
            continue;
        }
        if (c == U'=' && st.prev_was_atom && !yields &&
            (!is_space(inner[i - 1]) || species_follows(inner, i + 1))) {
            out.emplace_back(DOUBLE_BOND);
            ++i;
            st.separator();
            continue;
        }
        if (const auto conn = match_connector(inner, i)) {
            const Conditions cond = parse_conditions(inner, conn->next);
            out.push_back(connector_mathml(conn->symbol, cond.above, cond.below,
                                           st.prev_was_connector, nesting));
            i = cond.next;
            st.separator(true);
            continue;
        }
        if (c == U'+' && (st.prev_boundary || species_follows(inner, i + 1))) {
            out.emplace_back(ADDITION);
            ++i;
            st.separator();
            continue;
        }
        if (c == U'.' && i + 1 < n && is_digit(inner[i + 1])) {
            out.emplace_back(HYDRATE_DOT);
            ++i;
            st.separator();
            continue;
        }
        if (c == U'^' && st.species_atoms == 0) {
            const auto pre = match_isotope_prescript(inner, i);
            const std::size_t len = pre ? element_length(inner, pre->next) : 0;
            if (len > 0) {
                const Text element = inner.substr(pre->next, len);
                const std::size_t sub_start = pre->next + len;
                const std::size_t sub_end = digit_run_end(inner, sub_start);
                const auto charge = match_charge(inner, sub_end);
                out.push_back(isotope_mathml(element, run_or_absent(inner, sub_start, sub_end),
                                             charge, pre->mass, pre->atomic));
                i = charge ? charge->next : sub_end;
                st.species_atoms = 1;
                st.atom();
                continue;
            }
        }
        if (const auto arrow = match_arrow(inner, i)) {
            out.push_back("<mo>" + core::to_utf8(arrow->symbol) + "</mo>");
            i = arrow->next;
            st.neutral();
            continue;
        }
        if (is_digit(c)) {
            const std::size_t end = digit_run_end(inner, i);
            out.push_back("<mn>" + utf8(inner.substr(i, end - i)) + "</mn>");
            i = end;
            st.neutral();
            continue;
        }
        if (c == U'(' || c == U'[') {
            Group group = bracketed_group(inner, i, depth, nesting);
            out.push_back(std::move(group.mathml));
            i = group.next;
            ++st.species_atoms;
            st.atom();
            continue;
        }
        if (const std::size_t len = element_length(inner, i); len > 0) {
            const Text element = inner.substr(i, len);
            const std::size_t sub_end = digit_run_end(inner, i + len);
            const auto sub = run_or_absent(inner, i + len, sub_end);
            ++st.species_atoms;
            const auto charge = match_charge(inner, sub_end);
            if (!charge) {
                out.push_back(uncharged_atom(element, sub));
            } else if (st.species_atoms == 1) {
                out.push_back(charge_node(element, sub, charge->magnitude, charge->sign));
            } else {
                // A charged polyatomic species: its earlier atoms go under
                // one superscript with this one.
                const std::size_t take = std::min(st.species_atoms - 1, out.size());
                const std::size_t from = out.size() - take;
                std::string body = joined(out, from) + uncharged_atom(element, sub);
                out.resize(from);
                out.push_back("<msup><mrow>" + body + "</mrow>" +
                              charge_sup(charge->magnitude, charge->sign) + "</msup>");
            }
            i = charge ? charge->next : sub_end;
            st.atom();
            continue;
        }
        if (is_lower(c)) {
            throw ChemParseError("element symbols must be capitalised (got '" + core::to_utf8(c) +
                                 "'); e.g. write H2O, not h2o");
        }
        out.push_back(soft_unknown_mathml(core::to_utf8(c)));
        ++i;
        st.separator();
    }
    if (out.empty()) throw ChemParseError("no chemical content");
    return joined(out);
}

}  // namespace kelvara::frontend::math::adapters::chem_detail
