// Throughput of the "latex" math source on the formulas of real mathematics
// texts: every $...$ and $$...$$ body of the LaTeX sources that Debian's
// documentation packages put under /usr/share/doc, /usr/share/texmf and
// /usr/share/texlive, repeated to 10,000 formulas. With pandoc installed, the
// same formulas go through `pandoc --mathml` as one Markdown file, and the
// ratio of the two rates is printed.
//
// Bodies that are TeX programming or text caught between stray dollars
// rather than formulas (artefact_reason) are counted apart, so that the
// error rate over formulas is seen beside the artefacts' errors;
// `math_bench --list-errors` prints every error document with its class and
// reason instead of timing.
//
// Corpus: texlive-latex-base-doc (amsldoc.tex, testmath.tex) is enough:
//   apt-get install texlive-latex-base-doc pandoc
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "kelvara/frontend/math/adapters/latex.hpp"

namespace {

using namespace kelvara_bench;

constexpr std::size_t FORMULAS = 10000;
constexpr std::size_t MAX_BODY = 2000;

bool is_tex_source(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    auto ends_with = [&](std::string_view tail) {
        return name.size() >= tail.size() &&
               name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    return ends_with(".tex") || ends_with(".tex.gz");
}

std::string read_source(const std::filesystem::path& path) {
    if (path.extension() != ".gz") return read_file(path.string());
    std::string out;
    if (!run_capture({"gzip", "-dc", path.string()}, out)) return {};
    return out;
}

// The bodies of $...$ and $$...$$ in `text`; escaped dollars and comment
// lines are skipped. A dollar inside a brace group that the formula opened
// starts math nested in text (\text{$n$ odd}), as TeX pairs it, so the
// formula goes on past it, within its paragraph.
void extract_formulas(const std::string& text, std::vector<std::string>& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == '%') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        if (c != '$') {
            ++i;
            continue;
        }
        const bool display = i + 1 < text.size() && text[i + 1] == '$';
        const std::string closer = display ? "$$" : "$";
        const std::size_t start = i + closer.size();
        // TeX ends a paragraph, and so any math, at a blank line: a group
        // still open there was no group of this formula, and the plain first
        // closer is taken instead.
        std::size_t j = start;
        long depth = 0;
        while (j < text.size() && (depth > 0 || text.compare(j, closer.size(), closer) != 0)) {
            if (depth > 0 && text.compare(j, 2, "\n\n") == 0) break;
            if (text[j] == '{') ++depth;
            if (text[j] == '}') --depth;
            j += text[j] == '\\' ? 2 : 1;
        }
        if (j >= text.size() || text.compare(j, closer.size(), closer) != 0) {
            j = start;
            while (j < text.size() && text.compare(j, closer.size(), closer) != 0)
                j += text[j] == '\\' ? 2 : 1;
        }
        if (j >= text.size()) return;
        std::string body = text.substr(start, j - start);
        if (!body.empty() && body.size() <= MAX_BODY && body.find("\n\n") == std::string::npos)
            out.push_back(std::move(body));
        i = j + closer.size();
    }
}

// True when `body` holds the control word `\name` (not a prefix of a longer
// name).
bool has_control_word(std::string_view body, std::string_view name) {
    for (std::size_t at = body.find(name); at != std::string_view::npos;
         at = body.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if (end >= body.size() || !std::isalpha(static_cast<unsigned char>(body[end]))) return true;
    }
    return false;
}

// Why a body between dollars of a documentation source is not a formula a
// reader meets, or empty for a formula. Three tests, in this order:
// - TeX programming: a macro parameter (#1, ##), a control word of macro
//   code (\def and its kin, \let, \catcode, \expandafter, \csname, \halign,
//   \bgroup, ...), or an internal name with @ (\m@th, \z@) that only
//   package code spells;
// - dollars in verbatim text: the body runs into or out of a verbatim, alltt
//   or sverbatim environment, so its dollars were printed, not math (a
//   formula quoted whole inside verbatim stays a formula: it is LaTeX maths
//   that a reader of the documentation types);
// - unpaired dollars: the body's braces do not pair up, so its two dollars
//   stand at different group depths and TeX never pairs them (a shell
//   variable in \dirname{$TEXDIR/...} followed by prose up to the next
//   stray dollar).
// A formula whose only fault is a \left without its \right stays a formula.
std::string artefact_reason(std::string_view body) {
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\\') {
            ++i;
            continue;
        }
        if (body[i] == '#') return "TeX programming: macro parameter #";
    }
    static constexpr std::string_view PROGRAMMING[] = {
        "\\def",     "\\gdef",   "\\edef",   "\\xdef",        "\\let",          "\\futurelet",
        "\\catcode", "\\outer",  "\\csname", "\\expandafter", "\\makeatletter", "\\halign",
        "\\valign",  "\\bgroup", "\\egroup", "\\global",      "\\advance",      "\\setbox"};
    for (std::string_view word : PROGRAMMING)
        if (has_control_word(body, word)) return "TeX programming: " + std::string(word);
    for (std::size_t at = body.find('@'); at != std::string_view::npos;
         at = body.find('@', at + 1)) {
        std::size_t k = at;
        while (k > 0 && std::isalpha(static_cast<unsigned char>(body[k - 1]))) --k;
        if (k > 0 && body[k - 1] == '\\') return "TeX programming: internal name with @";
    }
    for (std::string_view env : {"{verbatim}", "{alltt}", "{sverbatim}"})
        if (body.find(env) != std::string_view::npos) return "dollars in verbatim text";
    long depth = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\\') {
            ++i;
        } else if (body[i] == '{') {
            ++depth;
        } else if (body[i] == '}' && --depth < 0) {
            break;
        }
    }
    if (depth != 0) return "unpaired dollars";
    return {};
}

std::vector<std::string> corpus() {
    std::vector<std::string> formulas;
    for (const char* root : {"/usr/share/doc", "/usr/share/texmf", "/usr/share/texlive"}) {
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(
            root, std::filesystem::directory_options::skip_permission_denied, ec);
        if (ec) continue;
        for (const auto& entry : it) {
            if (!entry.is_regular_file(ec) || !is_tex_source(entry.path())) continue;
            extract_formulas(read_source(entry.path()), formulas);
        }
    }
    return formulas;
}

// The reason an merror document gives, or "?" when it names none.
std::string error_reason(const std::string& mathml) {
    constexpr std::string_view KEY = "data-reason=\"";
    const std::size_t at = mathml.find(KEY);
    if (at == std::string::npos) return "?";
    const std::size_t from = at + KEY.size();
    return mathml.substr(from, mathml.find('"', from) - from);
}

std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return text;
}

}  // namespace

// --list-errors: every extracted body whose MathML is an error document, one
// a line: "formula" or the artefact's reason, the error's reason, the body.
int main(int argc, char** argv) {
    const bool list = argc > 1 && std::string_view(argv[1]) == "--list-errors";
    const std::vector<std::string> found = corpus();
    if (found.empty()) {
        std::printf(
            "math_bench: no LaTeX formulas found under /usr/share/doc, /usr/share/texmf or "
            "/usr/share/texlive (apt-get install texlive-latex-base-doc); skipped\n");
        return 0;
    }
    const auto adapter = kelvara::frontend::math::adapters::load_latex_adapter();
    if (list) {
        std::map<std::string, std::size_t> classes;
        for (const std::string& one : found) {
            const std::string mathml = adapter->to_mathml("$" + one + "$");
            if (mathml.find("<merror") == std::string::npos) continue;
            std::string kind = artefact_reason(one);
            if (kind.empty()) kind = "formula";
            const std::string reason = error_reason(mathml);
            std::printf("%s\t%s\t%s\n", kind.c_str(), reason.c_str(), one_line(one).c_str());
            ++classes[kind + "\t" + reason];
        }
        for (const auto& [name, count] : classes) std::printf("# %zu\t%s\n", count, name.c_str());
        return 0;
    }
    std::vector<std::string> formulas;
    std::vector<bool> artefact;
    formulas.reserve(FORMULAS);
    artefact.reserve(FORMULAS);
    while (formulas.size() < FORMULAS) {
        const std::string& one = found[formulas.size() % found.size()];
        artefact.push_back(!artefact_reason(one).empty());
        formulas.push_back("$" + one + "$");
    }

    std::size_t errors = 0;
    std::size_t bytes = 0;
    std::vector<bool> failed(formulas.size(), false);
    const auto t0 = Clock::now();
    for (std::size_t k = 0; k < formulas.size(); ++k) {
        const std::string mathml = adapter->to_mathml(formulas[k]);
        bytes += mathml.size();
        if (mathml.find("<merror") != std::string::npos) {
            ++errors;
            failed[k] = true;
        }
    }
    const double seconds = seconds_since(t0);
    const double rate = static_cast<double>(formulas.size()) / seconds;
    std::printf(
        "latex adapter: %zu formulas (%zu extracted) in %.3f s = %.0f formulas/s, %zu "
        "error documents, %zu bytes of MathML\n",
        formulas.size(), found.size(), seconds, rate, errors, bytes);
    // The same split over distinct bodies, as a corpus study counts them.
    std::set<std::string> distinct_formulas, distinct_artefacts, distinct_failing;
    for (std::size_t k = 0; k < found.size() && k < formulas.size(); ++k) {
        (artefact[k] ? distinct_artefacts : distinct_formulas).insert(found[k]);
        if (failed[k] && !artefact[k]) distinct_failing.insert(found[k]);
    }
    std::size_t artefacts = 0;
    std::size_t artefact_errors = 0;
    for (std::size_t k = 0; k < formulas.size(); ++k) {
        if (!artefact[k]) continue;
        ++artefacts;
        if (failed[k]) ++artefact_errors;
    }
    const std::size_t real = formulas.size() - artefacts;
    const std::size_t real_errors = errors - artefact_errors;
    std::printf(
        "of these: %zu formulas with %zu error documents (%.2f %%), %zu TeX artefacts "
        "(programming, verbatim, unpaired dollars) with %zu error documents\n",
        real, real_errors, real == 0 ? 0.0 : 100.0 * static_cast<double>(real_errors) / real,
        artefacts, artefact_errors);
    std::printf("distinct: %zu formulas (%zu with error documents), %zu TeX artefacts\n",
                distinct_formulas.size(), distinct_failing.size(), distinct_artefacts.size());

    std::string pandoc_out;
    if (!run_capture({"pandoc", "--version"}, pandoc_out)) {
        std::printf("pandoc not installed; no comparison\n");
        return 0;
    }
    const std::string path = std::filesystem::temp_directory_path() /
                             ("kelvara-math-bench-" + std::to_string(getpid()) + ".md");
    std::string markdown;
    for (const std::string& f : formulas) {
        markdown += one_line(f) + "\n\n";
    }
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << markdown;
    }
    pandoc_out.clear();
    const auto t1 = Clock::now();
    const bool ok = run_capture(
        {"pandoc", "--quiet", "-f", "markdown", "-t", "html", "--mathml", path}, pandoc_out);
    const double pandoc_seconds = seconds_since(t1);
    std::filesystem::remove(path);
    if (!ok) {
        std::printf("pandoc failed; no comparison\n");
        return 0;
    }
    const double pandoc_rate = static_cast<double>(formulas.size()) / pandoc_seconds;
    std::printf(
        "pandoc --mathml: %zu formulas in %.3f s = %.0f formulas/s; latex adapter is "
        "%.1fx pandoc\n",
        formulas.size(), pandoc_seconds, pandoc_rate, rate / pandoc_rate);
    return 0;
}
