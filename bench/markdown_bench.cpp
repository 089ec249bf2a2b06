// Throughput and peak memory of the Markdown and plain readers on a large
// generated document (50 million code points by default, or the file named
// on the command line), and on the degenerate documents that must stay
// linear: every line an unclosed "$$" formula, one endless table, one
// paragraph of a million lines, a million lines of unclosed or nested
// HTML tables. Then the time of one edit's incremental
// parse in a long document of many link definitions, with the labels read
// afresh and with those of the edit before carried.
#include <cstdio>
#include <string>

#include "bench_support.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/markdown.hpp"
#include "kelvara/input/markdown_reparse.hpp"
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

// Edits one paragraph in the middle of `text` (ASCII, so that bytes count
// code points) again and again, each time re-parsing from the last answer.
void measure_reparse(const char* label, const std::string& text, bool carry_labels) {
    in_child_process([&] {
        namespace input = kelvara::input;
        std::string before = text;
        std::vector<kelvara::ir::BlockPtr> blocks =
            input::parse_markdown(before, "zh-CN", "cn_current").blocks;
        const std::size_t at = before.find("edit here", before.size() / 2);
        std::shared_ptr<const input::MarkdownLabelSet> labels;
        constexpr int EDITS = 200;
        int answered = 0;
        const auto t0 = Clock::now();
        for (int k = 0; k < EDITS; ++k) {
            std::string after = before;
            after.insert(at, "x");
            input::MarkdownReparseOptions options;
            // As the studio hands its own list over: the later blocks move in place.
            options.previous_owned = true;
            options.previous_list = &blocks;
            options.previous_spanned = true;
            options.known_edit = input::KnownEdit{.prefix = at, .old_end = at, .new_end = at + 1};
            options.count_before = [](std::size_t byte) { return byte; };
            if (carry_labels) options.previous_labels = labels;
            auto got = input::reparse_markdown(before, blocks, after, options);
            if (got) {
                ++answered;
                blocks = std::move(got->blocks);
                labels = got->labels;
            } else {
                blocks = input::parse_markdown(after, "zh-CN", "cn_current").blocks;
            }
            before = std::move(after);
        }
        const double seconds = seconds_since(t0);
        std::printf("%-30s %11zu chars %6d of %d answered %10.3f ms an edit\n", label, text.size(),
                    answered, EDITS, seconds * 1000 / EDITS);
    });
}

}  // namespace

int main(int argc, char** argv) {
    // "--reparse" measures the incremental parse alone.
    const bool reparse_only = argc > 1 && std::string(argv[1]) == "--reparse";
    std::string document;
    if (argc > 1 && !reparse_only) {
        document = read_file(argv[1]);
    } else if (!reparse_only) {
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
    if (!reparse_only) {
        measure("markdown: document", document, markdown);
        measure("plain: document", document, plain);
        measure("markdown: unclosed $$ lines", repeat_to("$$ x\n\n", 10000000), markdown);
        measure("markdown: one long table", repeat_to("| a | b |\n", 10000000), markdown);
        measure("markdown: one long paragraph", repeat_to("word word\n", 10000000), markdown);
        measure("markdown: unclosed <table> lines", repeat_to("<table>\n", 10000000), markdown);
        measure("markdown: nested <table> lines", repeat_to("<table>\n", 5000000) + "</table>\n",
                markdown);
    }
    std::string defined;
    for (int k = 0; defined.size() < 20000000; ++k) {
        const std::string n = std::to_string(k);
        defined += "Paragraph " + n + " links [page " + n + "] and [text][page " + n + "].\n\n";
        if (k % 1000 == 500) defined += "Paragraph to edit here, with a [page 3] link.\n\n";
        defined += "More text " + n + ".\n\n[page " + n + "]: /u/" + n + " \"Title\"\n\n";
    }
    measure_reparse("reparse: labels read", defined, false);
    measure_reparse("reparse: labels carried", defined, true);
    return 0;
}
