// Throughput and peak memory of segmentation and normalization on one large
// paragraph of mixed Chinese, Latin, numbers, dates, math and IPA, and on
// the degenerate paragraphs (all spaces, all digits, all "$") that must stay
// linear, and on a paragraph of bare operators, which makes one segment and
// one node per character (the most memory a text can ask for).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/frontend/normalization.hpp"
#include "kelvara/frontend/segmentation.hpp"

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string repeat_to(const std::string& unit, std::size_t chars) {
    const std::size_t unit_chars = kelvara::core::cp_length(unit);
    std::string out;
    out.reserve(unit.size() * (chars / unit_chars + 1));
    for (std::size_t n = 0; n < chars; n += unit_chars) out += unit;
    return out;
}

// Runs in a child process of its own so that the peak is this case's alone.
void measure(const char* label, const std::string& text, bool with_normalize) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return;
    }
    if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
        return;
    }
    const std::size_t chars = kelvara::core::cp_length(text);
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t segments = 0;
    std::size_t items = 0;
    {
        const auto segs = kelvara::frontend::segment_text(text);
        segments = segs.size();
        if (with_normalize) items = kelvara::frontend::normalize(segs).size();
    }
    const auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    std::printf(
        "%-34s %11zu chars %10zu segments %10zu items %8.3f s %12.0f chars/s  peak %ld MiB\n",
        label, chars, segments, items, seconds, static_cast<double>(chars) / seconds,
        peak_rss_kib() / 1024);
    std::fflush(stdout);
    _exit(0);
}

}  // namespace

int main() {
    const std::size_t size = 10'000'000;
    const std::string mixed =
        "2026年5月17日，我们在 Beijing 买了 3.5 米布，价格 $12.50，共 1,234,567.89 元。"
        "公式 $x^2+y^2=r^2$ 很有名——读作 /ˈhɛloʊ/。αβγ 与 x∈A 也要处理。";
    measure("mixed zh/latin/numbers (segment)", repeat_to(mixed, size), false);
    measure("mixed zh/latin/numbers (+normalize)", repeat_to(mixed, size), true);
    measure("spaces", std::string(size, ' '), false);
    measure("digits", std::string(size, '7'), false);
    measure("dollar signs", std::string(size, '$'), false);
    measure("dollar-digit pairs", repeat_to("$5", size), false);
    measure("unclosed IPA openers", repeat_to("/a", size), false);
    measure("slashes (segment)", std::string(size, '/'), false);
    measure("slashes (+normalize)", std::string(size, '/'), true);
    return 0;
}
