// The source pane's display-to-source offset map of a 20 MiB source after one
// keystroke: made again whole, and kept from the map before the edit. Prints
// the CPU time of each per edit (median of the edits) and their ratio, for
// the texts held whole and for the display text held as leaves.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "kelvara_ide/ui/mapping/spans.hpp"

namespace {

using kelvara_ide::ui::mapping::align_offsets;
using kelvara_ide::ui::mapping::leaf_texts;
using kelvara_ide::ui::mapping::LeafBlock;
using kelvara_ide::ui::mapping::LeafText;
using kelvara_ide::ui::mapping::OffsetMap;
using kelvara_ide::ui::mapping::RawEdit;
using kelvara_ide::ui::mapping::realign_offsets;

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The display text of the source below: heading markers dropped.
std::string shown(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '#' || (raw[i] == ' ' && i > 0 && raw[i - 1] == '#')) continue;
        out += raw[i];
    }
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The same text as the source pane holds it: a leaf per paragraph, whose
// text objects an edit leaves alone but for the paragraph it changed, and
// the raw edit as the pane's splices give it. Each map kept also takes the
// leaves' texts for the next one and lets the old ones go, as the pane's
// does. False when a kept map differs from a fresh one.
bool leaves_too(std::string raw) {
    std::vector<LeafBlock> leaves;
    std::vector<std::size_t> ends;
    std::int64_t offset = 0;
    for (std::size_t from = 0; from <= raw.size();) {
        std::size_t end = raw.find("\n\n", from);
        if (end == std::string::npos) end = raw.size();
        LeafBlock leaf;
        leaf.source_text = kelvara_ide::core::SharedText(shown(raw.substr(from, end - from)));
        leaf.doc_offset = offset;
        offset += kelvara_ide::ui::mapping::text_length(leaf.source_text.str()) + 1;
        leaves.push_back(std::move(leaf));
        ends.push_back(end);
        from = end + 2;
    }
    OffsetMap map = align_offsets(leaves, raw);
    std::vector<LeafText> texts = leaf_texts(leaves);
    std::vector<double> whole;
    std::vector<double> kept;
    constexpr int EDITS = 21;
    for (int e = 0; e < EDITS; ++e) {
        // A keystroke at the end of a paragraph, a different one each time.
        const std::size_t k = leaves.size() / EDITS * static_cast<std::size_t>(e);
        const std::size_t at = ends[k];
        std::string next_raw = raw.substr(0, at) + "x" + raw.substr(at);
        std::vector<LeafBlock> next_leaves = leaves;
        next_leaves[k].source_text =
            kelvara_ide::core::SharedText(next_leaves[k].source_text.str() + "x");
        for (std::size_t i = k + 1; i < next_leaves.size(); ++i) {
            ++next_leaves[i].doc_offset;
            ++ends[i];
        }
        double t0 = cpu_ms();
        const OffsetMap fresh = align_offsets(next_leaves, next_raw);
        whole.push_back(cpu_ms() - t0);
        t0 = cpu_ms();
        std::optional<OffsetMap> next = realign_offsets(
            map, texts, next_leaves, next_raw, RawEdit{.head = at, .new_end = at + 1, .shift = 1});
        texts = leaf_texts(next_leaves);
        kept.push_back(cpu_ms() - t0);
        if (!next || !(*next == fresh) || next->unpaired() != fresh.unpaired()) {
            std::fprintf(stderr, "the map kept over leaves differs from the fresh one\n");
            return false;
        }
        map = std::move(*next);
        raw = std::move(next_raw);
        leaves = std::move(next_leaves);
    }
    std::printf("over %zu leaves, made whole: %.2f ms CPU per edit (median)\n", leaves.size(),
                median(whole));
    std::printf("over %zu leaves, kept:       %.2f ms CPU per edit (median)\n", leaves.size(),
                median(kept));
    return true;
}

}  // namespace

int main() {
    constexpr std::size_t TEXT_BYTES = std::size_t{20} << 20;
    std::string raw;
    for (int i = 0; raw.size() < TEXT_BYTES; ++i) {
        raw += i % 10 == 0 ? "# 第" + std::to_string(i) + "章\n\n" : "";
        raw += "长江很长，火锅很有名。Some words in Latin letters too.\n\n";
    }
    std::string cleaned = shown(raw);
    OffsetMap map = align_offsets(cleaned, raw);
    std::vector<double> whole;
    std::vector<double> kept;
    constexpr int EDITS = 21;
    for (int e = 0; e < EDITS; ++e) {
        // A keystroke somewhere in the text, a different place each time.
        const std::size_t at = raw.find('\n', raw.size() / EDITS * static_cast<std::size_t>(e));
        const std::string next_raw = raw.substr(0, at) + "x" + raw.substr(at);
        const std::string next_cleaned = shown(next_raw);
        double t0 = cpu_ms();
        const OffsetMap fresh = align_offsets(next_cleaned, next_raw);
        whole.push_back(cpu_ms() - t0);
        t0 = cpu_ms();
        OffsetMap next = realign_offsets(map, cleaned, raw, next_cleaned, next_raw);
        kept.push_back(cpu_ms() - t0);
        if (!(next == fresh) || next.unpaired() != fresh.unpaired()) {
            std::fprintf(stderr, "the kept map differs from the fresh one\n");
            return 1;
        }
        map = std::move(next);
        raw = next_raw;
        cleaned = next_cleaned;
    }
    std::printf("source %zu bytes, %d edits\n", raw.size(), EDITS);
    std::printf("map made whole: %.2f ms CPU per edit (median)\n", median(whole));
    std::printf("map kept:       %.2f ms CPU per edit (median)\n", median(kept));
    std::printf("ratio whole / kept: %.1f\n", median(whole) / median(kept));
    return leaves_too(raw) ? 0 : 1;
}
