#include "kelvara/frontend/ja/loanwords.hpp"

#include <nlohmann/json.hpp>

#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/data_root.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/ja/chars.hpp"

namespace kelvara::frontend::ja {

namespace {

// The table is an object of lists of texts.
constexpr std::size_t MAX_DEPTH = 4;
// A compound head follows a word of at least this many morae.
constexpr std::size_t MIN_HEAD_PART_MORAE = 3;

// A word's spelling as the lists compare it: long marks aside (ユーザ and
// ユーザー), and a small vowel after ウ as its full-size kana, since a loanword
// is spelt both ways (ハードウェア and ハードウエア, ウィンドウ and ウインドウ).
std::u32string without_long_marks(std::string_view text) {
    std::u32string out = core::to_u32(text, core::OnInvalidUtf8::replace);
    std::erase(out, U'ー');
    for (std::size_t i = 1; i < out.size(); ++i) {
        if (out[i - 1] != U'ウ') continue;
        if (out[i] == U'ィ' || out[i] == U'ェ' || out[i] == U'ォ') ++out[i];
    }
    return out;
}

}  // namespace

LoanwordRules LoanwordRules::from_json(const core::Json& data, const std::string& origin) {
    const auto refuse = [&](const std::string& what) {
        throw core::ConfigurationError(origin + ": " + what);
    };
    if (!data.is_object()) refuse("the table must be an object");
    if (!data.contains("schema") || data.at("schema") != "kelvara.ja.loanwords/1")
        refuse("schema must be \"kelvara.ja.loanwords/1\"");
    for (const auto& [key, value] : data.items()) {
        if (key != "schema" && key != "source" && key != "whole" && key != "prefixes" &&
            key != "compounds" && key != "compound_heads" && key != "words" &&
            key != "common_nouns" && !key.starts_with("_"))
            refuse("unknown field " + key);
    }
    const auto texts = [&](const char* field) {
        std::set<std::string, std::less<>> out;
        if (!data.contains(field) || !data.at(field).is_array())
            refuse(std::string(field) + " must be a list of texts");
        for (const auto& word : data.at(field)) {
            if (!word.is_string() || without_long_marks(word.get<std::string>()).empty())
                refuse(std::string(field) + " must hold texts that are not empty");
            out.insert(word.get<std::string>());
        }
        return out;
    };
    LoanwordRules rules;
    for (const std::string& word : texts("whole")) rules.whole_.insert(without_long_marks(word));
    rules.prefixes_ = texts("prefixes");
    // Optional: a table without them divides no dictionary word and knows
    // no word beyond the dictionary.
    if (data.contains("compounds")) {
        for (const std::string& word : texts("compounds"))
            rules.compounds_.insert(without_long_marks(word));
    }
    if (data.contains("compound_heads")) {
        for (const std::string& word : texts("compound_heads"))
            rules.compound_heads_.push_back(without_long_marks(word));
    }
    if (data.contains("words")) {
        for (const std::string& word : texts("words"))
            rules.words_.insert(without_long_marks(word));
    }
    if (data.contains("common_nouns")) {
        for (const std::string& word : texts("common_nouns"))
            rules.common_nouns_.insert(without_long_marks(word));
    }
    return rules;
}

LoanwordRules LoanwordRules::read(const std::filesystem::path& path) {
    return from_json(core::config::read_json(path, MAX_DEPTH), path.string());
}

const LoanwordRules& LoanwordRules::shipped() {
    static const LoanwordRules instance =
        read(core::data_root() / "resources" / "ja" / "loanwords.json");
    return instance;
}

bool LoanwordRules::is_whole(std::string_view text) const {
    return whole_.contains(without_long_marks(text));
}

bool LoanwordRules::is_compound(std::string_view text) const {
    const std::u32string key = without_long_marks(text);
    if (compounds_.contains(key)) return true;
    for (const std::u32string& head : compound_heads_) {
        if (key.size() <= head.size() || !key.ends_with(head)) continue;
        // The word before the head must be one the compound rule writes
        // apart, of three morae or more: プロファイル "profile" is no compound.
        std::u32string whole = core::to_u32(text, core::OnInvalidUtf8::replace);
        std::size_t kept = 0;
        std::size_t from = whole.size();
        while (from > 0 && kept < head.size()) {
            if (whole[--from] != U'ー') ++kept;
        }
        if (count_morae(core::to_utf8(std::u32string_view(whole).substr(0, from))) >=
            MIN_HEAD_PART_MORAE)
            return true;
    }
    return false;
}

bool LoanwordRules::is_word(std::string_view text) const {
    return words_.contains(without_long_marks(text));
}

bool LoanwordRules::is_common_noun(std::string_view text) const {
    return common_nouns_.contains(without_long_marks(text));
}

bool LoanwordRules::is_prefix(std::string_view text) const { return prefixes_.contains(text); }

}  // namespace kelvara::frontend::ja
