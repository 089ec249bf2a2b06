#pragma once
// Loanwords in katakana that the analyzer cuts into two nouns: the words
// that stay whole (タイムアウト, スナップショット) and the prefixes that bind
// the part after them (マルチバイト), and the compounds that a dictionary
// knows as one word but that are written divided (データブロック), and
// loanwords the dictionary lacks (レプリケーション). The list is Japanese rule data
// (resources/ja/loanwords.json), read on first use.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/json.hpp"

namespace kelvara::frontend::ja {

class LoanwordRules {
  public:
    // A parsed table (schema "kelvara.ja.loanwords/1"); ConfigurationError
    // names `origin` and the field for a table that is not one.
    static LoanwordRules from_json(const core::Json& data, const std::string& origin);
    // A table file; a damaged one fails as a ConfigurationError naming the
    // file and the place of the fault.
    static LoanwordRules read(const std::filesystem::path& path);
    // The shipped table, read on first use.
    static const LoanwordRules& shipped();

    // Whether `text` is one of the whole words, long marks aside (ユーザ and
    // ユーザー are one spelling).
    bool is_whole(std::string_view text) const;
    bool is_prefix(std::string_view text) const;
    // Whether `text` (long marks aside) is a compound that the analyzer's
    // dictionary knows as one word but that is written divided, being two
    // words in the language it comes from (データブロック: data block): one
    // of the compounds, or a word that ends with one of the compound heads
    // after something more (テキストファイル: text file), nouns that English
    // writes as a word of their own after the word they follow.
    bool is_compound(std::string_view text) const;
    // Whether `text` (long marks aside) is a loanword that the analyzer's
    // dictionary lacks (レプリケーション, パーティション): a word of its own
    // and a part that a longer katakana run may be cut into.
    bool is_word(std::string_view text) const;
    // Whether `text` (long marks aside) is a loanword that the analyzer's
    // dictionary files only as a name (ミラー, Miller) where message texts
    // mean the common noun (mirror): a part of a compound of loanwords.
    bool is_common_noun(std::string_view text) const;

  private:
    std::set<std::u32string, std::less<>> whole_;
    std::set<std::string, std::less<>> prefixes_;
    std::set<std::u32string, std::less<>> compounds_;
    std::vector<std::u32string> compound_heads_;
    std::set<std::u32string, std::less<>> words_;
    std::set<std::u32string, std::less<>> common_nouns_;
};

}  // namespace kelvara::frontend::ja
