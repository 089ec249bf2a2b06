// The source pane's display-to-source offset map of a 20 MiB source after one
// keystroke: made again whole, and kept from the map before the edit. Prints
// the CPU time of each per edit (median of the edits) and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "kelvara_ide/ui/mapping/spans.hpp"

namespace {

using kelvara_ide::ui::mapping::align_offsets;
using kelvara_ide::ui::mapping::OffsetMap;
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
    return 0;
}
