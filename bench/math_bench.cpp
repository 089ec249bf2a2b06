// Throughput of the "latex" math source on the formulas of real mathematics
// texts: every $...$ and $$...$$ body of the LaTeX sources that Debian's
// documentation packages put under /usr/share/doc, /usr/share/texmf and
// /usr/share/texlive, repeated to 10,000 formulas. With pandoc installed, the
// same formulas go through `pandoc --mathml` as one Markdown file, and the
// ratio of the two rates is printed.
//
// Corpus: texlive-latex-base-doc (amsldoc.tex, testmath.tex) is enough:
//   apt-get install texlive-latex-base-doc pandoc
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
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
// lines are skipped.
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
        std::size_t j = start;
        while (j < text.size() && text.compare(j, closer.size(), closer) != 0) {
            j += text[j] == '\\' ? 2 : 1;
        }
        if (j >= text.size()) return;
        const std::string body = text.substr(start, j - start);
        if (!body.empty() && body.size() <= MAX_BODY && body.find("\n\n") == std::string::npos)
            out.push_back(body);
        i = j + closer.size();
    }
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

}  // namespace

int main() {
    const std::vector<std::string> found = corpus();
    if (found.empty()) {
        std::printf(
            "math_bench: no LaTeX formulas found under /usr/share/doc, /usr/share/texmf or "
            "/usr/share/texlive (apt-get install texlive-latex-base-doc); skipped\n");
        return 0;
    }
    std::vector<std::string> formulas;
    formulas.reserve(FORMULAS);
    while (formulas.size() < FORMULAS)
        formulas.push_back("$" + found[formulas.size() % found.size()] + "$");

    const auto adapter = kelvara::frontend::math::adapters::load_latex_adapter();
    std::size_t errors = 0;
    std::size_t bytes = 0;
    const auto t0 = Clock::now();
    for (const std::string& f : formulas) {
        const std::string mathml = adapter->to_mathml(f);
        bytes += mathml.size();
        if (mathml.find("<merror") != std::string::npos) ++errors;
    }
    const double seconds = seconds_since(t0);
    const double rate = static_cast<double>(formulas.size()) / seconds;
    std::printf(
        "latex adapter: %zu formulas (%zu distinct) in %.3f s = %.0f formulas/s, %zu "
        "error documents, %zu bytes of MathML\n",
        formulas.size(), found.size(), seconds, rate, errors, bytes);

    std::string pandoc_out;
    if (!run_capture({"pandoc", "--version"}, pandoc_out)) {
        std::printf("pandoc not installed; no comparison\n");
        return 0;
    }
    const std::string path = std::filesystem::temp_directory_path() /
                             ("kelvara-math-bench-" + std::to_string(getpid()) + ".md");
    std::string markdown;
    for (const std::string& f : formulas) {
        std::string one_line = f;
        for (char& c : one_line)
            if (c == '\n' || c == '\r') c = ' ';
        markdown += one_line + "\n\n";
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
