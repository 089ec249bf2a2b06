#pragma once
// The Japanese boundary pass, over the whole node list of one leaf, where the
// analyzed runs meet the numbers, Latin words and marks between them. In the
// order the pipeline runs them: iteration marks and hyphens (read_marks),
// counters and dates after numbers (read_counters), quotation and ASCII
// marks (read_quotes), the blank before a number
// or Latin word that opens a unit (settle_run_ends), and the connectors.
//
// Japanese braille writes digits with the cells of the a-row and ra-row kana,
// so a word whose reading starts with one of those (あいうえお, らりるれろ, in
// either script) right after a number gets the connector (第1つなぎ符)
// between them, as a Connector node. Latin letters share their cells with
// kana of every row, so a word read in kana right after a Latin word (ＣＤを,
// Ｔシャツ) takes the connector too.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kelvara/ir/inline.hpp"

namespace kelvara::core::config {
class BrailleProfile;
}

namespace kelvara::frontend::ja {

class ReadingOverrides;

// True when `cur` is a Word with a reading and `prev` either a LatinWord or a
// Number, the reading then starting with a plain (not small, not voiced)
// a-row or ra-row kana. The surface is not read.
bool needs_tsunagi(const ir::InlineNode& prev, const ir::InlineNode& cur);

// The leaf's nodes with a Connector (surface "", zero-width at the end of the
// number, 0 when the number has no span) between each neighbouring pair that
// needs one, and between a Word with a reading and the ASCII signs (not
// brackets, ? or !) written straight on after a Latin word (C++で, bin/に,
// Box<T>の): the foreign-letter sign holds across them. Only direct
// neighbours count: a Space in between keeps it out.
// A word that opens with two kanji or two katakana straight after a Latin
// word of two letters or more gets a blank there instead (Windowsシステム,
// JSON形式): it is the next part of a compound, not the Latin word's ending.
// Fewer than two nodes come back as given. The nodes are shared, not copied.
std::vector<ir::InlinePtr> ja_boundary(std::vector<ir::InlinePtr> nodes);

// Marks read into the words around them. A word followed straight by an
// iteration mark takes it into its surface and reading: 々 as the analyzer
// reads the word with it (人々 ヒトビト, 時々 トキドキ; the word's reading
// twice where the analyzer knows none), ゝ and ヽ repeating the last kana,
// ゞ and ヾ repeating it voiced (いすゞ イスズ). A hyphen between two numbers,
// which segmentation takes for a formula operator, becomes the hyphen mark
// (03-1234-5678), written under its full-width form －. A wave dash (～, 〜)
// between two words or numbers is a range: the print blanks around it go.
// A middle dot ・ set straight between two katakana words, in a word print
// writes in katakana alone, marks the cut of a compound of loanwords
// (マッピング・エントリー), which
// braille shows by word division, not by the dot (日本点字表記法 2001, 第4章
// 第1節 3: 外来語の複合内部の切れ続きを表している中点は用いない, as かわら版
// No. 45 (2002) explains it): a blank stands in its place between parts of
// three morae or more, which a list of such words may take as well (中点を
// 省略してマスあけ). Beside a part of one or two morae the dot stays, since
// a compound would write that part on (ノンシステム) but a list cannot (ペン・
// インク), and so do dots that a word with kanji touches: they part the
// items of a list of phrases (実行ファイル・スクリプト・設定情報).
std::vector<ir::InlinePtr> read_marks(std::vector<ir::InlinePtr> nodes);

// Counters after numbers (counters.hpp): a word that is a counter right after
// a number takes the counter's reading after that numeral, and numbers with
// 年, 月 and 日 (in that order, each at most once, one straight after the
// other) become one Date whose components carry those readings, so that
// 3月5日 is written 3ガツ 5カ; the first of a month after its month is the
// native word (1月1日 1ガツ ツイタチ), a Word of its own after the date. A
// counter an analyzer joined to the kana after it (時に) is cut from them
// first. A noun of comparison straight after a number (1以上, 10以下:
// attached_words.json, apart_after_number) opens a unit of its own there,
// as it does after a counter. Fewer than two nodes come back as given.
std::vector<ir::InlinePtr> read_counters(std::vector<ir::InlinePtr> nodes);

// Suffixes read as native nouns where a run opens (readings.hpp): a word
// right after a Latin word, a number or an ASCII mark, with at most a print
// blank between, that opens with such a suffix takes its reading there
// (syslog内 ナイ, (tty) 名 メイ).
std::vector<ir::InlinePtr> read_after_foreign(std::vector<ir::InlinePtr> nodes,
                                              const ReadingOverrides& readings);
// As above; first, a word there that opens with one of `suffixes` but was
// read as a longer word (化さ, the verb 化す, where a run opens with
// 化されている) is cut after the suffix when the analyzer, reading the Latin
// word or number before it too, files that first morpheme as a suffix
// (shadow 化されている); a word that merely opens with the character
// (Linux 用いる, Linux 化学) stays whole.
std::vector<ir::InlinePtr> read_after_foreign(std::vector<ir::InlinePtr> nodes,
                                              const ReadingOverrides& readings,
                                              const std::set<std::string, std::less<>>& suffixes);

// Quotation and ASCII marks. A print quotation (straight quotes by turns, or
// “ ”) around Latin text alone (words, blanks, numbers, ASCII marks) becomes the
// foreign-language quotation (外国語引用符), around anything else the kagi
// 「 」. Latin text of several words (two or more parted by a blank) without
// such marks goes inside the foreign-language quotation too. Its opening mark
// is a LatinWord written through the punctuation table: it opens the Latin
// run, so the words inside take no foreign-letter sign. An ASCII full stop,
// comma or semicolon after Japanese (a word, a number, a date or a mark)
// outside that quotation becomes 。, 、 or ；; in Latin text each keeps its
// English-braille cell.
std::vector<ir::InlinePtr> read_quotes(std::vector<ir::InlinePtr> nodes);

// A full stop that opens a Latin name (.dpkg-old, .bashrc: a file's
// extension or a hidden file), typed at the start, after a blank or after a
// bracket and straight before the letters, is the first character of that
// Latin word: the foreign-letter sign goes before it and it keeps the cell
// of English braille, not the Japanese full stop.
std::vector<ir::InlinePtr> join_leading_dots(std::vector<ir::InlinePtr> nodes);

// Outside the foreign-language quotation every Latin word takes its own
// foreign-letter sign (it holds to the end of the word), while the backend
// writes the sign once for a run of Latin words that only blanks, marks and
// numbers part (CD・DVD). An empty Word, which writes nothing, goes before
// each such Latin word to end the run.
std::vector<ir::InlinePtr> end_latin_runs(std::vector<ir::InlinePtr> nodes);

// Two blanks follow a question or exclamation mark that ends its sentence,
// one follows such a mark inside a sentence (文末の？！の後ろは二マス、文中は
// 一マスあける: 点訳のてびき 第4版, as かわら版 No. 54 (2005) explains it). The
// mark ends its sentence where another one opens after it: a word other than
// a particle or auxiliary of `particles`, a number, a Latin word, an opening
// kagi or quotation; before a particle it stays inside (ホントー？ ト
// オモッタ). At a sentence end the print blanks after the mark become one
// Space of two blanks over the print gap; before a parenthesis, a closing
// bracket or another mark, at the end of the leaf, or where print leaves two
// blanks already, nothing changes.
std::vector<ir::InlinePtr> widen_sentence_ends(std::vector<ir::InlinePtr> nodes,
                                               const std::set<std::string, std::less<>>& particles);

// Whether `node` starts a unit of its own after an analyzed run: a number, a
// date or a Latin word. (An opening quotation mark sets itself off: its
// punctuation entry asks for the blank before it.)
bool opens_unit(const ir::InlineNode& node);

// The zero-width Space an analyzed run leaves at its end (run_to_inline)
// stays where a unit of its own follows (opens_unit) and goes everywhere
// else: at the end of the leaf, before punctuation, a blank or a Connector.
// Before the % of a placeholder (%s, %d) it stays as a blank of the text's
// own, since a placeholder is set off as a Latin word is, and so it does
// after a word before a sign that opens a number (値は-6 アタイワ -6). Spaces before
// words, from the bunsetsu rule, are not touched.
std::vector<ir::InlinePtr> settle_run_ends(std::vector<ir::InlinePtr> nodes);

// The pipeline's boundary pass: read_marks, read_counters,
// read_after_foreign, join_leading_dots, read_quotes,
// attach_spaced_particles, settle_run_ends, the print blank before a full
// stop, comma, question or exclamation mark dropped (the mark closes up on
// its word), widen_sentence_ends, end_latin_runs, then the connectors. The
// profile decides only the connector's dots when the backend renders it, so
// it is not read here.
std::vector<ir::InlinePtr> ja_boundary(std::vector<ir::InlinePtr> nodes,
                                       const core::config::BrailleProfile& profile);

}  // namespace kelvara::frontend::ja
