// End-to-end throughput of the translation pipeline on a large Chinese
// Markdown document, then the incremental recompile of one edited paragraph
// (the studio's path: one block compiled alone). Prints characters per
// second, the recompile time and the peak resident memory.
//
// Usage: pipeline_bench [megabytes=3] [profile=cn_current]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/pipeline/pipeline.hpp"

namespace {

using namespace kelvara_bench;

// A Markdown document of about `bytes` bytes: headings, paragraphs of
// everyday prose with numbers and Latin words, and short lists.
std::string make_document(std::size_t bytes) {
    static const std::vector<std::string> sentences = {
        "我们今天去图书馆借了三本书。", "天气预报说明天有大雨，请带好雨伞。",
        "他在2024年考上了北京大学。",   "这个软件支持Markdown和Word文件。",
        "老师让同学们读一读第12课。",   "重庆的火锅很有名，银行门口排着长队。",
        "春天来了，公园里开满了花。",   "请把你的意见写在这张纸上。",
    };
    std::string doc;
    std::size_t n = 0;
    while (doc.size() < bytes) {
        if (n % 20 == 0) doc += "## 第" + std::to_string(n / 20 + 1) + "章\n\n";
        std::string paragraph;
        for (std::size_t i = 0; i < 6; ++i) paragraph += sentences[(n + i * 3) % sentences.size()];
        doc += paragraph + "\n\n";
        if (n % 7 == 3) doc += "- 第一项内容\n- 第二项内容\n\n";
        ++n;
    }
    return doc;
}

}  // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 3.0;
    const std::string profile = argc > 2 ? argv[2] : "cn_current";
    const std::string text = make_document(static_cast<std::size_t>(megabytes * 1024 * 1024));
    const auto chars = kelvara::core::cp_length(text);

    const kelvara::pipeline::Pipeline pipeline({.profile = profile});
    auto start = Clock::now();
    auto doc = std::make_shared<kelvara::ir::DocumentIR>(
        pipeline.parse_text(text, {.format = "markdown"}));
    const double parse_ms = ms_since(start);
    start = Clock::now();
    const auto result = pipeline.translate_document(doc);
    const double translate_ms = ms_since(start);
    const double total_s = (parse_ms + translate_ms) / 1000.0;

    // Edit one paragraph in the middle and recompile it alone, as the
    // studio does for a block missing from its cache.
    std::size_t target = doc->blocks.size() / 2;
    while (target < doc->blocks.size() &&
           doc->blocks[target]->kind() != kelvara::ir::BlockKind::paragraph) {
        ++target;
    }
    auto edited = kelvara::pipeline::clone_block(*doc->blocks[target]);
    edited->text = *edited->text + "我们又加了一句话。";
    const kelvara::ir::BlockPtr fresh = std::make_shared<kelvara::ir::Paragraph>(
        kelvara::ir::BlockFields{.text = edited->text, .span = edited->span});
    constexpr int rounds = 50;
    double worst_ms = 0;
    double sum_ms = 0;
    for (int i = 0; i < rounds; ++i) {
        start = Clock::now();
        const auto compiled = pipeline.translate_block(fresh);
        const double ms = ms_since(start);
        sum_ms += ms;
        if (ms > worst_ms) worst_ms = ms;
        if (compiled.braille_blocks.empty()) return 1;
    }

    std::printf("document: %.2f MB, %zu characters, %zu blocks, profile %s\n", megabytes, chars,
                doc->blocks.size(), profile.c_str());
    std::printf("parse: %.1f ms, translate: %.1f ms, %.0f characters/s end to end\n", parse_ms,
                translate_ms, static_cast<double>(chars) / total_s);
    // Counted block by block: all_cells() would copy every cell and so
    // weigh on the peak this program reports.
    std::size_t cell_count = 0;
    for (const auto& block : result.braille_ir.blocks) cell_count += block.cells.size();
    std::printf("braille cells: %zu, warnings: %zu\n", cell_count, result.warnings->size());
    std::printf(
        "incremental recompile of one edited paragraph: mean %.3f ms, worst %.3f ms (%d runs)\n",
        sum_ms / rounds, worst_ms, rounds);
    std::printf("peak resident memory: %.1f MiB\n", static_cast<double>(peak_rss_kib()) / 1024.0);
    return 0;
}
