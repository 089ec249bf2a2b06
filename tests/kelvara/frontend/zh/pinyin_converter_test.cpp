#include "kelvara/frontend/zh/pinyin_converter.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/text.hpp"
#include "polyphone_set.hpp"

namespace kelvara::frontend::zh {
namespace {

using kelvara_test::zh::PolyphoneCase;
using kelvara_test::zh::split;

std::string joined(const std::vector<std::string>& syllables) {
    std::string out;
    for (const auto& s : syllables) {
        if (s.empty()) continue;
        if (!out.empty()) out += ' ';
        out += s;
    }
    return out;
}

const PinyinConverter& converter() {
    static const PinyinConverter instance(PinyinDictionary::shipped());
    return instance;
}

std::string read_words(const std::string& spaced) {
    return joined(converter().convert_words(split(spaced, ' ')));
}

std::vector<PolyphoneCase> polyphone_set() {
    auto set = kelvara_test::zh::read_polyphone_set(std::string(KELVARA_TEST_DATA) +
                                                    "/zh/pinyin_polyphones.tsv");
    for (int number : set.lines_without_tab) ADD_FAILURE() << "line " << number << " has no tab";
    return std::move(set.cases);
}

TEST(PinyinConverter, NeedsADictionary) {
    EXPECT_THROW(PinyinConverter(nullptr), core::ValueError);
}

TEST(PinyinConverter, OneEntryPerCharacterAndNoReadingForOtherCharacters) {
    const auto got = converter().convert_words({{"A", "3", "，", "中国", "𠀀", " ", "ü"}});
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got[0], "");
    EXPECT_EQ(got[1], "");
    EXPECT_EQ(got[2], "");
    EXPECT_EQ(got[3], "zhong1");
    EXPECT_EQ(got[4], "guo2");
    EXPECT_FALSE(got[5].empty()) << "a hanzi outside the Basic Multilingual Plane takes one slot";
    EXPECT_EQ(got[6], "");
    EXPECT_EQ(got[7], "");
    EXPECT_TRUE(converter().convert_words({}).empty());
    EXPECT_TRUE(converter().convert_text("").empty());
}

TEST(PinyinConverter, CommonReadings) {
    struct Case {
        const char* words;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"银行", "yin2 hang2"},
        {"音乐", "yin1 yue4"},
        {"重庆", "chong2 qing4"},
        {"长大", "zhang3 da4"},
        {"我 的 书", "wo3 de5 shu1"},
        // 还 closing a clause is huan2 "return"; before a word it is hai2.
        {"借 的 钱 要 还", "jie4 de5 qian2 yao4 huan2"},
        {"钱 要 还 ， 他 还 在", "qian2 yao4 huan2 ta1 hai2 zai4"},
        {"一", "yi1"},
        {"不", "bu4"},
        // Dictionary tones, no tone changes: 一 and 不 before any tone.
        {"一定 不 会", "yi1 ding4 bu4 hui4"},
        {"一 个 不要", "yi1 ge4 bu4 yao4"},
        // 东西 "thing" has a neutral second syllable.
        {"我 买 了 一些 东西", "wo3 mai3 le5 yi1 xie1 dong1 xi5"},
        {"时候 事情 答应", "shi2 hou5 shi4 qing5 da1 ying5"},
        {"绿色", "lv4 se4"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_words(c.words), c.expected) << c.words;
}

// 地 ending one word with an adjective or a doubled form before it is the
// particle de5, also where the phrase 心地 starts inside the word; a noun of
// land, a word of two characters and 地 before other words stay di4.
TEST(PinyinConverter, DiEndingAnAdjectiveWordIsTheParticle) {
    struct Case {
        const char* words;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"他 粗心地 写", "ta1 cu1 xin1 de5 xie3"},
        {"他 细心地 看", "ta1 xi4 xin1 de5 kan4"},
        {"悠闲地 走", "you1 xian2 de5 zou3"},
        {"高高地 举", "gao1 gao1 de5 ju3"},
        {"认认真真地 做", "ren4 ren4 zhen1 zhen1 de5 zuo4"},
        {"轻轻地 上", "qing1 qing1 de5 shang4"},
        {"低洼地 很 多", "di1 wa1 di4 hen3 duo1"},
        {"土地 各地 本地 地方", "tu3 di4 ge4 di4 ben3 di4 di4 fang5"},
        {"心地 善良", "xin1 di4 shan4 liang2"},
        {"粗心 地", "cu1 xin1 de5"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_words(c.words), c.expected) << c.words;
}

TEST(PinyinConverter, ContextRulesForCharactersNoPhraseCovers) {
    struct Case {
        const char* words;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // Measure words after a numeral or demonstrative.
        {"这 篇 文章 有 十 行", "zhe4 pian1 wen2 zhang1 you3 shi2 hang2"},
        {"我 家 有 一 只 猫", "wo3 jia1 you3 yi1 zhi1 mao1"},
        {"他 只 吃 了 一 碗 饭", "ta1 zhi3 chi1 le5 yi1 wan3 fan4"},
        // Verb against adjective.
        {"这 条 河 很 长", "zhe4 tiao2 he2 hen3 chang2"},
        {"小树 长 得 很 快", "xiao3 shu4 zhang3 de5 hen3 kuai4"},
        {"请 把 书 还 给 我", "qing3 ba3 shu1 huan2 gei3 wo3"},
        {"天 还 很 冷", "tian1 hai2 hen3 leng3"},
        // Reduplication.
        {"她 有 一 头 长长 的 头发", "ta1 you3 yi1 tou2 chang2 chang2 de5 tou2 fa5"},
        {"你 数 一 数", "ni3 shu3 yi1 shu3"},
        {"她 数 了 数", "ta1 shu3 le5 shu3"},
        // Particles by role.
        {"我 得 走 了", "wo3 dei3 zou3 le5"},
        {"他 跑 得 很 快", "ta1 pao3 de5 hen3 kuai4"},
        {"他 慢慢 地 走", "ta1 man4 man4 de5 zou3"},
        {"这 块 地 很 肥", "zhe4 kuai4 di4 hen3 fei2"},
        {"我 看 着 你", "wo3 kan4 zhe5 ni3"},
        {"他 睡 着 了", "ta1 shui4 zhao2 le5"},
        {"这 份 工作 我 做 不 了", "zhe4 fen4 gong1 zuo4 wo3 zuo4 bu4 liao3"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_words(c.words), c.expected) << c.words;
}

// 为 on its own: "to be, to act as" after verbs of naming, setting and
// showing, after nouns and before a number or a unit; "for" before whom or
// what something is done for and before verbs of purpose.
TEST(PinyinConverter, WeiAsAVerbOfBeingAndAsFor) {
    struct Case {
        const char* words;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"设 为 默认值", "she4 wei2 mo4 ren4 zhi2"},
        {"文件 名为 张三", "wen2 jian4 ming2 wei2 zhang1 san1"},
        {"以 像素 为 单位", "yi3 xiang4 su4 wei2 dan1 wei4"},
        {"显示 为 红色", "xian3 shi4 wei2 hong2 se4"},
        {"扩展 为 一个 词", "kuo4 zhan3 wei2 yi1 ge4 ci2"},
        {"返回值 为 真", "fan3 hui2 zhi2 wei2 zhen1"},
        {"为 每个 文件", "wei4 mei3 ge4 wen2 jian4"},
        {"为 避免 冲突", "wei4 bi4 mian3 chong1 tu1"},
        {"他 为 我们 工作", "ta1 wei4 wo3 men5 gong1 zuo4"},
        // Opening a clause, 为 is "for" before what it is done for.
        {"为 变量 设置 值", "wei4 bian4 liang4 she4 zhi4 zhi2"},
        {"为 用户 产生 口令", "wei4 yong4 hu4 chan3 sheng1 kou3 ling4"},
        {"为 方便 阅读", "wei4 fang1 bian4 yue4 du2"},
        // ... but not before what it names, and not alone between words of
        // another script (FOO 为 BAR).
        {"为 真", "wei2 zhen1"},
        {"为 缺省值", "wei2 que1 sheng3 zhi2"},
        {"为 前缀", "wei2 qian2 zhui4"},
        {"为", "wei2"},
        {"值 为 变量", "zhi2 wei2 bian4 liang4"},
        // Inside a clause, a verb of doing later makes it "for"; a verb of
        // marking earlier, a value after it or a clause mark between keep it
        // "to be", and a verb before 的 only describes a noun.
        {"无法 为 子进程 创建 管道", "wu2 fa3 wei4 zi3 jin4 cheng2 chuang4 jian4 guan3 dao4"},
        {"必须 为 数据 类型 指定 类", "bi4 xu1 wei4 shu4 ju4 lei4 xing2 zhi3 ding4 lei4"},
        {"标记 依赖 为 自动 安装", "biao1 ji4 yi1 lai4 wei2 zi4 dong4 an1 zhuang1"},
        {"可以 为 任意 值 ， 创建 文件", "ke3 yi3 wei2 ren4 yi4 zhi2 chuang4 jian4 wen2 jian4"},
        {"编码 为 区域 设置 的 编码", "bian1 ma3 wei2 qu1 yu4 she4 zhi4 de5 bian1 ma3"},
        {"为数 不多", "wei2 shu4 bu4 duo1"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_words(c.words), c.expected) << c.words;
}

// The imported phrase data marks the light syllables of casual speech; a word
// keeps a neutral tone only where the character is read so in speech, and a
// measure word after a numeral or quantifier keeps its full tone.
TEST(PinyinConverter, NeutralToneOnlyWhereTheWordHasIt) {
    struct Case {
        const char* words;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"替换 子 命令", "ti4 huan4 zi3 ming4 ling4"},
        {"开发 者", "kai1 fa1 zhe3"},
        {"多个 文件", "duo1 ge4 wen2 jian4"},
        {"各个 文件", "ge4 ge4 wen2 jian4"},
        {"第一个 文件", "di4 yi1 ge4 wen2 jian4"},
        {"整个 文件", "zheng3 ge4 wen2 jian4"},
        {"两边", "liang3 bian1"},
        {"而 不是", "er2 bu4 shi4"},
        {"但是", "dan4 shi4"},
        // Words that have the neutral tone keep it.
        {"这个 时候", "zhe4 ge5 shi2 hou5"},
        {"我 的 名字", "wo3 de5 ming2 zi5"},
        {"桌子 上面", "zhuo1 zi5 shang4 mian5"},
        {"朋友 告诉 我", "peng2 you5 gao4 su5 wo3"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_words(c.words), c.expected) << c.words;
}

// 尽 is jin4, "to exhaust, to the utmost" (详尽, 尽力, 用尽, 无穷无尽); only the
// adverbs of "as much as possible" (尽管, 尽量, 尽早, 尽快, 尽可能) read jin3.
TEST(PinyinConverter, JinFourExceptInTheAdverbsOfAsMuchAsPossible) {
    struct Case {
        const char* words;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"详尽 的 说明", "xiang2 jin4 de5 shuo1 ming2"},
        {"尽力", "jin4 li4"},
        {"用 尽", "yong4 jin4"},
        {"耗尽 内存", "hao4 jin4 nei4 cun2"},
        {"无穷无尽", "wu2 qiong2 wu2 jin4"},
        {"尽 其 所 能", "jin4 qi2 suo3 neng2"},
        {"尽管", "jin3 guan3"},
        {"尽量 避免", "jin3 liang4 bi4 mian3"},
        {"尽可能 快", "jin3 ke3 neng2 kuai4"},
        {"尽早 退出", "jin3 zao3 tui4 chu1"},
        {"尽快 完成", "jin3 kuai4 wan2 cheng2"},
        {"尽 快", "jin3 kuai4"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_words(c.words), c.expected) << c.words;
}

// Readings of single words of technical prose: the mainland standard over a
// regional reading of the phrase data (括 kuo4, 框 kuang4), the measure word
// 行 hang2 (一行, 行首), and context rules that win over the phrase data.
TEST(PinyinConverter, ReadingsOfTechnicalWords) {
    struct Case {
        const char* words;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"模板", "mu2 ban3"},     {"一行", "yi1 hang2"},    {"行首", "hang2 shou3"},
        {"行尾", "hang2 wei3"},   {"换行", "huan4 hang2"},  {"执行", "zhi2 xing2"},
        {"括号", "kuo4 hao4"},    {"概括", "gai4 kuo4"},    {"应用", "ying4 yong4"},
        {"相应", "xiang1 ying4"}, {"应该", "ying1 gai1"},   {"文本 框", "wen2 ben3 kuang4"},
        {"框架", "kuang4 jia4"},  {"冗长", "rong3 chang2"}, {"弹回", "tan2 hui2"},
        {"子弹", "zi3 dan4"},     {"载入", "zai4 ru4"},     {"下载", "xia4 zai4"},
        {"记载", "ji4 zai3"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_words(c.words), c.expected) << c.words;
}

// 行 as the noun "line" before a one-character localizer is hang2; 重 "again"
// before a verb is chong2, while the words the dictionary reads zhong4 keep
// it.
TEST(PinyinConverter, LineBeforeALocalizerAndAgainBeforeAVerb) {
    struct Case {
        const char* words;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"匹配 行 中 的", "pi3 pei4 hang2 zhong1 de5"},
        {"行中", "hang2 zhong1"},
        {"每 行 前", "mei3 hang2 qian2"},
        {"在 行 后", "zai4 hang2 hou4"},
        {"行末", "hang2 mo4"},
        {"执行 中", "zhi2 xing2 zhong1"},
        {"运行 后", "yun4 xing2 hou4"},
        {"重装 系统", "chong2 zhuang1 xi4 tong3"},
        {"重置 密码", "chong2 zhi4 mi4 ma3"},
        {"重做", "chong2 zuo4"},
        {"重 读", "chong2 du2"},
        {"重启", "chong2 qi3"},
        {"重定向", "chong2 ding4 xiang4"},
        {"重命名", "chong2 ming4 ming2"},
        {"重 定义", "chong2 ding4 yi4"},
        {"重要", "zhong4 yao4"},
        {"重担", "zhong4 dan4"},
        {"重量", "zhong4 liang4"},
        {"重视", "zhong4 shi4"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_words(c.words), c.expected) << c.words;
}

// A directional complement that the dictionary reads light keeps its neutral
// tone, although 来 and 去 as verbs are rarely neutral.
TEST(PinyinConverter, DirectionalComplementsKeepTheirLightTone) {
    struct Case {
        const char* words;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"走 下去", "zou3 xia4 qu5"}, {"上来", "shang4 lai5"}, {"回来", "hui2 lai5"},
        {"回去", "hui2 qu5"},         {"来 了", "lai2 le5"},   {"出去", "chu1 qu4"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_words(c.words), c.expected) << c.words;
}

TEST(PinyinConverter, PhrasesSpanWholeWordsButNeverCutIntoOne) {
    // 银行 as two one-character words is still the phrase.
    EXPECT_EQ(read_words("银 行"), "yin2 hang2");
    // 的确 would take 的 from one word and 确 from the next, which the analyzer
    // read as 确定: the phrase does not apply, 的 stays the particle.
    EXPECT_EQ(read_words("我 的 确定"), "wo3 de5 que4 ding4");
    EXPECT_EQ(read_words("他 的确 很 忙"), "ta1 di2 que4 hen3 mang2");
    // Without word division every character is a word, so phrases apply
    // anywhere.
    EXPECT_EQ(joined(converter().convert_text("去银行")), "qu4 yin2 hang2");
}

TEST(PinyinConverter, APhraseStartingInsideAWordEndsInsideIt) {
    // 银行 starts at the second character of a word; it applies only when
    // that word holds all of it (行 after 银 otherwise takes no rule of a
    // row, so its common reading xing2).
    struct Case {
        std::string words;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"金银 行", "jin1 yin2 xing2"},
        {"去银行", "qu4 yin2 hang2"},
        {"去银行 了", "qu4 yin2 hang2 le5"},
        {"金 银 行", "jin1 yin2 hang2"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_words(c.words), c.expected) << c.words;
}

TEST(PinyinConverter, WordLengthsAreCountedAsTheWordsAreRead) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::size_t> lengths;
    };
    const std::vector<Case> cases = {
        {{"中国", "人"}, {2, 1}},
        {{"A", "", "3.5", "𠀀中"}, {1, 0, 3, 2}},
        {{"，", "银行家"}, {1, 3}},
        {{}, {}},
    };
    std::vector<std::string_view> out;
    std::vector<std::size_t> lengths = {7, 7, 7};  // refilled, not appended to
    for (const auto& c : cases) {
        const std::vector<std::string_view> views(c.words.begin(), c.words.end());
        converter().convert_words_into(views, out, lengths);
        EXPECT_EQ(lengths, c.lengths);
        EXPECT_EQ(std::vector<std::string>(out.begin(), out.end()),
                  converter().convert_words(c.words));
    }
}

// Words handed over already decoded, with each word's count of characters,
// read as the same words given as bytes: empty words, characters beyond
// U+FFFF, Latin, digits, mixed runs, the polyphone sentences, and a run cut
// into two words at every position. Counts that do not add up to the text
// are refused.
TEST(PinyinConverter, DecodedWordsReadAsTheWordsThemselves) {
    std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"", "中国", "", "人"},
        {"𠀀中", "𪚥", "😀"},
        {"Hello", " ", "C++"},
        {"2024", "年", "3.5", "%"},
        {"张伟", "在", "2024", "年", "用", "C++", "写", "了", "代码", "😀"},
        {"银行", "的", "音乐", "行", "长"},
    };
    const std::string run = "他们长大了银行行长觉得重要的音乐𠀀好";
    const std::u32string run_chars = core::to_u32(run);
    for (std::size_t k = 0; k <= run_chars.size(); ++k) {
        cases.push_back(
            {core::to_utf8(run_chars.substr(0, k)), core::to_utf8(run_chars.substr(k))});
    }
    for (const auto& c : polyphone_set()) cases.push_back(c.words);
    std::vector<std::string_view> expected;
    std::vector<std::size_t> expected_lengths;
    std::vector<std::string_view> out = {"x"};  // refilled, not appended to
    for (const auto& words : cases) {
        const std::vector<std::string_view> views(words.begin(), words.end());
        converter().convert_words_into(views, expected, expected_lengths);
        std::u32string text;
        std::vector<std::size_t> lengths;
        for (const std::string& word : words) {
            const std::u32string chars = core::to_u32(word);
            text += chars;
            lengths.push_back(chars.size());
        }
        EXPECT_EQ(lengths, expected_lengths);
        converter().convert_decoded_into(text, lengths, out);
        EXPECT_EQ(out, expected) << ::testing::PrintToString(words);
    }
    EXPECT_THROW(converter().convert_decoded_into(U"中国人", std::vector<std::size_t>{2}, out),
                 core::ValueError);
    EXPECT_THROW(converter().convert_decoded_into(U"中", std::vector<std::size_t>{1, 1}, out),
                 core::ValueError);
}

TEST(PinyinConverter, PolyphoneSetAccuracy) {
    const auto cases = polyphone_set();
    ASSERT_GE(cases.size(), 250u);
    std::size_t total = 0;
    std::size_t letters_right = 0;
    std::size_t tones_right = 0;
    std::ostringstream misses;
    for (const auto& c : cases) {
        const auto got = converter().convert_words(c.words);
        std::vector<std::string> syllables;
        for (const auto& s : got) {
            if (!s.empty()) syllables.push_back(s);
        }
        ASSERT_EQ(syllables.size(), c.expected.size()) << "line " << c.line;
        bool all = true;
        for (std::size_t i = 0; i < syllables.size(); ++i) {
            ++total;
            const std::string& want = c.expected[i];
            const std::string& have = syllables[i];
            if (have.substr(0, have.size() - 1) == want.substr(0, want.size() - 1)) ++letters_right;
            if (have == want) {
                ++tones_right;
            } else {
                all = false;
            }
        }
        if (!all)
            misses << "  line " << c.line << ": want " << joined(c.expected) << "\n           got  "
                   << joined(syllables) << "\n";
    }
    const double letters = 100.0 * static_cast<double>(letters_right) / static_cast<double>(total);
    const double tones = 100.0 * static_cast<double>(tones_right) / static_cast<double>(total);
    std::printf(
        "pinyin accuracy on %zu sentences, %zu syllables: %.2f%% syllables, %.2f%% with tones\n%s",
        cases.size(), total, letters, tones, misses.str().c_str());
    EXPECT_GE(letters, 99.0);
    EXPECT_GE(tones, 97.0);
}

// The readings that the standard pronunciation list and the standard
// dictionary fix (tests/data/zh/pinyin_standard_readings.tsv): every line reads
// exactly as written, and so without word division where no word decides it.
TEST(PinyinConverter, StandardReadingsOfThePronunciationListAndTheDictionary) {
    auto set = kelvara_test::zh::read_polyphone_set(std::string(KELVARA_TEST_DATA) +
                                                    "/zh/pinyin_standard_readings.tsv");
    for (int number : set.lines_without_tab) ADD_FAILURE() << "line " << number << " has no tab";
    ASSERT_GE(set.cases.size(), 60u);
    for (const auto& c : set.cases)
        EXPECT_EQ(joined(converter().convert_words(c.words)), joined(c.expected))
            << "line " << c.line;
}

TEST(PinyinConverter, ViewsIntoTheDictionaryMatchTheCopiedSyllables) {
    // One output vector for every sentence, so that a shorter sentence after
    // a longer one must not keep the longer one's tail.
    auto cases = polyphone_set();
    ASSERT_FALSE(cases.empty());
    std::vector<std::string> longest;
    for (const auto& c : cases)
        if (longest.empty() || c.words.size() > longest.size()) longest = c.words;
    std::vector<std::string_view> out;
    const auto run = [&](const std::vector<std::string>& words) {
        const std::vector<std::string_view> views(words.begin(), words.end());
        converter().convert_words_into(views, out);
        return std::vector<std::string>(out.begin(), out.end());
    };
    for (const auto& c : cases) {
        (void)run(longest);
        EXPECT_EQ(run(c.words), converter().convert_words(c.words)) << "line " << c.line;
    }
    converter().convert_words_into({}, out);
    EXPECT_TRUE(out.empty());
}

TEST(PinyinConverter, ConcurrentUseGivesTheSameReadings) {
    const auto cases = polyphone_set();
    std::vector<std::vector<std::string>> expected;
    for (const auto& c : cases) expected.push_back(converter().convert_words(c.words));
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                if (converter().convert_words(cases[i].words) != expected[i]) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(PinyinConverter, LongSentenceRunsOnASmallStack) {
    // The phrase cut is a loop over the sentence, not a recursion: a long
    // run of hanzi converts on a 256 KiB stack.
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "银行长大";
    struct Job {
        const std::string* text;
        std::size_t count = 0;
        std::string first;
    } job{&text, 0, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        const auto got = converter().convert_text(*j->text);
        j->count = got.size();
        j->first = got.empty() ? "" : got[0] + " " + got[1];
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.count, 80000u);
    EXPECT_EQ(job.first, "yin2 hang2");
}

}  // namespace
}  // namespace kelvara::frontend::zh
