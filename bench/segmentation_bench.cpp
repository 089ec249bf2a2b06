// Throughput and peak memory of segmentation and normalization on one large
// paragraph of mixed Chinese, Latin, numbers, dates, math and IPA, and on
// the degenerate paragraphs (all spaces, all digits, all "$") that must stay
// linear, and on a paragraph of bare operators, which makes one segment and
// one node per character (the most memory a text can ask for).
#include <cstdio>
#include <string>

#include "bench_support.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/normalization.hpp"
#include "kelvara/frontend/segmentation.hpp"

namespace {

using namespace kelvara_bench;

// One case in a child process of its own, so that the peak is its alone.
void measure(const char* label, const std::string& text, bool with_normalize) {
    in_child_process([&] {
        const std::size_t chars = kelvara::core::cp_length(text);
        const auto t0 = Clock::now();
        std::size_t segments = 0;
        std::size_t items = 0;
        {
            const auto segs = kelvara::frontend::segment_text(text);
            segments = segs.size();
            if (with_normalize) items = kelvara::frontend::normalize(segs).size();
        }
        const double seconds = seconds_since(t0);
        std::printf(
            "%-34s %11zu chars %10zu segments %10zu items %8.3f s %12.0f chars/s  peak %ld MiB\n",
            label, chars, segments, items, seconds, static_cast<double>(chars) / seconds,
            peak_rss_kib() / 1024);
    });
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
