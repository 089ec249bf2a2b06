#pragma once
// Particles, auxiliary verbs and suffixes that braille writes straight on
// after the word before them, even where a message text sets a print blank
// there: the list (resources/ja/attached_words.json) and the boundary step
// that drops such blanks (part of ja_boundary, boundary.hpp).
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/ir/inline.hpp"

namespace kelvara::frontend::ja {

// Particles, auxiliaries and suffixes after a print blank (Ubuntu の,
// DISPLAY から, LIMIT 1 を, （既定） が, A さん): a Word whose surface is one
// of `words`, after a blank that follows a Latin word, a number, a date, a
// closing bracket or a percent sign, loses the blank, since braille writes
// it straight on after the word it follows; so does the zero-width Space
// its run opened with where the analyzer took it for a conjunction (Linux
// では). After a web or mail address and after a quotation the blank stays,
// as do all other blanks.
std::vector<ir::InlinePtr> attach_spaced_particles(std::vector<ir::InlinePtr> nodes,
                                                   const std::set<std::string, std::less<>>& words);
// As above; a Word whose surface is one of `particles` (particles and
// auxiliaries, no suffixes) also loses the print blank after a Japanese
// word (ファイル が, パラメータ に対する): a particle is never a word of its
// own. A suffix there stays apart, as the analyzer reads it as the noun it
// also is (ファイル 名).
std::vector<ir::InlinePtr> attach_spaced_particles(
    std::vector<ir::InlinePtr> nodes, const std::set<std::string, std::less<>>& words,
    const std::set<std::string, std::less<>>& particles);

// A print blank between a number and a unit written after it (50 %, 10 MB,
// 5 ℃) is no braille blank: the unit is written straight on, as a counter
// is. `units` are the surfaces of the unit's node (a mark or a Latin word).
std::vector<ir::InlinePtr> join_number_units(std::vector<ir::InlinePtr> nodes,
                                             const std::set<std::string, std::less<>>& units);

// The shipped list of such words (resources/ja/attached_words.json), read on
// first use; ConfigurationError names the file for a list that is not one.
const std::set<std::string, std::less<>>& shipped_attached_words();
// The particles and auxiliaries of that list (after_blank), without the
// suffixes; and its units written after a number (units_after_number).
const std::set<std::string, std::less<>>& shipped_particles();
const std::set<std::string, std::less<>>& shipped_number_units();
// The words of that list that join the number written straight after them
// to the number before them (before_number: 1対1, 3対2).
const std::set<std::string, std::less<>>& shipped_words_before_number();
// The nouns of that list that a number written straight before them does not
// count (apart_after_number: 1以上, 10以下), each a word of its own.
const std::set<std::string, std::less<>>& shipped_words_apart_after_number();
// The nouns of that list that stand after a number and its counter as words
// of their own, with the reading they take there (apart_after_counter: 1行上
// 1ギョー ウエ, where the analyzer, which does not see the number, takes 上 for
// the suffix ジョー).
const std::map<std::string, std::string, std::less<>>& shipped_words_apart_after_counter();
// The words of that list that open with a counter and one of those nouns but
// are words of their own, never cut after the counter (whole_after_counter:
// 名前 ナマエ after the letter of an option, -x 名前).
const std::set<std::string, std::less<>>& shipped_words_whole_after_counter();
// The suffixes of that list that the analyzer reads into one word with the
// counter before them (on_after_counter: 月末 ゲツマツ in 3月末), with the
// reading they take written on after the counter (3ガツマツ).
const std::map<std::string, std::string, std::less<>>& shipped_words_on_after_counter();
// The titles of that list written apart after a personal name
// (titles_after_name: 田中さん タナカ サン).
const std::set<std::string, std::less<>>& shipped_titles_after_name();
// The nouns written apart after any noun, however short either is
// (apart_after_noun: 者全て モノ スベテ).
const std::set<std::string, std::less<>>& shipped_words_apart_after_noun();
// The suffixes of that list (suffixes), without the particles.
const std::set<std::string, std::less<>>& shipped_suffixes();
// The words besides particles and suffixes written on after a closing
// bracket (on_after_bracket: the forms of する, みたい, らしい).
const std::set<std::string, std::less<>>& shipped_words_on_after_bracket();
// The list of a parsed table (schema "kelvara.ja.attached_words/1"): the
// words of after_blank and of the optional suffixes.
std::set<std::string, std::less<>> attached_words_from_json(const core::Json& data,
                                                            const std::string& origin);

}  // namespace kelvara::frontend::ja
