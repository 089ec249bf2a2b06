#pragma once
// The hand-checked polyphone set (tests/data/zh/pinyin_polyphones.tsv), read
// the same way by the pinyin converter tests and the pinyin accuracy bench:
// one sentence a line, its words separated by blanks, a tab, then one
// numbered-tone syllable per hanzi; blank lines and "#" comments skipped.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvara_test::zh {

// The non-empty pieces of `text` between `separator`s.
inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, separator)) {
        if (!piece.empty()) out.push_back(piece);
    }
    return out;
}

struct PolyphoneCase {
    std::vector<std::string> words;
    std::vector<std::string> expected;  // one per hanzi
    int line = 0;
};

struct PolyphoneSet {
    std::vector<PolyphoneCase> cases;
    // Numbers of the lines that have no tab (left out of `cases`).
    std::vector<int> lines_without_tab;
};

inline PolyphoneSet read_polyphone_set(const std::string& path) {
    std::ifstream in(path);
    PolyphoneSet out;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        if (tab == std::string::npos) {
            out.lines_without_tab.push_back(number);
            continue;
        }
        out.cases.push_back(
            {split(line.substr(0, tab), ' '), split(line.substr(tab + 1), ' '), number});
    }
    return out;
}

}  // namespace kelvara_test::zh
