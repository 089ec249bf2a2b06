#include "kelvara/frontend/zh/word_joining.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/data_root.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/zh/analyzer.hpp"
#include "kelvara/frontend/zh/analyzer/user_dict.hpp"
#include "kelvara/frontend/zh/pinyin.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::zh {
namespace {

// "今天/jin1_tian1 的/de5": words with their readings (syllables joined by
// "_"), laid out one after another from offset 0.
std::vector<ChineseToken> words_of(const std::string& spaced) {
    std::vector<ChineseToken> out;
    std::istringstream in(spaced);
    std::string item;
    std::int64_t at = 0;
    while (in >> item) {
        ChineseToken token;
        const auto slash = item.find('/');
        token.surface = item.substr(0, slash);
        if (slash != std::string::npos) {
            std::string reading = item.substr(slash + 1);
            for (char& c : reading) {
                if (c == '_') c = ' ';
            }
            token.pinyin = reading;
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

std::string joined(const std::string& spaced) {
    return surfaces(join_words(words_of(spaced), *WordJoiningRules::shipped()));
}

// Rules read from a fixture's JSON text, with the word rules `word_rules`.
WordJoiningRules fixture_rules(const char* json, std::string_view word_rules = {}) {
    return WordJoiningRules::from_json(core::Json::parse(json), "fixture",
                                       WordRuleFile{.text = word_rules, .origin = "fixture.tsv"});
}

// The early word rules that cut the analyzer's guesses of two hanzi that
// hold a character of `function` or open with one of `head`, and the rare
// words of three that open with an adverb of `lead` or end with a pronoun of
// `tail` where the rest is listed `rest` times or more, as the shipped rule
// file writes them over its own classes.
std::string guess_rules(const std::string& function, const std::string& head = {},
                        const std::string& lead = {}, const std::string& tail = {},
                        const std::string& rest = "100") {
    const std::string guess = " script=hanzi freq=0 phrase=0 term=no\n";
    std::string out = "early\tsplit 1\tlen=2 first=@" + function + guess +
                      "early\tsplit 1\tlen=2 last=@" + function + guess;
    if (!head.empty()) out += "early\tsplit 1\tlen=2 first=@" + head + guess;
    if (!lead.empty())
        out += "early\tsplit 1\tlen=3 first=@" + lead +
               " script=hanzi term=no freq<=5 freq2-3>=" + rest + "\n";
    if (!tail.empty())
        out += "early\tsplit -1\tlen=3 last=@" + tail +
               " script=hanzi term=no freq<=5 freq1-2>=" + rest + "\n";
    return out;
}

// The memo's tests: the shipped word and phrase lists, and copies of them
// under other functions, which the memo keeps nothing for, so that what they
// give is the answer asked afresh.
class WordJoiningMemo : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(frequency); }

    const WordFrequency frequency = shipped_word_frequency();
    const WordFrequency phrases = shipped_phrase_list();
    const WordFrequency own_frequency = [f = frequency](std::string_view word) { return f(word); };
    const WordFrequency own_phrases = [p = phrases](std::string_view word) {
        return p ? p(word) : 0;
    };
    const std::uint64_t total = shipped_word_total();
};

// Divides "word/reading ..." text with a fixture's rules and word list.
template <typename List>
auto divider(const WordJoiningRules& table, const List& list) {
    return [&table, &list](const std::string& spaced) {
        return surfaces(join_words(words_of(spaced), table, list));
    };
}

// The joining rules of Chinese braille word division, on the kinds of
// examples the standard gives for each.
TEST(WordJoining, ShippedRulesWriteWordsAsBrailleDoes) {
    struct Case {
        const char* words;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // Structural particles join the word before them.
        {"今天/jin1_tian1 的/de5 天气/tian1_qi4", "今天的 天气"},
        {"慢慢/man4_man4 地/de5 走/zou3", "慢慢地 走"},
        {"他/ta1 跑/pao3 得/de5 很快/hen3_kuai4", "他 跑得 很 快"},
        // Aspect particles.
        {"看/kan4 着/zhe5 我/wo3", "看着 我"},
        {"完成/wan2_cheng2 了/le5", "完成了"},
        {"我/wo3 去/qu4 过/guo4", "我 去过"},
        {"他/ta1 过/guo4 马路/ma3_lu4", "他 过 马路"},
        // Modal particles.
        {"你/ni3 好/hao3 吗/ma5", "你 好吗"},
        {"是/shi4 吧/ba5", "是吧"},
        // Plural 们.
        {"朋友/peng2_you5 们/men5", "朋友们"},
        // A one-character localizer joins the word before it, but 下 before
        // a numeral is "next".
        {"在/zai4 文件/wen2_jian4 中/zhong1", "在 文件中"},
        {"这种/zhe4_zhong3 情况/qing2_kuang4 下/xia4", "这种 情况下"},
        {"在/zai4 允许/yun3_xu3 的/de5 范围/fan4_wei2 内/nei4", "在 允许的 范围内"},
        {"目录/mu4_lu4 外/wai4 的/de5 文件/wen2_jian4", "目录外的 文件"},
        {"执行/zhi2_xing2 下/xia4 一个/yi1_ge4 命令/ming4_ling4", "执行 下 一个 命令"},
        // A numeral or demonstrative with its measure word.
        {"三/san1 个/ge4 人/ren2", "三个 人"},
        {"这/zhe4 种/zhong3 方法/fang1_fa3", "这种 方法"},
        {"第五/di4_wu3 行/hang2", "第五行"},
        // A run of numerals is one word wherever the analyzer cut it, and
        // takes its measure word or 年 月 日 with it.
        {"二零二/er4_ling2_er4 四年/si4_nian2", "二零二四年"},
        {"二〇/er4_ling2 二四/er4_si4 年/nian2", "二〇二四年"},
        {"三百/san1_bai3 五十/wu3_shi2 个/ge4 文件/wen2_jian4", "三百五十个 文件"},
        {"十二/shi2_er4 月/yue4 三十一/san1_shi2_yi1 日/ri4", "十二月 三十一日"},
        {"第二/di4_er4 十/shi2 章/zhang1", "第二十章"},
        {"三十/san1_shi2 多个/duo1_ge4 文件/wen2_jian4", "三十多个 文件"},
        {"二十/er4_shi2 几个/ji3_ge4 人/ren2", "二十几个 人"},
        {"八月八/ba1_yue4_ba1 日/ri4 开幕/kai1_mu4", "八月八日 开幕"},
        {"今/jin1 日/ri4", "今 日"},
        // 号 forms a term with the two-character word that names the sign;
        // a transliterated name is one word with the language it names.
        {"波浪/bo1_lang4 号/hao4", "波浪号"},
        {"两个/liang3_ge4 号/hao4", "两个 号"},
        {"进度/jin4_du4 栏/lan2", "进度栏"},
        {"单选/dan1_xuan3 钮/niu3", "单选钮"},
        {"该/gai1 框/kuang4", "该 框"},
        {"了/le5 过/guo4 多/duo1 的/de5", "了 过多的"},
        {"过/guo4 马路/ma3_lu4", "过 马路"},
        {"罗马/luo2_ma3 尼亚/ni2_ya4 语/yu3", "罗马尼亚语"},
        {"柏柏尔/bo2_bo2_er3 语/yu3", "柏柏尔语"},
        {"大/da4 语/yu3", "大 语"},
        // A word that only ends in a numeral is no numeral run.
        {"唯一/wei2_yi1 一个/yi1_ge4", "唯一 一个"},
        {"统一/tong3_yi1 一下/yi1_xia4", "统一 一下"},
        // 不 with a one-character verb or adjective, not with a longer word
        // or a preposition.
        {"我/wo3 不/bu4 去/qu4", "我 不去"},
        {"不/bu4 知道/zhi1_dao4", "不 知道"},
        {"不/bu4 比/bi3 他/ta1 高/gao1", "不 比 他 高"},
        {"不/bu4 将/jiang1 其/qi2 删除/shan1_chu2", "不 将 其 删除"},
        // Directional complements with a one-character verb.
        {"走/zou3 出来/chu1_lai2 了/le5", "走出来了"},
        {"拿/na2 出/chu1 书/shu1", "拿出 书"},
        {"他/ta1 来/lai2", "他 来"},
        {"由此/you2_ci3 而/er2 来/lai2", "由此 而 来"},
        {"输入/shu1_ru4 的/de5 下/xia4 一行/yi1_hang2", "输入的 下 一行"},
        // 间 is a localizer too.
        {"软件包/ruan3_jian4_bao1 间/jian1 的/de5 冲突/chong1_tu1", "软件包间的 冲突"},
        // A suffix joins the word it forms; a prefix joins the word after it.
        {"持久/chi2_jiu3 化/hua4 存储/cun2_chu3", "持久化 存储"},
        {"规划/gui1_hua4 器/qi4", "规划器"},
        {"帧/zhen1 率/lv4", "帧率"},
        {"有效/you3_xiao4 性/xing4", "有效性"},
        {"子/zi3 命令/ming4_ling4", "子命令"},
        {"元/yuan2 数据/shu4_ju4 缓存/huan3_cun2", "元数据 缓存"},
        // After a numeral 元 is the yuan, and a prefix takes no particle.
        {"五/wu3 元/yuan2 钱/qian2", "五元 钱"},
        {"他/ta1 是/shi4 者/zhe3", "他 是 者"},
        // Words that join nothing stay apart.
        {"应用/ying4_yong4 程序/cheng2_xu4", "应用 程序"},
        {"的/de5", "的"},
    };
    for (const auto& c : cases) EXPECT_EQ(joined(c.words), c.expected) << c.words;
}

// A particle by its reading: 的 as de5 joins, the di4 of a noun does not.
TEST(WordJoining, ReadingsLimitARule) {
    EXPECT_EQ(joined("有/you3 的/de5"), "有的");
    EXPECT_EQ(joined("有/you3 的/di4"), "有 的");
    EXPECT_EQ(joined("他/ta1 得/dei3 走/zou3"), "他 得 走");
}

TEST(WordJoining, AJoinedWordCarriesTheSpanAndReadingOfItsParts) {
    auto tokens = words_of("今天/jin1_tian1 的/de5 天气/tian1_qi4");
    for (auto& token : tokens) {
        token.span = core::Span(token.span->start() + 10, token.span->end() + 10);
        token.pos = std::string("x");
    }
    tokens[1].confidence = 0.4;
    const auto out = join_words(tokens, *WordJoiningRules::shipped());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].surface, "今天的");
    EXPECT_EQ(out[0].span, core::Span(10, 13));
    EXPECT_EQ(out[0].pinyin, std::optional<std::string>("jin1 tian1 de5"));
    EXPECT_EQ(out[0].pos, std::nullopt);
    EXPECT_EQ(out[0].confidence, std::optional<double>(0.4));
    // The word that joined nothing is passed on as it was.
    EXPECT_EQ(out[1], tokens[2]);
}

TEST(WordJoining, WordsApartInTheTextOrWithoutAWholeReading) {
    // A gap between the spans: the analyzer dropped something between them.
    auto gap = words_of("今天/jin1_tian1 的/de5");
    gap[1].span = core::Span(3, 4);
    EXPECT_EQ(surfaces(join_words(gap, *WordJoiningRules::shipped())), "今天 的");
    // A part without a reading leaves the joined word without one, never a
    // reading for some of its characters.
    auto partial = words_of("今天 的/de5");
    const auto out = join_words(partial, *WordJoiningRules::shipped());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pinyin, std::nullopt);
    EXPECT_TRUE(join_words({}, *WordJoiningRules::shipped()).empty());
    // A blank, a mark or a Latin word passed on as a word joins nothing.
    EXPECT_EQ(joined("，/ 来/lai2"), "， 来");
    EXPECT_EQ(joined("OK 的/de5"), "OK 的");
}

TEST(WordJoining, RulesApplyInTableOrderWithTheirConditions) {
    const auto rules = fixture_rules(R"({
          "schema": "kelvara.zh.word_joining/1",
          "classes": {"digits": "一二三", "short": "甲"},
          "rules": [
            {"_id": "a", "words": ["乙"], "join": "previous", "neighbour_class": "digits"},
            {"_id": "b", "words": ["丙"], "join": "next", "neighbour_length": 1,
             "neighbour_class_not": "short"},
            {"_id": "c", "words": ["己"], "join": "previous", "following_class_not": "short"},
            {"_id": "d", "begins_with_class": "digits", "join": "previous",
             "neighbour_class": "digits"},
            {"_id": "e", "words": ["庚"], "join": "previous", "neighbour_ends_class": "digits"}
          ]})");
    ASSERT_EQ(rules.rules().size(), 5u);
    const auto run = [&](const std::string& spaced) {
        return surfaces(join_words(words_of(spaced), rules));
    };
    EXPECT_EQ(run("一二 乙"), "一二乙");
    EXPECT_EQ(run("四 乙"), "四 乙");
    EXPECT_EQ(run("丙 丁"), "丙丁");
    EXPECT_EQ(run("丙 丁戊"), "丙 丁戊");
    EXPECT_EQ(run("丙 甲"), "丙 甲");
    EXPECT_EQ(run("戊 己 乙"), "戊己 乙");
    EXPECT_EQ(run("戊 己 甲"), "戊 己 甲");
    EXPECT_EQ(run("一二 三四"), "一二三四");
    EXPECT_EQ(run("戊二 三四"), "戊二 三四");
    EXPECT_EQ(run("一二 四三"), "一二 四三");
    EXPECT_EQ(run("戊二 庚"), "戊二庚");
    EXPECT_EQ(run("二戊 庚"), "二戊 庚");
}

// The length of the moved word and of its neighbour and the neighbour's last
// character bound a rule: 波浪 号 is one term, 两个 号 a count and a noun.
TEST(WordJoining, LengthAndEndingConditionsBoundARule) {
    const auto rules = fixture_rules(R"({
          "schema": "kelvara.zh.word_joining/1",
          "classes": {"count": "个两", "names": "罗马尼亚"},
          "rules": [
            {"_id": "head", "words": ["号"], "join": "previous", "neighbour_min_length": 2,
             "neighbour_ends_class_not": "count"},
            {"_id": "name", "word_class": "names", "word_min_length": 2, "join": "previous",
             "neighbour_class": "names"}
          ]})");
    ASSERT_EQ(rules.rules().size(), 2u);
    const auto run = [&](const std::string& spaced) {
        return surfaces(join_words(words_of(spaced), rules));
    };
    EXPECT_EQ(run("波浪 号"), "波浪号");
    EXPECT_EQ(run("两个 号"), "两个 号");
    EXPECT_EQ(run("拨 号"), "拨 号");
    EXPECT_EQ(run("罗马 尼亚"), "罗马尼亚");
    EXPECT_EQ(run("罗马 尼"), "罗马 尼");
    EXPECT_EQ(run("罗 马"), "罗 马");
}

// Class rules read characters beyond U+FFFF as well as those below it
// (𠀀 and 𠀁 are hanzi of extension B).
TEST(WordJoining, ClassRulesReadCharactersOfEveryPlane) {
    const auto rules = fixture_rules(R"({
          "schema": "kelvara.zh.word_joining/1",
          "classes": {"names": "罗𠀀", "digits": "一𠀁"},
          "rules": [
            {"_id": "name", "word_class": "names", "join": "previous",
             "neighbour_class": "names"},
            {"_id": "d", "begins_with_class": "digits", "join": "previous",
             "neighbour_class": "digits"}
          ]})");
    const auto run = [&](const std::string& spaced) {
        return surfaces(join_words(words_of(spaced), rules));
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"罗 𠀀", "罗𠀀"},     {"𠀀 罗", "𠀀罗"},     {"罗 𠀀𠀂", "罗 𠀀𠀂"}, {"罗 𠀂", "罗 𠀂"},
        {"一 𠀁二", "一𠀁二"}, {"𠀁 一三", "𠀁一三"}, {"一 𠀂一", "一 𠀂一"}, {"𠀂 一", "𠀂 一"},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(run(given), expected) << given;
}

// A word may be taken by a rule that lists it or by one that takes words by
// their characters: a listed word still meets every class rule, and a word
// no rule lists meets the class rules only.
TEST(WordJoining, ListedWordsAlsoMeetTheClassRules) {
    const auto rules = fixture_rules(R"({
          "schema": "kelvara.zh.word_joining/1",
          "classes": {"digits": "一二三", "tail": "乙丙"},
          "rules": [
            {"_id": "a", "word_class": "tail", "join": "next", "neighbour_length": 1},
            {"_id": "b", "words": ["乙"], "join": "previous", "neighbour_class": "digits"},
            {"_id": "c", "words": ["丁"], "join": "previous", "neighbour_class": "digits"},
            {"_id": "d", "begins_with_class": "digits", "join": "previous",
             "neighbour_class": "digits"}
          ]})");
    const auto run = [&](const std::string& spaced) {
        return surfaces(join_words(words_of(spaced), rules));
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        // 乙 after a numeral: b, which lists it.
        {"一 乙 戊", "一乙 戊"},
        // Elsewhere 乙 is still one of a's class and goes onto a short word.
        {"戊 乙 己", "戊 乙己"},
        {"戊 乙 己庚", "戊 乙 己庚"},
        // 丁 is listed by c only.
        {"二 丁", "二丁"},
        {"戊 丁", "戊 丁"},
        // Unlisted words meet the class rules: 丙 by a, 三 by d.
        {"丙 戊", "丙戊"},
        {"一 三", "一三"},
        {"戊 庚", "戊 庚"},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(run(given), expected) << given;
    EXPECT_EQ(rules.candidates("乙"), (std::vector<std::uint32_t>{0, 1, 3}));
    EXPECT_EQ(rules.candidates("丁"), (std::vector<std::uint32_t>{0, 2, 3}));
    EXPECT_EQ(rules.candidates("庚"), (std::vector<std::uint32_t>{0, 3}));
    // Beside each candidate, whether that rule lists the word itself: b
    // lists 乙, a and d take it by its characters only.
    const auto listed = rules.candidates_listing("乙");
    EXPECT_EQ(listed.rules, (std::vector<std::uint32_t>{0, 1, 3}));
    ASSERT_NE(listed.listing, nullptr);
    EXPECT_EQ(*listed.listing, (std::vector<std::uint8_t>{0, 1, 0}));
    EXPECT_EQ(rules.candidates_listing("庚").listing, nullptr);
}

// Among many listed words, each is found with the rule that lists it, and
// each word no rule lists meets the class rules alone: the quick test that
// passes over unlisted words never passes over a listed one.
TEST(WordJoining, EveryListedWordIsFoundAmongMany) {
    std::vector<std::string> listed;
    std::vector<std::string> unlisted;
    for (char32_t c = U'\u4e00'; c < U'\u4e00' + 1500; ++c) {
        const std::string word = core::to_utf8(std::u32string{c, c + 1});
        (c % 3 == 0 ? listed : unlisted).push_back(word);
    }
    std::string words;
    for (const std::string& word : listed) words += (words.empty() ? "\"" : ", \"") + word + "\"";
    const std::string json = R"({
          "schema": "kelvara.zh.word_joining/1",
          "classes": {"digits": "一二三"},
          "rules": [
            {"_id": "a", "words": [)" +
                             words + R"(], "join": "previous",
             "neighbour_class": "digits"},
            {"_id": "b", "begins_with_class": "digits", "join": "previous",
             "neighbour_class": "digits"}
          ]})";
    const auto rules = fixture_rules(json.c_str());
    for (const std::string& word : listed) {
        const auto found = rules.candidates_listing(word);
        EXPECT_EQ(found.rules, (std::vector<std::uint32_t>{0, 1})) << word;
        ASSERT_NE(found.listing, nullptr) << word;
        EXPECT_EQ(*found.listing, (std::vector<std::uint8_t>{1, 0})) << word;
    }
    for (const std::string& word : unlisted) {
        EXPECT_EQ(rules.candidates(word), (std::vector<std::uint32_t>{1})) << word;
        EXPECT_EQ(rules.candidates_listing(word).listing, nullptr) << word;
    }
}

// Listed words of every length, short and long, Latin, digits, hanzi and
// characters beyond U+FFFF, are found as listed, in the table and in a copy
// of it that outlives it; a word one byte apart from a listed one anywhere
// in it, one byte shorter or longer, empty or ill-formed is not.
TEST(WordJoining, ListedWordsOfEveryLengthAreFound) {
    std::vector<std::string> listed;
    const std::string latin = "abcdefghijklmnopqrstuvwxyz";
    for (std::size_t n = 1; n <= 20; ++n) listed.push_back(latin.substr(0, n));
    const std::u32string hanzi = U"的了上个数据报告中华人民";
    for (std::size_t n = 1; n <= 7; ++n) listed.push_back(core::to_utf8(hanzi.substr(n, n)));
    const std::u32string wide = U"\U00020000\U00020001\U00020002\U00020003\U00020004";
    for (std::size_t n = 1; n <= 5; ++n) listed.push_back(core::to_utf8(wide.substr(0, n)));
    listed.push_back("2024");
    listed.push_back("了a");
    std::string words;
    for (const std::string& word : listed) words += (words.empty() ? "\"" : ", \"") + word + "\"";
    const std::string json = R"({"schema": "kelvara.zh.word_joining/1",
          "rules": [{"words": [)" +
                             words + R"(], "join": "previous"}]})";
    std::optional<WordJoiningRules> copy;
    {
        const auto rules = fixture_rules(json.c_str());
        copy = rules;
        for (const WordJoiningRules* table :
             {&rules, static_cast<const WordJoiningRules*>(&*copy)}) {
            for (const std::string& word : listed) {
                const auto found = table->candidates_listing(word);
                EXPECT_EQ(found.rules, (std::vector<std::uint32_t>{0})) << word;
                ASSERT_NE(found.listing, nullptr) << word;
            }
        }
    }
    const std::set<std::string> all(listed.begin(), listed.end());
    std::vector<std::string> others = {"", "\xE4\xB8", "a\xFF", "\xFF", "2025", "了b"};
    for (const std::string& word : listed) {
        for (const std::size_t at : {std::size_t{0}, word.size() / 2, word.size() - 1}) {
            std::string changed = word;
            changed[at] = static_cast<char>(changed[at] ^ 1);
            others.push_back(changed);
        }
        others.push_back(word.substr(0, word.size() - 1));
        others.push_back(word + "a");
        others.push_back("a" + word);
    }
    for (const std::string& word : others) {
        if (all.contains(word)) continue;
        EXPECT_EQ(copy->candidates_listing(word).listing, nullptr) << word;
        EXPECT_TRUE(copy->candidates(word).empty()) << word;
    }
}

// Words the user's segmentation dictionary made stand as the user wrote
// them: no rule joins across the user's cut or into the user's word.
TEST(WordJoining, TheUsersDivisionsAreKept) {
    const SegDict user = normalize_seg_dict(
        {{"今天的", {"今天", "的"}}, {"文件夹", {"文件夹"}}, {"不去", {"不", "去"}}});
    const auto divide = [&](const std::string& spaced) {
        auto tokens = apply_user_seg_dict(words_of(spaced), user);
        // The readings come after the user's division, as in the pipeline.
        const auto read = words_of(spaced);
        std::map<std::string, std::string> reading_of;
        for (const auto& token : read) {
            if (token.pinyin) reading_of[token.surface] = *token.pinyin;
        }
        for (auto& token : tokens) {
            if (const auto hit = reading_of.find(token.surface); hit != reading_of.end()) {
                token.pinyin = hit->second;
            }
        }
        return surfaces(join_words(tokens, *WordJoiningRules::shipped()));
    };
    // The user's cut before 的, and the same words elsewhere without it.
    EXPECT_EQ(divide("今天/jin1_tian1 的/de5 天气/tian1_qi4"), "今天 的 天气");
    EXPECT_EQ(divide("明天/ming2_tian1 的/de5 天气/tian1_qi4"), "明天的 天气");
    // The user's word takes no localizer in, and 不 stays apart from 去.
    EXPECT_EQ(divide("文件/wen2_jian4 夹/jia1 中/zhong1"), "文件夹 中");
    EXPECT_EQ(divide("我/wo3 不/bu4 去/qu4"), "我 不 去");
    EXPECT_EQ(divide("我/wo3 不/bu4 来/lai2"), "我 不来");
}

// A fixture word list: frequency by word.
WordFrequency frequencies(std::map<std::string, std::uint32_t, std::less<>> counts) {
    return [counts = std::move(counts)](std::string_view word) -> std::uint32_t {
        const auto hit = counts.find(word);
        return hit == counts.end() ? 0 : hit->second;
    };
}

// The same counts walked by prefixes, stopping where no listed word opens
// with more of the text.
WordPrefixFrequency prefix_walk(std::map<std::string, std::uint32_t, std::less<>> counts) {
    return [counts = std::move(counts)](std::u32string_view text, std::size_t min_length,
                                        std::span<std::uint32_t> out) {
        const std::size_t n = std::min(text.size(), out.size());
        for (std::size_t k = 0; k < n; ++k) {
            const std::string prefix = core::to_utf8(text.substr(0, k + 1));
            const auto next = counts.lower_bound(prefix);
            if (next == counts.end() || !next->first.starts_with(prefix)) return k;
            out[k] = k + 1 >= min_length && next->first == prefix ? next->second : 0;
        }
        return n;
    };
}

// Long words and phrases are written divided at their words, down to words
// that are not themselves long; a unit with no cut into common words stays
// whole, and a piece keeps its span and its syllables.
TEST(WordJoining, LongWordsAreDividedAtTheirWords) {
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "long_words": {"min_length": 4, "min_piece_length": 2, "min_frequency": 100},
            "rules": [{"words": ["中"], "join": "previous"}]})");
    const auto list = frequencies({{"中华", 2446},
                                   {"人民", 43719},
                                   {"共和国", 2389},
                                   {"人民共和国", 900},
                                   {"目标", 9000},
                                   {"目录", 900},
                                   {"亚历", 4},
                                   {"山大", 17},
                                   {"自由", 8558},
                                   {"自在", 73}});
    const auto divide = divider(table, list);
    EXPECT_EQ(divide("中华人民共和国/zhong1_hua2_ren2_min2_gong4_he2_guo2"), "中华 人民 共和国");
    EXPECT_EQ(divide("目标目录/mu4_biao1_mu4_lu4 中/zhong1"), "目标 目录中");
    EXPECT_EQ(divide("亚历山大/ya4_li4_shan1_da4"), "亚历山大");
    EXPECT_EQ(divide("自由自在/zi4_you2_zi4_zai4"), "自由自在");
    EXPECT_EQ(divide("人民/ren2_min2"), "人民");
    // A word of the whole class stays whole even where its pieces are common.
    const auto names = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"names": "亚历山大"},
            "long_words": {"min_frequency": 1, "whole_class": "names"}, "rules": []})");
    EXPECT_EQ(surfaces(join_words(words_of("亚历山大/ya4_li4_shan1_da4"), names, list)),
              "亚历山大");
    EXPECT_EQ(surfaces(join_words(words_of("自由自在/zi4_you2_zi4_zai4"), names, list)),
              "自由 自在");
    // Without a word list nothing is divided.
    EXPECT_EQ(surfaces(join_words(words_of("目标目录/mu4_biao1_mu4_lu4"), table)), "目标目录");

    const auto pieces = join_words(words_of("的/de5 目标目录/mu4_biao1_mu4_lu4"), table, list);
    ASSERT_EQ(pieces.size(), 3U);
    EXPECT_EQ(pieces[1].span, core::Span(1, 3));
    EXPECT_EQ(pieces[1].pinyin, "mu4 biao1");
    EXPECT_EQ(pieces[2].span, core::Span(3, 5));
    EXPECT_EQ(pieces[2].pinyin, "mu4 lu4");

    // The user's word is never divided.
    auto mine = words_of("目标目录/mu4_biao1_mu4_lu4");
    mine[0].user_division = true;
    EXPECT_EQ(surfaces(join_words(mine, table, list)), "目标目录");
}

// A count and a one-character noun that the word list holds as one word are
// two, with their spans and readings; a count of a fixed phrase stays.
TEST(WordJoining, CountAndNounAreTwoWords) {
    const auto out =
        join_words(words_of("安装/an1_zhuang1 一个包/yi1_ge4_bao1"), *WordJoiningRules::shipped());
    ASSERT_EQ(surfaces(out), "安装 一个 包");
    EXPECT_EQ(out[1].span, core::Span(2, 4));
    EXPECT_EQ(out[1].pinyin, "yi1 ge4");
    EXPECT_EQ(out[2].span, core::Span(4, 5));
    EXPECT_EQ(out[2].pinyin, "bao1");
    EXPECT_EQ(joined("一个半/yi1_ge4_ban4"), "一个半");
    EXPECT_EQ(joined("一个个/yi1_ge4_ge4"), "一个个");
    EXPECT_EQ(joined("一个组件/yi1_ge4_zu3_jian4"), "一个组件");
    EXPECT_THROW(fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
                         "count_words": {"numerals": "nothing"}, "rules": []})"),
                 core::ConfigurationError);
}

// Word rules written beside a table name its classes and word lists, and act
// at their stages: each word alone before long words are divided, each word
// beside its neighbours before the table's rules join the words.
TEST(WordJoining, WordRulesActAtTheirStages) {
    const auto table = WordJoiningRules::from_json(
        core::Json::parse(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"digit": "一二三"},
            "word_lists": {"objects": ["为此"], "conj": ["或"]},
            "rules": [{"words": ["的"], "join": "previous"}]})"),
        "fixture",
        WordRuleFile{.text = "# counts\nalone\tsplit -1\tlen=3 first=@digit\n"
                             "beside\tsplit 1\ttext=@objects next.text=@conj\n",
                     .origin = "rules.tsv"});
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"安装/an1_zhuang1 一个组/yi1_ge4_zu3", "安装 一个 组"},
        // The table's rules join the parts the word rules leave.
        {"一个组/yi1_ge4_zu3 的/de5", "一个 组的"},
        {"已/yi3 为此/wei4_ci3 或/huo4", "已 为 此 或"},
        {"为此/wei4_ci3 的/de5", "为此的"},
        {"四个组/si4_ge4_zu3", "四个组"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(surfaces(join_words(words_of(c.words), table)), c.expected) << c.words;
    }
    const auto split = join_words(words_of("一个组/yi1_ge4_zu3"), table);
    ASSERT_EQ(split.size(), 2U);
    EXPECT_EQ(split[0].pinyin, "yi1 ge4");
    EXPECT_EQ(split[1].span, core::Span(2, 3));
    try {
        WordJoiningRules::from_json(
            core::Json::parse(R"({"schema": "kelvara.zh.word_joining/1", "rules": []})"), "fixture",
            WordRuleFile{.text = "\nbeside\tsplit 1\ttext=@nothing", .origin = "rules.tsv"});
        ADD_FAILURE() << "a rule naming no list was accepted";
    } catch (const core::ConfigurationError& error) {
        EXPECT_TRUE(std::string(error.what())
                        .starts_with("rules.tsv:2: the test 'text=@nothing' names no word list"))
            << error.what();
    }
    // The families that are word rules now are refused as table fields.
    EXPECT_THROW(
        WordJoiningRules::from_json(core::Json::parse(R"({"schema": "kelvara.zh.word_joining/1",
                         "count_words": {}, "rules": []})"),
                                    "fixture"),
        core::ConfigurationError);
    // The guesses' splits went there too, and the message says so.
    try {
        WordJoiningRules::from_json(core::Json::parse(R"({"schema": "kelvara.zh.word_joining/1",
                         "classes": {"f": "会"}, "split_guesses": {"class": "f"}, "rules": []})"),
                                    "fixture");
        ADD_FAILURE() << "split_guesses was accepted";
    } catch (const core::ConfigurationError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "fixture: split_guesses are word rules now: write them in the word rule file "
                  "(word_rules.tsv) and drop the field");
    }
}

// The joining walks stage early over each word on its own and stage follow
// over each word after the word before it as the walk has left it: the rest
// of a word cut there, never the user's word; the words the rules keep keep
// their readings and spans, and the stages act as the rule language applies
// them.
TEST(WordJoining, StagesOfOneWordAtATimeActInTheirWalk) {
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"digit": "一二三"}, "rules": []})",
                                     "early\tsplit -1 yi1 ge4\tlen=3 char2=个 first=@digit\n"
                                     "follow\tsplit 1\tfirst=个 len>=2 prev.chars=@digit\n");
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"一/yi1 个二/ge4_er4 个三/ge4_san1", "一 个 二 个 三"},
        {"甲/jia3 个二/ge4_er4 个三/ge4_san1", "甲 个二 个三"},
        {"一个组/yi1_ge4_zu3 个二/ge4_er4", "一个 组 个二"},
        {"二个组/er4_ge4_zu3", "二个 组"},
        {"二个/er4_ge4 个三/ge4_san1", "二个 个三"},
    };
    for (const auto& c : cases) {
        const auto tokens = words_of(c.words);
        const auto joined_words = join_words(tokens, table);
        EXPECT_EQ(surfaces(joined_words), c.expected) << c.words;
        // As the language's own walk gives them, stage by stage.
        const WordRuleSet& rules = table.word_rules();
        const auto early = apply_word_rules(tokens, rules, RuleStage::early).value_or(tokens);
        const auto follow = apply_word_rules(early, rules, RuleStage::follow).value_or(early);
        EXPECT_EQ(joined_words, follow) << c.words;
    }
    const auto parts = join_words(words_of("一/yi1 个二/ge4_er4"), table);
    ASSERT_EQ(parts.size(), 3U);
    EXPECT_EQ(parts[0].pinyin, "yi1");
    EXPECT_EQ(parts[1].pinyin, "ge4");
    EXPECT_EQ(parts[2].span, core::Span(2, 3));
    EXPECT_EQ(join_words(words_of("一个组/yi1_ge4_zu3"), table)[0].pinyin, "yi1 ge4");
    auto mine = words_of("一/yi1 个二/ge4_er4 个三/ge4_san1");
    mine[0].user_division = true;
    EXPECT_EQ(surfaces(join_words(mine, table)), "一 个二 个三");
}

// The rules of stage join act where the table's rules have not joined a
// word, and see the word before as the analyzer gave it and as joined so
// far (by either): 编辑 器 来 holds no one-character verb before 来, 拿 来
// does. A word the table takes in with join next is done, as is one a rule
// of the stage takes in; the joining is that of the language's own walk.
TEST(WordJoining, StageJoinActsAfterTheTablesRules) {
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"digit": "一二三", "verb": "拿看写"},
            "rules": [{"words": ["器"], "join": "previous", "neighbour_min_length": 2},
                      {"words": ["不"], "join": "next", "neighbour_length": 1}]})",
                                     "join\tjoin prev\ttext=来 joined.len<=1 prev.chars=@verb\n"
                                     "join\tjoin prev\ttext=个 prev.chars=@digit\n"
                                     "join\tjoin next\ttext=子 next.len>=2\n");
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"拿/na2 来/lai2", "拿来"},
        {"编辑/bian1_ji2 器/qi4 来/lai2", "编辑器 来"},
        {"三/san1 个/ge4 来/lai2", "三个 来"},
        {"不/bu4 看/kan4 来/lai2", "不看 来"},
        {"不/bu4 写/xie3 个/ge4", "不写 个"},
        {"子/zi3 命令/ming4_ling4 器/qi4", "子命令器"},
        {"子/zi3 命令/ming4_ling4 来/lai2", "子命令 来"},
    };
    for (const auto& c : cases) {
        const auto tokens = words_of(c.words);
        EXPECT_EQ(surfaces(join_words(tokens, table)), c.expected) << c.words;
    }
    // Words with a gap between them join neither way.
    const auto apart = [](const char* words) {
        auto tokens = words_of(words);
        tokens[1].span = core::Span(tokens[1].span->start() + 1, tokens[1].span->end() + 1);
        return tokens;
    };
    for (const char* words : {"子/zi3 命令/ming4_ling4", "写/xie3 来/lai2", "三/san1 个/ge4"})
        EXPECT_EQ(surfaces(join_words(apart(words), table)), surfaces(words_of(words))) << words;
    // Without the table's rules the stage is the language's walk.
    const auto alone = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"digit": "一二三", "verb": "拿看写"}, "rules": []})",
                                     "join\tjoin prev\ttext=来 joined.len<=1 prev.chars=@verb\n"
                                     "join\tjoin prev\ttext=个 prev.chars=@digit\n"
                                     "join\tjoin next\ttext=子 next.len>=2\n");
    for (const char* words :
         {"拿/na2 来/lai2 三/san1 个/ge4 来/lai2", "子/zi3 命令/ming4_ling4 个/ge4",
          "三/san1 个/ge4 子/zi3 命令/ming4_ling4", "写/xie3 三/san1 个/ge4"}) {
        const auto tokens = words_of(words);
        const auto walked =
            apply_word_rules(tokens, alone.word_rules(), RuleStage::join).value_or(tokens);
        EXPECT_EQ(join_words(tokens, alone), walked) << words;
    }
    // A joining rule that is a word rule now is refused in the table, which
    // says where it went.
    try {
        fixture_rules(R"({"schema": "kelvara.zh.word_joining/1", "classes": {"n": "三"},
                "rules": [{"_id": "measure_after_numeral", "words": ["个"], "join": "previous",
                           "neighbour_class": "n"}]})");
        ADD_FAILURE() << "measure_after_numeral was accepted";
    } catch (const core::ConfigurationError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "fixture: rule measure_after_numeral is a word rule now (stage join): write it "
                  "in the word rule file (word_rules.tsv) and drop it from the table");
    }
    // So are the rules of transliterated names.
    for (const char* id : {"transliterated_name", "transliterated_language",
                           "transliterated_name_initial", "transliterated_name_inner"}) {
        const std::string table = std::string(R"({"schema": "kelvara.zh.word_joining/1",
                "classes": {"n": "罗马尼亚"}, "rules": [{"_id": ")") +
                                  id + R"(", "word_class": "n", "join": "previous"}]})";
        try {
            fixture_rules(table.c_str());
            ADD_FAILURE() << id << " was accepted";
        } catch (const core::ConfigurationError& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string("fixture: rule ") + id +
                          " is a word rule now (stage join): write it in the word rule file "
                          "(word_rules.tsv) and drop it from the table");
        }
    }
}

// A transliterated name with a suffix after it (罗马尼亚语) is not cut inside
// the name, though its pieces are words of the list.
TEST(WordJoining, NameWithSuffixStaysWhole) {
    const auto list = frequencies({{"罗马", 3071}, {"尼亚语", 3}, {"目标", 9000}, {"目录", 900}});
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"names": "罗马尼亚", "suffix": "语"},
            "long_words": {"min_frequency": 1, "whole_class": "names", "whole_suffix": "suffix"},
            "rules": []})");
    const auto divide = divider(table, list);
    EXPECT_EQ(divide("罗马尼亚语/luo2_ma3_ni2_ya4_yu3"), "罗马尼亚语");
    EXPECT_EQ(divide("目标目录/mu4_biao1_mu4_lu4"), "目标 目录");
    EXPECT_THROW(fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
                         "long_words": {"whole_suffix": "nothing"}, "rules": []})"),
                 core::ConfigurationError);
}

// Long words are divided alike whether the list is looked up word by word or
// walked by prefixes, cuts weighed against the words across them included
// (高分 辨率 loses to 高 分辨率); the pieces keep their spans and syllables.
TEST(WordJoining, LongWordsAreDividedAlikeWhenTheListIsWalked) {
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "long_words": {"min_length": 4, "min_piece_length": 2, "min_frequency": 100},
            "rules": []})");
    const std::map<std::string, std::uint32_t, std::less<>> counts = {
        {"中华", 2446}, {"人民", 43719},  {"共和国", 2389}, {"人民共和国", 900},
        {"目标", 9000}, {"目录", 900},    {"高", 5000},     {"高分", 300},
        {"辨率", 150},  {"分辨率", 2000}, {"自由", 8558},   {"自在", 73}};
    const auto list = frequencies(counts);
    const auto walk = prefix_walk(counts);
    const std::uint64_t total = 60'000'000;
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"中华人民共和国/zhong1_hua2_ren2_min2_gong4_he2_guo2", "中华 人民 共和国"},
        {"目标目录/mu4_biao1_mu4_lu4", "目标 目录"},
        {"高分辨率/gao1_fen1_bian4_lv4", "高分辨率"},
        {"自由自在/zi4_you2_zi4_zai4", "自由自在"},
    };
    for (const auto& [spaced, expected] : cases) {
        const auto looked_up = join_words(words_of(spaced), table, list, {}, total);
        const auto walked = join_words(words_of(spaced), table, list, {}, total, walk);
        EXPECT_EQ(surfaces(looked_up), expected) << spaced;
        ASSERT_EQ(walked.size(), looked_up.size()) << spaced;
        for (std::size_t k = 0; k < walked.size(); ++k) {
            EXPECT_EQ(walked[k].surface, looked_up[k].surface) << spaced;
            EXPECT_EQ(walked[k].span, looked_up[k].span) << spaced;
            EXPECT_EQ(walked[k].pinyin, looked_up[k].pinyin) << spaced;
        }
    }
    const auto divided = join_words(words_of("中华人民共和国/zhong1_hua2_ren2_min2_gong4_he2_guo2"),
                                    table, list, {}, total, walk);
    ASSERT_EQ(divided.size(), 3U);
    EXPECT_EQ(divided[1].span, core::Span(2, 4));
    EXPECT_EQ(divided[1].pinyin, "ren2 min2");
    EXPECT_EQ(divided[2].pinyin, "gong4 he2 guo2");
}

// An unknown run far longer than any dictionary word is left whole at once,
// however many ways it could be cut; a long word of words is still divided.
TEST(WordJoining, DivisionStaysCheapOnHugeWords) {
    const auto list = frequencies({{"中华", 100}});
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "long_words": {"min_frequency": 1}, "rules": []})");
    std::string huge;
    for (int i = 0; i < 100000; ++i) huge += "中华";
    const auto out = join_words(words_of(huge), table, list);
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0].surface, huge);
    EXPECT_EQ(surfaces(join_words(words_of("中华中华中华"), table, list)), "中华 中华 中华");
}

// The shipped table with the shipped word list, on compositions of words and
// on units that stay whole: a transliterated name, an idiom with no cut.
TEST(WordJoining, ShippedWordListDividesCompositionsOnly) {
    const auto list = shipped_word_frequency();
    ASSERT_TRUE(list);
    const auto divide = [&](const std::string& spaced) {
        return surfaces(join_words(words_of(spaced), *WordJoiningRules::shipped(), list));
    };
    EXPECT_EQ(divide("中华人民共和国/zhong1_hua2_ren2_min2_gong4_he2_guo2"), "中华 人民 共和国");
    EXPECT_EQ(divide("自由软件/zi4_you2_ruan3_jian4"), "自由 软件");
    EXPECT_EQ(divide("文件创建/wen2_jian4_chuang4_jian4"), "文件 创建");
    EXPECT_EQ(divide("马克思主义/ma3_ke4_si1_zhu3_yi4"), "马克思 主义");
    EXPECT_EQ(divide("亚历山大/ya4_li4_shan1_da4"), "亚历山大");
    EXPECT_EQ(divide("加利福尼亚/jia1_li4_fu2_ni2_ya4"), "加利福尼亚");
    EXPECT_EQ(divide("克里斯蒂娜/ke4_li3_si1_di4_na4"), "克里斯蒂娜");
    EXPECT_EQ(divide("重装系统/chong2_zhuang1_xi4_tong3"), "重装 系统");
    EXPECT_EQ(divide("正则表达式/zheng4_ze2_biao3_da2_shi4"), "正则 表达式");
    EXPECT_EQ(divide("一帆风顺/yi1_fan1_feng1_shun4"), "一帆风顺");
}

// With the list's total, a long word's cut is weighed against the words that
// cross it: 高分 辨率 is less likely than 高 分辨率, so the word is no
// composition of its pieces and stays whole; real compositions still divide.
TEST(WordJoining, ALongWordStaysWholeWhereAWordCrossesItsCut) {
    const auto list = shipped_word_frequency();
    const std::uint64_t total = shipped_word_total();
    ASSERT_TRUE(list);
    ASSERT_GT(total, 0U);
    const auto divide = [&](const std::string& spaced) {
        return surfaces(
            join_words(words_of(spaced), *WordJoiningRules::shipped(), list, {}, total));
    };
    EXPECT_EQ(divide("高分辨率/gao1_fen1_bian4_lv4"), "高分辨率");
    EXPECT_EQ(divide("中华人民共和国/zhong1_hua2_ren2_min2_gong4_he2_guo2"), "中华 人民 共和国");
    EXPECT_EQ(divide("自由软件/zi4_you2_ruan3_jian4"), "自由 软件");
    EXPECT_EQ(divide("文件创建/wen2_jian4_chuang4_jian4"), "文件 创建");
    EXPECT_EQ(divide("重装系统/chong2_zhuang1_xi4_tong3"), "重装 系统");
    EXPECT_EQ(divide("正则表达式/zheng4_ze2_biao3_da2_shi4"), "正则 表达式");
    // Splitting 自在 into its characters crosses no cut: the idiom is two words.
    EXPECT_EQ(divide("自由自在/zi4_you2_zi4_zai4"), "自由 自在");
}

// A cut between two words moves to the edges of a word of the list across it
// when the list finds both readings about equally likely and the moved one
// made of commoner words; spans, readings and confidences go with the
// characters.
TEST(WordJoining, ACutMovesToAWordAcrossIt) {
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"own": "不于的为", "alone": "不于的为八"},
            "cut_shift": {"max_loss": 4, "min_gain": 4, "min_frequency": 3, "rare_below": 50,
                          "kept_class": "own", "alone_class": "alone"},
            "terms": {"words": ["字节"], "max_cut_frequency": 1},
            "rules": []})");
    // Frequencies shaped like the shipped list's, total 6e7.
    const std::map<std::string, std::uint32_t, std::less<>> counts = {
        {"不", 360331},  {"于", 106176}, {"不适", 505},   {"用于", 8181},  {"适用", 3142},
        {"个", 125538},  {"个数", 242},  {"数计", 19},    {"计", 4965},    {"数", 30000},
        {"适", 3000},    {"用", 76586},  {"数据", 20000}, {"报告", 15000}, {"数据报", 30},
        {"告", 5000},    {"图标", 40},   {"的", 3188252}, {"标的", 270},   {"图", 9000},
        {"关键词", 116}, {"条目", 149},  {"词条", 10441}, {"关键", 5721},  {"目", 5518},
        {"八", 7422},    {"八字", 267},  {"字节", 87},    {"节", 4822},    {"来", 161501},
        {"作", 28016},   {"比", 35305},  {"对", 184674},  {"比对", 88}};
    const auto list = frequencies(counts);
    const auto walk = prefix_walk(counts);
    const std::uint64_t total = 60'000'000;
    const auto shift = [&](const std::string& spaced) {
        const std::string looked_up =
            surfaces(join_words(words_of(spaced), table, list, {}, total));
        // Walking the list by prefixes finds the same words across a cut.
        EXPECT_EQ(surfaces(join_words(words_of(spaced), table, list, {}, total, walk)), looked_up)
            << spaced;
        return looked_up;
    };
    struct Case {
        const char* words;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // A frequent character beside a rarer word won the analyzer's route.
        {"不适/bu2_shi4 用于/yong4_yu2", "不 适用 于"},
        {"以/yi3 个/ge4 数计/shu4_ji4", "以 个数 计"},
        // A guess (节来, 作比) counts as no word at all; a term is a word.
        {"八字/ba1_zi4 节来/jie2_lai2", "八 字节 来"},
        {"作比/zuo4_bi3 对/dui4", "作 比对"},
        // Two common words keep their cut.
        {"数据/shu4_ju4 报告/bao4_gao4", "数据 报告"},
        // A particle of its own is not swallowed beside a listed word.
        {"图标/tu2_biao1 的/de5", "图标 的"},
        // A common word is not cut to leave a character that is no word.
        {"关键词/guan1_jian4_ci2 条目/tiao2_mu4", "关键词 条目"},
    };
    for (const auto& c : cases) EXPECT_EQ(shift(c.words), c.expected) << c.words;

    auto tokens = words_of("以/yi3 个/ge4 数计/shu4_ji4");
    tokens[2].confidence = 0.5;
    const auto out = join_words(tokens, table, list, {}, total);
    ASSERT_EQ(out.size(), 3U);
    EXPECT_EQ(out[1].span, core::Span(1, 3));
    EXPECT_EQ(out[1].pinyin, "ge4 shu4");
    EXPECT_EQ(out[1].confidence, 0.5);
    EXPECT_EQ(out[2].span, core::Span(3, 4));
    EXPECT_EQ(out[2].pinyin, "ji4");

    // A cut whose rarer word is listed firm_from times or more is not looked at.
    const auto firm = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "cut_shift": {"firm_from": 500}, "rules": []})");
    EXPECT_EQ(surfaces(join_words(words_of("不适/bu2_shi4 用于/yong4_yu2"), firm, list, {}, total)),
              "不适 用于");
    EXPECT_EQ(surfaces(join_words(words_of("以/yi3 个/ge4 数计/shu4_ji4"), firm, list, {}, total)),
              "以 个数 计");

    // Without the total, or for the user's words, nothing moves.
    EXPECT_EQ(surfaces(join_words(words_of("不适/bu2_shi4 用于/yong4_yu2"), table, list)),
              "不适 用于");
    auto mine = words_of("不适/bu2_shi4 用于/yong4_yu2");
    mine[0].user_division = true;
    EXPECT_EQ(surfaces(join_words(mine, table, list, {}, total)), "不适 用于");
    EXPECT_THROW(fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
                         "cut_shift": {"max_loss": 0}, "rules": []})"),
                 core::ConfigurationError);
    EXPECT_THROW(fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
                         "cut_shift": {"kept_class": "none"}, "rules": []})"),
                 core::ConfigurationError);
    EXPECT_THROW(fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
                         "cut_shift": {"colour": 1}, "rules": []})"),
                 core::ConfigurationError);
}

// A term is two to sixteen hanzi, in every list of them: a word of one, of
// seventeen, with a Latin letter or with a mark is refused by name, whether
// the table's script takes its list or not.
TEST(WordJoining, TermsOfTheWrongLengthOrScriptAreRefusedByName) {
    const struct {
        const char* list;
        const char* word;
    } cases[] = {
        {"words", "字"},
        {"words", "一二三四五六七八九十一二三四五六七"},
        {"words", "数据a"},
        {"words", "数・据"},
        {"traditional_words", "數"},
        {"traditional_words", "數據庫b"},
    };
    for (const auto& c : cases) {
        const std::string json =
            std::string(R"({"schema": "kelvara.zh.word_joining/1", "rules": [],
            "terms": {"words": ["数据库")") +
            (std::string(c.list) == "words"
                 ? ", \"" + std::string(c.word) + "\"]"
                 : "], \"" + std::string(c.list) + "\": [\"" + c.word + "\"]") +
            "}}";
        try {
            WordJoiningRules::from_json(core::Json::parse(json), "fixture", WordRuleFile{});
            ADD_FAILURE() << "accepted: " << json;
        } catch (const core::ConfigurationError& error) {
            EXPECT_NE(std::string(error.what())
                          .find(std::string("a term must be 2 to 16 hanzi: ") + c.word),
                      std::string::npos)
                << json << "\n  gave: " << error.what();
        }
    }
    // Of two refused, the first in the order of their bytes is named,
    // whatever the order the table writes them in.
    try {
        fixture_rules(R"({"schema": "kelvara.zh.word_joining/1", "rules": [],
            "terms": {"words": ["数据a", "数据库", "字"]}})");
        ADD_FAILURE() << "accepted two refused terms";
    } catch (const core::ConfigurationError& error) {
        EXPECT_NE(std::string(error.what()).find("hanzi: 字"), std::string::npos) << error.what();
    }
    // Two to sixteen hanzi are terms.
    EXPECT_NO_THROW(fixture_rules(R"({"schema": "kelvara.zh.word_joining/1", "rules": [],
        "terms": {"words": ["数据", "一二三四五六七八九十一二三四五六"], "traditional_words": ["數據庫"]}})"));
}

// The shipped list walked by prefixes moves the same cuts as its lookups.
TEST(WordJoining, ShippedPrefixWalkMovesTheSameCuts) {
    const auto list = shipped_word_frequency();
    const auto walk = shipped_word_prefixes();
    const std::uint64_t total = shipped_word_total();
    ASSERT_TRUE(list);
    ASSERT_TRUE(walk);
    const auto& rules = *WordJoiningRules::shipped();
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"不适/bu2_shi4 用于/yong4_yu2", "不 适用 于"},
        {"以/yi3 个/ge4 数计/shu4_ji4", "以 个数 计"},
        {"数据/shu4_ju4 报告/bao4_gao4", "数据 报告"},
        {"图标/tu2_biao1 的/de5", "图标的"},
        {"中华人民/zhong1_hua2_ren2_min2 共和国/gong4_he2_guo2", "中华 人民 共和国"},
        {"作比/zuo4_bi3 对/dui4", "作 比对"},
    };
    for (const auto& [spaced, expected] : cases) {
        const auto looked_up = join_words(words_of(spaced), rules, list, {}, total);
        const auto walked = join_words(words_of(spaced), rules, list, {}, total, walk);
        EXPECT_EQ(surfaces(walked), surfaces(looked_up)) << spaced;
        EXPECT_EQ(surfaces(walked), expected) << spaced;
        ASSERT_EQ(walked.size(), looked_up.size());
        for (std::size_t k = 0; k < walked.size(); ++k) {
            EXPECT_EQ(walked[k].span, looked_up[k].span) << spaced;
            EXPECT_EQ(walked[k].pinyin, looked_up[k].pinyin) << spaced;
        }
    }
}

// A word that a moved cut makes is read by the phrase table of the shipped
// dictionary where it holds the word: the syllables that moved with its
// characters were read in the false word (数计 shu3 "to count", where 个数
// "the number of" is ge4 shu4). A word the table does not hold, and every
// word without the shipped phrase list, keeps the moved syllables.
TEST(WordJoining, AWordAMovedCutMakesTakesThePhraseReading) {
    const auto list = shipped_word_frequency();
    const std::uint64_t total = shipped_word_total();
    ASSERT_TRUE(list);
    const auto& rules = *WordJoiningRules::shipped();
    const auto written = [](const std::vector<ChineseToken>& tokens) {
        std::string out;
        for (const ChineseToken& token : tokens) {
            if (!out.empty()) out += ' ';
            out += token.surface + '/' + token.pinyin.value_or("(none)");
        }
        return out;
    };
    const auto phrases = shipped_phrase_list();
    EXPECT_EQ(
        written(join_words(words_of("以/yi3 个/ge4 数计/shu3_ji4"), rules, list, phrases, total)),
        "以/yi3 个数/ge4 shu4 计/ji4");
    EXPECT_EQ(written(join_words(words_of("以/yi3 个/ge4 数计/shu3_ji4"), rules, list, {}, total)),
              "以/yi3 个数/ge4 shu3 计/ji4");
    // A caller's own phrase list gives no readings.
    const WordFrequency own = [](std::string_view) -> std::uint32_t { return 0; };
    EXPECT_EQ(written(join_words(words_of("以/yi3 个/ge4 数计/shu3_ji4"), rules, list, own, total)),
              "以/yi3 个数/ge4 shu3 计/ji4");
}

// A measure word glued to the noun after a numeral is taken off it and joined
// to the numeral, its syllable and span with it; only after a numeral, only
// the listed measure words, only when the rest is a word, never the user's.
TEST(WordJoining, AMeasureWordGluedToItsNounGoesBackToTheNumeral) {
    const auto list = frequencies({{"书", 500}, {"本书", 900}, {"分", 400}, {"部分", 900}});
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"numeral": "一二三两"},
            "rules": [{"words": ["本", "部"], "join": "previous", "neighbour_class": "numeral"}]})",
                                     "follow\tsplit 1\tfirst=本 len>=2 script=hanzi freq2->=1 "
                                     "prev.chars=@numeral prev.script=hanzi\n");
    const auto join = [&](const std::string& spaced) {
        return surfaces(join_words(words_of(spaced), table, list));
    };
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"三/san1 本书/ben3_shu1", "三本 书"},
        {"我/wo3 本书/ben3_shu1", "我 本书"},
        {"三/san1 部分/bu4_fen4", "三 部分"},
        {"三/san1 本领/ben3_ling3", "三 本领"},
        {"两/liang3 本书/ben3_shu1 三/san1 本书/ben3_shu1", "两本 书 三本 书"},
    };
    for (const auto& c : cases) EXPECT_EQ(join(c.words), c.expected) << c.words;
    // Only the heads a rule splits off are looked for: 部 is listed, not split.
    EXPECT_TRUE(table.word_rules().may_take(RuleStage::follow, 2, U'本', U'书'));
    EXPECT_FALSE(table.word_rules().may_take(RuleStage::follow, 2, U'部', U'分'));
    const auto pieces = join_words(words_of("三/san1 本书/ben3_shu1"), table, list);
    ASSERT_EQ(pieces.size(), 2U);
    EXPECT_EQ(pieces[0].pinyin, "san1 ben3");
    EXPECT_EQ(pieces[0].span, core::Span(0, 2));
    EXPECT_EQ(pieces[1].pinyin, "shu1");
    EXPECT_EQ(pieces[1].span, core::Span(2, 3));
    // Without a word list, or for the user's word, nothing is split.
    EXPECT_EQ(surfaces(join_words(words_of("三/san1 本书/ben3_shu1"), table)), "三 本书");
    auto mine = words_of("三/san1 本书/ben3_shu1");
    mine[1].user_division = true;
    EXPECT_EQ(surfaces(join_words(mine, table, list)), "三 本书");
    // The shipped table and word list.
    const auto shipped = shipped_word_frequency();
    ASSERT_TRUE(shipped);
    EXPECT_EQ(surfaces(join_words(words_of("三/san1 本书/ben3_shu1"), *WordJoiningRules::shipped(),
                                  shipped)),
              "三本 书");
}

// Each rule takes off only its own characters, below U+10000 and beyond,
// after its own neighbours: the first character of the word after is asked
// of every rule that splits.
TEST(WordJoining, EachRuleSplitsItsOwnCharactersOff) {
    const auto list =
        frequencies({{"书", 500}, {"本", 300}, {"本书", 900}, {"\U00020001", 30}, {"书本", 40}});
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
                        "classes": {"numeral": "一二三", "verb": "设拿"},
            "rules": [{"words": ["本", "\ud840\udc00"], "join": "previous",
                       "neighbour_class": "numeral"},
                      {"words": ["为", "书"], "join": "previous", "neighbour_class": "verb"}]})",
                                     "follow\tsplit 1\tfirst=本𠀀 len>=2 script=hanzi freq2->=1 "
                                     "prev.chars=@numeral prev.script=hanzi\n"
                                     "follow\tsplit 1 x\tfirst=书为 len>=2 script=hanzi freq2->=1 "
                                     "prev.chars=@verb prev.script=hanzi\n");
    const auto join = [&](const std::string& spaced) {
        const auto out = join_words(words_of(spaced), table, list);
        std::string shown;
        for (const auto& token : out)
            shown += (shown.empty() ? "" : " ") + token.surface + "/" + token.pinyin.value_or("");
        return shown;
    };
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"三/san1 本书/ben3_shu1", "三本/san1 ben3 书/shu1"},
        {"三/san1 𠀀𠀁/a_b", "三𠀀/san1 a 𠀁/b"},
        // 书 is the second rule's, after a verb, with its own reading.
        {"三/san1 书本/shu1_ben3", "三/san1 书本/shu1 ben3"},
        {"拿/na2 书本/shu1_ben3", "拿书/na2 x 本/ben3"},
        {"拿/na2 本书/ben3_shu1", "拿/na2 本书/ben3 shu1"},
        {"拿/na2 𠀀𠀁/a_b", "拿/na2 𠀀𠀁/a b"},
    };
    for (const auto& c : cases) EXPECT_EQ(join(c.words), c.expected) << c.words;
}

// A rule may split a head off only a word whose rest is long enough: after
// 最 an adjective glued to a noun (短时间) comes back to it, while a word of
// two characters (快速) is a word by itself.
TEST(WordJoining, ASplitLeavesARestOfTheGivenLength) {
    const auto list =
        frequencies({{"时间", 900}, {"短时间", 20}, {"快速", 800}, {"速", 100}, {"分辨率", 300}});
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
                        "classes": {"top": "最"},
            "rules": [{"words": ["短", "快", "高"], "join": "previous", "neighbour_class": "top",
                       "neighbour_length": 1}]})",
                                     "follow\tsplit 1\tfirst=短快高 len>=3 script=hanzi "
                                     "freq2->=1 prev.len<=1 prev.chars=@top prev.script=hanzi\n");
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"最/zui4 短时间/duan3_shi2_jian1", "最短 时间"},
        {"最/zui4 高分辨率/gao1_fen1_bian4_lv4", "最高 分辨率"},
        {"最/zui4 快速/kuai4_su4", "最 快速"},
        {"最/zui4 短/duan3 时间/shi2_jian1", "最短 时间"},
        {"很/hen3 短时间/duan3_shi2_jian1", "很 短时间"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(surfaces(join_words(words_of(c.words), table, list)), c.expected) << c.words;
    }
    // The splits are word rules now: the table refuses its old fields and
    // says where they went.
    for (const char* field : {R"("split_rest_min_length": 2)", R"("splits_from_next": ["短"])",
                              R"("split_reading": "x")"}) {
        const std::string json =
            std::string(R"({"schema": "kelvara.zh.word_joining/1", "rules": [{"_id": "top", )"
                        R"("words": ["短"], "join": "previous", )") +
            field + "}]}";
        try {
            WordJoiningRules::from_json(core::Json::parse(json), "fixture");
            ADD_FAILURE() << "accepted: " << json;
        } catch (const core::ConfigurationError& error) {
            const std::string what = error.what();
            EXPECT_TRUE(what.starts_with("fixture: rule top ")) << what;
            EXPECT_TRUE(
                what.ends_with(" is a word rule now: write it in the word rule file "
                               "(word_rules.tsv) and drop the field"))
                << what;
        }
    }
}

// A rule marked listed_together joins only where the word list holds the two
// words as one: 拿 来 is the verb and its complement, 框 来 a noun and the 来
// that links it to what it does. Without a word list it joins as it would.
TEST(WordJoining, AJoinListedTogetherNeedsTheJoinedWord) {
    const auto list = frequencies({{"拿来", 300}, {"来", 9000}, {"框", 200}, {"拿", 900}});
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "rules": [{"words": ["来"], "join": "previous", "neighbour_length": 1,
                       "listed_together": true},
                      {"words": ["不"], "join": "next", "neighbour_length": 1,
                       "listed_together": true}]})");
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"拿/na2 来/lai2", "拿来"},
        {"框/kuang4 来/lai2 绘制/hui4_zhi4", "框 来 绘制"},
        {"不/bu4 拿/na2", "不 拿"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(surfaces(join_words(words_of(c.words), table, list)), c.expected) << c.words;
    }
    EXPECT_EQ(surfaces(join_words(words_of("框/kuang4 来/lai2"), table)), "框来");
    EXPECT_THROW(fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
                         "rules": [{"words": ["来"], "join": "previous",
                                    "listed_together": "yes"}]})"),
                 core::ConfigurationError);
}

// A rule with word_max_frequency moves only a word that the list holds more
// rarely: an analyzer's piece of a name it does not know, not a common word.
TEST(WordJoining, ARuleMovesOnlyARareWordWhereItSaysSo) {
    const auto list = frequencies({{"格里", 88}, {"尼亚语", 3}, {"加密", 900}, {"明文", 285}});
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"name": "格里尼亚加密明", "named": "格里尼亚加密明语文"},
            "rules": [{"word_class": "named", "word_min_length": 2, "word_max_frequency": 100,
                       "join": "previous", "neighbour_min_length": 2,
                       "neighbour_class": "name"}]})");
    const auto join = [&](const std::string& spaced, const WordFrequency& frequency) {
        return surfaces(join_words(words_of(spaced), table, frequency));
    };
    EXPECT_EQ(join("格里/ge2_li3 尼亚语/ni2_ya4_yu3", list), "格里尼亚语");
    EXPECT_EQ(join("加密/jia1_mi4 明文/ming2_wen2", list), "加密 明文");
    // Without a word list the rule moves the word as it would any other.
    EXPECT_EQ(join("加密/jia1_mi4 明文/ming2_wen2", {}), "加密明文");
}

// Two names of their own side by side stay apart: long words the list holds
// each but not as one, and a word of the rule's apart_words after a name the
// list holds, even where it holds the two as one. Shorter pieces join, and
// so does a long piece whose length comes from a language suffix.
TEST(WordJoining, NamesOfTheirOwnStayApart) {
    const auto list = frequencies({{"阿鲁巴", 22},
                                   {"弗罗林", 2},
                                   {"克拉", 391},
                                   {"尼斯", 165},
                                   {"马拉雅", 2},
                                   {"拉姆语", 3},
                                   {"罗马尼亚", 596},
                                   {"列伊", 20},
                                   {"罗马尼亚列伊", 1},
                                   {"罗马", 3071},
                                   {"尼亚", 176}});
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"name": "阿鲁巴弗罗林里达克拉尼斯马雅姆语亚列伊", "suffix": "语"},
            "word_lists": {"currencies": ["列伊"]},
            "rules": [{"word_class": "name", "word_min_length": 2, "join": "previous",
                       "neighbour_min_length": 2, "neighbour_class": "name",
                       "apart_min_length": 3, "apart_suffix_class": "suffix",
                       "apart_words": "currencies"}]})");
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"阿鲁巴/a1_lu3_ba1 弗罗林/fu2_luo2_lin2", "阿鲁巴 弗罗林"},
        {"克拉/ke4_la1 尼斯/ni2_si1", "克拉尼斯"},
        {"马拉雅/ma3_la1_ya3 拉姆语/la1_mu3_yu3", "马拉雅拉姆语"},
        {"罗马/luo2_ma3 尼亚/ni2_ya4 列伊/lie4_yi1", "罗马尼亚 列伊"},
        // A piece the list lacks is no name of its own.
        {"阿鲁巴/a1_lu3_ba1 弗罗里达/fu2_luo2_li3_da2", "阿鲁巴弗罗里达"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(surfaces(join_words(words_of(c.words), table, list)), c.expected) << c.words;
    }
    // Without a word list the rule joins as it would.
    EXPECT_EQ(surfaces(join_words(words_of("阿鲁巴/a1_lu3_ba1 弗罗林/fu2_luo2_lin2"), table)),
              "阿鲁巴弗罗林");
    for (const char* bad : {
             R"({"schema": "kelvara.zh.word_joining/1", "rules": [{"words": ["列伊"],
                 "join": "previous", "apart_words": "nothing"}]})",
             R"({"schema": "kelvara.zh.word_joining/1", "word_lists": {"w": "列伊"},
                 "rules": []})",
             R"({"schema": "kelvara.zh.word_joining/1", "rules": [{"words": ["列伊"],
                 "join": "previous", "apart_suffix_class": "nothing"}]})",
         }) {
        EXPECT_THROW(WordJoiningRules::from_json(core::Json::parse(bad), "fixture"),
                     core::ConfigurationError)
            << bad;
    }
}

// A long word of the whole class that ends with a word of divided_endings is
// divided as other long words: a country and its currency.
TEST(WordJoining, NameWithItsCurrencyIsDivided) {
    const auto list = frequencies(
        {{"马来西亚林吉特", 3}, {"马来西亚", 820}, {"林吉特", 11}, {"亚历", 4}, {"山大", 17}});
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"names": "马来西亚林吉特历山大"},
            "word_lists": {"currencies": ["林吉特"]},
            "long_words": {"min_frequency": 3, "whole_class": "names",
                           "divided_endings": "currencies"}, "rules": []})");
    const auto divide = divider(table, list);
    EXPECT_EQ(divide("马来西亚林吉特/ma3_lai2_xi1_ya4_lin2_ji2_te4"), "马来西亚 林吉特");
    EXPECT_EQ(divide("亚历山大/ya4_li4_shan1_da4"), "亚历山大");
    EXPECT_THROW(fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
                         "long_words": {"divided_endings": "nothing"}, "rules": []})"),
                 core::ConfigurationError);
}

// A rule marked joins_both takes the word after its word in too, when that
// word fits the neighbour conditions as well: a syllable of a name left
// alone between two pieces of it. The word after must fit; only with join
// previous.
TEST(WordJoining, ASyllableBetweenTwoPiecesJoinsBoth) {
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"name": "卡尔塔尼塞基阿万达"},
            "rules": [{"words": ["尼", "阿"], "join": "previous", "joins_both": true,
                       "neighbour_min_length": 2, "neighbour_class": "name"}]})");
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"卡尔塔/ka3_er3_ta3 尼/ni2 塞塔/sai1_ta3", "卡尔塔尼塞塔"},
        {"卡尔塔/ka3_er3_ta3 尼/ni2 塞塔/sai1_ta3 语/yu3", "卡尔塔尼塞塔 语"},
        {"卡尔塔/ka3_er3_ta3 尼/ni2", "卡尔塔 尼"},
        {"卡尔塔/ka3_er3_ta3 尼/ni2 和/he2", "卡尔塔 尼 和"},
        {"卡尔塔/ka3_er3_ta3 阿/a1 塞/sai1", "卡尔塔 阿 塞"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(surfaces(join_words(words_of(c.words), table)), c.expected) << c.words;
    }
    const auto out = join_words(words_of("基尼/ji1_ni2 阿/a1 万达/wan4_da2"), table);
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0].span, core::Span(0, 5));
    EXPECT_EQ(out[0].pinyin, "ji1 ni2 a1 wan4 da2");
    for (const char* bad : {
             R"({"schema": "kelvara.zh.word_joining/1", "rules": [{"words": ["尼"],
                 "join": "next", "joins_both": true}]})",
             R"({"schema": "kelvara.zh.word_joining/1", "rules": [{"words": ["尼"],
                 "join": "previous", "joins_both": 1}]})",
         }) {
        EXPECT_THROW(WordJoiningRules::from_json(core::Json::parse(bad), "fixture"),
                     core::ConfigurationError)
            << bad;
    }
}

// The shipped table and word list on the analyzer's words of real messages.
TEST(WordJoining, ShippedRulesDivideTheAnalyzersWords) {
    const auto frequency = shipped_word_frequency();
    const auto phrases = shipped_phrase_list();
    ASSERT_TRUE(frequency);
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        // 时 "when" takes no directional complement; 下拉 is a term.
        {"空/kong1 时/shi2 下/xia4 拉/la1 按钮/an4_niu3", "空 时 下拉 按钮"},
        // 不可 and a one-character verb, not a preposition, a prefix or a
        // verb with its complement 为.
        {"不可/bu4_ke3 读/du2", "不可读"},
        {"不可/bu4_ke3 用于/yong4_yu2", "不可 用于"},
        {"不可/bu4_ke3 将/jiang1 其/qi2", "不可 将 其"},
        {"不可/bu4_ke3 重/chong2 定位/ding4_wei4", "不可 重定位"},
        {"不可/bu4_ke3 设/she4 为/wei2 阻塞/zu3_se4", "不可 设为 阻塞"},
        // 中 before a numeral is still the localizer; 下 there means next.
        {"列表/lie4_biao3 中/zhong1 每个/mei3_ge4", "列表中 每个"},
        {"切换/qie1_huan4 至/zhi4 下/xia4 一个/yi1_ge4", "切换 至 下 一个"},
        // 过 before a one-character adjective of amount means too.
        {"值/zhi2 过/guo4 多/duo1", "值 过多"},
        // Also where the analyzer glued 多 to a measure word; a common word
        // after the aspect particle stays (去过 多次).
        {"指定/zhi3_ding4 了/le5 过/guo4 多组/duo1_zu3", "指定了 过多 组"},
        {"行过/hang2_guo4 多/duo1", "行 过多"},
        {"去过/qu4_guo4 多次/duo1_ci4", "去过 多次"},
        // A name's first syllable that the analyzer left alone joins its
        // rare pieces; a word of size or direction before a name stays apart,
        // as does a common name after it.
        {"提/ti2 格里/ge2_li3 尼亚语/ni2_ya4_yu3", "提格里尼亚语"},
        {"邓/deng4 弗里斯/fu2_li3_si1", "邓弗里斯"},
        {"大/da4 阿克拉/a1_ke4_la1 地区/di4_qu1", "大 阿克拉 地区"},
        {"南/nan2 阿拉伯/a1_la1_bo2", "南 阿拉伯"},
        {"把/ba3 格里/ge2_li3", "把 格里"},
        {"伊/yi1 阿拉伯/a1_la1_bo2", "伊 阿拉伯"},
        // 语 after a name of any characters.
        {"不丹/bu4_dan1 语/yu3", "不丹语"},
        {"刚果/gang1_guo3 语/yu3", "刚果语"},
        // A guess ending with the 来 that links a noun to its verb is two words.
        {"代替/dai4_ti4 线来/xian4_lai2 绘制/hui4_zhi4", "代替 线 来 绘制"},
        {"拿来/na2_lai2 用/yong4", "拿来 用"},
        // The preposition 至 opening a guess is a word of its own, and the
        // 页 it leaves is one term with 边界 "page boundary".
        {"对齐/dui4_qi2 至页/zhi4_ye4 边界/bian1_jie4", "对齐 至 页边界"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(surfaces(join_words(words_of(c.words), *WordJoiningRules::shipped(), frequency,
                                      phrases)),
                  c.expected)
            << c.words;
    }
}

// A complement glued to the word after its verb goes back to the verb with
// the reading it has there (设 为此 值: 为 wei2 "as", not the wei4 "for" of
// 为此), only after a one-character verb of the class.
TEST(WordJoining, AComplementTakenOffTheNextWordGetsItsOwnReading) {
    const auto list = frequencies({{"此", 500}, {"为此", 400}, {"值", 300}, {"人", 900}});
    const auto table =
        fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
                        "classes": {"naming": "设改视置"},
            "rules": [{"words": ["为"], "join": "previous", "neighbour_class": "naming",
                       "neighbour_length": 1}]})",
                      "follow\tsplit 1 wei2\tfirst=为 len>=2 script=hanzi "
                      "freq2->=1 prev.len<=1 prev.chars=@naming prev.script=hanzi\n");
    const auto join = [&](const std::string& spaced) {
        return join_words(words_of(spaced), table, list);
    };
    const auto pieces = join("设/she4 为此/wei4_ci3 值/zhi2");
    ASSERT_EQ(pieces.size(), 3U);
    EXPECT_EQ(pieces[0].surface, "设为");
    EXPECT_EQ(pieces[0].pinyin, "she4 wei2");
    EXPECT_EQ(pieces[0].span, core::Span(0, 2));
    EXPECT_EQ(pieces[1].surface, "此");
    EXPECT_EQ(pieces[1].pinyin, "ci3");
    EXPECT_EQ(pieces[1].span, core::Span(2, 3));
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"设/she4 为/wei2 值/zhi2", "设为 值"},
        {"我们/wo3_men5 为此/wei4_ci3 值/zhi2", "我们 为此 值"},
        {"设置/she4_zhi4 为此/wei4_ci3 值/zhi2", "设置 为此 值"},
        {"设置/she4_zhi4 为/wei2 值/zhi2", "设置 为 值"},
        {"改/gai3 为人/wei2_ren2", "改为 人"},
    };
    for (const auto& c : cases) EXPECT_EQ(surfaces(join(c.words)), c.expected) << c.words;
    // The reading of a word that no rule split is left alone.
    EXPECT_EQ(join("我们/wo3_men5 为此/wei4_ci3")[1].pinyin, "wei4 ci3");
}

// Terms are one word each wherever the analyzer cut them; a term cuts only
// a word that the word list holds rarely, and its pieces keep their spans
// and syllables.
TEST(WordJoining, TermsAreWrittenAsOneWord) {
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "long_words": {"min_length": 4, "min_piece_length": 2, "min_frequency": 1},
            "terms": {"max_cut_frequency": 100,
                      "words": ["子命令", "数据报", "套接字", "校验和", "挂起", "按位异或", "解码器"]},
            "rules": [{"words": ["上"], "join": "previous"}]})");
    const auto list = frequencies({{"给", 69480},
                                   {"命令", 8003},
                                   {"数据", 5232},
                                   {"报告", 16715},
                                   {"接字", 41},
                                   {"校验", 30},
                                   {"按位", 5},
                                   {"异或", 5},
                                   {"起来", 9000}});
    const auto join = [&](const std::string& spaced) {
        return surfaces(join_words(words_of(spaced), table, list));
    };
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        // A term across an analyzer's guess, the rest a word of its own.
        {"给子/gei3_zi3 命令/ming4_ling4", "给 子命令"},
        {"数据/shu4_ju4 报套/bao4_tao4 接字/jie1_zi4 上/shang4", "数据报 套接字上"},
        {"挂/gua4 起时/qi3_shi2", "挂起 时"},
        // Whole words that spell a term become one.
        {"校验/jiao4_yan4 和/he2", "校验和"},
        // A common word across the edge is no part of a term.
        {"数据/shu4_ju4 报告/bao4_gao4", "数据 报告"},
        {"挂/gua4 起来/qi3_lai2", "挂 起来"},
        // A word that holds a term and more is a word of its own.
        {"编解码器/bian1_jie3_ma3_qi4", "编解码器"},
        // A long term is not divided as a long word.
        {"按位异或/an4_wei4_yi4_huo4", "按位异或"},
        {"按位/an4_wei4 异或/yi4_huo4", "按位异或"},
    };
    for (const auto& c : cases) EXPECT_EQ(join(c.words), c.expected) << c.words;

    const auto pieces = join_words(words_of("给子/gei3_zi3 命令/ming4_ling4"), table, list);
    ASSERT_EQ(pieces.size(), 2U);
    EXPECT_EQ(pieces[0].pinyin, "gei3");
    EXPECT_EQ(pieces[0].span, core::Span(0, 1));
    EXPECT_EQ(pieces[1].pinyin, "zi3 ming4 ling4");
    EXPECT_EQ(pieces[1].span, core::Span(1, 4));
    // A word without a whole reading gives its pieces none.
    auto unread = words_of("给子/gei3_zi3 命令");
    const auto bare = join_words(unread, table, list);
    ASSERT_EQ(bare.size(), 2U);
    EXPECT_EQ(bare[1].surface, "子命令");
    EXPECT_FALSE(bare[1].pinyin);
    EXPECT_EQ(bare[0].pinyin, std::nullopt);

    // Without a word list, across a gap in the text, or for the user's own
    // word, nothing is re-cut.
    EXPECT_EQ(surfaces(join_words(words_of("给子/gei3_zi3 命令/ming4_ling4"), table)), "给子 命令");
    auto apart = words_of("校验/jiao4_yan4 和/he2");
    apart[1].span = core::Span(3, 4);
    EXPECT_EQ(surfaces(join_words(apart, table, list)), "校验 和");
    auto mine = words_of("给子/gei3_zi3 命令/ming4_ling4");
    mine[0].user_division = true;
    EXPECT_EQ(surfaces(join_words(mine, table, list)), "给子 命令");

    // The shipped table and word list.
    const auto shipped = shipped_word_frequency();
    ASSERT_TRUE(shipped);
    EXPECT_EQ(surfaces(join_words(words_of("数据/shu4_ju4 报套/bao4_tao4 接字/jie1_zi4"),
                                  *WordJoiningRules::shipped(), shipped)),
              "数据报 套接字");
    EXPECT_EQ(surfaces(join_words(words_of("数据/shu4_ju4 报告/bao4_gao4"),
                                  *WordJoiningRules::shipped(), shipped)),
              "数据 报告");
}

// A rule with readings moves its word only when the word's reading is one
// of them, whole: not a reading that is the start of one or goes on beyond
// it, nor a word without a reading; a reading of more than seven bytes as
// much as a syllable; and a rule without readings takes any reading.
TEST(WordJoining, ReadingsAreMatchedWhole) {
    const auto rules = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "rules": [{"words": ["的", "起来"], "readings": ["de5", "zhe5", "qi3 lai5"],
                       "join": "previous"},
                      {"words": ["了"], "join": "previous"}]})");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"好 的/de5", "好的"},
        {"好 的/di4", "好 的"},
        {"好 的/de", "好 的"},
        {"好 的/de55", "好 的"},
        {"好 的/zhe5", "好的"},
        {"好 的", "好 的"},
        {"走 起来/qi3_lai5", "走起来"},
        {"走 起来/qi3_lai", "走 起来"},
        {"走 起来/qi3_lai5x", "走 起来"},
        {"走 起来/qi3", "走 起来"},
        {"好 了/anything_at_all", "好了"},
        {"好 了", "好了"},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(surfaces(join_words(words_of(given), rules)), expected) << given;
    }
}

// The key set of the terms' heads holds exactly the keys put in, through
// the growths of its table: keys that differ only in their high bits or only
// in their low bits, as pairs of characters do, a key put twice, and 0,
// which marks a free slot and is never held.
TEST(WordJoining, KeySetHoldsExactlyItsKeys) {
    KeySet keys;
    std::set<std::uint64_t> held;
    EXPECT_FALSE(keys.contains(0));
    EXPECT_FALSE(keys.contains(1));
    for (std::uint64_t k = 1; k <= 3000; ++k) {
        const std::array<std::uint64_t, 4> put{k, k << 32, (k << 42) | (k * 7),
                                               k * std::uint64_t{0x9E3779B97F4A7C15}};
        for (const std::uint64_t key : put) {
            keys.insert(key);
            held.insert(key);
        }
        keys.insert(k);  // again
        if (k % 500 == 0) {
            EXPECT_EQ(keys.size(), held.size()) << k;
            for (const std::uint64_t key : held) ASSERT_TRUE(keys.contains(key)) << key;
        }
    }
    keys.insert(0);
    EXPECT_FALSE(keys.contains(0));
    EXPECT_EQ(keys.size(), held.size());
    for (std::uint64_t probe = 3001; probe < 6000; ++probe) {
        EXPECT_EQ(keys.contains(probe), held.contains(probe)) << probe;
        EXPECT_EQ(keys.contains(probe << 32), held.contains(probe << 32)) << probe;
    }
    KeySet reserved;
    reserved.reserve(100);
    EXPECT_FALSE(reserved.contains(5));
    reserved.insert(5);
    EXPECT_TRUE(reserved.contains(5));
    EXPECT_EQ(reserved.size(), 1u);
}

// Among many terms, each is found by its first two characters and becomes
// one word across the analyzer's cut, and a pair that opens no term is told
// so: the quick test that passes over most pairs never passes over a term.
TEST(WordJoining, EveryTermIsFoundAmongMany) {
    std::vector<std::u32string> terms;
    for (char32_t k = 0; k < 1200; ++k) terms.push_back({U'\u4e00' + k, U'\u5e00' + k, U'\u6e00'});
    std::string words;
    for (const auto& term : terms)
        words += (words.empty() ? "\"" : ", \"") + core::to_utf8(term) + "\"";
    const std::string json = R"({"schema": "kelvara.zh.word_joining/1",
            "terms": {"max_cut_frequency": 100, "words": [)" +
                             words + R"(]},
            "rules": [{"words": ["上"], "join": "previous"}]})";
    const auto table = fixture_rules(json.c_str());
    ASSERT_TRUE(table.terms().has_value());
    const auto list = frequencies({{"上", 9000}});
    for (std::size_t k = 0; k < terms.size(); ++k) {
        const std::u32string& term = terms[k];
        EXPECT_TRUE(table.terms()->may_open(term[0], term[1])) << k;
        EXPECT_FALSE(table.terms()->may_open(term[0], term[1] + 1)) << k;
        EXPECT_FALSE(table.terms()->may_open(term[1], term[0])) << k;
        EXPECT_TRUE(table.terms()->is_head(term[0], term[1], term[2])) << k;
        EXPECT_FALSE(table.terms()->is_head(term[0], term[1], term[2] + 1)) << k;
        EXPECT_FALSE(table.terms()->is_head(term[0], term[1])) << k;
        const std::string head = core::to_utf8(term.substr(0, 1));
        const std::string rest = core::to_utf8(term.substr(1));
        EXPECT_EQ(surfaces(join_words(words_of(head + " " + rest), table, list)),
                  core::to_utf8(term))
            << k;
        const std::string other = core::to_utf8(std::u32string{term[1] + 1, term[2]});
        EXPECT_EQ(surfaces(join_words(words_of(head + " " + other), table, list)),
                  head + " " + other)
            << k;
    }
}

// The words cut as a composition of `chars`: `cuts` has bit k set where a
// word ends after character k.
std::string composed(const std::u32string& chars, unsigned cuts) {
    std::string out;
    for (std::size_t k = 0; k < chars.size(); ++k) {
        out += core::to_utf8(chars.substr(k, 1));
        if (k + 1 < chars.size() && (cuts >> k & 1u) != 0) out += ' ';
    }
    return out;
}

// A term is found however the analyzer cut it into words, beside words of
// other kinds (Latin, digits, an ill-formed byte, an empty word), whether it
// has two characters, three, four or characters beyond U+FFFF, and where a
// shorter term opens a longer one; characters that only open a term, or
// only its first two, stay as they were.
std::vector<ChineseToken> words_with_empty(const std::string& spaced);

TEST(WordJoining, ATermIsFoundWhereverTheWordsCutIt) {
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "terms": {"max_cut_frequency": 100,
                      "words": ["挂起", "子命令", "按位异或", "字节", "字节序",
                                "\ud840\udc00\ud840\udc01\ud840\udc02"]},
            "rules": []})");
    const auto list = frequencies({{"给", 69480}});
    const auto join = [&](const std::string& spaced) {
        return surfaces(join_words(words_with_empty(spaced), table, list));
    };
    // The words before the term, and how they come out (an empty word shows
    // as nothing).
    const std::vector<std::pair<std::string, std::string>> befores = {
        {"给", "给"},           {"GNOME 给", "GNOME 给"},
        {"2024 给", "2024 给"}, {"\xE4\xB8 给", "\xE4\xB8 给"},
        {"_ 给", "给"},
    };
    for (const char32_t* term :
         {U"挂起", U"子命令", U"按位异或", U"字节", U"字节序", U"\U00020000\U00020001\U00020002"}) {
        const std::u32string chars = term;
        for (unsigned cuts = 0; cuts < (1u << (chars.size() - 1)); ++cuts) {
            for (const auto& [before, shown] : befores) {
                EXPECT_EQ(join(before + " " + composed(chars, cuts)),
                          shown + " " + core::to_utf8(chars))
                    << before << " " << composed(chars, cuts);
            }
            // A last character of no term: the words stay.
            std::u32string other = chars;
            other.back() = U'了';
            if (other != U"字节了") {
                EXPECT_EQ(join("给 " + composed(other, cuts)), "给 " + composed(other, cuts))
                    << composed(other, cuts);
            }
        }
    }
    // The longer term wins where both stand; the shorter where only it does.
    EXPECT_EQ(join("给 字 节序"), "给 字节序");
    EXPECT_EQ(join("给 字 节 了"), "给 字节 了");
    // A word that holds a term and more is a word of its own.
    EXPECT_EQ(join("给 字节了"), "给 字节了");
    // Several terms in one run, side by side, across a word that holds the
    // end of one and the start of the next, and as the words already are.
    EXPECT_EQ(join("给子 命令挂 起"), "给 子命令 挂起");
    EXPECT_EQ(join("给 字 节 挂 起 子 命令"), "给 字节 挂起 子命令");
    EXPECT_EQ(join("字节 挂起"), "字节 挂起");
}

// Taiwan's names of terms are terms of text in traditional characters
// only: the table read for simplified text leaves them as the analyzer cut
// them, and both readings keep the table's own terms.
TEST(WordJoining, TraditionalTermsJoinOnlyTextInTraditionalCharacters) {
    const char* json = R"({"schema": "kelvara.zh.word_joining/1",
            "terms": {"max_cut_frequency": 100, "words": ["字节"],
                      "traditional_words": ["位元组", "执行绪"]},
            "rules": []})";
    const auto simplified = WordJoiningRules::from_json(core::Json::parse(json), "fixture");
    const auto traditional =
        WordJoiningRules::from_json(core::Json::parse(json), "fixture", {}, true);
    const auto list = frequencies({{"给", 69480}, {"执行", 20000}});
    const struct {
        const char* words;
        const char* simplified;
        const char* traditional;
    } cases[] = {
        {"给 位 元组", "给 位 元组", "给 位元组"},
        {"启动 执行 绪", "启动 执行 绪", "启动 执行绪"},
        {"给 字 节", "给 字节", "给 字节"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(surfaces(join_words(words_of(c.words), simplified, list)), c.simplified)
            << c.words;
        EXPECT_EQ(surfaces(join_words(words_of(c.words), traditional, list)), c.traditional)
            << c.words;
    }
    // A traditional term is checked as a term is, whichever table is read.
    EXPECT_THROW((void)WordJoiningRules::from_json(
                     core::Json::parse(R"({"schema": "kelvara.zh.word_joining/1",
            "terms": {"words": ["字节"], "traditional_words": ["位"]}, "rules": []})"),
                     "fixture"),
                 core::ConfigurationError);
}

// Taiwan's terms given with the mainland word they stand for are terms of
// traditional text as traditional_words are; the mainland word must be
// hanzi, and the table must be an object.
TEST(WordJoining, TraditionalEquivalentsJoinOnlyTextInTraditionalCharacters) {
    const char* json = R"({"schema": "kelvara.zh.word_joining/1",
            "terms": {"max_cut_frequency": 100, "words": ["字节"],
                      "traditional_equivalents": {"储存格": "单元格", "本机": "本地"}},
            "rules": []})";
    const auto simplified = WordJoiningRules::from_json(core::Json::parse(json), "fixture");
    const auto traditional =
        WordJoiningRules::from_json(core::Json::parse(json), "fixture", {}, true);
    const auto list = frequencies({{"储存", 3000}, {"格式", 50000}, {"档案", 9000}});
    const struct {
        const char* words;
        const char* simplified;
        const char* traditional;
    } cases[] = {
        {"合并 储存 格", "合并 储存 格", "合并 储存格"},
        {"本 机 档案", "本 机 档案", "本机 档案"},
        {"储存 格式", "储存 格式", "储存 格式"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(surfaces(join_words(words_of(c.words), simplified, list)), c.simplified)
            << c.words;
        EXPECT_EQ(surfaces(join_words(words_of(c.words), traditional, list)), c.traditional)
            << c.words;
    }
    for (const char* terms :
         {R"({"words": ["字节"], "traditional_equivalents": {"本机": "local"}})",
          R"({"words": ["字节"], "traditional_equivalents": {"本机": ""}})",
          R"({"words": ["字节"], "traditional_equivalents": {"机": "本地"}})",
          R"({"words": ["字节"], "traditional_equivalents": ["本机"]})"}) {
        const std::string table =
            std::string(R"({"schema": "kelvara.zh.word_joining/1", "terms": )") + terms +
            R"(, "rules": []})";
        EXPECT_THROW(
            (void)WordJoiningRules::from_json(core::Json::parse(table), "fixture", {}, true),
            core::ConfigurationError)
            << terms;
    }
}

// A two-character guess of the analyzer that holds a function word is two
// words; a word of the word list or of the phrase list, a term, a guess
// without a function word and the user's word stay.
TEST(WordJoining, GuessesWithAFunctionWordAreTwoWords) {
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"function": "会此为时"},
            "terms": {"words": ["会话"]},
            "rules": [{"words": ["的"], "join": "previous"}]})",
                                     guess_rules("function"));
    const auto list = frequencies({{"值", 900}, {"用作", 300}, {"为此", 434}, {"时此", 0}});
    const auto phrases = frequencies({{"将会", 1}});
    const auto join = [&](const std::string& spaced) {
        return surfaces(join_words(words_of(spaced), table, list, phrases));
    };
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"它的/ta1_de5 值会/zhi2_hui4 用作/yong4_zuo4", "它的 值 会 用作"},
        {"时此/shi2_ci3 选项/xuan3_xiang4", "时 此 选项"},
        {"为此/wei4_ci3", "为此"},
        {"将会/jiang1_hui4", "将会"},
        {"活动/huo2_dong4 会话/hui4_hua4 的/de5", "活动 会话的"},
        {"帧率/zhen1_lv4", "帧率"},
        {"值会的/zhi2_hui4_de5", "值会的"},
    };
    for (const auto& c : cases) EXPECT_EQ(join(c.words), c.expected) << c.words;
    const auto pieces = join_words(words_of("值会/zhi2_hui4"), table, list, phrases);
    ASSERT_EQ(pieces.size(), 2U);
    EXPECT_EQ(pieces[1].surface, "会");
    EXPECT_EQ(pieces[1].pinyin, "hui4");
    EXPECT_EQ(pieces[1].span, core::Span(1, 2));
    auto mine = words_of("值会/zhi2_hui4");
    mine[0].user_division = true;
    EXPECT_EQ(surfaces(join_words(mine, table, list, phrases)), "值会");
    EXPECT_EQ(surfaces(join_words(words_of("值会/zhi2_hui4"), table)), "值会");
    // The shipped table, word list and phrase list.
    const auto shipped = shipped_word_frequency();
    const auto shipped_phrases = shipped_phrase_list();
    ASSERT_TRUE(shipped);
    ASSERT_TRUE(shipped_phrases);
    EXPECT_EQ(shipped_phrases("将会"), 1U);
    EXPECT_EQ(shipped_phrases("值会"), 0U);
    EXPECT_EQ(surfaces(join_words(words_of("它会/ta1_hui4 以/yi3"), *WordJoiningRules::shipped(),
                                  shipped, shipped_phrases)),
              "它 会 以");
    // A guess that begins with a particle is not cut off its word (过多).
    EXPECT_EQ(surfaces(join_words(words_of("添加/tian1_jia1 过多/guo4_duo1"),
                                  *WordJoiningRules::shipped(), shipped, shipped_phrases)),
              "添加 过多");
}

// A guess that opens with a character that joins a word of its own (a
// suffix, a localizer) is two words; one that ends with such a character
// stays. A rare three-character word opening with an adverb is the adverb
// and the common word after it.
TEST(WordJoining, GluedSuffixesAndAdverbsAreCutOff) {
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"function": "会", "head": "器框中", "adverb": "未已", "degree": "短多",
                        "pronoun": "您他"},
            "rules": [{"words": ["器"], "join": "previous", "neighbour_min_length": 2},
                      {"words": ["来"], "join": "previous", "neighbour_length": 1},
                      {"words": ["中"], "join": "previous"},
                      {"words": ["过"], "join": "previous", "following_class_not": "degree",
                       "following_length": 1},
                      {"words": ["过"], "join": "next", "neighbour_length": 1,
                       "neighbour_class": "degree"}]})",
                                     guess_rules("function", "head", "adverb", "pronoun"));
    const auto list = frequencies({{"找到", 7607},
                                   {"未找到", 3},
                                   {"未成年", 146},
                                   {"成年", 465},
                                   {"未婚夫", 50},
                                   {"已知数", 5},
                                   {"输入", 1700},
                                   {"输入您", 3},
                                   {"马耳他", 143},
                                   {"木吉他", 2}});
    const auto join = [&](const std::string& spaced) {
        return surfaces(join_words(words_of(spaced), table, list, {}));
    };
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"编辑/bian1_ji2 器来/qi4_lai2", "编辑器 来"},
        {"首框/shou3_kuang4", "首框"},
        {"密码/mi4_ma3 框中/kuang4_zhong1", "密码 框中"},
        {"未找到/wei4_zhao3_dao4", "未 找到"},
        {"未成年/wei4_cheng2_nian2", "未成年"},
        {"未婚夫/wei4_hun1_fu1", "未婚夫"},
        {"已知数/yi3_zhi1_shu4", "已知数"},
        {"区/qu1 过/guo4 短/duan3", "区 过短"},
        {"去/qu4 过/guo4 多次/duo1_ci4", "去过 多次"},
        {"拿/na2 来/lai2", "拿来"},
        {"输入您/shu1_ru4_nin2 的/de5", "输入 您 的"},
        {"马耳他/ma3_er3_ta1", "马耳他"},
        {"木吉他/mu4_ji2_ta1", "木吉他"},
    };
    for (const auto& c : cases) EXPECT_EQ(join(c.words), c.expected) << c.words;
    const auto pieces = join_words(words_of("未找到/wei4_zhao3_dao4"), table, list, {});
    ASSERT_EQ(pieces.size(), 2U);
    EXPECT_EQ(pieces[1].surface, "找到");
    EXPECT_EQ(pieces[1].pinyin, "zhao3 dao4");
    EXPECT_EQ(pieces[1].span, core::Span(1, 3));
    const auto tail = join_words(words_of("输入您/shu1_ru4_nin2"), table, list, {});
    ASSERT_EQ(tail.size(), 2U);
    EXPECT_EQ(tail[0].pinyin, "shu1 ru4");
    EXPECT_EQ(tail[1].pinyin, "nin2");
    EXPECT_EQ(tail[1].span, core::Span(2, 3));
    // The shipped table, word list and phrase list.
    const auto shipped = shipped_word_frequency();
    const auto shipped_phrases = shipped_phrase_list();
    ASSERT_TRUE(shipped);
    EXPECT_EQ(surfaces(join_words(words_of("编辑/bian1_ji2 器来/qi4_lai2 移除/yi2_chu2"),
                                  *WordJoiningRules::shipped(), shipped, shipped_phrases)),
              "编辑器 来 移除");
    EXPECT_EQ(surfaces(join_words(words_of("证书/zheng4_shu1 已过期/yi3_guo4_qi1"),
                                  *WordJoiningRules::shipped(), shipped, shipped_phrases)),
              "证书 已 过期");
}

// A term cuts a common word where all it leaves of it is one function word
// (用户 与会 话: 与 "and" 会话 "session", not 与会 "attend" 话); a common word
// that would leave anything else stays whole.
TEST(WordJoining, ATermTakesACommonWordThatLeavesAFunctionWord) {
    const auto table_of = [](const char* cut_leaving) {
        return WordJoiningRules::from_json(
            core::Json::parse(std::string(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"function": "与将"},
            "terms": {"max_cut_frequency": 100, "words": ["会话", "时区"])") +
                              cut_leaving + R"(}, "rules": []})"),
            "fixture");
    };
    const auto table = table_of(R"(, "cut_leaving_class": "function")");
    const auto plain = table_of("");
    const auto list = frequencies({{"用户", 9000},
                                   {"与会", 944},
                                   {"将会", 5000},
                                   {"大会", 8000},
                                   {"同时", 30000},
                                   {"区分", 2000}});
    const struct {
        const char* words;
        const char* expected;
        const char* without_class;
    } cases[] = {
        {"用户/yong4_hu4 与会/yu3_hui4 话/hua4", "用户 与 会话", "用户 与会 话"},
        {"将会/jiang1_hui4 话/hua4", "将 会话", "将会 话"},
        // 大 is no function word: 大会 "assembly" stays.
        {"大会/da4_hui4 话/hua4", "大会 话", "大会 话"},
        // Both edges must allow the cut: 区分 leaves 分.
        {"同时/tong2_shi2 区分/qu1_fen1", "同时 区分", "同时 区分"},
        // No term: the word stays.
        {"代表/dai4_biao3 与会/yu4_hui4", "代表 与会", "代表 与会"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(surfaces(join_words(words_of(c.words), table, list)), c.expected) << c.words;
        EXPECT_EQ(surfaces(join_words(words_of(c.words), plain, list)), c.without_class) << c.words;
    }
    const auto pieces = join_words(words_of("用户/yong4_hu4 与会/yu3_hui4 话/hua4"), table, list);
    ASSERT_EQ(pieces.size(), 3U);
    EXPECT_EQ(pieces[1].pinyin, "yu3");
    EXPECT_EQ(pieces[1].span, core::Span(2, 3));
    EXPECT_EQ(pieces[2].pinyin, "hui4 hua4");
    EXPECT_EQ(pieces[2].span, core::Span(3, 5));
}

// Two terms that meet inside a common word share it between them (大小 写字
// 元: 大小写 字元), leaving nothing of it over; a term whose end would cut a
// common word keeps out of it where no term takes the rest of that word, or
// where the term after would end inside it or cut a common word itself.
TEST(WordJoining, TwoTermsShareTheCommonWordTheyMeetIn) {
    const auto table =
        WordJoiningRules::from_json(core::Json::parse(R"({"schema": "kelvara.zh.word_joining/1",
            "terms": {"max_cut_frequency": 100,
                      "words": ["大小写", "字元", "加密", "封存档"]},
            "rules": []})"),
                                    "fixture");
    const auto list = frequencies({{"大小", 20000},
                                   {"写字", 3000},
                                   {"密封", 2000},
                                   {"存档", 1500},
                                   {"字母", 5000},
                                   {"元素", 8000},
                                   {"密码", 9000}});
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"大小/da4_xiao3 写字/xie3_zi4 元/yuan2", "大小写 字元"},
        {"加/jia1 密封/mi4_feng1 存档/cun2_dang4", "加密 封存档"},
        // No term takes the rest: 写字 stays whole.
        {"大小/da4_xiao3 写字/xie3_zi4 母/mu3", "大小 写字 母"},
        // The term after would cut the common word 元素.
        {"大小/da4_xiao3 写字/xie3_zi4 元素/yuan2_su4", "大小 写字 元素"},
        // 加密 would leave 码 of 密码, and no term opens there.
        {"加/jia1 密码/mi4_ma3", "加 密码"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(surfaces(join_words(words_of(c.words), table, list)), c.expected) << c.words;
    const auto pieces = join_words(words_of("大小/da4_xiao3 写字/xie3_zi4 元/yuan2"), table, list);
    ASSERT_EQ(pieces.size(), 2U);
    EXPECT_EQ(pieces[0].pinyin, "da4 xiao3 xie3");
    EXPECT_EQ(pieces[0].span, core::Span(0, 3));
    EXPECT_EQ(pieces[1].pinyin, "zi4 yuan2");
    EXPECT_EQ(pieces[1].span, core::Span(3, 5));
}

// A term's end cuts a rare word that the list still holds often only where
// what it leaves of it is more than one character or a character that
// stands alone (挂 起时 → 挂起 时); one that would leave another character
// keeps its word (手册 页面, not 手册页 面). A rarer word or a guess is cut
// all the same, and so is a word whose first character a term's start
// leaves (写手 册页 → 写 手册页); without the limit every rare word is cut.
TEST(WordJoining, ATermLeavesNoStrayLastCharacterOfAListedWord) {
    const auto table_of = [](const char* rare_leaving) {
        return WordJoiningRules::from_json(
            core::Json::parse(std::string(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"alone": "时上"},
            "terms": {"max_cut_frequency": 100, "words": ["手册页", "挂起", "子命令"])") +
                              rare_leaving + R"(}, "rules": []})"),
            "fixture");
    };
    const auto table = table_of(R"(, "rare_leaving_from": 50, "rare_leaving_class": "alone")");
    const auto plain = table_of("");
    const auto list = frequencies({{"手册", 229},
                                   {"页面", 92},
                                   {"页脚", 20},
                                   {"起时", 60},
                                   {"子命", 70},
                                   {"写手", 60},
                                   {"册页", 27}});
    const struct {
        const char* words;
        const char* expected;
        const char* without_limit;
    } cases[] = {
        {"手册/shou3_ce4 页面/ye4_mian4", "手册 页面", "手册页 面"},
        // 时 stands alone.
        {"挂/gua4 起时/qi3_shi2", "挂起 时", "挂起 时"},
        // The list holds 页脚 too rarely, and 页码 not at all.
        {"手册/shou3_ce4 页脚/ye4_jiao3", "手册页 脚", "手册页 脚"},
        {"手册/shou3_ce4 页码/ye4_ma3", "手册页 码", "手册页 码"},
        // The start of the term leaves 写 of 写手.
        {"写手/xie3_shou3 册页/ce4_ye4", "写 手册页", "写 手册页"},
        // 子命 leaves nothing outside the term.
        {"子命/zi3_ming4 令/ling4", "子命令", "子命令"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(surfaces(join_words(words_of(c.words), table, list)), c.expected) << c.words;
        EXPECT_EQ(surfaces(join_words(words_of(c.words), plain, list)), c.without_limit) << c.words;
    }
}

// A long word that opens with a preposition and a demonstrative pronoun is
// three words when the rest is a word (在此之后 → 在 此 之后); one that does
// not open so, or whose rest is no word, is divided as before.
TEST(WordJoining, APrepositionAndPronounOpeningALongWordAreWordsApart) {
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"prep": "在从", "pron": "此那"},
            "long_words": {"min_length": 4, "min_piece_length": 2, "min_frequency": 3,
                           "lead_preposition": "prep", "lead_pronoun": "pron"},
            "rules": []})");
    const auto list = frequencies(
        {{"之后", 20879}, {"以后", 30000}, {"期间", 9000}, {"选举权", 600}, {"从此", 4000}});
    const auto divide = divider(table, list);
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"在此之后/zai4_ci3_zhi1_hou4", "在 此 之后"},
        {"在此期间/zai4_ci3_qi1_jian1", "在 此 期间"},
        {"从那以后/cong2_na4_yi3_hou4", "从 那 以后"},
        // 从此 "from then on" is a word: two words by the list.
        {"从此以后/cong2_ci3_yi3_hou4", "从此 以后"},
        // The rest is no word of the list: nothing to divide.
        {"在此一举/zai4_ci3_yi1_ju3", "在此一举"},
        // 被 is no preposition of the class.
        {"被选举权/bei4_xuan3_ju3_quan2", "被选举权"},
    };
    for (const auto& c : cases) EXPECT_EQ(divide(c.words), c.expected) << c.words;
    const auto pieces = join_words(words_of("的/de5 在此之后/zai4_ci3_zhi1_hou4"), table, list);
    ASSERT_EQ(pieces.size(), 4U);
    EXPECT_EQ(pieces[1].pinyin, "zai4");
    EXPECT_EQ(pieces[2].pinyin, "ci3");
    EXPECT_EQ(pieces[2].span, core::Span(2, 3));
    EXPECT_EQ(pieces[3].pinyin, "zhi1 hou4");
    EXPECT_EQ(pieces[3].span, core::Span(3, 5));
    // The shipped table and word list.
    const auto shipped = shipped_word_frequency();
    ASSERT_TRUE(shipped);
    EXPECT_EQ(surfaces(join_words(words_of("在此之后/zai4_ci3_zhi1_hou4"),
                                  *WordJoiningRules::shipped(), shipped)),
              "在 此 之后");
}

// A preposition and its pronoun object are two words before a conjunction
// that joins the pronoun to another noun (为此 或 不同 类型), one word
// elsewhere (为此 感到 抱歉).
TEST(WordJoining, APronounObjectBeforeAConjunctionIsAWordApart) {
    const auto& rules = *WordJoiningRules::shipped();
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"已/yi3 为此/wei4_ci3 或/huo4 不同/bu4_tong2", "已 为 此 或 不同"},
        {"对此/dui4_ci3 和/he2 其他/qi2_ta1", "对 此 和 其他"},
        {"我们/wo3_men5 为此/wei4_ci3 感到/gan3_dao4", "我们 为此 感到"},
        // The last word of the text has nothing after it to join.
        {"为此/wei4_ci3", "为此"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(surfaces(join_words(words_of(c.words), rules)), c.expected) << c.words;
    }
    const auto pieces = join_words(words_of("为此/wei4_ci3 或/huo4"), rules);
    ASSERT_EQ(pieces.size(), 3U);
    EXPECT_EQ(pieces[0].pinyin, "wei4");
    EXPECT_EQ(pieces[1].pinyin, "ci3");
    EXPECT_EQ(pieces[1].span, core::Span(1, 2));
    // Apart in the text, or the user's own word: kept.
    auto apart = words_of("为此/wei4_ci3 或/huo4");
    apart[1].span = core::Span(3, 4);
    EXPECT_EQ(surfaces(join_words(apart, rules)), "为此 或");
    auto mine = words_of("为此/wei4_ci3 或/huo4");
    mine[0].user_division = true;
    EXPECT_EQ(surfaces(join_words(mine, rules)), "为此 或");
}

// A localizer joins a Latin word before it as the particles do, also with the
// particle that the rules joined to the localizer (Linux 上的).
TEST(WordJoining, LocalizersJoinALatinWordBeforeThem) {
    const auto& rules = *WordJoiningRules::shipped();
    const struct {
        const char* surface;
        const char* reading;
        bool joins;
    } cases[] = {
        {"中", "zhong1", true},
        {"上", "shang4", true},
        {"里", "li3", true},
        {"内", "nei4", true},
        {"上的", "shang4 de5", true},
        {"的", "de5", true},
        {"中的", "zhong1 de5", true},
        {"上面", "shang4 mian4", false},
        {"中文", "zhong1 wen2", false},
        {"打开", "da3 kai1", false},
        {"的确", "di2 que4", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rules.joins_after_foreign(c.surface, std::string(c.reading)), c.joins)
            << c.surface;
    }
    // Without a reading 的 is not known to be the particle (的确 di2 que4).
    EXPECT_FALSE(rules.joins_after_foreign("上的", std::nullopt));
    // A table's own rule joins a Latin word as a word rule of stage join
    // marked foreign does, each alone or the two together.
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "rules": [{"words": ["的"], "readings": ["de5"], "join": "previous",
                       "after_foreign": true}]})",
                                     "join\tjoin prev foreign\ttext=中\n");
    const auto table_alone = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "rules": [{"words": ["的"], "readings": ["de5"], "join": "previous",
                       "after_foreign": true}]})");
    for (const auto& [surface, reading, joins, alone] :
         std::vector<std::tuple<const char*, const char*, bool, bool>>{
             {"的", "de5", true, true},
             {"中", "zhong1", true, false},
             {"中的", "zhong1 de5", true, false},
             {"上", "shang4", false, false},
             {"的", "di4", false, false}}) {
        EXPECT_EQ(table.joins_after_foreign(surface, std::string(reading)), joins) << surface;
        EXPECT_EQ(table_alone.joins_after_foreign(surface, std::string(reading)), alone) << surface;
    }
}

// A class of characters answers for characters below U+10000 from its
// table and for the others from its list, and for nothing it was not given.
TEST(WordJoining, CharClassHoldsItsCharactersOnly) {
    const CharClass numerals(U"一二三A\uFFFF\U00020000\U0002A6D6");
    const CharClass empty;
    const CharClass wide_only(U"\U00020001");
    // Copies answer as their originals, also once those are gone.
    CharClass copied;
    {
        const CharClass original(U"一\U00020000");
        copied = original;
    }
    const CharClass copied_empty = empty;
    const struct {
        const CharClass* chars;
        char32_t c;
        bool expected;
    } cases[] = {
        {&numerals, U'一', true},     {&numerals, U'三', true},      {&numerals, U'四', false},
        {&numerals, U'A', true},      {&numerals, U'B', false},      {&numerals, 0, false},
        {&numerals, 0xFFFF, true},    {&numerals, 0xFFFE, false},    {&numerals, 0x20000, true},
        {&numerals, 0x2A6D6, true},   {&numerals, 0x10000, false},   {&numerals, 0x20001, false},
        {&numerals, 0x10FFFF, false}, {&empty, U'一', false},        {&empty, 0x20000, false},
        {&wide_only, 0x20001, true},  {&wide_only, U'一', false},    {&wide_only, 0x20000, false},
        {&copied, U'一', true},       {&copied, U'二', false},       {&copied, 0x20000, true},
        {&copied, 0x20001, false},    {&copied_empty, U'一', false}, {&copied_empty, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.chars->contains(c.c), c.expected)
            << std::hex << static_cast<std::uint32_t>(c.c);
    }
}

// The early word rules that cut guesses are told by the index of their
// stage whether they may take a word, from its first and last character's
// classes, for every character below U+10000 and for wide ones, in the
// shipped table (its classes read from its own file) and in one whose
// classes hold wide characters and ASCII.
TEST(WordJoining, GuessRulesAreIndexedByTheirClasses) {
    const auto wide = fixture_rules(
        R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"function_word": "会\ud840\udc00A", "joining_head": "\ud869\uded6器",
                        "lead_adverb": "未\ud840\udc02", "word_tail": "您B"},
            "rules": []})",
        guess_rules("function_word", "joining_head", "lead_adverb", "word_tail", "5"));
    const core::Json table =
        core::config::read_json(core::data_root() / "resources" / "zh" / "word_joining.json", 16);
    const auto shipped_class = [&](const char* name) {
        return core::to_u32(table.at("classes").at(name).get<std::string>());
    };
    const std::vector<char32_t> wide_chars = {0x10000, 0x20000, 0x20001, 0x20002,
                                              0x2A6D6, 0x2A6D7, 0x10FFFF};
    struct Classes {
        const WordRuleSet* rules;
        std::u32string function, head, lead, tail;
    };
    const Classes sets[] = {
        {&WordJoiningRules::shipped()->word_rules(), shipped_class("function_word"),
         shipped_class("joining_head"), shipped_class("lead_adverb"), shipped_class("word_tail")},
        {&wide.word_rules(), U"会\U00020000A", U"\U0002A6D6器", U"未\U00020002", U"您B"}};
    for (const Classes& set : sets) {
        const auto in = [](const std::u32string& chars, char32_t c) {
            return chars.find(c) != std::u32string::npos;
        };
        const auto check = [&](char32_t c) {
            const WordRuleSet& rules = *set.rules;
            // A word opening with `c` and ending with a character of no
            // class, and the other way round.
            ASSERT_EQ(rules.may_take(RuleStage::early, 2, c, 0),
                      in(set.function, c) || in(set.head, c))
                << std::hex << +c;
            ASSERT_EQ(rules.may_take(RuleStage::early, 2, 0, c), in(set.function, c))
                << std::hex << +c;
            ASSERT_EQ(rules.may_take(RuleStage::early, 3, c, 0), in(set.lead, c)) << std::hex << +c;
            ASSERT_EQ(rules.may_take(RuleStage::early, 3, 0, c), in(set.tail, c)) << std::hex << +c;
            // Nor a word of another length.
            ASSERT_FALSE(rules.may_take(RuleStage::early, 1, c, c)) << std::hex << +c;
            ASSERT_FALSE(rules.may_take(RuleStage::early, 4, c, c)) << std::hex << +c;
        };
        for (char32_t c = 0; c < 0x10000; ++c) check(c);
        for (const char32_t c : wide_chars) check(c);
        EXPECT_FALSE(set.function.empty() || set.head.empty() || set.lead.empty() ||
                     set.tail.empty());
    }
    EXPECT_TRUE(wide.word_rules().may_take(RuleStage::early, 2, 0x20000, U'x'));
    EXPECT_TRUE(wide.word_rules().may_take(RuleStage::early, 2, 0x2A6D6, U'x'));
    EXPECT_TRUE(wide.word_rules().may_take(RuleStage::early, 3, 0x20002, U'x'));
    EXPECT_TRUE(wide.word_rules().may_take(RuleStage::early, 3, U'x', U'您'));
    EXPECT_FALSE(wide.word_rules().may_take(RuleStage::early, 3, U'您', U'未'));
}

// Answers about words are kept between calls with the shipped lists: the
// words come out the same, spans, readings and all, on the first call and
// on every later one, as with the same lists asked afresh each time
// (wrapped in callables of the caller's own), and a table read later keeps
// answers of its own.
TEST(WordJoining, KeptAnswersChangeNoWord) {
    const auto frequency = shipped_word_frequency();
    const auto phrases = shipped_phrase_list();
    const auto prefixes = shipped_word_prefixes();
    const std::uint64_t total = shipped_word_total();
    ASSERT_TRUE(frequency);
    ASSERT_GT(total, 0U);
    const WordFrequency own_frequency = [&](std::string_view word) { return frequency(word); };
    const WordPrefixFrequency own_prefixes = [&](std::u32string_view text, std::size_t min_length,
                                                 std::span<std::uint32_t> out) {
        return prefixes(text, min_length, out);
    };
    const WordFrequency own_phrases = [&](std::string_view word) {
        return phrases ? phrases(word) : 0;
    };
    // Guesses, adverbs and pronouns cut off, counts, long words divided and
    // kept whole, each word twice in a sentence and the sentences twice.
    const std::vector<std::string> sentences = {
        "值会/zhi2_hui4 时此/shi2_ci3 值会/zhi2_hui4",
        "未找到/wei4_zhao3_dao4 文件/wen2_jian4 未找到/wei4_zhao3_dao4",
        "输入您/shu1_ru4_nin2 的/de5 密码/mi4_ma3",
        "代替/dai4_ti4 线来/xian4_lai2 绘制/hui4_zhi4",
        "安装/an1_zhuang1 一个包/yi1_ge4_bao1 一个包/yi1_ge4_bao1",
        "中华人民共和国/zhong1_hua2_ren2_min2_gong4_he2_guo2 的/de5 "
        "中华人民共和国/zhong1_hua2_ren2_min2_gong4_he2_guo2",
        "高分辨率/gao1_fen1_bian4_lv4 文件创建/wen2_jian4_chuang4_jian4",
        "在此之后/zai4_ci3_zhi1_hou4 亚历山大/ya4_li4_shan1_da4",
        "中华人民共和国 自由软件 文件创建",
        // Words of 15, 16 and 18 bytes, about the longest kept by their
        // bytes read a few at a time and the shortest kept otherwise.
        "人民共和国/ren2_min2_gong4_he2_guo2 𠀀𠀁𠀂𠀃/a_b_c_d "
        "数据报告文件/shu4_ju4_bao4_gao4_wen2_jian4 "
        "人民共和国/ren2_min2_gong4_he2_guo2 𠀀𠀁𠀂𠀃/a_b_c_d "
        "数据报告文件/shu4_ju4_bao4_gao4_wen2_jian4",
        // Cuts that move and cuts that stay, each pair twice, a pair too
        // long to be kept, and pairs beyond U+FFFF.
        "不适/bu2_shi4 用于/yong4_yu2 数据/shu4_ju4 报告/bao4_gao4 不适/bu2_shi4 用于/yong4_yu2",
        "数据/shu4_ju4 报告/bao4_gao4 以/yi3 个/ge4 数计/shu4_ji4 数据/shu4_ju4 报告/bao4_gao4",
        "八字/ba1_zi4 节来/jie2_lai2 作比/zuo4_bi3 对/dui4 八字/ba1_zi4 节来/jie2_lai2",
        "中华人民共和国/zhong1_hua2_ren2_min2_gong4_he2_guo2 "
        "数据报告/shu4_ju4_bao4_gao4 中华人民/zhong1_hua2_ren2_min2 共和国/gong4_he2_guo2",
        "𠀀𠀁/a_b 数据/shu4_ju4 𠀀/a 用于/yong4_yu2 𠀀𠀁/a_b 数据/shu4_ju4",
        // The same characters cut apart at other places are other pairs, of
        // short words and of long ones.
        "个数/ge4_shu4 计/ji4 。 个/ge4 数计/shu4_ji4 。 个数/ge4_shu4 计/ji4",
        "不适用/bu4_shi4_yong4 于/yu2 。 不适/bu2_shi4 用于/yong4_yu2 。 不/bu4 "
        "适用于/shi4_yong4_yu2",
    };
    const auto& shipped = *WordJoiningRules::shipped();
    // The same table read again, and one that divides no long words, each
    // with the shipped word rules.
    const auto folder = core::data_root() / "resources" / "zh";
    auto other_json = core::config::read_json(folder / "word_joining.json", 16);
    const std::string rule_text = core::read_regular_file(folder / "word_rules.tsv", 1 << 20);
    const WordRuleFile rule_file{.text = rule_text, .origin = "word_rules.tsv"};
    const WordJoiningRules again = WordJoiningRules::from_json(other_json, "again", rule_file);
    other_json.erase("long_words");
    const WordJoiningRules undivided =
        WordJoiningRules::from_json(other_json, "undivided", rule_file);
    EXPECT_NE(again.identity(), shipped.identity());
    EXPECT_NE(undivided.identity(), again.identity());
    for (int round = 0; round < 2; ++round) {
        for (const std::string& spaced : sentences) {
            for (const WordJoiningRules* rules : {&shipped, &undivided, &again}) {
                const auto fresh =
                    join_words(words_of(spaced), *rules, own_frequency, own_phrases, total);
                EXPECT_EQ(join_words(words_of(spaced), *rules, frequency, phrases, total, prefixes),
                          fresh)
                    << spaced << " round " << round;
                EXPECT_EQ(join_words(words_of(spaced), *rules, frequency, phrases, total), fresh)
                    << spaced << " round " << round;
                // The shipped walk, asked directly, and the same walk behind a
                // caller's own function move the same cuts.
                EXPECT_EQ(join_words(words_of(spaced), *rules, own_frequency, own_phrases, total,
                                     own_prefixes),
                          fresh)
                    << spaced << " round " << round;
                // Calls without the phrase list or the total in between
                // keep answers of their own.
                EXPECT_EQ(join_words(words_of(spaced), *rules, frequency, {}, total),
                          join_words(words_of(spaced), *rules, own_frequency, {}, total))
                    << spaced;
                EXPECT_EQ(join_words(words_of(spaced), *rules, frequency, phrases),
                          join_words(words_of(spaced), *rules, own_frequency, own_phrases))
                    << spaced;
            }
        }
    }
    // The tables differ where it shows: a long word stays whole without
    // long_words.
    EXPECT_EQ(surfaces(join_words(words_of(sentences[5]), undivided, frequency, phrases, total)),
              "中华人民共和国的 中华人民共和国");
    EXPECT_EQ(surfaces(join_words(words_of(sentences[5]), shipped, frequency, phrases, total)),
              "中华 人民 共和国的 中华 人民 共和国");
}

// More distinct words and pairs than the kept answers hold: new ones take
// the place of old ones, and the words still come out as with the lists
// asked afresh, the first time and again once the first ones are gone.
TEST_F(WordJoiningMemo, KeptAnswersGiveWayWhenFull) {
    // Two-hanzi words ending with the function word 会, each one once, a
    // blank between them so that they stay apart.
    std::vector<ChineseToken> many;
    std::int64_t at = 0;
    for (char32_t c = 0x4E00; c < 0x4E00 + 20000; ++c) {
        ChineseToken word;
        word.surface = core::to_utf8(std::u32string{c, U'会'});
        word.span = core::Span(at, at + 2);
        at += 3;
        many.push_back(std::move(word));
    }
    const auto& rules = *WordJoiningRules::shipped();
    const auto fresh = join_words(many, rules, own_frequency, own_phrases);
    EXPECT_EQ(join_words(many, rules, frequency, phrases), fresh);
    EXPECT_EQ(join_words(many, rules, frequency, phrases), fresh);
    EXPECT_EQ(surfaces(join_words(words_of("值会/zhi2_hui4"), rules, frequency, phrases)), "值 会");

    // More distinct pairs of words whose cut stays than the kept cuts hold,
    // two pairs in each run of three words, then a pair whose cut moves.
    std::vector<ChineseToken> pairs;
    at = 0;
    for (char32_t c = 0x4E00; c < 0x4E00 + 20000; ++c) {
        for (const std::u32string& word :
             {std::u32string{c, U'据'}, std::u32string{U'报', c}, std::u32string{c, U'告'}}) {
            ChineseToken token;
            token.surface = core::to_utf8(word);
            token.span = core::Span(at, at + 2);
            at += 2;
            pairs.push_back(std::move(token));
        }
        ++at;
    }
    const auto kept = join_words(pairs, rules, frequency, phrases, total);
    EXPECT_EQ(kept, join_words(pairs, rules, own_frequency, own_phrases, total));
    EXPECT_EQ(join_words(pairs, rules, frequency, phrases, total), kept);
    EXPECT_EQ(
        surfaces(join_words(words_of("不适/bu2_shi4 用于/yong4_yu2"), rules, frequency, {}, total)),
        "不 适用 于");
}

// Words the memo keys by their bytes read a few at a time, by sixteen from
// each end, or not at all, among words it is never asked about: each kept
// answer is the answer the lists give afresh, in every position and in any
// order.
TEST_F(WordJoiningMemo, KeptAnswersHoldForWordsOfEveryKind) {
    const std::vector<std::string> words = {
        "",
        "值会",
        "时此",
        "线来",
        "未找到",
        "一个包",
        "数据",
        "报告",
        "不适",
        "用于",
        "𠀀",
        "𠀀𠀁",
        "𠀀𠀁𠀂𠀃",        // 16 bytes
        "𠀀𠀁𠀂𠀃𠀄",      // 20 bytes
        "中华人民共和国",  // 21 bytes
        "高分辨率文件创建",
        "中华人民共和国数据报",        // 30 bytes
        "中华人民共和国数据报告",      // 33 bytes: not kept
        "中华人民共和国数据报告文件",  // 39 bytes
        "\xE4\xB8",                    // a character cut short
        "数\xFF据",
        "abc",
        "Linux",
        "2024",
        "12个",
        "第3章",
        "ABCDEFGHIJKLMNOPQ",  // 17 bytes of Latin
    };
    // Every word before and after every other, one run of words without a
    // gap, then the same in reverse.
    std::vector<ChineseToken> run;
    std::int64_t at = 0;
    const auto add = [&](const std::string& surface) {
        ChineseToken token;
        token.surface = surface;
        const auto length =
            static_cast<std::int64_t>(core::to_u32(surface, core::OnInvalidUtf8::replace).size());
        token.span = core::Span(at, at + length);
        at += length;
        run.push_back(std::move(token));
    };
    for (const std::string& left : words) {
        for (const std::string& right : words) {
            add(left);
            add(right);
        }
    }
    for (std::size_t k = words.size(); k-- > 0;) add(words[k]);
    const auto& rules = *WordJoiningRules::shipped();
    const auto fresh = join_words(run, rules, own_frequency, own_phrases, total);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(join_words(run, rules, frequency, phrases, total), fresh) << "round " << round;
    }
    std::vector<ChineseToken> reversed(run.rbegin(), run.rend());
    // Spans laid out again in the new order.
    at = 0;
    for (ChineseToken& token : reversed) {
        const std::int64_t length = token.span->end() - token.span->start();
        token.span = core::Span(at, at + length);
        at += length;
    }
    EXPECT_EQ(join_words(reversed, rules, frequency, phrases, total),
              join_words(reversed, rules, own_frequency, own_phrases, total));
}

// Threads that join words at once share what they keep: each one's words
// come out as with the lists asked afresh, whichever thread kept an answer
// first or took its place.
TEST_F(WordJoiningMemo, KeptAnswersAreSharedBetweenThreads) {
    const auto& rules = *WordJoiningRules::shipped();
    // Each thread a text of its own: common pairs that all of them meet,
    // and pairs of its own, more of them than the memo holds.
    constexpr std::size_t THREADS = 4;
    std::vector<std::vector<ChineseToken>> texts(THREADS);
    for (std::size_t t = 0; t < THREADS; ++t) {
        std::int64_t at = 0;
        const auto first = static_cast<char32_t>(0x4E00 + 3000 * t);
        for (char32_t c = first; c < first + 3000; ++c) {
            for (const std::u32string& word :
                 {std::u32string{U'数', U'据'}, std::u32string{U'报', U'告'},
                  std::u32string{c, U'据'}, std::u32string{U'报', c},
                  std::u32string{U'值', U'会'}}) {
                ChineseToken token;
                token.surface = core::to_utf8(word);
                token.span = core::Span(at, at + 2);
                at += 2;
                texts[t].push_back(std::move(token));
            }
            ++at;
        }
    }
    std::vector<std::vector<ChineseToken>> fresh;
    for (const auto& text : texts)
        fresh.push_back(join_words(text, rules, own_frequency, own_phrases, total));
    std::vector<std::vector<ChineseToken>> kept(THREADS);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 2; ++round)
                    kept[t] = join_words(texts[t], rules, frequency, phrases, total);
            });
        }
    }
    for (std::size_t t = 0; t < THREADS; ++t) EXPECT_EQ(kept[t], fresh[t]) << "thread " << t;
}

// The rules that take a word on its own (stages early and alone) are
// answered from the memo by the word's characters, but for a stage whose
// rules read a word's reading or part of speech: the same characters with
// another tag are asked afresh, in either order, and each answer is the one
// the lists give afresh.
TEST_F(WordJoiningMemo, KeptRulesOfAWordAloneHoldForItsTags) {
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1", "rules": []})",
                                     "early\tsplit 1\ttext=之后 pos=f\n"
                                     "alone\tsplit 1\ttext=为此 pos=c|d\n"
                                     "alone\tsplit -1\ttext=以来\n");
    const struct {
        const char* words;
        const char* pos;  // the part of speech of each word, none where empty
        const char* expected;
    } cases[] = {
        {"之后/zhi1_hou4", "f", "之 后"},
        {"之后/zhi1_hou4", "t", "之后"},
        {"之后/zhi1_hou4", "", "之后"},
        {"之后/zhi1_hou4", "f", "之 后"},
        {"为此/wei4_ci3", "c", "为 此"},
        {"为此/wei4_ci3", "v", "为此"},
        {"为此", "", "为此"},
        {"为此", "d", "为 此"},
        // A stage whose rules read no tag answers by the characters alone.
        {"以来/yi3_lai2", "f", "以 来"},
        {"以来/yi3_lai2", "", "以 来"},
        {"以来", "", "以 来"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            std::vector<ChineseToken> words = words_of(c.words);
            if (*c.pos != '\0') words[0].pos = c.pos;
            const auto kept = join_words(words, table, frequency, phrases, total);
            EXPECT_EQ(surfaces(kept), c.expected) << c.words << '/' << c.pos << " round " << round;
            EXPECT_EQ(kept, join_words(words, table, own_frequency, own_phrases, total))
                << c.words << '/' << c.pos << " round " << round;
        }
    }
}

// The memo's table itself, on small tables whose sets are chosen by hand.
using OneWay = SharedLossyTable<2, 1, 1, 1>;
using TwoWays = SharedLossyTable<2, 1, 2, 2>;

TEST(SharedLossyTable, TwoKeysOfOneSetTakeEachOthersPlace) {
    auto table = std::make_unique<OneWay>();
    const OneWay::Key a{1, 2};
    const OneWay::Key b{2, 1};
    const auto put = [&](const OneWay::Key& key, std::uint64_t value) {
        table->put(key, 0, {value}, [](auto, auto given) { return given; });
    };
    const auto found = [&](const OneWay::Key& key) -> std::optional<std::uint64_t> {
        OneWay::Value value{};
        if (!table->find(key, 0, value)) return std::nullopt;
        return value[0];
    };
    EXPECT_EQ(found(a), std::nullopt);
    for (std::uint64_t round = 1; round <= 100; ++round) {
        put(a, round);
        EXPECT_EQ(found(a), round);
        EXPECT_EQ(found(b), std::nullopt);
        put(b, round + 1000);
        EXPECT_EQ(found(b), round + 1000);
        EXPECT_EQ(found(a), std::nullopt);
    }
    // A key differing in any one word is another key.
    EXPECT_EQ(found(OneWay::Key{2, 2}), std::nullopt);
    EXPECT_EQ(found(OneWay::Key{1, 1}), std::nullopt);
}

TEST(SharedLossyTable, ASetHoldsAsManyKeysAsWaysAndMergesAHeldOne) {
    auto table = std::make_unique<TwoWays>();
    // The high bit of the hash chooses the set.
    constexpr std::uint64_t FIRST = 0;
    constexpr std::uint64_t SECOND = std::uint64_t{1} << 63;
    const auto merge_sum = [](auto held, auto given) { return TwoWays::Value{held[0] + given[0]}; };
    const auto held = [&](std::uint64_t key, std::uint64_t hash) -> std::optional<std::uint64_t> {
        TwoWays::Value value{};
        if (!table->find({key, 0}, hash, value)) return std::nullopt;
        return value[0];
    };
    struct Step {
        std::uint64_t key;
        std::uint64_t hash;
        std::uint64_t value;
    };
    // Keys 1..3 share the first set, 4 has the second to itself.
    for (const Step& step : {Step{1, FIRST, 10}, Step{4, SECOND, 40}, Step{2, FIRST, 20}}) {
        table->put({step.key, 0}, step.hash, {step.value}, merge_sum);
    }
    EXPECT_EQ(held(1, FIRST), 10U);
    EXPECT_EQ(held(2, FIRST), 20U);
    EXPECT_EQ(held(4, SECOND), 40U);
    // Held keys merge their answers in place.
    table->put({1, 0}, FIRST, {5}, merge_sum);
    EXPECT_EQ(held(1, FIRST), 15U);
    EXPECT_EQ(held(2, FIRST), 20U);
    // A key is looked for in its own set only.
    EXPECT_EQ(held(1, SECOND), std::nullopt);
    // New keys of a full set: each is held once put, the set never holds
    // more than its ways, and the other set keeps its key.
    for (std::uint64_t key = 5; key < 200; ++key) {
        table->put({key, 0}, FIRST, {key}, merge_sum);
        EXPECT_EQ(held(key, FIRST), key);
        int count = 0;
        for (std::uint64_t other = 1; other <= key; ++other) count += held(other, FIRST) ? 1 : 0;
        EXPECT_EQ(count, 2) << key;
        EXPECT_EQ(held(4, SECOND), 40U);
    }
}

// Writers and readers at once over a few sets: a key found always comes
// with the value put for it, never with a mix of two ways' words.
TEST(SharedLossyTable, ReadersNeverSeeAHalfWrittenWay) {
    using Table = SharedLossyTable<3, 2, 4, 2>;
    auto table = std::make_unique<Table>();
    const auto key_of = [](std::uint64_t n) { return Table::Key{n, ~n, n * 3 + 1}; };
    const auto value_of = [](std::uint64_t n) { return Table::Value{n * 7, n ^ 0x5555}; };
    const auto hash_of = [](std::uint64_t n) { return n * 0x9E3779B97F4A7C15ULL; };
    std::atomic<bool> wrong{false};
    std::atomic<std::uint64_t> hits{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (std::uint64_t round = 0; round < 20000; ++round) {
                    const std::uint64_t n = 1 + (round * 13 + static_cast<std::uint64_t>(t)) % 40;
                    if ((round + static_cast<std::uint64_t>(t)) % 3 == 0) {
                        table->put(key_of(n), hash_of(n), value_of(n),
                                   [](auto, auto given) { return given; });
                    }
                    Table::Value value{};
                    if (table->find(key_of(n), hash_of(n), value)) {
                        hits.fetch_add(1, std::memory_order_relaxed);
                        if (value != value_of(n)) wrong = true;
                    }
                }
            });
        }
    }
    EXPECT_FALSE(wrong);
    EXPECT_GT(hits.load(), 0U);
}

// The page faults this thread has taken so far.
long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Tables as large as the memo's pairs (4,096 sets of eight ways, about a
// megabyte each) are made without their pages being written: a table that
// no text writes to costs the command line's start nothing.
// Counted in a process of its own, where memory that the tests before
// wrote is copied as it is written again, so that a table written empty in
// reused memory is seen too. Each set they touch starts empty.
TEST(SharedLossyTable, FreshTablesWriteNoneOfTheirPages) {
    using Pairs = SharedLossyTable<4, 0, 4096, 8>;
    constexpr std::size_t tables = 8;
    constexpr long pages =
        static_cast<long>(tables * 4096 * (1 + 8 * 4) * sizeof(std::uint64_t) / 4096);
    const auto make = [] {
        std::vector<std::unique_ptr<Pairs>> made;
        made.reserve(tables);
        for (std::size_t k = 0; k < tables; ++k) made.push_back(std::make_unique<Pairs>());
        return made;
    };
    EXPECT_EXIT(
        {
            const long before = minor_faults();
            const auto made = make();
            const long faults = minor_faults() - before;
            std::fprintf(stderr, "%ld faults of %ld pages\n", faults, pages);
            std::_Exit(faults < pages / 8 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    const auto merge = [](auto, auto given) { return given; };
    Pairs::Value none{};
    for (const std::unique_ptr<Pairs>& table : make()) {
        for (std::uint64_t set = 0; set < 4096; set += 511) {
            const std::uint64_t hash = set << 52;
            EXPECT_FALSE(table->find({set, 1, 2, 3}, hash, none)) << set;
            table->put({set, 1, 2, 3}, hash, {}, merge);
            EXPECT_TRUE(table->find({set, 1, 2, 3}, hash, none)) << set;
            EXPECT_FALSE(table->find({set, 1, 2, 4}, hash, none)) << set;
        }
    }
}

// A set looked up and then written, as join_words does with a new word,
// takes one fault for its page: the page a lookup reads first is the
// table's own, not the system's zero page that the write then had to copy
// (flushing it from every core the threads run on). One set a page of 256
// pages, counted in a process of its own.
TEST(SharedLossyTable, ASetReadThenWrittenTakesOneFaultForItsPage) {
    using Table = SharedLossyTable<1, 0, 65536, 1>;  // 16-byte sets, 256 a page
    constexpr std::uint64_t pages = 256;
    EXPECT_EXIT(
        {
            auto table = std::make_unique<Table>();
            const auto merge = [](auto, auto given) { return given; };
            Table::Value none{};
            const long before = minor_faults();
            for (std::uint64_t page = 0; page < pages; ++page) {
                const std::uint64_t set = page * 256;
                const std::uint64_t hash = set << 48;
                if (table->find({set}, hash, none)) std::_Exit(2);
                table->put({set}, hash, {}, merge);
                if (!table->find({set}, hash, none)) std::_Exit(3);
            }
            const long faults = minor_faults() - before;
            std::fprintf(stderr, "%ld faults for %lu pages\n", faults,
                         static_cast<unsigned long>(pages));
            std::_Exit(faults < static_cast<long>(pages * 3 / 2) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The shared mappings of this process, start and end, as the system lists
// them.
std::set<std::pair<std::uintptr_t, std::uintptr_t>> shared_mappings() {
    std::set<std::pair<std::uintptr_t, std::uintptr_t>> out;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range;
        std::string perms;
        fields >> range >> perms;
        const std::size_t dash = range.find('-');
        if (perms.size() < 4 || perms[3] != 's' || dash == std::string::npos) continue;
        out.emplace(std::stoull(range.substr(0, dash), nullptr, 16),
                    std::stoull(range.substr(dash + 1), nullptr, 16));
    }
    return out;
}

// How many pages of [start, end) the system has made.
std::size_t made_pages(std::uintptr_t start, std::uintptr_t end) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> made((end - start) / page);
    if (mincore(reinterpret_cast<void*>(start), end - start, made.data()) != 0) return SIZE_MAX;
    return static_cast<std::size_t>(
        std::count_if(made.begin(), made.end(), [](unsigned char c) { return (c & 1) != 0; }));
}

// A table written a few times (a sentence's words) has the pages of those
// sets alone; one written as a few kilobytes of text write it, into sets
// all over the table, has every page, made in one go rather than a fault
// each. In a process of its own, where the table's mapping is told apart
// as the one that came with it.
TEST(SharedLossyTable, ATableWrittenOftenHasEveryPageMade) {
    using Table = SharedLossyTable<2, 0, 8192, 3>;  // 56-byte sets: 112 pages
    const auto count = [] {
        const auto before = shared_mappings();
        auto table = std::make_unique<Table>();
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> came;
        for (const auto& mapping : shared_mappings()) {
            if (!before.contains(mapping)) came.push_back(mapping);
        }
        if (came.size() != 1) std::_Exit(2);
        const auto [start, end] = came.front();
        const std::size_t pages =
            (end - start) / static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto merge = [](auto, auto given) { return given; };
        // The high 13 bits of the hash choose the set.
        const auto put = [&](std::uint64_t set) { table->put({set, 1}, set << 51, {}, merge); };
        const std::size_t fresh = made_pages(start, end);
        for (const std::uint64_t set : {0U, 4000U, 8000U}) put(set);
        const std::size_t few = made_pages(start, end);
        // Sets on about half the pages.
        for (std::uint64_t set = 0; set < 8192; set += 146) put(set);
        const std::size_t many = made_pages(start, end);
        std::fprintf(stderr, "%zu, %zu and %zu pages made of %zu\n", fresh, few, many, pages);
        std::_Exit(pages == 112 && fresh == 0 && few <= 6 && many == pages ? 0 : 1);
    };
    EXPECT_EXIT(count(), ::testing::ExitedWithCode(0), "");
}

// The facts of a word read afresh, by other means than the engine's: its
// characters with ill-formed bytes replaced, each hanzi told by its block.
WordFacts decoded_facts(const std::string& surface) {
    const std::u32string chars = core::to_u32(surface, core::OnInvalidUtf8::replace);
    WordFacts out;
    out.length = static_cast<std::uint32_t>(chars.size());
    if (!chars.empty()) {
        out.first = chars.front();
        out.last = chars.back();
    }
    out.hanzi = !chars.empty();
    for (const char32_t c : chars) {
        const bool hanzi = (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
                           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x323AF) ||
                           c == 0x3007;
        out.hanzi = out.hanzi && hanzi;
    }
    return out;
}

TEST(WordJoining, WordFactsAreTheWordsCharacters) {
    const std::vector<std::string> words = {
        "",         "的", "今天", "中华人民共和国",
        "𠀀",  // U+20000, a hanzi beyond U+FFFF
        "𠀀的",
        "𝐀",  // U+1D400, no hanzi
        "GNOME",    "〇",
        "\xE4\xB8",  // a character cut short
        "\xAD的",    // and the rest of it
        "a\xFF",
    };
    for (const std::string& word : words) {
        EXPECT_EQ(WordFacts::of(word), decoded_facts(word)) << word;
    }
    // Two words written as one, as every join writes them: two pieces of one
    // character make that character.
    for (const std::string& left : words) {
        for (const std::string& right : words) {
            const std::string both = left + right;
            EXPECT_EQ(WordFacts::joined(WordFacts::of(left), WordFacts::of(right), both),
                      decoded_facts(both))
                << left << " + " << right;
        }
    }
}

// The shipped word list, its prefix walk, phrase list and total, and the
// shipped rules: what a joining of real text is given.
struct ShippedWords {
    WordFrequency list = shipped_word_frequency();
    WordPrefixFrequency walk = shipped_word_prefixes();
    WordFrequency phrases = shipped_phrase_list();
    std::uint64_t total = shipped_word_total();
    const WordJoiningRules& rules = *WordJoiningRules::shipped();
};

// The facts carried beside the words through every step of joining are the
// facts of the words that step leaves: words joined, cut, re-cut at terms,
// taken off the next word, divided, with characters beyond U+FFFF and empty
// words among them.
TEST(WordJoining, CarriedFactsHoldAfterEveryStep) {
    const ShippedWords shipped;
    const auto& [list, walk, phrases, total, rules] = shipped;
    ASSERT_TRUE(list);
    const std::vector<std::string> cases = {
        "今天/jin1_tian1 的/de5",
        "三/san1 个/ge4 不/bu4 去/qu4 走/zou3 出来/chu1_lai2",
        "安装/an1_zhuang1 一个包/yi1_ge4_bao1",
        "请/qing3 查看/cha2_kan4 子/zi3 命令/ming4_ling4 的/de5 帮助/bang1_zhu4",
        "不适/bu2_shi4 用于/yong4_yu2",
        "以/yi3 个/ge4 数计/shu4_ji4",
        "中华人民共和国/zhong1_hua2_ren2_min2_gong4_he2_guo2",
        "三/san1 本书/ben3_shu1",
        "为此/wei4_ci3 或/huo4 不同/bu4_tong2",
        "未找到/wei4_zhao3_dao4 文件/wen2_jian4",
        "𠀀/a 的/de5 𠀀𠀁/a_b 了/le5",
        "𝐀 的/de5 Linux 上/shang4 的/de5",
        "卡尔塔/ka3_er3_ta3 尼/ni2 塞塔/sai1_ta3",
    };
    for (const std::string& spaced : cases) {
        std::vector<std::vector<ChineseToken>> given = {words_of(spaced)};
        // The same words with an empty word and an ill-formed one among them.
        std::vector<ChineseToken> odd = words_of(spaced);
        odd.insert(odd.begin() + 1, ChineseToken{.surface = ""});
        odd.push_back(ChineseToken{.surface = "\xE4\xB8"});
        given.push_back(odd);
        for (const auto& tokens : given) {
            int steps = 0;
            const WordFactsCheck check = [&](std::span<const ChineseToken> words,
                                             std::span<const WordFacts> facts) {
                ++steps;
                ASSERT_EQ(words.size(), facts.size()) << spaced;
                for (std::size_t k = 0; k < words.size(); ++k) {
                    EXPECT_EQ(facts[k], decoded_facts(words[k].surface))
                        << spaced << " step " << steps << " word " << words[k].surface;
                }
            };
            const auto checked =
                join_words_checked(tokens, rules, check, list, phrases, total, walk);
            // Every step ran: the first facts, terms, guesses, cuts moved,
            // divisions, words taken off, pronoun objects, joining.
            EXPECT_GE(steps, 7) << spaced;
            EXPECT_EQ(checked, join_words(tokens, rules, list, phrases, total, walk)) << spaced;
            steps = 0;
            EXPECT_EQ(join_words_checked(tokens, rules, check), join_words(tokens, rules))
                << spaced;
        }
    }
}

// A word list may join words itself while a call asks it (a caller's list
// built on joined words): the call within, made at every question of every
// step and of its own steps' checks, joins its words as a call on its own
// does, and the call around it too, whichever lists each step has in hand.
TEST(WordJoining, ACallWithinACallJoinsAsOnItsOwn) {
    const ShippedWords shipped;
    const auto& [list, walk, phrases, total, rules] = shipped;
    ASSERT_TRUE(list);
    const std::vector<std::string> cases = {
        "三/san1 个/ge4 不/bu4 去/qu4 走/zou3 出来/chu1_lai2",
        "安装/an1_zhuang1 一个包/yi1_ge4_bao1",
        "请/qing3 查看/cha2_kan4 子/zi3 命令/ming4_ling4 的/de5 帮助/bang1_zhu4",
        "不适/bu2_shi4 用于/yong4_yu2",
        "中华人民共和国/zhong1_hua2_ren2_min2_gong4_he2_guo2",
        "为此/wei4_ci3 或/huo4 不同/bu4_tong2",
        "卡尔塔/ka3_er3_ta3 尼/ni2 塞塔/sai1_ta3",
        // Terms whose edges lie inside words: the list is asked about the
        // words they would cut while the run is being read.
        "数据/shu4_ju4 报套/bao4_tao4 接字/jie1_zi4 上/shang4",
        "挂/gua4 起时/qi3_shi2",
    };
    const WordFrequency asked = [&list](std::string_view word) { return list(word); };
    std::vector<std::vector<ChineseToken>> alone;
    for (const std::string& spaced : cases)
        alone.push_back(join_words(words_of(spaced), rules, asked, phrases, total, walk));
    int calls = 0;
    for (std::size_t outer = 0; outer < cases.size(); ++outer) {
        std::size_t inner = 0;
        int depth = 0;
        // Each question of the call around begins a call within, on the
        // cases after its own in turn (a term case's first question, asked
        // while its run is read, then begins the next term case); the call
        // within asks its own questions of the list without going deeper,
        // and its checks begin one more.
        std::function<std::vector<ChineseToken>(std::size_t)> within;
        const WordFrequency nesting = [&](std::string_view word) {
            if (depth == 0) {
                ++depth;
                const std::size_t k = (outer + 1 + inner++) % cases.size();
                EXPECT_EQ(within(k), alone[k]) << cases[outer] << " within: " << cases[k];
                --depth;
            }
            return list(word);
        };
        const WordFactsCheck check = [&](std::span<const ChineseToken>,
                                         std::span<const WordFacts>) {
            if (depth != 1) return;
            ++depth;
            const std::size_t k = (inner + 3) % cases.size();
            EXPECT_EQ(join_words(words_of(cases[k]), rules, asked, phrases, total, walk), alone[k]);
            --depth;
        };
        within = [&](std::size_t k) {
            ++calls;
            return join_words_checked(words_of(cases[k]), rules, check, nesting, phrases, total,
                                      walk);
        };
        EXPECT_EQ(join_words(words_of(cases[outer]), rules, nesting, phrases, total, walk),
                  alone[outer])
            << cases[outer];
    }
    // Some of the cases ask the list nothing; the others made calls within.
    EXPECT_GT(calls, 0);
}

// The facts read from the words as they come, which decode the common
// three-byte forms four bytes at a time, against the words' characters read
// afresh: words of pieces that border those forms on every side (the other
// three-byte leads, four-byte forms, ASCII, stray and missing continuation
// bytes, a form cut short at the word's end), in runs where terms may open
// within and across the words (会话 and 解码器 are shipped terms, 用户 opens
// 用户名).
TEST(WordJoining, FactsReadFromTheWordsMatchTheirCharacters) {
    const ShippedWords shipped;
    const auto& [list, walk, phrases, total, rules] = shipped;
    ASSERT_TRUE(list);
    const std::vector<std::string> pieces = {
        "用户",
        "会话",
        "解码器",
        "名",
        "的",
        "一",
        "\xE0\xA0\x80",      // U+0800, lead E0
        "\xED\x9F\xBF",      // U+D7FF, lead ED
        "\xED\xA0\x80",      // a surrogate, ill-formed
        "\xE0\x80\x80",      // overlong, ill-formed
        "\xEF\xBF\xBD",      // U+FFFD itself
        "\xE4\xB8",          // cut short
        "\xB8",              // a stray continuation byte
        "\xE4\xB8\x41",      // a lead and continuation before ASCII
        "\xF0\xA0\x80\x80",  // U+20000
        "a",
        "GNOME",
        "\xFF",
    };
    std::uint32_t state = 12345;
    const auto next = [&](std::size_t below) {
        state = state * 1664525u + 1013904223u;
        return static_cast<std::size_t>(state >> 8) % below;
    };
    for (int round = 0; round < 400; ++round) {
        std::vector<ChineseToken> tokens;
        std::int64_t at = 0;
        const std::size_t words = 1 + next(5);
        for (std::size_t w = 0; w < words; ++w) {
            std::string surface;
            const std::size_t parts = next(4);
            for (std::size_t k = 0; k < parts; ++k) surface += pieces[next(pieces.size())];
            const auto length = static_cast<std::int64_t>(decoded_facts(surface).length);
            tokens.push_back(ChineseToken{.surface = surface, .span = core::Span(at, at + length)});
            at += length;
        }
        int steps = 0;
        const WordFactsCheck check = [&](std::span<const ChineseToken> given,
                                         std::span<const WordFacts> facts) {
            ++steps;
            ASSERT_EQ(given.size(), facts.size());
            for (std::size_t k = 0; k < given.size(); ++k)
                EXPECT_EQ(facts[k], decoded_facts(given[k].surface)) << round << " " << k;
        };
        join_words_checked(tokens, rules, check, list, phrases, total, walk);
        EXPECT_GE(steps, 7) << round;
    }
}

// Words with their readings as words_of reads them, laid out one after
// another from offset 0, "_" standing for an empty word (a span of no
// characters) and an ill-formed byte counting as one character.
std::vector<ChineseToken> words_with_empty(const std::string& spaced) {
    std::vector<ChineseToken> out;
    std::istringstream in(spaced);
    std::string item;
    std::int64_t at = 0;
    while (in >> item) {
        ChineseToken token;
        const auto slash = item.find('/');
        token.surface = item == "_" ? "" : item.substr(0, slash);
        if (slash != std::string::npos) {
            std::string reading = item.substr(slash + 1);
            for (char& c : reading) {
                if (c == '_') c = ' ';
            }
            token.pinyin = reading;
        }
        const auto length =
            static_cast<std::int64_t>(core::cp_length(token.surface, core::OnInvalidUtf8::replace));
        token.span = core::Span(at, at + length);
        at += length;
        out.push_back(token);
    }
    return out;
}

// Every step that re-cuts, moves, divides or splits words gives the words and
// readings the rules give, whether the words it reads are of one character,
// two or more, hanzi beyond U+FFFF or beside Latin letters, digits, empty
// words and ill-formed bytes, with the facts it carries those of the words it
// leaves, and the word list walked by prefixes or looked up word by word.
TEST(WordJoining, EveryStepGivesTheRulesWordsForWordsOfAnyLength) {
    const auto table = fixture_rules(R"({"schema": "kelvara.zh.word_joining/1",
            "classes": {"own": "不于的为", "alone": "不于的为八", "f": "会"},
            "cut_shift": {"max_loss": 4, "min_gain": 4, "min_frequency": 3, "rare_below": 50,
                          "kept_class": "own", "alone_class": "alone"},
            "terms": {"words": ["子命令", "子𠀀令"], "max_cut_frequency": 100},
            "long_words": {"min_length": 4, "min_piece_length": 2, "min_frequency": 100},
            "rules": []})",
                                     guess_rules("f"));
    // Frequencies shaped like the shipped list's, total 6e7; 𠀀 (U+20000)
    // and 𠀁 stand where 适 and others stand.
    const std::map<std::string, std::uint32_t, std::less<>> counts = {
        {"不", 360331}, {"于", 106176},  {"不适", 505},    {"用于", 8181},  {"适用", 3142},
        {"适", 3000},   {"用", 76586},   {"𠀀", 3000},     {"不𠀀", 505},   {"𠀀用", 3142},
        {"个", 125538}, {"个数", 242},   {"数计", 19},     {"计", 4965},    {"数", 30000},
        {"中华", 2446}, {"人民", 43719}, {"共和国", 2389}, {"𠀀𠀁", 500},   {"给", 69480},
        {"命令", 8003}, {"关键词", 116}, {"条目", 149},    {"词条", 10441}, {"关键", 5721},
        {"目", 5518}};
    const auto list = frequencies(counts);
    const auto walk = prefix_walk(counts);
    const std::uint64_t total = 60'000'000;
    struct Case {
        const char* words;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // A term across the analyzer's cut, out of words of one, two and
        // three characters, with a character beyond U+FFFF.
        {"给子/gei3_zi3 命令/ming4_ling4", "给/gei3 子命令/zi3_ming4_ling4"},
        {"给/gei3 子/zi3 命/ming4 令/ling4", "给/gei3 子命令/zi3_ming4_ling4"},
        {"给子命/gei3_zi3_ming4 令/ling4", "给/gei3 子命令/zi3_ming4_ling4"},
        {"给子/gei3_zi3 𠀀令/a_ling4", "给/gei3 子𠀀令/zi3_a_ling4"},
        {"命令/ming4_ling4 给子/gei3_zi3 𠀀令/a_ling4 给/gei3",
         "命令/ming4_ling4 给/gei3 子𠀀令/zi3_a_ling4 给/gei3"},
        // A word without a whole reading gives the pieces none.
        {"给子/gei3 命令/ming4_ling4", "给 子命令"},
        // No term across a word that is no hanzi.
        {"给子/gei3_zi3 GNU 命令/ming4_ling4", "给子/gei3_zi3 GNU 命令/ming4_ling4"},
        {"给子/gei3_zi3 3 命令/ming4_ling4", "给子/gei3_zi3 3 命令/ming4_ling4"},
        {"给子/gei3_zi3 \xE4\xB8 命令/ming4_ling4", "给子/gei3_zi3 \xE4\xB8 命令/ming4_ling4"},
        {"给子/gei3_zi3 _ 命令/ming4_ling4", "给子/gei3_zi3 _ 命令/ming4_ling4"},
        // A cut moves to a word across it, of characters of either plane.
        {"不适/bu2_shi4 用于/yong4_yu2", "不/bu2 适用/shi4_yong4 于/yu2"},
        {"不𠀀/bu2_a 用于/yong4_yu2", "不/bu2 𠀀用/a_yong4 于/yu2"},
        {"以/yi3 个/ge4 数计/shu4_ji4", "以/yi3 个数/ge4_shu4 计/ji4"},
        {"GNU 不𠀀/bu2_a 用于/yong4_yu2 3", "GNU 不/bu2 𠀀用/a_yong4 于/yu2 3"},
        // A common word is not cut to leave a character that is no word.
        {"关键词/guan1_jian4_ci2 条目/tiao2_mu4", "关键词/guan1_jian4_ci2 条目/tiao2_mu4"},
        // A long word is divided at its words.
        {"中华人民共和国/zhong1_hua2_ren2_min2_gong4_he2_guo2",
         "中华/zhong1_hua2 人民/ren2_min2 共和国/gong4_he2_guo2"},
        {"𠀀𠀁人民/a_b_ren2_min2", "𠀀𠀁/a_b 人民/ren2_min2"},
        {"给/gei3 𠀀𠀁人民/a_b_ren2_min2 _", "给/gei3 𠀀𠀁/a_b 人民/ren2_min2 _"},
        {"𠀀𠀁人民", "𠀀𠀁 人民"},
        // A guess with a function word is two words.
        {"值会/zhi2_hui4", "值/zhi2 会/hui4"},
        {"值会/zhi2_hui4 \xE4\xB8 值会", "值/zhi2 会/hui4 \xE4\xB8 值 会"},
    };
    const WordFactsCheck check = [](std::span<const ChineseToken> words,
                                    std::span<const WordFacts> facts) {
        ASSERT_EQ(words.size(), facts.size());
        for (std::size_t k = 0; k < words.size(); ++k)
            EXPECT_EQ(facts[k], decoded_facts(words[k].surface)) << words[k].surface;
    };
    for (const auto& c : cases) {
        std::vector<ChineseToken> given = words_with_empty(c.words);
        // Each word read with one confidence: every word made of them has it.
        for (ChineseToken& token : given) token.confidence = 0.5;
        const auto looked_up = join_words_checked(given, table, check, list, {}, total);
        const auto walked = join_words(given, table, list, {}, total, walk);
        const std::vector<ChineseToken> expected = words_with_empty(c.expected);
        ASSERT_EQ(surfaces(looked_up), surfaces(expected)) << c.words;
        ASSERT_EQ(walked, looked_up) << c.words;
        for (std::size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(looked_up[k].pinyin, expected[k].pinyin) << c.words << " word " << k;
            EXPECT_EQ(looked_up[k].span, expected[k].span) << c.words << " word " << k;
            EXPECT_EQ(looked_up[k].confidence, 0.5) << c.words << " word " << k;
        }
    }
}

TEST(WordJoining, MalformedTablesAreRefused) {
    const std::vector<std::string> bad = {
        R"([])",
        R"({"schema": "other/1", "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1"})",
        R"({"schema": "kelvara.zh.word_joining/1", "rules": [{"words": ["的"]}]})",
        R"({"schema": "kelvara.zh.word_joining/1", "rules": [{"join": "previous"}]})",
        R"({"schema": "kelvara.zh.word_joining/1", "rules": [{"words": ["的"], "join": "up"}]})",
        R"({"schema": "kelvara.zh.word_joining/1", "rules": [{"words": ["的"], "join": "previous", "neighbour_class": "none"}]})",
        R"({"schema": "kelvara.zh.word_joining/1", "rules": [{"words": ["的"], "join": "previous", "colour": 1}]})",
        R"({"schema": "kelvara.zh.word_joining/1", "rules": [{"words": ["的"], "join": "previous", "neighbour_length": 0}]})",
        R"({"schema": "kelvara.zh.word_joining/1", "rules": [{"words": ["的"], "join": "previous", "splits_from_next": ["的地"]}]})",
        R"({"schema": "kelvara.zh.word_joining/1", "rules": [{"words": ["的"], "join": "previous", "split_reading": "de5"}]})",
        R"({"schema": "kelvara.zh.word_joining/1", "rules": [{"words": ["的"], "join": "previous", "after_foreign": 1}]})",
        R"({"schema": "kelvara.zh.word_joining/1", "rules": [{"words": ["不"], "join": "next", "after_foreign": true}]})",
        R"({"schema": "kelvara.zh.word_joining/1", "rules": [{"words": ["的"], "join": "previous", "splits_from_next": ["的"], "split_reading": 5}]})",
        R"({"schema": "kelvara.zh.word_joining/1", "long_words": [], "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "long_words": {"min_length": 0}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "long_words": {"min_length": 3, "min_piece_length": 2}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "long_words": {"longest": 9}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "long_words": {"whole_class": "none"}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "split_guesses": {}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "split_guesses": {"class": "none"}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "classes": {"f": "来"}, "split_guesses": {"class": "f", "last_class": "f"}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "classes": {"f": "会"}, "split_guesses": {"class": "f", "size": 2}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "classes": {"f": "会"}, "split_guesses": {"class": "f", "first_class": "none"}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "classes": {"f": "会"}, "split_guesses": {"class": "f", "lead_class": "f", "lead_max_frequency": 0}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "rules": [{"words": ["过"], "join": "previous", "following_length": 0}]})",
        R"({"schema": "kelvara.zh.word_joining/1", "terms": [], "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "terms": {"max_cut_frequency": 5}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "terms": {"words": ["子"]}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "terms": {"words": ["a b"]}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "terms": {"words": [], "colour": 1}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "terms": {"words": [], "max_cut_frequency": 0}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "terms": {"words": [], "cut_leaving_class": "none"}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "classes": {"p": "在"}, "long_words": {"lead_preposition": "p"}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "classes": {"p": "在"}, "long_words": {"lead_preposition": "p", "lead_pronoun": "none"}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "pronoun_objects": {"words": ["为此"]}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "pronoun_objects": {"words": ["为此事"], "before": ["或"]}, "rules": []})",
        R"({"schema": "kelvara.zh.word_joining/1", "pronoun_objects": {"words": [], "before": [], "colour": 1}, "rules": []})",
    };
    for (const auto& text : bad) {
        EXPECT_THROW(WordJoiningRules::from_json(core::Json::parse(text), "fixture"),
                     core::ConfigurationError)
            << text;
    }
}

// ---- the run the cut decoded ------------------------------------------------

// Joins `tokens` through the run and by their surfaces, and holds every
// step's facts against the words' own characters.
void expect_joined_alike(const std::vector<ChineseToken>& tokens, const DecodedRun& run,
                         const std::string& what) {
    const ShippedWords shipped;
    const auto& [list, walk, phrases, total, rules] = shipped;
    int steps = 0;
    const WordFactsCheck check = [&](std::span<const ChineseToken> words,
                                     std::span<const WordFacts> facts) {
        ++steps;
        ASSERT_EQ(words.size(), facts.size()) << what;
        for (std::size_t k = 0; k < words.size(); ++k)
            EXPECT_EQ(facts[k], decoded_facts(words[k].surface))
                << what << " step " << steps << " word " << k;
    };
    const auto by_surfaces = join_words(tokens, rules, list, phrases, total, walk);
    EXPECT_EQ(join_words(tokens, rules, run, list, phrases, total, walk), by_surfaces) << what;
    // The same lists told once, and copies of them under other functions,
    // for which no answers are kept and the walk goes through the function.
    const JoiningLists told(list, phrases, total, walk);
    EXPECT_TRUE(told.keeps_answers());
    EXPECT_NE(told.walked_engine(), nullptr);
    EXPECT_EQ(join_words(tokens, rules, run, told), by_surfaces) << what;
    const JoiningLists own(
        [&list](std::string_view word) { return list(word); },
        [&phrases](std::string_view word) { return phrases ? phrases(word) : 0; }, total,
        [&walk](std::u32string_view text, std::size_t min_length, std::span<std::uint32_t> out) {
            return walk(text, min_length, out);
        });
    EXPECT_FALSE(own.keeps_answers());
    EXPECT_EQ(own.walked_engine(), nullptr);
    EXPECT_EQ(join_words(tokens, rules, run, own), by_surfaces) << what;
    EXPECT_EQ(join_words_checked(tokens, rules, check, list, phrases, total, walk, &run),
              by_surfaces)
        << what;
    EXPECT_GE(steps, 7) << what;
}

// Texts of terms within and across words (会话, 解码器, 子命令), hanzi of every
// block joining knows (U+3007, extension A, compatibility, beyond U+FFFF),
// Latin, digits and marks among them.
const std::vector<std::string>& cut_texts() {
    static const std::vector<std::string> texts = {
        "请查看子命令的帮助",
        "用户会话的解码器不适用于此",
        "中华人民共和国成立于一九四九年",
        "二〇二四年一个组和一个包",
        "㐀的豈字和𠀀𠀁了",
        "在Linux上用C++写了3.5个程序！",
        "为此或不同类型的值会编辑器来",
        "我",
    };
    return texts;
}

// The words the analyzer cut from a text, lifted and read, are joined from
// the run it decoded as from their surfaces; so are words the cut made into
// one over their spans, whose characters the run holds all the same.
TEST(WordJoiningDecoded, TheCutsOwnWordsAreJoinedFromTheRun) {
    ASSERT_TRUE(shipped_word_frequency());
    DecodedRun run;
    for (const std::string& text : cut_texts()) {
        auto tokens = tokenize(text, nullptr, run);
        ASSERT_TRUE(run.decoded()) << text;
        tokens = annotate_owned(shift_token_spans(std::move(tokens), 5), nullptr, run);
        EXPECT_TRUE(takes_decoded_run(tokens, run)) << text;
        expect_joined_alike(tokens, run, text);
        if (tokens.size() < 2) continue;
        std::vector<ChineseToken> merged = tokens;
        merged[0].surface += merged[1].surface;
        merged[0].span = core::Span(merged[0].span->start(), merged[1].span->end());
        merged[0].pinyin = merged[0].pinyin && merged[1].pinyin
                               ? std::optional(*merged[0].pinyin + " " + *merged[1].pinyin)
                               : std::nullopt;
        merged.erase(merged.begin() + 1);
        EXPECT_TRUE(takes_decoded_run(merged, run)) << text;
        expect_joined_alike(merged, run, text + " merged");
    }
}

// Words that are no longer the run's characters in order are read from their
// surfaces: a word given other text, a word or the last word dropped, a word
// without a span, spans that overlap, words the user divided, a run cleared.
TEST(WordJoiningDecoded, WordsChangedSinceTheCutAreReadFromTheirSurfaces) {
    ASSERT_TRUE(shipped_word_frequency());
    using Change = std::function<void(std::vector<ChineseToken>&, DecodedRun&)>;
    const std::vector<std::pair<std::string, Change>> changes = {
        {"other text",
         [](auto& t, auto&) { t[0].surface = std::string(t[0].span->length(), 'x'); }},
        {"other text in a longer word",
         [](auto& t, auto&) {
             for (auto& token : t) {
                 if (token.span->length() >= 2) {
                     token.surface = "a" + token.surface.substr(token.surface.size() - 3);
                     return;
                 }
             }
             t.back().surface = "z";
         }},
        {"a word dropped", [](auto& t, auto&) { t.erase(t.begin() + 1); }},
        {"the last word dropped", [](auto& t, auto&) { t.pop_back(); }},
        {"no span", [](auto& t, auto&) { t[1].span.reset(); }},
        {"overlap",
         [](auto& t, auto&) { t[1].span = core::Span(t[1].span->start() - 1, t[1].span->end()); }},
        {"user division",
         [](auto& t, auto&) {
             SegDict dict;
             for (const auto& token : t) {
                 const std::u32string chars = core::to_u32(token.surface);
                 if (chars.size() >= 2)
                     dict[token.surface] = {core::to_utf8(chars.substr(0, 1)),
                                            core::to_utf8(chars.substr(1))};
             }
             if (dict.empty()) t.back().user_division = true;
             t = apply_user_seg_dict(std::move(t), dict);
         }},
        {"run cleared", [](auto&, auto& run) { run.clear(); }},
    };
    DecodedRun run;
    for (const std::string& text : cut_texts()) {
        for (const auto& [name, change] : changes) {
            auto tokens = tokenize(text, nullptr, run);
            if (tokens.size() < 2) continue;
            tokens = annotate_owned(shift_token_spans(std::move(tokens), 5), nullptr, run);
            ASSERT_TRUE(takes_decoded_run(tokens, run)) << text;
            change(tokens, run);
            EXPECT_FALSE(takes_decoded_run(tokens, run)) << text << " " << name;
            expect_joined_alike(tokens, run, text + " " + name);
        }
    }
    // The cut of words the user divides leaves no run to take.
    core::FrontendContext ctx("cn_current");
    ctx.options.user_seg_dict =
        std::map<std::string, std::vector<std::string>>{{"解码器", {"解码", "器"}}};
    const auto divided = tokenize("用户会话的解码器", &ctx, run);
    EXPECT_FALSE(run.decoded());
    EXPECT_FALSE(takes_decoded_run(divided, run));
}

// A text of hanzi runs and marks, laid out from offset 0: runs apart by the
// marks written between them ("春山一樽酒，秋水两行书。").
std::vector<core::Segment> clauses_of(const std::string& text) {
    std::vector<core::Segment> out;
    const std::u32string chars = core::to_u32(text);
    std::int64_t at = 0;
    for (std::size_t i = 0; i < chars.size();) {
        const bool mark = chars[i] == U'，' || chars[i] == U'。' || chars[i] == U'、';
        std::size_t j = i + 1;
        while (!mark && j < chars.size() && chars[j] != U'，' && chars[j] != U'。' &&
               chars[j] != U'、')
            ++j;
        const auto length = static_cast<std::int64_t>(j - i);
        out.push_back(
            core::Segment{.type = mark ? core::SegmentKind::punct : core::SegmentKind::hanzi_text,
                          .surface = core::to_utf8(chars.substr(i, j - i)),
                          .span = core::Span(at, at + length)});
        at += length;
        i = j;
    }
    return out;
}

// The runs as divided, "|" where a run is cut in two at its pause.
std::string divided_as(const std::vector<core::Segment>& segments) {
    std::string out;
    for (const core::Segment& segment : segments) {
        if (segment.type == core::SegmentKind::space) {
            out += '|';
        } else {
            out += segment.surface;
        }
    }
    return out;
}

TEST(WordJoining, VerseLinesAreCutAtTheirPause) {
    VersePauses pauses;
    pauses.pause_after = {{5, 2}, {7, 4}};
    pauses.marks = U"，。";
    pauses.prose_chars = U"的您被";
    pauses.kept_word_from = 100;
    const std::map<std::string, std::uint32_t, std::less<>> listed = {{"明珠", 500}, {"辞家", 3}};
    const std::function<std::uint32_t(std::string_view)> frequency = [&](std::string_view w) {
        const auto found = listed.find(w);
        return found == listed.end() ? 0U : found->second;
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        // five-character lines fall two and three, seven-character lines four and three
        {"春山一樽酒，秋水两行书。", "春山|一樽酒，秋水|两行书。"},
        {"汉将辞家破敌军，胡儿牧马过边城。", "汉将辞家|破敌军，胡儿牧马|过边城。"},
        // a rare word across the pause does not keep the line whole
        {"客辞家远行，舟向晚归程。", "客辞|家远行，舟向|晚归程。"},
        // a common word across the pause does
        {"月明珠有泪，日暖玉生烟。", "月明珠有泪，日暖|玉生烟。"},
        // clauses of two lengths, one line, a mark that closes no line, a
        // character of prose: no verse
        {"春山一樽酒，秋水两行书籍。", "春山一樽酒，秋水两行书籍。"},
        {"春山一樽酒。", "春山一樽酒。"},
        {"春山一樽酒、秋水两行书。", "春山一樽酒、秋水两行书。"},
        {"您的一樽酒，秋水两行书。", "您的一樽酒，秋水两行书。"},
    };
    for (const auto& [text, expected] : cases) {
        auto segments = clauses_of(text);
        divide_verse_lines(segments, pauses, frequency);
        EXPECT_EQ(divided_as(segments), expected) << text;
        // The halves keep the line's span between them.
        for (std::size_t k = 1; k < segments.size(); ++k) {
            ASSERT_TRUE(segments[k].span && segments[k - 1].span);
            EXPECT_EQ(segments[k].span->start(), segments[k - 1].span->end()) << text;
        }
    }
}

TEST(WordJoining, AVersePauseThatStrandsALocalizerLeavesTheLineWhole) {
    VersePauses pauses;
    pauses.pause_after = {{5, 2}, {7, 4}};
    pauses.marks = U"，。";
    pauses.kept_word_from = 100;
    pauses.stranded_chars = U"中里内";
    const std::map<std::string, std::uint32_t, std::less<>> listed = {
        {"中原", 2825}, {"中峰", 14}, {"中等", 1630}, {"等待", 2998}};
    const std::function<std::uint32_t(std::string_view)> frequency = [&](std::string_view w) {
        const auto found = listed.find(w);
        return found == listed.end() ? 0U : found->second;
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        // the localizer opens no word after the pause: it belongs before it
        {"不在沉默中爆发，就在沉默中灭亡。", "不在沉默中爆发，就在沉默中灭亡。"},
        {"闲坐小窗里看云，独行长堤上听雨。", "闲坐小窗里看云，独行长堤|上听雨。"},
        // it opens a word, but a commoner one begins after it (中|等待)
        {"我在寂静中等待，船在黑暗中前行。", "我在寂静中等待，船在黑暗中前行。"},
        // it opens a word that the rest does not outweigh: the pause stands
        {"王师北定中原日，家祭无忘告乃翁。", "王师北定|中原日，家祭无忘|告乃翁。"},
        {"分野中峰变，阴晴众壑殊。", "分野|中峰变，阴晴|众壑殊。"},
        // 上 and 下 are no such localizers here
        {"故人西辞黄鹤楼，烟花三月下扬州。", "故人西辞|黄鹤楼，烟花三月|下扬州。"},
    };
    for (const auto& [text, expected] : cases) {
        auto segments = clauses_of(text);
        divide_verse_lines(segments, pauses, frequency);
        EXPECT_EQ(divided_as(segments), expected) << text;
    }
}

TEST(WordJoining, AVersePauseOutsideItsLineIsRefused) {
    const auto table = [](const std::string& pauses) {
        const std::string json = R"({"schema": "kelvara.zh.word_joining/1", "verse_pauses": )" +
                                 pauses + R"(, "rules": []})";
        return fixture_rules(json.c_str());
    };
    EXPECT_EQ(table(R"({"lines": {"5": 2}, "marks": "，"})").verse_pauses()->pause_after.at(5), 2U);
    EXPECT_THROW((void)table(R"({"lines": {"5": 5}})"), core::ConfigurationError);
    EXPECT_THROW((void)table(R"({"lines": {"five": 2}})"), core::ConfigurationError);
}

}  // namespace
}  // namespace kelvara::frontend::zh
