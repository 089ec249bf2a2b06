#include "kelvara/frontend/math/adapters/script_cluster.hpp"

#include <unicode/uchar.h>

#include <cstddef>
#include <optional>
#include <utility>

#include "kelvara/core/text.hpp"
#include "kelvara/frontend/math/adapters/atoms.hpp"
#include "kelvara/frontend/math/adapters/script_cluster_chem.hpp"
#include "kelvara/frontend/math/normalizer.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace kelvara::frontend::math::adapters {

namespace {

// The normalizer refuses a tree whose deepest element sits below level
// MAX_MATHML_DEPTH (the root being level 1). Scripts nest one level per extra
// run of the same kind on one base; a cluster that would go deeper gets the
// normalizer's own answer here, so that direct callers (the studio's Word
// import) never receive a document the entry would refuse anyway.
constexpr auto MAX_OUTPUT_DEPTH = static_cast<std::size_t>(MAX_MATHML_DEPTH);
// The deepest element under a base with `runs` script runs of one kind is at
// level runs + 3: root, script element, runs - 1 joining mrows, the run's own
// mrow and its tokens.
constexpr std::size_t MAX_RUNS_PER_SCRIPT = MAX_OUTPUT_DEPTH - 3;

const std::string& depth_reason() {
    static const std::string reason =
        "formula nested deeper than " + std::to_string(MAX_OUTPUT_DEPTH) + " levels";
    return reason;
}

const std::string& length_reason() {
    static const std::string reason =
        "script cluster longer than " + std::to_string(MAX_CLUSTER_CHARS) + " characters";
    return reason;
}

// Operators written differently from how they are typed; every other
// character stands for itself. The hyphen-minus is a minus sign.
constexpr std::pair<char32_t, char32_t> CLUSTER_OP_CANON[] = {{U'-', U'\u2212'}};

char32_t canonical_operator(char32_t ch) {
    for (const auto& [typed, written] : CLUSTER_OP_CANON) {
        if (ch == typed) return written;
    }
    return ch;
}

std::vector<ClusterAtom> parse_atoms(std::u32string_view text) {
    std::vector<ClusterAtom> atoms;
    atoms.reserve(text.size());
    // Past the last "}" no group can close, so an unclosed "^{" is known
    // without a search (a text of many unclosed groups stays one pass).
    const std::size_t last_close = text.rfind(U'}');
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = text[i];
        if ((c == U'^' || c == U'_') && i + 1 < text.size() && text[i + 1] == U'{' &&
            last_close != std::u32string_view::npos && last_close >= i + 2) {
            const std::size_t close = text.find(U'}', i + 2);
            const Vert vert = c == U'^' ? Vert::super : Vert::sub;
            for (std::size_t k = i + 2; k < close; ++k) atoms.push_back({text[k], vert});
            i = close + 1;
            continue;
        }
        atoms.push_back({c, Vert::baseline});
        ++i;
    }
    return atoms;
}

void append_token(std::string& out, std::string_view tag, std::string_view body) {
    out += '<';
    out += tag;
    out += '>';
    out += body;
    out += "</";
    out += tag;
    out += '>';
}

// The MathML of the baseline atom at `i`; returns the index after it. A run
// of baseline digits is one number, a letter one identifier, anything else
// one operator.
std::size_t read_base_atom(std::span<const ClusterAtom> run, std::size_t i, std::string& out) {
    const char32_t c = run[i].ch;
    if (is_math_digit(c)) {
        std::size_t j = i;
        std::string digits;
        while (j < run.size() && run[j].vert == Vert::baseline && is_math_digit(run[j].ch)) {
            core::append_utf8(digits, run[j].ch);
            ++j;
        }
        // Digits need no escaping.
        append_token(out, "mn", digits);
        return j;
    }
    if (is_math_letter(c)) {
        append_token(out, "mi", escape_text(core::to_utf8(c)));
        return i + 1;
    }
    append_token(out, "mo", escape_text(core::to_utf8(canonical_operator(c))));
    return i + 1;
}

void scripts_to_mathml(std::span<const ClusterAtom> run, std::string& out);

// The run of atoms of kind `kind` from `i`, as baseline content in one mrow
// (even a single atom, so that script elements always have their fixed
// number of children). Returns the index after the run.
std::size_t read_script_run(std::span<const ClusterAtom> run, std::size_t i, Vert kind,
                            std::string& out) {
    std::size_t j = i;
    while (j < run.size() && run[j].vert == kind) ++j;
    std::vector<ClusterAtom> flat;
    flat.reserve(j - i);
    for (std::size_t k = i; k < j; ++k) flat.push_back({run[k].ch, Vert::baseline});
    out += "<mrow>";
    // The flattened atoms are all baseline, so this builds no script element
    // and goes no deeper.
    scripts_to_mathml(flat, out);
    out += "</mrow>";
    return j;
}

// The runs of one kind absorbed by one base. A second run wraps the first and
// itself in a new mrow, a third wraps that and itself, and so on; the opening
// tags are counted and written in front at the end, so that each run is
// copied once however many follow.
struct ScriptSlot {
    std::string tail;
    std::size_t runs = 0;

    void add(const std::string& content) {
        tail += content;
        if (runs > 0) tail += "</mrow>";
        ++runs;
    }
    void append_to(std::string& out) const {
        for (std::size_t k = 1; k < runs; ++k) out += "<mrow>";
        out += tail;
    }
};

void scripts_to_mathml(std::span<const ClusterAtom> run, std::string& out) {
    std::size_t i = 0;
    while (i < run.size()) {
        if (run[i].vert != Vert::baseline) {
            // A script with no base before it (only at the very start): its
            // characters stay, their position is lost.
            i = read_script_run(run, i, run[i].vert, out);
            continue;
        }
        std::string base;
        i = read_base_atom(run, i, base);
        ScriptSlot sup;
        ScriptSlot sub;
        while (i < run.size() && run[i].vert != Vert::baseline) {
            const Vert kind = run[i].vert;
            std::string content;
            i = read_script_run(run, i, kind, content);
            (kind == Vert::super ? sup : sub).add(content);
        }
        if (sup.runs > 0 && sub.runs > 0) {
            out += "<msubsup>";
            out += base;
            sub.append_to(out);
            sup.append_to(out);
            out += "</msubsup>";
        } else if (sup.runs > 0) {
            out += "<msup>";
            out += base;
            sup.append_to(out);
            out += "</msup>";
        } else if (sub.runs > 0) {
            out += "<msub>";
            out += base;
            sub.append_to(out);
            out += "</msub>";
        } else {
            out += base;
        }
    }
}

// The most runs of one kind that follow any one base. Runs before the first
// baseline atom have no base and are written side by side, never nested.
std::size_t max_runs_on_one_base(std::span<const ClusterAtom> run) {
    std::size_t most = 0;
    std::size_t sup = 0;
    std::size_t sub = 0;
    bool has_base = false;
    for (std::size_t i = 0; i < run.size(); ++i) {
        const Vert vert = run[i].vert;
        if (vert == Vert::baseline) {
            has_base = true;
            sup = sub = 0;
            continue;
        }
        if (!has_base || (i > 0 && run[i - 1].vert == vert)) continue;
        std::size_t& count = vert == Vert::super ? sup : sub;
        ++count;
        if (count > most) most = count;
    }
    return most;
}

std::string convert(std::string_view utf8, bool chem) {
    // No character takes more than four bytes, so longer text is refused
    // before it is decoded.
    if (utf8.size() > 4 * MAX_CLUSTER_CHARS) return merror_wrap("", length_reason());
    const std::u32string text = core::to_u32(utf8, core::OnInvalidUtf8::replace);
    if (text.size() > MAX_CLUSTER_CHARS) return merror_wrap("", length_reason());
    const std::vector<ClusterAtom> atoms = parse_atoms(text);
    if (chem) {
        if (std::optional<std::string> reading = script_cluster_chem_reading(atoms)) {
            return std::move(*reading);
        }
    }
    if (max_runs_on_one_base(atoms) > MAX_RUNS_PER_SCRIPT) return merror_wrap("", depth_reason());
    std::string out = "<math xmlns=\"";
    out += MATHML_NS;
    out += "\">";
    scripts_to_mathml(atoms, out);
    out += "</math>";
    return out;
}

}  // namespace

std::string ScriptClusterMathSourceAdapter::to_mathml(std::string_view text,
                                                      const core::MathContext*) const {
    return convert(text, chem_);
}

std::string ScriptClusterMathSourceAdapter::to_mathml_bytes(std::string_view bytes,
                                                            const core::MathContext*) const {
    return convert(bytes, chem_);
}

std::shared_ptr<core::MathSourceAdapter> load_script_cluster_adapter() {
    return std::make_shared<ScriptClusterMathSourceAdapter>("script_cluster", false);
}

std::shared_ptr<core::MathSourceAdapter> load_script_cluster_chem_adapter() {
    return std::make_shared<ScriptClusterMathSourceAdapter>("script_cluster_chem", true);
}

}  // namespace kelvara::frontend::math::adapters
