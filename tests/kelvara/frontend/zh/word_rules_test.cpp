#include "kelvara/frontend/zh/word_rules.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/zh/word_joining.hpp"
#include "support/case_file.hpp"

namespace kelvara::frontend::zh {
namespace {

// "今天/jin1_tian1 的/de5": words with their readings (syllables joined by
// "_") and, after a second slash, their part of speech, laid out one after
// another from offset 0. A word written "+的" leaves a gap of one character
// before it.
std::vector<ChineseToken> words_of(const std::string& spaced) {
    std::vector<ChineseToken> out;
    std::istringstream in(spaced);
    std::string item;
    std::int64_t at = 0;
    while (in >> item) {
        ChineseToken token;
        if (item.starts_with('+')) {
            item.erase(0, 1);
            ++at;
        }
        const auto slash = item.find('/');
        token.surface = item.substr(0, slash);
        if (slash != std::string::npos) {
            std::string rest = item.substr(slash + 1);
            const auto second = rest.find('/');
            if (second != std::string::npos) {
                token.pos = rest.substr(second + 1);
                rest.erase(second);
            }
            for (char& c : rest) {
                if (c == '_') c = ' ';
            }
            if (!rest.empty()) token.pinyin = rest;
        }
        const auto length = static_cast<std::int64_t>(core::cp_length(token.surface));
        token.span = core::Span(at, at + length);
        at += length;
        out.push_back(token);
    }
    return out;
}

std::string surfaces(const std::vector<ChineseToken>& tokens) {
    std::string out;
    for (const auto& token : tokens) {
        if (!out.empty()) out += ' ';
        out += token.surface;
    }
    return out;
}

// The words as `expected` writes them: each word's surface, with its reading
// after a slash (syllables joined by _) where the expected word at the same
// place gives one, so that a case checks the readings it names.
std::string written_as_expected(const std::vector<ChineseToken>& tokens,
                                const std::string& expected) {
    std::vector<std::string> wanted;
    std::istringstream in(expected);
    for (std::string item; in >> item;) wanted.push_back(item);
    std::string out;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (!out.empty()) out += ' ';
        out += tokens[k].surface;
        if (k < wanted.size() && wanted[k].find('/') != std::string::npos) {
            std::string reading = tokens[k].pinyin.value_or("(none)");
            for (char& c : reading)
                if (c == ' ') c = '_';
            out += '/' + reading;
        }
    }
    return out;
}

const std::map<std::string, std::u32string, std::less<>> CLASSES = {
    {"digit", U"一二三"}, {"keep", U"一二三个半"}, {"verb", U"去看写"}};
const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> LISTS = {
    {"object", {"为此", "对此"}}, {"conj", {"或", "和"}}};
const RuleNames NAMES{.classes = &CLASSES, .lists = &LISTS};

WordRuleSet rules_of(const std::string& text) { return WordRuleSet::parse(text, "fixture", NAMES); }

// The line of the rule that takes the word at `at` of `words`, 0 for none.
std::size_t taking_line(const WordRuleSet& rules, RuleStage stage, const std::string& spaced,
                        std::size_t at, const RuleLists& lists) {
    const std::vector<ChineseToken> tokens = words_of(spaced);
    std::vector<RuleWord> words;
    for (const ChineseToken& token : tokens) words.push_back(rule_word_of(token));
    RuleView view{.word = words.at(at)};
    const auto touching = [&](std::size_t left, std::size_t right) {
        return tokens[left].span->end() == tokens[right].span->start();
    };
    if (at > 0 && touching(at - 1, at)) view.previous = &words[at - 1];
    if (at + 1 < words.size() && touching(at, at + 1)) view.next = &words[at + 1];
    const WordRule* rule = rules.match(stage, view, lists);
    // The index may only narrow the rules down: the rule it finds is the
    // first whose tests hold, told by asking each rule in turn.
    const WordRule* asked = nullptr;
    for (const WordRule& each : rules.rules(stage)) {
        if (rule_holds(each, view, lists)) {
            asked = &each;
            break;
        }
    }
    EXPECT_EQ(rule, asked) << spaced << " at " << at;
    return rule == nullptr ? 0 : rule->line;
}

// A word list of a few words: 一个组, 设为, 吃饭, 条目, 移除 and 明天 listed,
// the rest not; a phrase
// list that holds 拿来; terms that hold 子命令.
std::uint32_t listed(std::string_view word) {
    if (word == "一个组") return 12;
    if (word == "设为") return 300;
    if (word == "吃饭") return 3000;
    if (word == "条目") return 150;
    if (word == "移除") return 3;
    if (word == "明天") return 3000;
    return 0;
}
const RuleFrequency WORD_LIST = listed;
const RuleFrequency PHRASE_LIST = [](std::string_view word) -> std::uint32_t {
    return word == "拿来" ? 1 : 0;
};
bool in_terms(const void*, std::string_view word) { return word == "子命令"; }
const RuleLists GIVEN_LISTS{.frequency = &WORD_LIST, .phrases = &PHRASE_LIST, .is_term = &in_terms};

TEST(WordRules, EachTestTakesTheWordsItDescribes) {
    const struct {
        const char* rules;
        RuleStage stage;
        const char* words;
        std::size_t at;
        std::size_t line;  // of the rule that takes the word, 0 for none
    } cases[] = {
        // Written words and word lists, of the word and of its neighbours.
        {"beside\tsplit 1\ttext=为此|对此 next.text=或|和", RuleStage::beside, "为此 或", 0, 1},
        {"beside\tsplit 1\ttext=为此|对此 next.text=或|和", RuleStage::beside, "对此 和 其他", 0,
         1},
        {"beside\tsplit 1\ttext=为此|对此 next.text=或|和", RuleStage::beside, "为此 感到", 0, 0},
        {"beside\tsplit 1\ttext=为此|对此 next.text=或|和", RuleStage::beside, "由此 或", 0, 0},
        {"beside\tsplit 1\ttext=@object next.text=@conj", RuleStage::beside, "我们 为此 或", 1, 1},
        // No word after the last, nor across a gap: a test of it fails,
        // even one that asks what it is not.
        {"beside\tsplit 1\ttext=@object next.text=@conj", RuleStage::beside, "为此", 0, 0},
        {"beside\tsplit 1\ttext=@object next.text=@conj", RuleStage::beside, "为此 +或", 0, 0},
        {"beside\tsplit 1\ttext=@object next.text!=@conj", RuleStage::beside, "为此", 0, 0},
        {"beside\tsplit 1\ttext=@object next.text!=@conj", RuleStage::beside, "为此 感到", 0, 1},
        {"beside\tjoin prev\ttext=的 prev.len>=1", RuleStage::beside, "的", 0, 0},
        {"beside\tjoin prev\ttext=的 prev.len>=1", RuleStage::beside, "今天 的", 1, 1},
        {"beside\tjoin prev\ttext=的 prev.len>=1", RuleStage::beside, "今天 +的", 1, 0},
        {"beside\tsplit 1\ttext!=@object len=2", RuleStage::beside, "为此", 0, 0},
        {"beside\tsplit 1\ttext!=@object len=2", RuleStage::beside, "感到", 0, 1},
        // Characters: the first, the last, the nth and all of them.
        {"alone\tsplit -1\tlen=3 first=@digit char2=个 last!=@keep", RuleStage::alone, "一个组", 0,
         1},
        {"alone\tsplit -1\tlen=3 first=@digit char2=个 last!=@keep", RuleStage::alone, "一个半", 0,
         0},
        {"alone\tsplit -1\tlen=3 first=@digit char2=个 last!=@keep", RuleStage::alone, "一只组", 0,
         0},
        {"alone\tsplit -1\tlen=3 first=@digit char2=个 last!=@keep", RuleStage::alone, "两个组", 0,
         0},
        {"alone\tsplit -1\tlen=3 first=@digit char2=个 last!=@keep", RuleStage::alone, "一个组件",
         0, 0},
        {"alone\tsplit 1\tchars=@digit", RuleStage::alone, "一二三", 0, 1},
        {"alone\tsplit 1\tchars=@digit", RuleStage::alone, "一二个", 0, 0},
        {"alone\tsplit 1\tchars!=@digit len=2", RuleStage::alone, "一个", 0, 1},
        {"alone\tsplit 1\tlast=去看", RuleStage::alone, "回看", 0, 1},
        {"alone\tsplit 1\tchar3=@verb", RuleStage::alone, "不可写", 0, 1},
        {"alone\tsplit 1\tchar3=@verb", RuleStage::alone, "不写", 0, 0},
        {"alone\tsplit 1\tchar3!=@verb", RuleStage::alone, "不写", 0, 1},
        // A character beyond the Basic Multilingual Plane is a character.
        {"alone\tsplit 1\tfirst=𠀋 len=2", RuleStage::alone, "𠀋一", 0, 1},
        {"alone\tsplit 1\tfirst=𠀋 len=2", RuleStage::alone, "𠀌一", 0, 0},
        // Lengths compared every way.
        {"alone\tsplit 1\tlen<3", RuleStage::alone, "一二", 0, 1},
        {"alone\tsplit 1\tlen<3", RuleStage::alone, "一二三", 0, 0},
        {"alone\tsplit 1\tlen<=3", RuleStage::alone, "一二三", 0, 1},
        {"alone\tsplit 1\tlen>3", RuleStage::alone, "一二三", 0, 0},
        {"alone\tsplit 1\tlen>=3", RuleStage::alone, "一二三", 0, 1},
        {"alone\tsplit 1\tlen!=3", RuleStage::alone, "一二三", 0, 0},
        {"alone\tsplit 1\tlen!=3", RuleStage::alone, "一二三四", 0, 1},
        // A split needs a character on either side of its cut.
        {"alone\tsplit 2\tlen<=2", RuleStage::alone, "一二", 0, 0},
        {"alone\tsplit -2\tlen<=3", RuleStage::alone, "一二三", 0, 1},
        // The word list's frequency bands.
        {"alone\tsplit -1\tfreq>0 len=3", RuleStage::alone, "一个组", 0, 1},
        {"alone\tsplit -1\tfreq>0 len=3", RuleStage::alone, "一个家", 0, 0},
        {"alone\tsplit -1\tfreq=0 len=3", RuleStage::alone, "一个家", 0, 1},
        {"alone\tsplit -1\tfreq<100 len>=2", RuleStage::alone, "设为", 0, 0},
        {"alone\tsplit -1\tfreq>=100 len>=2", RuleStage::alone, "设为", 0, 1},
        // The word list's frequency of a stretch of the word's characters,
        // counted by characters (a wide one too), from the first or on to
        // the last; a word without the stretch fails, whatever is asked.
        {"early\tsplit 1\tfreq2-3>=3000", RuleStage::early, "不吃饭", 0, 1},
        {"early\tsplit 1\tfreq2-3>=3000", RuleStage::early, "不吃菜", 0, 0},
        {"early\tsplit 1\tfreq2-3>3000", RuleStage::early, "不吃饭", 0, 0},
        {"early\tsplit 1\tfreq2-3>=3000", RuleStage::early, "𠀋吃饭", 0, 1},
        {"early\tsplit -1\tfreq1-2=3000", RuleStage::early, "吃饭了", 0, 1},
        {"early\tsplit -1\tfreq1-2=3000", RuleStage::early, "吃了饭", 0, 0},
        {"early\tsplit 1\tfreq2-3=3000", RuleStage::early, "吃饭了", 0, 0},
        {"early\tsplit 1\tfreq1-3=12", RuleStage::early, "一个组", 0, 1},
        {"early\tsplit 1\tfreq2-3=0", RuleStage::early, "一个组", 0, 1},
        {"early\tsplit 1\tfreq2-3=0", RuleStage::early, "吃饭", 0, 0},
        {"early\tsplit 1\tfreq2-3<5", RuleStage::early, "吃饭", 0, 0},
        {"early\tsplit 1\tfreq2-2=0", RuleStage::early, "吃饭", 0, 1},
        {"early\tsplit 1\tfreq2-3>=3000 len=4", RuleStage::early, "不吃饭了", 0, 1},
        // With no last character, the stretch runs to the word's last.
        {"early\tsplit 1\tfreq2->=3000", RuleStage::early, "不吃饭", 0, 1},
        {"early\tsplit 1\tfreq2->=3000", RuleStage::early, "不吃饭了", 0, 0},
        {"early\tsplit 1\tfreq1->=3000", RuleStage::early, "吃饭", 0, 1},
        {"early\tsplit 1\tfreq3-=0", RuleStage::early, "吃饭", 0, 0},
        {"early\tsplit 1\tfreq3-=0", RuleStage::early, "吃饭了", 0, 1},
        // The phrase list and the terms; a rule keyed on its last character.
        {"alone\tsplit 1\tlen=2 last=来 freq=0 phrase=0", RuleStage::alone, "线来", 0, 1},
        {"alone\tsplit 1\tlen=2 last=来 freq=0 phrase=0", RuleStage::alone, "拿来", 0, 0},
        {"alone\tsplit 1\tlen=2 last=来 freq=0 phrase>0", RuleStage::alone, "拿来", 0, 1},
        {"alone\tsplit 1\tlen=2 last=来 freq=0 phrase=0", RuleStage::alone, "线去", 0, 0},
        {"alone\tsplit 1\tterm=yes", RuleStage::alone, "子命令", 0, 1},
        {"alone\tsplit 1\tterm=yes", RuleStage::alone, "命令", 0, 0},
        {"alone\tsplit 1\tterm=no", RuleStage::alone, "命令", 0, 1},
        {"alone\tsplit 1\tterm!=yes", RuleStage::alone, "子命令", 0, 0},
        {"alone\tsplit 1\tlast=𠀁 len=2\nalone\tsplit 1\tfirst=一", RuleStage::alone, "一𠀁", 0, 1},
        {"alone\tsplit 1\tlast=𠀁 len=2\nalone\tsplit 1\tfirst=一", RuleStage::alone, "一二", 0, 2},
        {"alone\tsplit 1\tlast=𠀁 len=2\nalone\tsplit 1\tfirst=一", RuleStage::alone, "二𠀁", 0, 1},
        {"alone\tsplit 1\tlast=𠀁 len=2\nalone\tsplit 1\tfirst=一", RuleStage::alone, "二三", 0, 0},
        // Scripts, readings and parts of speech.
        {"beside\tjoin prev\ttext=的 prev.script=latin", RuleStage::beside, "GNOME 的", 1, 1},
        {"beside\tjoin prev\ttext=的 prev.script=latin", RuleStage::beside, "Gnomé 的", 1, 1},
        {"beside\tjoin prev\ttext=的 prev.script=latin", RuleStage::beside, "今天 的", 1, 0},
        {"beside\tjoin prev\ttext=的 prev.script=hanzi", RuleStage::beside, "今天 的", 1, 1},
        {"beside\tjoin prev\ttext=的 prev.script!=hanzi", RuleStage::beside, "GNOME2 的", 1, 1},
        {"beside\tjoin prev\ttext=的 prev.script=latin", RuleStage::beside, "GNOME2 的", 1, 0},
        {"beside\tjoin prev\ttext=的 reading=de5", RuleStage::beside, "今天 的/de5", 1, 1},
        {"beside\tjoin prev\ttext=的 reading=de5", RuleStage::beside, "目 的/di4", 1, 0},
        {"beside\tjoin prev\ttext=的 reading=de5", RuleStage::beside, "今天 的", 1, 0},
        {"beside\tjoin prev\ttext=的 reading!=di4", RuleStage::beside, "今天 的/de5", 1, 1},
        {"beside\tjoin next\ttext=不 next.pos=v", RuleStage::beside, "不 去/qu4/v", 0, 1},
        {"beside\tjoin next\ttext=不 next.pos=v", RuleStage::beside, "不 比/bi3/p", 0, 0},
        {"beside\tjoin next\ttext=不 next.pos=v|a", RuleStage::beside, "不 好/hao3/a", 0, 1},
        // The first rule in file order whose tests hold takes the word,
        // whichever way the index found the rules.
        {"beside\tjoin prev\ttext=过 prev.chars=@verb\nbeside\tjoin next\ttext=过 next.len=1",
         RuleStage::beside, "去 过 多", 1, 1},
        {"beside\tjoin prev\ttext=过 prev.chars=@verb\nbeside\tjoin next\ttext=过 next.len=1",
         RuleStage::beside, "他 过 多", 1, 2},
        {"beside\tjoin next\tfirst=过 next.len=1\nbeside\tjoin prev\ttext=过 prev.len=1",
         RuleStage::beside, "他 过 多", 1, 1},
        {"beside\tjoin next\ttext=过 next.len=2\nbeside\tjoin prev\tfirst=过 prev.len=1",
         RuleStage::beside, "他 过 多", 1, 2},
        {"beside\tsplit 1\tlen=2\nbeside\tsplit 1\ttext=为此", RuleStage::beside, "为此", 0, 1},
        // A stage's rules are its own.
        {"beside\tsplit 1\ttext=为此", RuleStage::alone, "为此", 0, 0},
        {"alone\tsplit 1\ttext=为此", RuleStage::beside, "为此", 0, 0},
        {"early\tsplit 1\ttext=为此", RuleStage::alone, "为此", 0, 0},
        {"alone\tsplit 1\ttext=为此", RuleStage::early, "为此", 0, 0},
        {"early\tsplit 1\ttext=为此", RuleStage::early, "为此", 0, 1},
        {"alone\tsplit 1\ttext=为此\nearly\tsplit 1\tlen=2", RuleStage::early, "为此", 0, 2},
        // Classes and word lists of the file's own, comments and blank
        // lines skipped.
        {"# mine\nclass\tmine\t甲乙\n\nalone\tsplit 1\tfirst=@mine", RuleStage::alone, "乙丙", 0,
         4},
        {"words\tpair\t甲乙|丙丁\nalone\tsplit 1\ttext=@pair", RuleStage::alone, "丙丁", 0, 2},
        {"words\tpair\t甲乙|丙丁\nalone\tsplit 1\ttext=@pair", RuleStage::alone, "甲丁", 0, 0},
        // The word list's count of the word written with the next one, of
        // its last character with the next word, of it with the next word's
        // first character; prev. asks the same of the word before and this.
        // The lengths of the word and of its neighbours that a rule asks
        // for, in every band of lengths.
        {"beside\tjoin next\tlen=1 next.len=2", RuleStage::beside, "吃 米饭", 0, 1},
        {"beside\tjoin next\tlen=1 next.len=2", RuleStage::beside, "吃 饭", 0, 0},
        {"beside\tjoin next\tlen=1 next.len=2", RuleStage::beside, "吃", 0, 0},
        {"beside\tjoin prev\tprev.len>=3 prev.len<=4", RuleStage::beside, "图书馆 里", 1, 1},
        {"beside\tjoin prev\tprev.len>=3 prev.len<=4", RuleStage::beside, "书 里", 1, 0},
        {"beside\tjoin prev\tlen>=5\nbeside\tjoin prev\tlen=2", RuleStage::beside, "甲 乙丙丁戊己",
         1, 1},
        {"beside\tjoin prev\tlen>=5\nbeside\tjoin prev\tlen=2", RuleStage::beside, "甲 乙丙丁戊", 1,
         0},
        {"beside\tjoin prev\tlen>=5\nbeside\tjoin prev\tlen=2", RuleStage::beside, "甲 乙丙", 1, 2},
        {"beside\tjoin next\tpair>=3", RuleStage::beside, "吃 饭", 0, 1},
        {"beside\tjoin next\tpair>=3", RuleStage::beside, "吃 菜", 0, 0},
        {"beside\tjoin next\tpair>=3000", RuleStage::beside, "吃 饭", 0, 1},
        {"beside\tjoin next\tpair>3000", RuleStage::beside, "吃 饭", 0, 0},
        {"beside\tjoin next\tpair>=3", RuleStage::beside, "吃", 0, 0},
        {"beside\tjoin next\tpair>=3", RuleStage::beside, "吃 +饭", 0, 0},
        {"beside\tjoin prev\tprev.pair=3000", RuleStage::beside, "吃 饭", 1, 1},
        {"beside\tshift -1\tgive>=3", RuleStage::beside, "前移 除", 0, 1},
        {"beside\tshift -1\tgive>=3", RuleStage::beside, "前 移除", 0, 0},
        {"beside\tshift -1\tgive=0", RuleStage::beside, "移 除", 0, 0},
        {"beside\tshift -1\tgive>=1000", RuleStage::beside, "张伟明 天", 0, 1},
        {"beside\tshift 1\ttake>=100", RuleStage::beside, "条 目的", 0, 1},
        {"beside\tshift prev 1\tprev.take>=100", RuleStage::beside, "条 目的", 1, 1},
        {"beside\tshift prev 1\tprev.take>=100", RuleStage::beside, "条 目的", 0, 0},
        {"beside\tshift 1\ttake>=100", RuleStage::beside, "条 目", 0, 0},
        {"beside\tshift 1\ttake<100", RuleStage::beside, "条 目的", 0, 0},
        // Whether the terms hold the word with the next word's first
        // character, which the word list may lack; prev. asks it of the
        // word before and this one. A next word of one character gives
        // none, as it gives take none.
        {"beside\tshift 1\ttaketerm=yes", RuleStage::beside, "子命 令行", 0, 1},
        {"beside\tshift prev 1\tprev.taketerm=yes", RuleStage::beside, "子命 令行", 1, 1},
        {"beside\tshift prev 1\tprev.taketerm=yes", RuleStage::beside, "子命 令", 1, 0},
        {"beside\tshift 1\ttaketerm=yes", RuleStage::beside, "子命 行令", 0, 0},
        {"beside\tshift 1\ttaketerm=no", RuleStage::beside, "子命 行令", 0, 1},
        {"beside\tshift 1\ttaketerm!=yes", RuleStage::beside, "子命 令行", 0, 0},
        {"beside\tshift 1\ttaketerm=yes", RuleStage::beside, "子命", 0, 0},
        {"beside\tshift 1\ttake>=1", RuleStage::beside, "子命 令行", 0, 0},
    };
    for (const auto& c : cases) {
        const WordRuleSet rules = rules_of(c.rules);
        EXPECT_EQ(taking_line(rules, c.stage, c.words, c.at, GIVEN_LISTS), c.line)
            << c.rules << " | " << c.words << " at " << c.at;
    }
}

TEST(WordRules, FrequencyTestsFailWithoutAWordList) {
    const WordRuleSet rules = rules_of("alone\tsplit -1\tfreq=0 len=3\nalone\tsplit 1\tlen=3");
    EXPECT_EQ(taking_line(rules, RuleStage::alone, "一个家", 0, GIVEN_LISTS), 1U);
    EXPECT_EQ(taking_line(rules, RuleStage::alone, "一个家", 0, {}), 2U);
    const RuleFrequency none;
    EXPECT_EQ(taking_line(rules, RuleStage::alone, "一个家", 0, RuleLists{.frequency = &none}), 2U);
    // Nor of a part of the word.
    const WordRuleSet parts = rules_of("early\tsplit 1\tfreq2-3=0 len=3\nearly\tsplit 1\tlen=3");
    EXPECT_EQ(taking_line(parts, RuleStage::early, "一个家", 0, GIVEN_LISTS), 1U);
    EXPECT_EQ(taking_line(parts, RuleStage::early, "一个家", 0, {}), 2U);
    EXPECT_EQ(taking_line(parts, RuleStage::early, "一个家", 0, RuleLists{.frequency = &none}), 2U);
    // Facts that count more characters than the word holds give no part.
    const ChineseToken eat{.surface = "吃饭"};
    RuleWord counted = rule_word_of(eat);
    const WordRuleSet whole = rules_of("early\tsplit 1\tfreq1-2>=3000\nearly\tsplit 1\tfreq2-3>=0");
    EXPECT_TRUE(
        rule_holds(whole.rules(RuleStage::early)[0], RuleView{.word = counted}, GIVEN_LISTS));
    EXPECT_FALSE(
        rule_holds(whole.rules(RuleStage::early)[1], RuleView{.word = counted}, GIVEN_LISTS));
    counted.length = 3;
    EXPECT_FALSE(
        rule_holds(whole.rules(RuleStage::early)[1], RuleView{.word = counted}, GIVEN_LISTS));
    // Without a phrase list or terms, no word is listed there.
    const WordRuleSet unlisted = rules_of("alone\tsplit 1\tphrase=0 term=no len=2");
    EXPECT_EQ(taking_line(unlisted, RuleStage::alone, "拿来", 0, {}), 1U);
    EXPECT_EQ(taking_line(unlisted, RuleStage::alone, "拿来", 0, GIVEN_LISTS), 0U);
}

// The index tells a word that no rule may take by its first and last
// character alone, for every character below U+10000 and for wide ones.
TEST(WordRules, TheIndexAnswersAsTheClassesItKeysOn) {
    const WordRuleSet rules = rules_of(
        "alone\tsplit 1\tlast=来𠀁\nalone\tsplit 1\tfirst=一𠀂\n"
        "beside\tsplit 1\ttext=为此|𠀃一");
    const std::u32string lasts = U"来𠀁";
    const std::u32string firsts = U"一𠀂";
    const auto check = [&](char32_t c) {
        const bool last = lasts.find(c) != std::u32string::npos;
        const bool first = firsts.find(c) != std::u32string::npos;
        ASSERT_EQ(rules.may_take(RuleStage::alone, 2, U'x', c), last) << std::hex << +c;
        ASSERT_EQ(rules.may_take(RuleStage::alone, 2, c, U'x'), first) << std::hex << +c;
        const bool listed_first = c == U'为' || c == U'𠀃';
        ASSERT_EQ(rules.may_take(RuleStage::beside, 2, c, U'x'), listed_first) << std::hex << +c;
    };
    for (char32_t c = 0; c < 0x10000; ++c) check(c);
    for (const char32_t c : {char32_t{0x10000}, char32_t{0x20000}, char32_t{0x20001},
                             char32_t{0x20002}, char32_t{0x20003}, char32_t{0x10FFFF}})
        check(c);
    // A stretch of characters that a test asks for bounds it too.
    const WordRuleSet parts = rules_of("early\tsplit 1\tfirst=一 freq2-4>=1");
    EXPECT_FALSE(parts.may_take(RuleStage::early, 3, U'一', U'x'));
    EXPECT_TRUE(parts.may_take(RuleStage::early, 4, U'一', U'x'));
    EXPECT_FALSE(parts.may_take(RuleStage::early, 4, U'二', U'x'));
    EXPECT_FALSE(parts.may_take(RuleStage::alone, 4, U'一', U'x'));
    // The text a rule keys on bounds the length it takes.
    EXPECT_FALSE(rules.may_take(RuleStage::beside, 3, U'为', U'x'));
    EXPECT_FALSE(rules.may_take(RuleStage::alone, 1, U'一', U'x'));
}

TEST(WordRules, TheListsTestsNameOutliveTheTableThatGaveThem) {
    // The table's lists and the file's own, each named by more than one
    // test, read after the table that gave them is gone.
    std::optional<WordRuleSet> rules;
    {
        const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> lists = {
            {"object", {"为此", "对此"}}};
        const RuleNames names{.classes = &CLASSES, .lists = &lists};
        rules = WordRuleSet::parse(
            "words\tmine\t所以|因而\n"
            "alone\tsplit 1\ttext=@object\n"
            "alone\tread yi1\ttext=@mine\n"
            "alone\tread wei4\ttext!=@object text!=@mine len=2\n",
            "fixture", names);
    }
    struct Case {
        const char* word;
        std::size_t line;
    };
    for (const Case c : {Case{"为此", 2}, Case{"对此", 2}, Case{"所以", 3}, Case{"因而", 3},
                         Case{"因此", 4}, Case{"为", 0}}) {
        const ChineseToken token{.surface = c.word};
        const RuleView view{.word = rule_word_of(token)};
        const WordRule* rule = rules->match(RuleStage::alone, view);
        EXPECT_EQ(rule == nullptr ? 0 : rule->line, c.line) << c.word;
    }
}

TEST(WordRules, TheUsersWordIsTakenByNoRule) {
    const WordRuleSet rules = rules_of("beside\tsplit 1\ttext=为此\nbeside\tjoin prev\ttext=的");
    auto mine = words_of("为此 的");
    mine[0].user_division = true;
    EXPECT_EQ(surfaces(apply_word_rules(mine, rules, RuleStage::beside).value_or(mine)), "为此 的");
    EXPECT_FALSE(apply_word_rules(mine, rules, RuleStage::beside));
    // Nor does a cut move into the user's word.
    const WordRuleSet shifts = rules_of("beside\tshift -1\tlen=2\nbeside\tshift 1\tlen=1");
    auto kept = words_of("前移 除");
    kept[1].user_division = true;
    EXPECT_FALSE(apply_word_rules(kept, shifts, RuleStage::beside));
    auto taken = words_of("条 目的");
    taken[1].user_division = true;
    EXPECT_FALSE(apply_word_rules(taken, shifts, RuleStage::beside));
    auto theirs = words_of("为此 的");
    EXPECT_EQ(surfaces(apply_word_rules(theirs, rules, RuleStage::beside).value_or(theirs)),
              "为 此的");
}

TEST(WordRules, ActionsChangeTheWordsAsTheySay) {
    const struct {
        const char* rules;
        RuleStage stage;
        const char* words;
        const char* expected;  // the words after, with their readings
    } cases[] = {
        {"beside\tsplit 1\ttext=@object next.text=@conj", RuleStage::beside,
         "已/yi3 为此/wei4_ci3 或/huo4 为此/wei4_ci3",
         "已/yi3 为/wei4 此/ci3 或/huo4 为此/wei4_ci3"},
        {"alone\tsplit -1\tlen=3 first=@digit", RuleStage::alone,
         "安装/an1_zhuang1 一个组/yi1_ge4_zu3", "安装/an1_zhuang1 一个/yi1_ge4 组/zu3"},
        {"alone\tsplit 2\tlen=3", RuleStage::alone, "一个组/yi1_ge4_zu3", "一个/yi1_ge4 组/zu3"},
        {"alone\tsplit -2\tlen=3", RuleStage::alone, "一个组/yi1_ge4_zu3", "一/yi1 个组/ge4_zu3"},
        // A reading without a blank at the cut is left off both halves.
        {"alone\tsplit 1\tlen=3", RuleStage::alone, "一个组/yi1ge4zu3", "一 个组"},
        {"alone\tsplit 1\tlen=3", RuleStage::alone, "一个组", "一 个组"},
        {"beside\tjoin prev\ttext=的", RuleStage::beside, "今天/jin1_tian1 的/de5 书/shu1",
         "今天的/jin1_tian1_de5 书/shu1"},
        // Only a reading of every part makes a reading of the whole.
        {"beside\tjoin prev\ttext=的", RuleStage::beside, "今天 的/de5", "今天的"},
        {"beside\tjoin next\ttext=不", RuleStage::beside, "不/bu4 去/qu4 了/le5",
         "不去/bu4_qu4 了/le5"},
        // The word a join next took in is done: 去 joins nothing more.
        {"beside\tjoin next\ttext=不\nbeside\tjoin prev\ttext=去", RuleStage::beside,
         "我/wo3 不/bu4 去/qu4", "我/wo3 不去/bu4_qu4"},
        // A chain of join prev builds one word.
        {"beside\tjoin prev\ttext=们|的", RuleStage::beside, "朋友 们 的 书", "朋友们的 书"},
        {"beside\tread wei2\ttext=为 prev.text=设", RuleStage::beside, "设/she4 为/wei4",
         "设/she4 为/wei2"},
        {"beside\tread wei2\ttext=为 prev.text=设", RuleStage::beside, "是/shi4 为/wei4",
         "是/shi4 为/wei4"},
        // A shift moves the cut after the word, readings with it, and the
        // next word is done.
        {"beside\tshift -1\tlen=2", RuleStage::beside, "前移/qian2_yi2 除/chu2 文件/wen2_jian4",
         "前/qian2 移除/yi2_chu2 文件/wen2_jian4"},
        {"beside\tshift -1\tlen=3", RuleStage::beside, "张伟明/zhang1_wei3_ming2 天/tian1 来/lai2",
         "张伟/zhang1_wei3 明天/ming2_tian1 来/lai2"},
        {"beside\tshift 1\tlen=1 next.len=2", RuleStage::beside, "刘/liu2 明说/ming2_shuo1",
         "刘明/liu2_ming2 说/shuo1"},
        {"beside\tshift 1 de5\tlen=1", RuleStage::beside, "条/tiao2 目的/mu4_di4 程序/cheng2_xu4",
         "条目/tiao2_mu4 的/de5 程序/cheng2_xu4"},
        {"beside\tshift prev 1 de5\ttext=目的", RuleStage::beside,
         "条/tiao2 目的/mu4_di4 程序/cheng2_xu4", "条目/tiao2_mu4 的/de5 程序/cheng2_xu4"},
        {"beside\tshift prev 1\ttext=目的", RuleStage::beside, "目的/mu4_di4", "目的/mu4_di4"},
        {"beside\tshift prev 1\ttext=的", RuleStage::beside, "条/tiao2 的/de5", "条/tiao2 的/de5"},
        {"beside\tshift -1\tlen=2\nbeside\tjoin prev\ttext=除", RuleStage::beside, "前移 除",
         "前 移除"},
        // No shift into a word too short to give a character, nor past a gap.
        {"beside\tshift 1\tlen=1", RuleStage::beside, "条/tiao2 目/mu4", "条/tiao2 目/mu4"},
        {"beside\tshift -1\tlen=1", RuleStage::beside, "条/tiao2 目/mu4", "条/tiao2 目/mu4"},
        {"beside\tshift -1\tlen=2", RuleStage::beside, "前移 +除", "前移 除"},
    };
    for (const auto& c : cases) {
        const WordRuleSet rules = rules_of(c.rules);
        const auto given = words_of(c.words);
        const auto out = apply_word_rules(given, rules, c.stage, GIVEN_LISTS).value_or(given);
        std::string written;
        for (const ChineseToken& token : out) {
            if (!written.empty()) written += ' ';
            written += token.surface;
            if (token.pinyin) {
                std::string reading = *token.pinyin;
                for (char& ch : reading)
                    if (ch == ' ') ch = '_';
                written += '/' + reading;
            }
        }
        EXPECT_EQ(written, c.expected) << c.rules << " | " << c.words;
    }
}

// Reading tables that hold 重试, 子表, 明天 and 刘明 (as phrases of two
// characters or more are held).
bool table_reading(const void*, std::string_view word, std::string& out) {
    static const std::map<std::string, std::string, std::less<>> held = {{"重试", "chong2 shi4"},
                                                                         {"子表", "zi3 biao3"},
                                                                         {"明天", "ming2 tian1"},
                                                                         {"刘明", "liu2 ming2"}};
    const auto found = held.find(word);
    if (found == held.end()) return false;
    out = found->second;
    return true;
}

TEST(WordRules, AWordAShiftMakesTakesTheReadingOfTheTables) {
    RuleLists lists = GIVEN_LISTS;
    lists.reading = &table_reading;
    const struct {
        const char* rules;
        const char* words;
        const char* expected;
    } cases[] = {
        // Each word of the moved cut that the tables hold is read by them;
        // the others keep the syllables that moved with their characters.
        {"beside\tshift -1\tlen=2", "并重/bing4_zhong4 试/shi4", "并/bing4 重试/chong2_shi4"},
        {"beside\tshift -1\tlen=2", "对子/dui4_zi5 表/biao3 了/le5",
         "对/dui4 子表/zi3_biao3 了/le5"},
        {"beside\tshift -1\tlen=3", "张伟明/zhang1_wei3_ming4 天/tian1",
         "张伟/zhang1_wei3 明天/ming2_tian1"},
        {"beside\tshift 1\tlen=1 next.len=2", "刘/liu2 明说/ming4_shuo1",
         "刘明/liu2_ming2 说/shuo1"},
        // A word the tables do not hold keeps the moved syllables.
        {"beside\tshift -1\tlen=2", "前移/qian2_yi2 除/chu2", "前/qian2 移除/yi2_chu2"},
        // The rule's own reading wins for the word it names.
        {"beside\tshift 1 zi5\tlen=1", "重/chong2 试子/shi4_zi3", "重试/chong2_shi4 子/zi5"},
        {"beside\tshift prev 1 tian2\ttext=明天", "刘/liu2 明天/ming4_tian1",
         "刘明/liu2_ming2 天/tian2"},
        // A word without a reading is given none.
        {"beside\tshift -1\tlen=2", "并重 试", "并 重试"},
    };
    for (const auto& c : cases) {
        const WordRuleSet rules = rules_of(c.rules);
        const auto given = words_of(c.words);
        const auto out = apply_word_rules(given, rules, RuleStage::beside, lists).value_or(given);
        std::string written;
        for (const ChineseToken& token : out) {
            if (!written.empty()) written += ' ';
            written += token.surface;
            if (token.pinyin) {
                std::string reading = *token.pinyin;
                for (char& ch : reading)
                    if (ch == ' ') ch = '_';
                written += '/' + reading;
            }
        }
        EXPECT_EQ(written, c.expected) << c.rules << " | " << c.words;
    }
}

// At stage follow the word before is the one the stage has left there: the
// rest of a word it cut, which the given words did not hold; a word of the
// user's is no neighbour. A split's reading names the part before the cut.
TEST(WordRules, StageFollowSeesTheWordBeforeAsItLeftIt) {
    const WordRuleSet rules = rules_of("follow\tsplit 1\tfirst=个 len>=2 prev.chars=@digit");
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"一 个二 个三", "一 个 二 个 三"},
        {"一 个二 +个三", "一 个 二 个三"},
        {"甲 个二 个三", "甲 个二 个三"},
        {"个二 个三", "个二 个三"},
    };
    for (const auto& c : cases) {
        const auto words = words_of(c.words);
        EXPECT_EQ(surfaces(apply_word_rules(words, rules, RuleStage::follow).value_or(words)),
                  c.expected)
            << c.words;
    }
    // The same rule beside its neighbours as given leaves the second word.
    const WordRuleSet beside = rules_of("beside\tsplit 1\tfirst=个 len>=2 prev.chars=@digit");
    const auto given = words_of("一 个二 个三");
    EXPECT_EQ(surfaces(apply_word_rules(given, beside, RuleStage::beside).value_or(given)),
              "一 个 二 个三");
    auto mine = words_of("一 个二 个三");
    mine[0].user_division = true;
    EXPECT_EQ(surfaces(apply_word_rules(mine, rules, RuleStage::follow).value_or(mine)),
              "一 个二 个三");
    const WordRuleSet read = rules_of("follow\tsplit 1 wei2\tfirst=为 len>=2 prev.text=设");
    const auto split = apply_word_rules(words_of("设/she4 为此/wei4_ci3"), read, RuleStage::follow);
    ASSERT_TRUE(split);
    ASSERT_EQ(split->size(), 3U);
    EXPECT_EQ((*split)[1].pinyin, "wei2");
    EXPECT_EQ((*split)[2].pinyin, "ci3");
    EXPECT_EQ((*split)[2].span, core::Span(2, 3));
    // So is it at the stages of words on their own.
    const WordRuleSet early = rules_of("early\tsplit -1 yi1 ge4\tlen=3 char2=个");
    const auto alone = apply_word_rules(words_of("一个组/yi1_ge4_zu3"), early, RuleStage::early);
    ASSERT_TRUE(alone);
    EXPECT_EQ((*alone)[0].pinyin, "yi1 ge4");
}

// At stage join the word before is seen as given (prev.) and as joined so
// far (joined.), the word after whether beside it or not; a word joins the
// one before, or takes in the one after, which is then done.
TEST(WordRules, StageJoinSeesTheWordBeforeAsGivenAndAsJoined) {
    const WordRuleSet rules = rules_of(
        "join\tjoin prev\ttext=个 prev.chars=@digit\n"
        "join\tjoin prev\ttext=去 prev.chars=@verb\n"
        "join\tjoin prev\ttext=来 joined.len<=1 prev.chars=@verb\n"
        "join\tjoin prev\ttext=看 prev.text=个\n"
        "join\tjoin prev\ttext=过 prev.chars=@verb next.there=no or next.len>1 or "
        "next.first!=@digit\n"
        "join\tjoin next\ttext=不 next.len<=1 next.chars=@verb\n");
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"三 个", "三个"},
        {"甲 个", "甲 个"},
        {"三 +个", "三 个"},
        // The word before as given is 个, joined or not.
        {"三 个 看", "三个看"},
        {"甲 个 看", "甲 个看"},
        // 去 has joined 看: the verb before 来 is 去 as given, two characters
        // as joined.
        {"去 来", "去来"},
        {"看 去 来", "看去 来"},
        // The word after, beside it or not: absent, long or no digit.
        {"写 过", "写过"},
        {"写 过 三", "写 过 三"},
        {"写 过 +三", "写 过 三"},
        {"写 过 三个", "写过 三个"},
        {"写 过 甲", "写过 甲"},
        // Join next takes in the word beside it, which is then done; the word
        // after that sees it as given and the two as joined.
        {"不 看", "不看"},
        {"不 +看", "不 看"},
        {"不 看 去", "不看去"},
        {"不 三 个", "不 三个"},
        {"不 不 看", "不 不看"},
    };
    for (const auto& c : cases) {
        const auto words = words_of(c.words);
        EXPECT_EQ(surfaces(apply_word_rules(words, rules, RuleStage::join).value_or(words)),
                  c.expected)
            << c.words;
    }
    // Neither a word of the user's nor a word beside one joins.
    for (const std::size_t mine : {0U, 1U}) {
        auto words = words_of("三 个");
        words[mine].user_division = true;
        EXPECT_FALSE(apply_word_rules(words, rules, RuleStage::join)) << mine;
        words = words_of("不 看");
        words[mine].user_division = true;
        EXPECT_FALSE(apply_word_rules(words, rules, RuleStage::join)) << mine;
    }
    // A joined word keeps the parts' span and readings.
    const auto joined =
        apply_word_rules(words_of("三/san1 个/ge4 看/kan4"), rules, RuleStage::join);
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->size(), 1U);
    EXPECT_EQ((*joined)[0].pinyin, "san1 ge4 kan4");
    EXPECT_EQ((*joined)[0].span, core::Span(0, 3));
}

// At stage join a rule sees the word after the next one too, beside it or
// not, and asks whether the lists hold the word before as joined so far and
// the word as one (the word list or the phrase list; without a word list
// they are taken to be one).
TEST(WordRules, StageJoinSeesTheWordAfterNextAndTheWordsTogether) {
    const WordRuleSet rules = rules_of(
        "join\tjoin prev\ttext=来|饭 joined.together=yes\n"
        "join\tjoin next\ttext=不可 next.len<=1 after.there=no or after.len>1 or "
        "after.first!=为\n");
    const struct {
        const char* words;
        bool lists;
        const char* expected;
    } cases[] = {
        {"拿 来", true, "拿来"},
        {"吃 饭", true, "吃饭"},
        {"吃 来", true, "吃 来"},
        {"吃 来", false, "吃来"},
        {"不可 写", true, "不可写"},
        {"不可 写 为", true, "不可 写 为"},
        {"不可 写 +为", true, "不可 写 为"},
        {"不可 写 为此", true, "不可写 为此"},
        {"不可 写 看", true, "不可写 看"},
    };
    for (const auto& c : cases) {
        const auto words = words_of(c.words);
        const auto joined =
            apply_word_rules(words, rules, RuleStage::join, c.lists ? GIVEN_LISTS : RuleLists{});
        EXPECT_EQ(surfaces(joined.value_or(words)), c.expected) << c.words << " " << c.lists;
    }
}

// A rule marked foreign joins its word to a Latin word before it where its
// tests of the word itself hold; those of its neighbours, alone or among
// alternatives, are not asked.
TEST(WordRules, AForeignJoinAsksTheWordAlone) {
    const WordRuleSet rules = rules_of(
        "join\tjoin prev foreign\ttext=的 reading=de5 prev.script=hanzi\n"
        "join\tjoin prev foreign\ttext=上 next.there=no or next.first!=@digit\n"
        "join\tjoin prev foreign\ttext=里 len=1 or next.len=1\n"
        "join\tjoin prev\ttext=中\n");
    const struct {
        const char* word;
        bool joins;
    } cases[] = {
        {"的/de5", true}, {"的/di4", false}, {"的", false}, {"上", true},
        {"里", true},     {"中", false},     {"下", false},
    };
    for (const auto& c : cases) {
        const auto words = words_of(c.word);
        EXPECT_EQ(rules.joins_foreign(rule_word_of(words[0])), c.joins) << c.word;
    }
    auto mine = words_of("上");
    mine[0].user_division = true;
    EXPECT_FALSE(rules.joins_foreign(rule_word_of(mine[0])));
    // Beside hanzi such a rule joins as any other.
    const auto words = words_of("文件 上 的/de5");
    EXPECT_EQ(surfaces(apply_word_rules(words, rules, RuleStage::join).value_or(words)),
              "文件上的");
}

// Alternatives hold where one of them does, and the index reads no key or
// bound off one: a rule whose text is one alternative takes other words too.
TEST(WordRules, AlternativesHoldWhereOneOfThemHolds) {
    const WordRuleSet rules = rules_of(
        "beside\tsplit 1\ttext=为此 or len=3\n"
        "beside\tsplit 1\tfirst=甲 or last=乙 len=2\n"
        "beside\tsplit 1\tlen=2 next.len=1 or prev.there=no\n"
        "beside\tsplit -1\tlen=4 prev.there=yes next.there!=yes\n");
    const struct {
        const char* words;
        std::size_t at;
        std::size_t line;
    } cases[] = {
        {"为此", 0, 1},           {"一个组", 0, 1},      {"甲丙", 0, 2},
        {"丙乙", 0, 2},           {"甲乙丙", 0, 1},      {"丙丁", 0, 3},
        {"戊 丙丁", 1, 0},        {"戊 丙丁 己", 1, 3},  {"戊 丙丁 己庚", 1, 0},
        {"戊 丙丁 +己", 1, 0},    {"戊 丙丁戊己", 1, 4}, {"丙丁戊己", 0, 0},
        {"戊 丙丁戊己 己", 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(taking_line(rules, RuleStage::beside, c.words, c.at, {}), c.line)
            << c.words << " at " << c.at;
}

// `and` makes two tests of a group one alternative, and binds tighter than
// `or`: len=3 or len=2 and first=甲 takes any word of three characters and
// one of two that begins with 甲.
TEST(WordRules, AndJoinsTestsIntoOneAlternative) {
    const WordRuleSet rules = rules_of(
        "beside\tsplit 1\tlen=3 or len=2 and first=甲\n"
        "beside\tsplit -1\tlen=2 last=乙 and next.there=yes or first=丁 and last=戊\n");
    const struct {
        const char* words;
        std::size_t at;
        std::size_t line;
    } cases[] = {
        {"一个组", 0, 1}, {"甲丙丁", 0, 1},   {"甲丙", 0, 1}, {"丙甲", 0, 0}, {"丙乙 己", 0, 2},
        {"丙乙", 0, 0},   {"丙乙 +己", 0, 0}, {"丁戊", 0, 2}, {"丁乙", 0, 0}, {"丙戊", 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(taking_line(rules, RuleStage::beside, c.words, c.at, {}), c.line)
            << c.words << " at " << c.at;
    // A foreign join asks an alternative's tests of the word itself.
    const WordRuleSet foreign =
        rules_of("join\tjoin prev foreign\ttext=上|上面 len=2 and next.len=1 or reading=shang4\n");
    for (const auto& [word, joins] :
         {std::pair{"上面", true}, std::pair{"上/shang4", true}, std::pair{"上", false},
          std::pair{"上面/shang4_mian4", true}}) {
        const auto words = words_of(word);
        EXPECT_EQ(foreign.joins_foreign(rule_word_of(words[0])), joins) << word;
    }
}

// list tells whether there is a word list at all, which a frequency test
// cannot: without one every frequency test fails, freq=0 as well.
TEST(WordRules, AListTestTellsWhetherThereIsAWordList) {
    const WordRuleSet rules = rules_of(
        "alone\tsplit 1\tlen=2 list=no\n"
        "alone\tsplit -1\tlen=2 list!=no freq<100\n"
        "alone\tsplit 1\tlen=3 list=no or freq<100\n");
    const RuleFrequency none;
    const struct {
        const char* word;
        const RuleLists* lists;
        std::size_t line;
    } cases[] = {
        {"吃饭", nullptr, 1},   {"吃饭", &GIVEN_LISTS, 0},   {"明白", &GIVEN_LISTS, 2},
        {"一个组", nullptr, 3}, {"一个组", &GIVEN_LISTS, 3}, {"一个家", &GIVEN_LISTS, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(taking_line(rules, RuleStage::alone, c.word, 0, c.lists ? *c.lists : RuleLists{}),
                  c.line)
            << c.word;
    EXPECT_EQ(taking_line(rules, RuleStage::alone, "吃饭", 0, RuleLists{.frequency = &none}), 1U);
    const auto many = [](std::string_view) -> std::uint32_t { return 500; };
    const RuleFrequency common = many;
    EXPECT_EQ(taking_line(rules, RuleStage::alone, "一个组", 0, RuleLists{.frequency = &common}),
              0U);
}

// join both writes the word together with the words on both sides, only
// where the word after is written right after it and is not the user's.
TEST(WordRules, JoinBothTakesInBothNeighbours) {
    const WordRuleSet rules = rules_of(
        "join\tjoin both\ttext=尼|阿 prev.len>=2 next.len>=2\n"
        "join\tjoin prev\ttext=诺 prev.len>=2\n");
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"卡尔塔 尼 塞塔", "卡尔塔尼塞塔"},    {"卡尔塔 尼 塞塔 诺", "卡尔塔尼塞塔诺"},
        {"卡尔塔 尼 +塞塔", "卡尔塔 尼 塞塔"}, {"卡尔塔 尼", "卡尔塔 尼"},
        {"卡尔塔 尼 塞", "卡尔塔 尼 塞"},      {"卡 尼 塞塔", "卡 尼 塞塔"},
        {"基尼 阿 万达语", "基尼阿万达语"},
    };
    for (const auto& c : cases) {
        const auto words = words_of(c.words);
        EXPECT_EQ(surfaces(apply_word_rules(words, rules, RuleStage::join).value_or(words)),
                  c.expected)
            << c.words;
    }
    auto words = words_of("卡尔塔 尼 塞塔");
    words[2].user_division = true;
    EXPECT_FALSE(apply_word_rules(words, rules, RuleStage::join));
}

TEST(WordRules, ASplitSharesTheSpanOut) {
    const WordRuleSet rules = rules_of("alone\tsplit -1\tlen=3");
    const auto out = apply_word_rules(words_of("安装 一个组"), rules, RuleStage::alone);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 3U);
    EXPECT_EQ((*out)[1].span, core::Span(2, 4));
    EXPECT_EQ((*out)[2].span, core::Span(4, 5));
    const WordRuleSet joins = rules_of("beside\tjoin prev\ttext=组");
    const auto joined = apply_word_rules(*out, joins, RuleStage::beside);
    ASSERT_TRUE(joined);
    EXPECT_EQ(surfaces(*joined), "安装 一个组");
    EXPECT_EQ((*joined)[1].span, core::Span(2, 5));
}

// A stage tells whether some rule of it reads a word's reading or part of
// speech, of the word or of a neighbour: where none does, the characters
// and the lists alone decide which rule takes a word.
TEST(WordRules, AStageTellsWhetherItsRulesReadTags) {
    const struct {
        const char* rules;
        RuleStage stage;
        bool reads;
    } cases[] = {
        {"alone\tsplit 1\ttext=为此 reading=wei4_ci3", RuleStage::alone, true},
        {"alone\tsplit 1\ttext=为此 reading=wei4_ci3", RuleStage::early, false},
        {"early\tsplit 1\tlen=2 pos=f", RuleStage::early, true},
        {"beside\tjoin next\ttext=不 next.pos=v", RuleStage::beside, true},
        {"beside\tjoin prev\ttext=的 prev.len=2", RuleStage::beside, false},
        {"alone\tsplit 1\tlen=2\nalone\tsplit -1\tlen=3 pos!=n", RuleStage::alone, true},
        {"", RuleStage::alone, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rules_of(c.rules).reads_tags(c.stage), c.reads) << c.rules;
}

TEST(WordRules, ABadRuleIsRefusedWithItsFileAndLine) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"alon\tsplit 1\tlen=2",
         "fixture:1: unknown stage 'alon'; a stage is early, alone, follow, beside or join"},
        {"# a comment\n\nalon\tsplit 1\tlen=2", "fixture:3: unknown stage 'alon'"},
        {"alone\tsplit 1\tlen=2\r\nalone split 1 len=2",
         "fixture:2: a rule is stage, action and tests, apart by tabs (1 fields found)"},
        {"alone\tsplit 1", "fixture:1: a rule is stage, action and tests"},
        {"alone\tsplit 1\t", "fixture:1: a rule has at least one test"},
        {"alone\tjoin prev\tlen=2", "fixture:1: a rule of stage alone sees no neighbour to join"},
        {"alone\tsplit 1\tnext.len=2", "fixture:1: a rule of stage alone tests no neighbour"},
        {"beside\tsplit 0\tlen=2", "fixture:1: split cuts after 1 to 64 characters"},
        {"beside\tsplit -99\tlen=2", "fixture:1: split cuts after 1 to 64 characters"},
        {"beside\tsplit one\tlen=2", "fixture:1: the cut of 'split one' must be a whole number"},
        {"beside\tjoin left\tlen=2", "fixture:1: join names its side"},
        {"beside\tread\tlen=2", "fixture:1: read names the reading"},
        {"beside\tmerge\tlen=2", "fixture:1: unknown action 'merge'"},
        {"beside\tsplit 1\tcolour=red", "fixture:1: unknown feature 'colour'"},
        {"beside\tsplit 1\tlen", "fixture:1: a test is feature, operator and value"},
        {"beside\tsplit 1\t=2", "fixture:1: a test is feature, operator and value"},
        {"beside\tsplit 1\tlen=", "fixture:1: the test 'len=' has no value"},
        {"beside\tsplit 1\tlen=two", "fixture:1: the value of 'len=two' must be a whole number"},
        {"beside\tsplit 1\ttext<为此", "fixture:1: the test 'text<为此' compares no number"},
        {"beside\tsplit 1\tlen=!2", "fixture:1: the value of 'len=!2' must be a whole number"},
        {"beside\tsplit 1\tlen!2", "fixture:1: unknown operator in 'len!2'"},
        {"beside\tsplit 1\tlen==2", "fixture:1: the value of 'len==2' must be a whole number"},
        {"beside\tsplit 1\tlen<=x", "fixture:1: the value of 'len<=x' must be a whole number"},
        {"beside\tsplit 1\tlen<", "fixture:1: the test 'len<' has no value"},
        {"beside\tsplit 1\ttextual=为此", "fixture:1: unknown feature 'textual'"},
        {"beside\tsplit 1\tprev=为此", "fixture:1: unknown feature 'prev'"},
        {"beside\tsplit 1\ttext=为此|\xff", "fixture:1: the rule is not UTF-8"},
        {"beside\tsplit 1\ttext=\xff||为此", "fixture:1: the rule is not UTF-8"},
        {"beside\tsplit 1\ttext=为此||\xff", "fixture:1: the test 'text="},
        {"beside\tsplit 1\ttext=@nothing",
         "fixture:1: the test 'text=@nothing' names no word list"},
        {"beside\tsplit 1\tfirst=@nothing", "fixture:1: the test 'first=@nothing' names no class"},
        {"beside\tsplit 1\ttext=为此||对此",
         "fixture:1: the test 'text=为此||对此' lists an empty"},
        {"beside\tsplit 1\tscript=greek", "fixture:1: unknown script 'greek'"},
        {"beside\tsplit 1\tchar0=一", "fixture:1: no word has a character 'char0'"},
        {"beside\tsplit 1\tcharx=一", "fixture:1: the position of 'charx' must be a whole number"},
        {"beside\tsplit 1\tfirst=\xff", "fixture:1: the rule is not UTF-8"},
        {"class\tdigit\t一", "fixture:1: the name 'digit' is defined already"},
        {"words\tmine\ta\nclass\tmine\tb", "fixture:2: the name 'mine' is defined already"},
        {"class\tmine", "fixture:1: class lines are class, name and value, apart by tabs"},
        {"beside\tsplit 1\tterm=maybe", "fixture:1: a term test is term=yes or term=no"},
        {"beside\tsplit 1\ttaketerm=maybe", "fixture:1: a taketerm test is taketerm=yes or"},
        {"beside\tsplit 1\tnext.taketerm=yes",
         "fixture:1: the test 'next.taketerm=yes' looks past"},
        {"early\tsplit 1\ttaketerm=yes", "fixture:1: a rule of stage early tests no neighbour"},
        {"join\tjoin prev\tprev.taketerm=yes",
         "fixture:1: a rule of stage join asks the word list"},
        {"beside\tsplit 1\tterm<yes", "fixture:1: the test 'term<yes' compares no number"},
        {"beside\tsplit 1\tphrase=some", "fixture:1: the value of 'phrase=some' must be a whole"},
        {"beside\tshift 2\tlen=2", "fixture:1: shift moves the cut after the word by one"},
        {"beside\tshift\tlen=2", "fixture:1: shift moves the cut after the word by one"},
        {"beside\tshift -1 de5\tlen=2", "fixture:1: only the word that gives its first"},
        {"beside\tshift prev -1\tlen=2", "fixture:1: shift moves the cut after the word by one"},
        {"beside\tshift 1 \xff\tlen=2", "fixture:1: the rule is not UTF-8"},
        {"alone\tshift 1\tlen=2", "fixture:1: a rule of stage alone sees no neighbour to shift"},
        {"alone\tsplit 1\tpair>=3", "fixture:1: a rule of stage alone tests no neighbour"},
        {"alone\tsplit 1\tgive>=3", "fixture:1: a rule of stage alone tests no neighbour"},
        {"beside\tsplit 1\tnext.take>=3", "fixture:1: the test 'next.take>=3' looks past the"},
        {"beside\tsplit 1\tpair=many", "fixture:1: the value of 'pair=many' must be a whole"},
        {"early\tjoin next\tlen=2", "fixture:1: a rule of stage early sees no neighbour to join"},
        {"early\tshift -1\tlen=2", "fixture:1: a rule of stage early sees no neighbour to shift"},
        {"early\tsplit 1\tprev.len=2", "fixture:1: a rule of stage early tests no neighbour"},
        {"early\tsplit 1\ttake>=3", "fixture:1: a rule of stage early tests no neighbour"},
        {"early\tsplit 1\tfreq2>=3", "fixture:1: a part of a word is freqA-B"},
        {"early\tsplit 1\tfreq0-2>=3", "fixture:1: no word has the characters 'freq0-2'"},
        {"early\tsplit 1\tfreq3-2>=3", "fixture:1: no word has the characters 'freq3-2'"},
        {"early\tsplit 1\tfreq1-65>=3", "fixture:1: no word has the characters 'freq1-65'"},
        {"early\tsplit 1\tfreqx-2>=3",
         "fixture:1: the first character of 'freqx-2' must be a whole number"},
        {"early\tsplit 1\tfreq1-y>=3",
         "fixture:1: the last character of 'freq1-y' must be a whole number"},
        {"early\tsplit 1\tfreq1-2=some", "fixture:1: the value of 'freq1-2=some' must be a whole"},
        {"early\tsplit 1\tfreq0->=3", "fixture:1: no word has the characters 'freq0-'"},
        {"early\tsplit 1\tfreq-3>=3",
         "fixture:1: the first character of 'freq-3' must be a whole number"},
        {"follow\tjoin prev\tlen=2",
         "fixture:1: a rule of stage follow splits or reads, and does not join"},
        {"follow\tshift 1\tlen=2",
         "fixture:1: a rule of stage follow splits or reads, and does not shift"},
        {"follow\tsplit 1 \tlen=2", "fixture:1: split names the reading after the cut"},
        {"follow\tsplit x wei2\tlen=2", "fixture:1: the cut of 'split x wei2' must be a whole"},
        {"follow\tsplit 1 \xff\tlen=2", "fixture:1: the rule is not UTF-8"},
        {"join\tsplit 1\tlen=2", "fixture:1: a rule of stage join joins, and does not split"},
        {"join\tread wei2\tlen=2", "fixture:1: a rule of stage join joins, and does not read"},
        {"join\tshift 1\tlen=2", "fixture:1: a rule of stage join joins, and does not shift"},
        {"join\tjoin prev\tpair>=1", "fixture:1: a rule of stage join asks the word list of no"},
        {"join\tjoin prev\tprev.take>=1", "fixture:1: a rule of stage join asks the word list"},
        {"beside\tsplit 1\tjoined.len=2",
         "fixture:1: joined. and after. are words of stage join only"},
        {"follow\tsplit 1\tjoined.len=2",
         "fixture:1: joined. and after. are words of stage join only"},
        {"early\tsplit 1\tjoined.len=2", "fixture:1: a rule of stage early tests no neighbour"},
        {"join\tjoin next\ttext=不\n# a comment\njoin\tjoin prev\ttext=了",
         "fixture:3: the rules of stage join that join the word before come first: this one "
         "follows a join next (line 1)"},
        {"beside\tsplit 1\tor len=2", "fixture:1: or stands between two tests"},
        {"beside\tsplit 1\tlen=2 or or len=3", "fixture:1: or stands between two tests"},
        {"beside\tsplit 1\tlen=2 or",
         "fixture:1: or stands between two tests, and this rule ends with it"},
        {"beside\tsplit 1\tthere=yes", "fixture:1: the word itself is always there"},
        {"beside\tsplit 1\tafter.len=2",
         "fixture:1: joined. and after. are words of stage join only"},
        {"beside\tjoin prev foreign\tlen=1", "fixture:1: only a rule of stage join joins a Latin"},
        {"join\tjoin next foreign\tlen=1", "fixture:1: join names its side"},
        {"join\tjoin prev\tprev.together=yes",
         "fixture:1: together is asked of the word before as joined so far"},
        {"join\tjoin prev\tjoined.together=maybe", "fixture:1: a together test is together=yes"},
        {"join\tjoin prev\tjoined.together<yes", "fixture:1: the test 'joined.together<yes'"},
        {"beside\tsplit 1\tnext.there=maybe", "fixture:1: a there test is there=yes or"},
        {"beside\tsplit 1\tnext.there>yes", "fixture:1: the test 'next.there>yes' compares no"},
        {"beside\tsplit 1\tlen=2 and first=甲",
         "fixture:1: and joins tests within a group of alternatives"},
        {"beside\tsplit 1\tlen=2 and len=3 or first=甲 last=乙 and next.len=1",
         "fixture:1: and joins tests within a group of alternatives"},
        {"beside\tsplit 1\tlen=2 or and len=3", "fixture:1: and stands between two tests"},
        {"beside\tsplit 1\tand len=3", "fixture:1: and stands between two tests"},
        {"beside\tsplit 1\tlen=2 or len=3 and",
         "fixture:1: and stands between two tests, and this rule ends with it"},
        {"join\tjoin prev\tprev.list=yes", "fixture:1: list asks whether there is a word list"},
        {"join\tjoin prev\tlist=maybe", "fixture:1: a list test is list=yes or list=no"},
        {"join\tjoin prev\tlist>no", "fixture:1: the test 'list>no' compares no number"},
        {"beside\tjoin both\tlen=1", "fixture:1: only a rule of stage join joins both"},
        {"join\tjoin next\ttext=不\njoin\tjoin both\ttext=尼",
         "fixture:2: the rules of stage join that join the word before come first"},
    };
    for (const auto& c : cases) {
        try {
            rules_of(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const core::ConfigurationError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.message))
                << c.text << "\n  gave: " << error.what();
        }
    }
}

// The shipped rules on the cases of tests/data/zh/word_rules.txt, through
// the whole of join_words.
TEST(WordRules, ShippedRulesDivideTheCasesOfTheirFile) {
    const auto cases = kelvara_test::read_line_cases(
        std::filesystem::path(KELVARA_TEST_DATA) / "zh" / "word_rules.txt",
        {.separator = " | ", .min_fields = 2, .max_fields = 3});
    ASSERT_FALSE(cases.empty());
    const WordJoiningRules& shipped = *WordJoiningRules::shipped();
    EXPECT_FALSE(shipped.word_rules().empty(RuleStage::early));
    EXPECT_FALSE(shipped.word_rules().empty(RuleStage::alone));
    EXPECT_FALSE(shipped.word_rules().empty(RuleStage::follow));
    EXPECT_FALSE(shipped.word_rules().empty(RuleStage::beside));
    const WordFrequency frequency = shipped_word_frequency();
    const WordFrequency phrases = shipped_phrase_list();
    ASSERT_TRUE(frequency);
    for (const auto& c : cases) {
        const bool with_lists = c.fields.size() == 3;
        if (with_lists) {
            ASSERT_EQ(c.fields[2], "lists") << "word_rules.txt:" << c.line;
        }
        const auto words = with_lists
                               ? join_words(words_of(c.fields[0]), shipped, frequency, phrases,
                                            shipped_word_total(), shipped_word_prefixes())
                               : join_words(words_of(c.fields[0]), shipped);
        EXPECT_EQ(written_as_expected(words, c.fields[1]), c.fields[1])
            << "word_rules.txt:" << c.line << ": " << c.text;
    }
}

}  // namespace
}  // namespace kelvara::frontend::zh
