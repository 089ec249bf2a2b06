#include "kelvara/warning_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/core/span.hpp"

namespace {

using kelvara::api::Offsets;
using kelvara::core::Anchor;
using kelvara::core::Span;
using kelvara::core::WarningLevel;

TEST(ApiWarningRecord, EveryFieldOfTheEnginesRecordCrosses) {
    const kelvara::core::Warning full{.code = "C",
                                      .message = "m",
                                      .level = WarningLevel::error,
                                      .surface = "重",
                                      .span = Span(3, 5),
                                      .candidates = {"chong2", "zhong4"},
                                      .source = "frontend.zh",
                                      .anchor = Anchor{{"block", "2"}, {"kind", "word"}}};
    const kelvara::api::Warning expected{.code = "C",
                                         .message = "m",
                                         .level = "error",
                                         .surface = "重",
                                         .span = Offsets{.start = 3, .end = 5},
                                         .candidates = {"chong2", "zhong4"},
                                         .source = "frontend.zh",
                                         .anchor = std::vector<std::pair<std::string, std::string>>{
                                             {"block", "2"}, {"kind", "word"}}};
    EXPECT_EQ(kelvara::api::to_api_warning(full), expected);
}

TEST(ApiWarningRecord, LevelsAndAbsentFields) {
    const struct {
        WarningLevel level;
        const char* name;
    } cases[] = {
        {WarningLevel::info, "info"}, {WarningLevel::warn, "warn"}, {WarningLevel::error, "error"}};
    for (const auto& c : cases) {
        const auto got =
            kelvara::api::to_api_warning({.code = "X", .message = "y", .level = c.level});
        EXPECT_EQ(got.level, c.name);
        EXPECT_EQ(got.surface, std::nullopt);
        EXPECT_EQ(got.span, std::nullopt);
        EXPECT_TRUE(got.candidates.empty());
        EXPECT_EQ(got.source, std::nullopt);
        EXPECT_EQ(got.anchor, std::nullopt);
    }
    // An empty anchor is an anchor, not an absent one.
    using Entries = std::vector<std::pair<std::string, std::string>>;
    const auto anchored =
        kelvara::api::to_api_warning({.code = "X", .message = "y", .anchor = Anchor{}});
    ASSERT_TRUE(anchored.anchor.has_value());
    EXPECT_EQ(*anchored.anchor, Entries{});
}

TEST(ApiWarningRecord, AListKeepsItsOrder) {
    const std::vector<kelvara::core::Warning> warnings{{.code = "A", .message = "1"},
                                                       {.code = "B", .message = "2"}};
    const auto got = kelvara::api::to_api_warnings(warnings);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].code, "A");
    EXPECT_EQ(got[1].code, "B");
}

TEST(ApiWarningRecord, TheEnginesRecordComesBackWhole) {
    // Each record turned into the API's and back is the record it was, its
    // anchor's order too.
    const kelvara::core::Warning records[] = {
        {.code = "C",
         .message = "m",
         .level = WarningLevel::error,
         .surface = "重",
         .span = Span(3, 5),
         .candidates = {"chong2", "zhong4"},
         .source = "frontend.zh",
         .anchor = Anchor{{"kind", "word"}, {"block", "2"}}},
        {.code = "I", .message = "i", .level = WarningLevel::info, .span = Span(0, 0)},
        {.code = "W", .message = "w", .anchor = Anchor{}},
    };
    for (const auto& record : records) {
        const auto back = kelvara::api::to_engine_warning(kelvara::api::to_api_warning(record));
        EXPECT_EQ(back, record) << record.code;
        ASSERT_EQ(back.anchor.has_value(), record.anchor.has_value()) << record.code;
        if (back.anchor) {
            EXPECT_EQ(back.anchor->to_vector(), record.anchor->to_vector()) << record.code;
        }
    }
}

TEST(ApiWarningRecord, ALevelIsReadByItsName) {
    const struct {
        const char* name;
        WarningLevel level;
    } cases[] = {{"info", WarningLevel::info},
                 {"warn", WarningLevel::warn},
                 {"error", WarningLevel::error},
                 // The engine writes no other level; the record's default
                 // stands for one.
                 {"", WarningLevel::warn},
                 {"Error", WarningLevel::warn}};
    for (const auto& c : cases) {
        const auto got =
            kelvara::api::to_engine_warning({.code = "X", .message = "y", .level = c.name});
        EXPECT_EQ(got.level, c.level) << c.name;
        EXPECT_EQ(got.span, std::nullopt);
        EXPECT_EQ(got.anchor, std::nullopt);
    }
}

}  // namespace
