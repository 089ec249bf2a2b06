#include "kelvara/api/profiles.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/profile.hpp"

namespace {

namespace profiles = kelvara::api::profiles;

// What the shipped profile files say (kelvara/profiles/*.json, their
// "language" and "features" / "zh"; an unset feature keeps its default).
TEST(LoadProfile, ViewsTheShippedProfilesAsTheirFilesSay) {
    const struct {
        const char* name;
        const char* language;
        const char* subtag;
        const char* tone_strategy;
        bool tone_omit_neutral;
    } cases[] = {
        {"cn_current", "zh-CN", "zh", "basic", true},
        {"cn_ncb", "zh-CN", "zh", "ncb_omission", true},
        {"ja_current", "ja-JP", "ja", "basic", true},
    };
    for (const auto& c : cases) {
        const profiles::ProfileView view = profiles::load_profile(c.name);
        EXPECT_EQ(view.name, c.name);
        EXPECT_EQ(view.language, c.language) << c.name;
        EXPECT_EQ(view.language_subtag, c.subtag) << c.name;
        EXPECT_EQ(view.zh.tone_strategy, c.tone_strategy) << c.name;
        EXPECT_TRUE(view.zh.tone_strategy_is_text) << c.name;
        EXPECT_TRUE(view.zh.tone) << c.name;
        EXPECT_EQ(view.zh.tone_omit_neutral, c.tone_omit_neutral) << c.name;
    }
}

// The view carries the resolved record's values, for every profile listed.
TEST(LoadProfile, ViewHoldsTheResolvedRecordsValues) {
    for (const std::string& name : profiles::list_profiles()) {
        const profiles::ProfileView view = profiles::load_profile(name);
        const auto record = kelvara::core::config::load_profile(name);
        const auto& zh = record->typed_features().zh;
        EXPECT_EQ(view.name, record->name);
        EXPECT_EQ(view.language, record->language) << name;
        EXPECT_EQ(view.language_subtag, record->language_subtag()) << name;
        EXPECT_EQ(view.zh.tone, zh.tone) << name;
        EXPECT_EQ(view.zh.tone_omit_neutral, zh.tone_omit_neutral) << name;
        EXPECT_EQ(view.zh.tone_strategy, zh.tone_strategy) << name;
        EXPECT_EQ(view.zh.tone_strategy_is_text, zh.tone_strategy_not_text.empty()) << name;
    }
}

TEST(LoadProfile, AMissingProfileIsNotFound) {
    EXPECT_THROW((void)profiles::load_profile("no_such_profile"), kelvara::core::FileNotFoundError);
}

}  // namespace
