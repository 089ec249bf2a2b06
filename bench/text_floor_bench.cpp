// The engine against a floor on the same plain text, on one core: the floor
// cuts the text into words with the engine's own jieba dictionary, looks
// every character's cells up in a flat table indexed by code point and
// writes them as UTF-8 Unicode braille, a blank cell between words. It
// knows no readings in context, no word joining, no signs and no layout, so
// it is the least any translator of this text has to do; the ratio says how
// far above that the engine runs. The table holds what the engine writes for
// each character of the text alone (made before the timing starts).
//
// Usage: text_floor_bench [file] [profile=cn_current] [rounds=3]
// Without a file, a mixed Chinese and Latin text of about 4 MB is made from
// samples/lesson.md and a few sentences. Prints the best time of each side,
// their ratio and the bytes each wrote.
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "bench_support.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/zh/jieba_engine.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/pipeline/results.hpp"
#include "kelvara/pipeline/stream.hpp"
#include "kelvara/renderer/registry.hpp"

namespace {

using namespace kelvara_bench;
namespace zh = kelvara::frontend::zh;

constexpr std::string_view BLANK_CELL = "\u2800";

std::string default_text() {
    std::string unit = read_file(KELVARA_SOURCE_DIR "/samples/lesson.md");
    unit +=
        "这个软件支持Markdown和Word文件，也能读取MusicXML乐谱。\n"
        "请用 git clone 命令下载 Kelvara 的源代码，再运行 cmake 和 ninja。\n"
        "他在iPhone上安装了WeChat，又在MacBook上打开了Safari浏览器。\n"
        "NASA和ESA的科学家在Nature杂志上发表了论文。\n"
        "我们今天去图书馆借了三本书，书名是Harry Potter。\n";
    return repeat_to(unit, 4u * 1000 * 1000 / 3);
}

// Pins this process to one core, so both sides run on the same single core.
void pin_to_one_core() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof(one), &one);
        std::printf("pinned to core %d\n", cpu);
        std::fflush(stdout);
        return;
    }
}

std::string rendered_text(kelvara::core::RenderOutput&& output) {
    if (auto* text = std::get_if<kelvara::core::RenderedText>(&output))
        return std::move(text->text);
    return {};
}

// Unicode braille of each block, joined by a line break, as the command line
// writes plain text: the engine's streaming path with one worker.
class JoinSink final : public kelvara::pipeline::BrailleBlockSink {
  public:
    explicit JoinSink(std::shared_ptr<kelvara::core::Renderer> renderer)
        : renderer_(std::move(renderer)) {}
    void warning(const kelvara::core::Warning&) override {}
    void block(kelvara::ir::BrailleBlock&& block) override {
        kelvara::ir::BrailleDocument document;
        document.blocks.push_back(std::move(block));
        if (!out.empty()) out += '\n';
        out += rendered_text(renderer_->render(kelvara::core::Renderer::Input(&document)));
    }
    std::string out;

  private:
    std::shared_ptr<kelvara::core::Renderer> renderer_;
};

std::string engine_run(const kelvara::pipeline::Pipeline& pipeline, const std::string& text,
                       const std::shared_ptr<kelvara::core::Renderer>& renderer) {
    auto document =
        std::make_shared<kelvara::ir::DocumentIR>(pipeline.parse_text(text, {.format = "plain"}));
    JoinSink sink(renderer);
    kelvara::pipeline::translate_blocks(
        pipeline,
        [document, next = std::size_t{0}]() mutable -> kelvara::ir::BlockPtr {
            while (next < document->blocks.size()) {
                if (auto block = std::move(document->blocks[next++])) return block;
            }
            return nullptr;
        },
        sink, {.threads = 1});
    return std::move(sink.out);
}

// The flat table: for each code point, where its cells lie in one pool of
// UTF-8 bytes (offset and length; length 0 for a character without cells).
struct FlatTable {
    std::vector<std::uint32_t> offset;
    std::vector<std::uint8_t> length;
    std::string pool;
};

FlatTable build_table(const kelvara::pipeline::Pipeline& pipeline, const std::string& text,
                      const std::shared_ptr<kelvara::core::Renderer>& renderer) {
    std::unordered_set<char32_t> seen;
    char32_t highest = 0;
    for (const char32_t cp : kelvara::core::to_u32(text, kelvara::core::OnInvalidUtf8::replace)) {
        seen.insert(cp);
        highest = std::max(highest, cp);
    }
    FlatTable table;
    table.offset.assign(highest + 1, 0);
    table.length.assign(highest + 1, 0);
    for (const char32_t cp : seen) {
        std::string cells;
        if (cp == U'\n') {
            cells = "\n";
        } else if (cp == U' ' || cp == U'\t' || cp == U'\u3000') {
            cells = std::string(BLANK_CELL);
        } else if (cp >= 0x20) {
            const auto result = pipeline.translate_text(kelvara::core::to_utf8(cp));
            cells =
                rendered_text(renderer->render(kelvara::core::Renderer::Input(&result.braille_ir)));
        }
        table.offset[cp] = static_cast<std::uint32_t>(table.pool.size());
        table.length[cp] = static_cast<std::uint8_t>(std::min<std::size_t>(cells.size(), 255));
        table.pool += cells.substr(0, 255);
    }
    return table;
}

bool is_space(std::string_view line, std::size_t at) {
    const char32_t cp = kelvara::core::decode_utf8_at(line, at).cp;
    return cp == U' ' || cp == U'\t' || cp == U'\u3000';
}

// Cut line by line (the engine also works a block at a time), then one
// table probe per character.
std::string floor_run(const zh::JiebaEngine& jieba, const FlatTable& table,
                      const std::string& text) {
    std::string out;
    out.reserve(text.size() * 3);
    std::vector<zh::JiebaCut> cuts;
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos) line_end = text.size();
        const std::string_view line(text.data() + line_start, line_end - line_start);
        jieba.cut_into(line, cuts);
        // A blank cell between two words; spaces are blanks of their own.
        bool blank_before = false;
        for (const zh::JiebaCut& cut : cuts) {
            const bool space = is_space(line, cut.byte_start);
            if (blank_before && !space) out += BLANK_CELL;
            blank_before = !space;
            for (std::size_t i = cut.byte_start; i < cut.byte_end;) {
                const kelvara::core::Utf8Step step = kelvara::core::decode_utf8_at(line, i);
                if (step.cp < table.length.size())
                    out.append(table.pool, table.offset[step.cp], table.length[step.cp]);
                i += step.length;
            }
        }
        out += '\n';
        line_start = line_end + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string text = argc > 1 ? read_file(argv[1]) : default_text();
    const std::string profile = argc > 2 ? argv[2] : "cn_current";
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    if (text.empty()) {
        std::fprintf(stderr, "text_floor_bench: no text\n");
        return 2;
    }
    pin_to_one_core();

    const kelvara::pipeline::Pipeline pipeline({.profile = profile});
    const auto renderer =
        kelvara::pipeline::resolve_renderer(kelvara::renderer::renderer_registry(), "unicode",
                                            "unicode", kelvara::pipeline::BRAILLE_DOMAIN);
    const std::shared_ptr<const zh::JiebaEngine>& jieba = zh::JiebaEngine::shipped();

    auto start = Clock::now();
    const FlatTable table = build_table(pipeline, text, renderer);
    std::printf("table: %zu code points, %zu bytes of cells, built in %.0f ms (not timed)\n",
                table.length.size(), table.pool.size(), ms_since(start));
    // One untimed engine run, so that both sides start with their data read.
    (void)engine_run(pipeline, text.substr(0, text.find('\n', 4096)), renderer);

    double engine_best = 1e30;
    double floor_best = 1e30;
    std::size_t engine_bytes = 0;
    std::size_t floor_bytes = 0;
    // Rounds alternate the two sides, so that a change in the machine's load
    // falls on both.
    for (int round = 0; round < rounds; ++round) {
        start = Clock::now();
        const std::string engine_out = engine_run(pipeline, text, renderer);
        engine_best = std::min(engine_best, seconds_since(start));
        engine_bytes = engine_out.size();
        start = Clock::now();
        const std::string floor_out = floor_run(*jieba, table, text);
        floor_best = std::min(floor_best, seconds_since(start));
        floor_bytes = floor_out.size();
    }
    const double mb = static_cast<double>(text.size()) / 1e6;
    std::printf("input: %.1f MB, %zu code points, profile %s, best of %d\n", mb,
                kelvara::core::cp_length(text), profile.c_str(), rounds);
    std::printf("engine: %.3f s (%.1f MB/s), %zu bytes written\n", engine_best, mb / engine_best,
                engine_bytes);
    std::printf("floor:  %.3f s (%.1f MB/s), %zu bytes written\n", floor_best, mb / floor_best,
                floor_bytes);
    std::printf("engine / floor: %.1f\n", engine_best / floor_best);
    return 0;
}
