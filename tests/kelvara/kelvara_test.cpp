// The engine facade: the version, the published names and their modules.
#include "kelvara/kelvara.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <type_traits>

#include "kelvara/api.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/pipeline/fingerprint.hpp"

namespace {

TEST(Facade, VersionIsTheOneTheFingerprintFolds) {
    EXPECT_EQ(kelvara::VERSION, "0.1.0");
    EXPECT_EQ(kelvara::VERSION, kelvara::pipeline::ENGINE_VERSION);
}

// The input budget the facade publishes is the API's own type, the one the
// input layer reads files through.
TEST(Facade, InputBudgetIsTheApisOwnType) {
    static_assert(std::is_same_v<kelvara::InputLimits, kelvara::api::InputLimits>);
    static_assert(std::is_same_v<kelvara::input::InputLimits, kelvara::api::InputLimits>);
    EXPECT_EQ(&kelvara::DEFAULT_INPUT_LIMITS, &kelvara::api::DEFAULT_INPUT_LIMITS);
}

TEST(Facade, PublishesSeventeenDistinctNamesInOrder) {
    std::set<std::string_view> names;
    for (const auto& entry : kelvara::EXPORTS) names.insert(entry.name);
    EXPECT_EQ(names.size(), 17u);
    EXPECT_EQ(kelvara::EXPORTS.front().name, "Pipeline");
    EXPECT_EQ(kelvara::EXPORTS.back().name, "DEFAULT_GRAPHIC_ASSET_LIMITS");
}

TEST(Facade, EachNameResolvesToItsModule) {
    struct Case {
        const char* name;
        const char* module;
    };
    const Case cases[] = {
        {"Pipeline", "kelvara.pipeline"},
        {"block_hash", "kelvara.pipeline"},
        {"list_tactile_profiles", "kelvara.backend.tactile.profile"},
        {"DEFAULT_INPUT_LIMITS", "kelvara.input"},
        {"GraphicAssetTooLargeError", "kelvara.backend.tactile._asset_limits"},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvara::module_of(c.name), c.module) << c.name;
}

TEST(Facade, AnUnknownNameNamesThePackageAndTheName) {
    for (const char* name : {"Pipline", "pipeline", "", "it's"}) {
        try {
            kelvara::module_of(name);
            ADD_FAILURE() << name;
        } catch (const kelvara::core::AttributeError& error) {
            EXPECT_EQ(
                error.message(),
                std::string("module 'kelvara' has no attribute ") +
                    (std::string(name) == "it's" ? "\"it's\"" : "'" + std::string(name) + "'"));
        }
    }
}

TEST(Facade, PublishedNamesAreTheImplementingModulesOwn) {
    static_assert(std::is_same_v<kelvara::Pipeline, kelvara::pipeline::Pipeline>);
    static_assert(std::is_same_v<kelvara::TranslationResult, kelvara::pipeline::TranslationResult>);
    static_assert(std::is_same_v<kelvara::InputLimits, kelvara::input::InputLimits>);
    EXPECT_EQ(&kelvara::DEFAULT_INPUT_LIMITS, &kelvara::input::DEFAULT_INPUT_LIMITS);
    const kelvara::Pipeline pipeline({.profile = "cn_current"});
    EXPECT_EQ(pipeline.profile_language(), "zh-CN");
}

TEST(Facade, ListingIsSortedAndHoldsEveryPublishedName) {
    const auto members = kelvara::list_members();
    EXPECT_TRUE(std::is_sorted(members.begin(), members.end()));
    for (const auto& entry : kelvara::EXPORTS) {
        EXPECT_NE(std::find(members.begin(), members.end(), entry.name), members.end());
    }
    EXPECT_NE(std::find(members.begin(), members.end(), "VERSION"), members.end());
    EXPECT_EQ(members.size(), 19u);
}

}  // namespace
