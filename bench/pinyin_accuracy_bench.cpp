// Scores the pinyin converter on the hand-checked polyphone set
// (tests/data/zh/pinyin_polyphones.tsv), with and without tones, beside the
// reference systems that can run here, and times the loading of the pinyin
// resource. References run as separate programs, never linked:
//  - pinyin-pro (npm), set up by the `pinyin_pro_setup` target into the build
//    folder and run with node on the same sentences (no word division, tone
//    changes of 一 and 不 off, neutral tone 0 read as 5);
//  - liblouis zhcn-g1 (Debian liblouis-bin), run with lou_translate on the
//    same sentences. Its output is braille, so it is scored in braille: each
//    syllable's cells are learned from the table's entries for characters that
//    have one reading only, and the sentence's cells are cut into one piece per
//    character (trying each character's possible readings, with and without
//    a tone cell: the table leaves the tone out in places, and writes a blank
//    between words). Letters are right when the piece without its tone cell
//    is the expected syllable's cells without tone; the tone is scored only
//    where the table writes one. Sentences whose cells cannot be cut this way
//    (the table contracts some words, as 的 to one cell) are left out and
//    counted.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/zh/pinyin_converter.hpp"
#include "kelvara/frontend/zh/pinyin_dict.hpp"
#include "polyphone_set.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara::frontend::zh::PinyinConverter;
using kelvara::frontend::zh::PinyinDictionary;
using kelvara::frontend::zh::ResourceCheck;

using namespace kelvara_bench;
using kelvara_test::zh::split;
using Sentence = kelvara_test::zh::PolyphoneCase;

std::vector<Sentence> read_set(const fs::path& path) {
    return kelvara_test::zh::read_polyphone_set(path.string()).cases;
}

std::string joined_words(const Sentence& s) {
    std::string out;
    for (const auto& w : s.words) out += w;
    return out;
}

struct Score {
    std::size_t total = 0;
    std::size_t letters = 0;
    std::size_t tones = 0;
    std::size_t sentences_off = 0;  // sentences whose syllable count differs

    void add(const std::vector<std::string>& want, const std::vector<std::string>& have) {
        if (want.size() != have.size()) {
            ++sentences_off;
            total += want.size();
            return;
        }
        for (std::size_t i = 0; i < want.size(); ++i) {
            ++total;
            const std::string& w = want[i];
            const std::string& h = have[i];
            if (!h.empty() && h.substr(0, h.size() - 1) == w.substr(0, w.size() - 1)) ++letters;
            if (h == w) ++tones;
        }
    }
    void print(const char* name) const {
        std::printf("%-34s %6.2f%% %8.2f%%   %zu/%zu syllables", name, 100.0 * letters / total,
                    100.0 * tones / total, tones, total);
        if (sentences_off) std::printf(", %zu sentences misaligned", sentences_off);
        std::printf("\n");
    }
};

std::vector<std::string> non_empty(const std::vector<std::string>& in) {
    std::vector<std::string> out;
    for (const auto& s : in) {
        if (!s.empty()) out.push_back(s);
    }
    return out;
}

constexpr const char* PINYIN_PRO_SCRIPT = R"js(
const fs = require('fs');
const { pinyin } = require(process.argv[1]);
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length);
for (const line of lines) {
  const out = pinyin(line, { toneType: 'num', type: 'array', v: true, nonZh: 'removed', toneSandhi: false });
  console.log(out.map((s) => s.replace(/0$/, '5')).join(' '));
}
)js";

// Braille cells of the dot pattern "125-236-2" as Unicode braille.
std::string cells_of(const std::string& dots) {
    std::string out;
    for (const auto& cell : split(dots, '-')) {
        char32_t cp = 0x2800;
        for (char d : cell) {
            if (d >= '1' && d <= '8') cp |= 1u << (d - '1');
        }
        kelvara::core::append_utf8(out, cp);
    }
    return out;
}

// Syllable -> braille cells, from the table's `sign` entries: first of
// characters that our dictionary gives one reading only, then, for syllables
// still missing, of characters whose most common reading it is.
std::map<std::string, std::string> syllable_cells(const fs::path& table,
                                                  const PinyinDictionary& dict) {
    std::vector<std::pair<char32_t, std::string>> signs;
    std::ifstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        const auto parts = split(line, ' ');
        if (parts.size() != 3 || parts[0] != "sign" || parts[1].rfind("\\x", 0) != 0) continue;
        if (split(parts[2], '-').size() > 3) continue;  // a two-syllable sign (瓩)
        signs.emplace_back(static_cast<char32_t>(std::stoul(parts[1].substr(2), nullptr, 16)),
                           cells_of(parts[2]));
    }
    std::map<std::string, std::string> out;
    for (const bool single_only : {true, false}) {
        for (const auto& [cp, cells] : signs) {
            const auto readings = dict.readings(cp);
            if (readings.empty() || (single_only && readings.size() != 1)) continue;
            out.emplace(std::string(dict.syllable(readings[0])), cells);
        }
    }
    return out;
}

// The cells without a final tone cell (dots 1, 2, 3 or 2-3).
std::string without_tone(const std::string& cells) {
    static const std::vector<std::string> tones = {"\u2801", "\u2802", "\u2804", "\u2806"};
    if (cells.size() >= 6) {
        const std::string last = cells.substr(cells.size() - 3);
        if (std::find(tones.begin(), tones.end(), last) != tones.end())
            return cells.substr(0, cells.size() - 3);
    }
    return cells;
}

void score_liblouis(const std::vector<Sentence>& set, const PinyinDictionary& dict) {
    const fs::path table = "/usr/share/liblouis/tables/zhcn-g1.ctb";
    if (!fs::exists(table)) {
        std::printf("%-34s not installed (Debian liblouis-bin, liblouis-data)\n",
                    "liblouis zhcn-g1");
        return;
    }
    const auto cells = syllable_cells(table, dict);
    const fs::path input =
        fs::temp_directory_path() / ("kelvara_louis_bench_" + std::to_string(getpid()) + ".txt");
    {
        std::ofstream out(input);
        for (const auto& s : set) out << joined_words(s) << '\n';
    }
    std::string output;
    const bool ok = run_capture({"lou_translate", "--forward", "unicode.dis,zhcn-g1.ctb"}, output,
                                input.string());
    fs::remove(input);
    const auto lines = split(output, '\n');
    if (!ok || lines.size() != set.size()) {
        std::printf("%-34s could not be run\n", "liblouis zhcn-g1");
        return;
    }
    auto cells_for = [&](const std::string& syllable) -> std::string {
        const auto it = cells.find(syllable);
        return it == cells.end() ? std::string() : it->second;
    };
    Score score;
    std::size_t unaligned = 0;
    std::size_t toned = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        const auto& want = set[i].expected;
        const std::u32string text = kelvara::core::to_u32(joined_words(set[i]));
        std::vector<std::vector<std::string>>
            options;  // per hanzi: cells of each reading, expected first
        for (char32_t c : text) {
            const auto ids = dict.readings(c);
            if (ids.empty()) continue;
            std::vector<std::string> o{cells_for(want[options.size()])};
            for (std::size_t k = 0; k < ids.size(); ++k)
                o.push_back(cells_for(std::string(dict.syllable(ids[k]))));
            const std::size_t full = o.size();
            for (std::size_t k = 0; k < full; ++k) o.push_back(without_tone(o[k]));
            options.push_back(o);
        }
        // Cut the braille into one piece per hanzi; punctuation cells between
        // pieces are skipped only at the end, so sentences with marks inside
        // are cut on their hanzi alone.
        const std::string braille = lines[i];
        std::vector<std::string> pieces(options.size());
        std::function<bool(std::size_t, std::size_t)> cut = [&](std::size_t k,
                                                                std::size_t at) -> bool {
            if (k == options.size()) return true;
            for (const auto& o : options[k]) {
                if (o.empty() || braille.compare(at, o.size(), o) != 0) continue;
                pieces[k] = o;
                if (cut(k + 1, at + o.size())) return true;
            }
            // A punctuation mark or space before this hanzi: skip one cell.
            if (at + 3 <= braille.size() && k > 0 && cut(k, at + 3)) return true;
            return false;
        };
        if (options.size() != want.size() || !cut(0, 0)) {
            ++unaligned;  // left out of the score
            continue;
        }
        for (std::size_t k = 0; k < want.size(); ++k) {
            ++score.total;
            const std::string expected = cells_for(want[k]);
            if (without_tone(pieces[k]) == without_tone(expected)) ++score.letters;
            const bool neutral = want[k].back() == '5';
            if (pieces[k] != without_tone(pieces[k]) || neutral) {
                ++toned;
                if (pieces[k] == expected) ++score.tones;
            }
        }
    }
    std::printf(
        "%-34s %6.2f%% %8.2f%%   letters over %zu syllables, tones over the %zu where written;\n",
        "liblouis zhcn-g1 (in braille)", 100.0 * score.letters / score.total,
        toned ? 100.0 * score.tones / toned : 0.0, score.total, toned);
    std::printf(
        "%-34s %zu sentences left out: their cells could not be cut per hanzi (contractions such "
        "as 的\n"
        "%-34s written as one cell, or readings of ours the table has no cells for)\n",
        "", unaligned, "");
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path set_path = argc > 1 ? fs::path(argv[1]) : fs::path(KELVARA_PINYIN_SET);
    const fs::path pinyin_pro = fs::path(KELVARA_PINYIN_PRO_DIR) / "node_modules" / "pinyin-pro";

    // Load time of the resource: best of several cold-cache-independent runs.
    double best_ms = 1e9;
    std::shared_ptr<const PinyinDictionary> dict;
    for (int i = 0; i < 10; ++i) {
        const auto start = Clock::now();
        dict = PinyinDictionary::load(PinyinDictionary::shipped_path());
        best_ms = std::min(best_ms, ms_since(start));
    }
    std::printf("pinyin.bin: %zu phrases, loaded in %.2f ms (best of 10)\n", dict->phrase_count(),
                best_ms);
    // As the engine opens the shipped file: the layout check alone.
    double layout_ms = 1e9;
    for (int i = 0; i < 10; ++i) {
        const auto start = Clock::now();
        (void)PinyinDictionary::load(PinyinDictionary::shipped_path(), ResourceCheck::layout);
        layout_ms = std::min(layout_ms, ms_since(start));
    }
    std::printf("pinyin.bin: opened with the layout check in %.3f ms (best of 10)\n", layout_ms);

    const auto set = read_set(set_path);
    const PinyinConverter converter(dict);
    Score ours;
    Score ours_plain;
    const auto start = Clock::now();
    for (const auto& s : set) ours.add(s.expected, non_empty(converter.convert_words(s.words)));
    const double convert_ms = ms_since(start);
    for (const auto& s : set)
        ours_plain.add(s.expected, non_empty(converter.convert_text(joined_words(s))));
    std::printf("%zu sentences; conversion took %.2f ms\n\n", set.size(), convert_ms);
    std::printf("%-34s %7s %9s\n", "system", "letters", "tones");
    ours.print("kelvara (analyzer words)");
    ours_plain.print("kelvara (no word division)");

    if (fs::exists(pinyin_pro)) {
        const fs::path input = fs::temp_directory_path() /
                               ("kelvara_pinyin_bench_" + std::to_string(getpid()) + ".txt");
        {
            std::ofstream out(input);
            for (const auto& s : set) out << joined_words(s) << '\n';
        }
        std::string output;
        const bool ok = run_capture(
            {"node", "-e", PINYIN_PRO_SCRIPT, pinyin_pro.string(), input.string()}, output);
        fs::remove(input);
        const auto lines = split(output, '\n');
        if (ok && lines.size() == set.size()) {
            Score reference;
            for (std::size_t i = 0; i < set.size(); ++i)
                reference.add(set[i].expected, split(lines[i], ' '));
            reference.print("pinyin-pro (npm)");
        } else {
            std::printf("%-34s could not be run\n", "pinyin-pro (npm)");
        }
    } else {
        std::printf("%-34s not set up (build the target pinyin_pro_setup)\n", "pinyin-pro (npm)");
    }
    score_liblouis(set, *dict);
    return 0;
}
