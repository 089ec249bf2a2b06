#pragma once
// Katakana runs that the analyzer gives as one noun although they are a
// compound of loanwords (レプリケーションスロット, パーティションインデックス):
// a dictionary that does not know the compound files it as one unknown
// morpheme without a reading. Such a run is cut into the words the
// analyzer's own dictionary does know, so that the loanword compound rule
// (analyzer.hpp) can divide it between parts of three morae or more.
#include <string_view>
#include <vector>

#include "kelvara/frontend/ja/tokens.hpp"

namespace kelvara::frontend::ja {

class LoanwordRules;

// The fewest known words that `run` (katakana) is made of, each of two
// characters or more and each either a noun the analyzer reads as one
// morpheme when given alone or a loanword of `rules` (read as spelled),
// with the spans relative to `run` (a loanword the rules keep whole counts as
// a known word here); among cuts into as few words, the one with fewer
// personal names of two kana (トメ, サム) wins, then the one with the longest
// words (the greatest sum of squared lengths). A cut that still needs such a
// name gives way to a known word of three morae or more and an unknown rest of
// four morae or more cut inside the name (フォン|トメ|トリック is
// フォント|メトリック), where one is found. Where no such cut covers
// the run, one part may be a word the dictionary lacks (ラージ|オブジェクト, ヒュージ|ページ):
// the unknown part opens or ends the run, every part is of three morae or more, the known
// parts are common nouns, and no known word other than such a name reaches across the cut (which
// would show the cut inside one word, as クリ shows インク|リメント; before a known rest only a
// known word of three characters or more counts); an unknown last part has four morae or more. The
// unknown part reads as it is spelled. Empty when no cut is found, when the run is a loanword of
// `rules`, or when it is longer than a bound that keeps the look-ups few. The analyzer's answer for
// each part is remembered per analyzer name by each thread for itself; safe from any thread.
std::vector<JapaneseToken> known_katakana_words(std::u32string_view run,
                                                const JapaneseAnalyzer& analyzer,
                                                const LoanwordRules& rules);

// The tokens with neighbouring katakana nouns that together are one word the
// analyzer knows (or a loanword of `rules`) joined into it, and ones that
// fewer known words cover (known_katakana_words) cut into those: in context
// an analyzer may cut a word it knows in a wrong place (インポート as
// イン|ポート), which leaves a piece of one or two kana: only neighbours with
// such a piece are looked at. Then every katakana noun that has no reading (the analyzer
// does not know it), or that the rules list as a compound to divide, cut
// into its known words (known_katakana_words). A run the rules keep whole,
// or one that no cut covers, stays as it came.
std::vector<JapaneseToken> divide_katakana_runs(std::vector<JapaneseToken> tokens,
                                                const JapaneseAnalyzer& analyzer,
                                                const LoanwordRules& rules);

}  // namespace kelvara::frontend::ja
