// Throughput and peak memory of the Markdown and plain readers on a large
// generated document (50 million code points by default, or the file named
// on the command line), and on the degenerate documents that must stay
// linear: every line an unclosed "$$" formula, one endless table, one
// paragraph of a million lines.
#include <cstdio>
#include <string>

#include "bench_support.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/markdown.hpp"
#include "kelvara/input/plain.hpp"

namespace {

using namespace kelvara_bench;

// One case in a child process of its own, so that the peak is its alone.
template <class Reader>
void measure(const char* label, const std::string& text, Reader read) {
    in_child_process([&] {
        const std::size_t chars = kelvara::core::cp_length(text);
        const auto t0 = Clock::now();
        const std::size_t blocks = read(text).blocks.size();
        const double seconds = seconds_since(t0);
        std::printf("%-30s %11zu chars %9zu blocks %8.3f s %12.0f chars/s  peak %ld MiB\n", label,
                    chars, blocks, seconds, static_cast<double>(chars) / seconds,
                    peak_rss_kib() / 1024);
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::string document;
    if (argc > 1) {
        document = read_file(argv[1]);
    } else {
        const std::string unit =
            "# \xE7\xAC\xAC\xE4\xB8\x80\xE7\xAB\xA0 {align=center}\n\n"
            "\xE4\xB8\xAD\xE6\x96\x87\xE6\xAE\xB5\xE8\x90\xBD with Latin words and 2024 numbers,\n"
            "continued on a second line.\n\n"
            "- item one\n- item two\n1. first\n2) second\n\n"
            "> quoted\n> text\n\n"
            "| a \\| b | c |\n| --- | :-: |\n| 1 | 2 |\n\n"
            "$$\n\\frac{1}{2}\n$$\n\n"
            "```graphic-figure\nbox 1 2\n```\n\n"
            "![a picture](media/image1.png)\n\n";
        document = repeat_to(unit, 50000000);
    }
    const auto markdown = [](const std::string& text) {
        return kelvara::input::parse_markdown(text, "zh-CN", "cn_current");
    };
    const auto plain = [](const std::string& text) {
        return kelvara::input::parse_plain(text, "zh-CN", "cn_current");
    };
    measure("markdown: document", document, markdown);
    measure("plain: document", document, plain);
    measure("markdown: unclosed $$ lines", repeat_to("$$ x\n\n", 10000000), markdown);
    measure("markdown: one long table", repeat_to("| a | b |\n", 10000000), markdown);
    measure("markdown: one long paragraph", repeat_to("word word\n", 10000000), markdown);
    return 0;
}
