#include "kelvara/frontend/zh/pinyin/personal_dict.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/core/warning.hpp"

namespace kelvara::frontend::zh {
namespace {

ChineseToken read(std::string surface, std::int64_t start, std::optional<std::string> pinyin,
                  std::optional<double> confidence = std::nullopt) {
    const auto length = static_cast<std::int64_t>(surface.size() / 3);
    return ChineseToken{.surface = std::move(surface),
                        .pos = "n",
                        .span = core::Span(start, start + length),
                        .pinyin = std::move(pinyin),
                        .confidence = confidence};
}

TEST(PersonalDictApply, ReplacesWholeWordReadingsOnly) {
    struct Case {
        const char* name;
        ChineseToken token;
        std::optional<std::string> reading;
        std::optional<double> confidence;
        bool pinned;
    };
    const PersonalPinyinDict dict = {
        {"银行", "yin2 hang2"}, {"行", "xing2"}, {"重庆", "chong2 qing4"}};
    const std::vector<Case> cases = {
        {"different reading replaced, confidence dropped", read("银行", 0, "yin2 xing2", 0.4),
         "yin2 hang2", std::nullopt, true},
        {"missing reading filled", read("银行", 0, std::nullopt), "yin2 hang2", std::nullopt, true},
        {"equal reading kept with its confidence", read("重庆", 0, "chong2 qing4", 0.5),
         "chong2 qing4", 0.5, true},
        {"single character never forced", read("行", 0, "hang2", 0.3), "hang2", 0.3, false},
        {"containing a key is no match", read("银行家", 0, "yin2 xing2 jia1", 0.3),
         "yin2 xing2 jia1", 0.3, false},
        {"not a key", read("音乐", 0, "yin1 yue4"), "yin1 yue4", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ChineseToken> tokens = {c.token};
        const auto pinned = apply_user_dict(tokens, dict);
        EXPECT_EQ(tokens[0].pinyin, c.reading);
        EXPECT_EQ(tokens[0].confidence, c.confidence);
        EXPECT_EQ(tokens[0].surface, c.token.surface);
        EXPECT_EQ(tokens[0].span, c.token.span);
        EXPECT_EQ(tokens[0].pos, c.token.pos);
        EXPECT_EQ(pinned.contains(c.token.surface), c.pinned);
    }
}

TEST(PersonalDictApply, EmptyDictionaryChangesNothing) {
    std::vector<ChineseToken> tokens = {read("银行", 0, "yin2 xing2", 0.4)};
    const auto before = tokens;
    EXPECT_TRUE(apply_user_dict(tokens, {}).empty());
    EXPECT_EQ(tokens, before);
}

core::Warning warning(std::string code, std::optional<std::string> surface) {
    return core::Warning{.code = std::move(code), .message = "m", .surface = std::move(surface)};
}

TEST(PersonalDictSuppress, RetractsOnlyLowConfidenceForPinnedWords) {
    core::WarningCollector collector;
    collector.emit(warning("LOW_CONFIDENCE_PINYIN", "银行"));   // pinned: goes
    collector.emit(warning("PINYIN_LENGTH_MISMATCH", "银行"));  // other code: stays
    collector.emit(warning("LOW_CONFIDENCE_PINYIN", "行"));     // single character: stays
    collector.emit(warning("LOW_CONFIDENCE_PINYIN", "音乐"));   // not pinned: stays
    collector.emit(warning("LOW_CONFIDENCE_PINYIN", std::nullopt));
    collector.emit(warning("LOW_CONFIDENCE_PINYIN", "银行"));  // every one of them goes
    EXPECT_EQ(suppress_low_confidence(collector, {"银行"}), 2u);
    std::vector<std::pair<std::string, std::optional<std::string>>> left;
    for (const auto& w : collector) left.emplace_back(w.code, w.surface);
    EXPECT_EQ(left, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                        {"PINYIN_LENGTH_MISMATCH", "银行"},
                        {"LOW_CONFIDENCE_PINYIN", "行"},
                        {"LOW_CONFIDENCE_PINYIN", "音乐"},
                        {"LOW_CONFIDENCE_PINYIN", std::nullopt}}));
}

TEST(PersonalDictSuppress, NothingPinnedRetractsNothing) {
    // A dictionary word that no token of the call carried leaves its
    // warnings in place: only a pinned reading makes them moot.
    core::WarningCollector collector;
    collector.emit(warning("LOW_CONFIDENCE_PINYIN", "银行"));
    EXPECT_EQ(suppress_low_confidence(collector, {}), 0u);
    EXPECT_EQ(collector.size(), 1u);
}

}  // namespace
}  // namespace kelvara::frontend::zh
