#pragma once
// The cross-kind boundary pass: once the inline nodes of every segment of a
// text are concatenated, a Chinese word that meets a Latin letter run, a
// formula, a number or a date gets a word-boundary Space or a joining
// Connector between them (or nothing), decided pair by pair.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kelvara/ir/inline.hpp"

namespace kelvara::frontend::zh {

// The profile's compound lexicon: exact concatenations of a letter run and
// the Chinese word it touches (x轴, T恤, 维生素C).
using CompoundLexicon = std::set<std::string, std::less<>>;

// Returns `nodes` unchanged (the same vector, moved back) when it holds fewer
// than two nodes; otherwise every input node in order with at most one
// inserted zero-width Space or Connector between each two neighbours. Input
// nodes (never null) are shared, never copied or changed, with two
// exceptions. A particle that the word-joining table joins to a Latin word
// before it (GNOME的) gets a Connector, and where a print blank stands between
// them (GNOME 的) a Connector over the blank's span takes the blank's place.
// A Chinese word right after a number whose first character the pinyin
// dictionary reads differently after a numeral (1只 zhi1, 3行 hang2) is
// replaced by a copy with that first syllable; so is a one-character word
// after a number and a print blank (−1 为 wei2). The zero-width blank that
// segmentation sets after inline code holding hanzi goes before a word that
// the table joins to a Latin word (`类型`的: 助词与前面的词连写), which is then
// written on after the code's last word. A separator's zero-width span
// sits at the left node's end, else the right node's start, else the last
// offset known before the seam. Pure; safe on any thread.
std::vector<std::shared_ptr<const ir::InlineNode>> insert_cross_kind_boundary_spaces(
    std::vector<std::shared_ptr<const ir::InlineNode>> nodes, const CompoundLexicon& compounds);

// The same with an empty lexicon.
std::vector<std::shared_ptr<const ir::InlineNode>> insert_cross_kind_boundary_spaces(
    std::vector<std::shared_ptr<const ir::InlineNode>> nodes);

}  // namespace kelvara::frontend::zh
