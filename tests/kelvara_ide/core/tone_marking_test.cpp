#include "kelvara_ide/core/tone_marking.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "kelvara/core/data_root.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara_ide::core::applies_to;
using kelvara_ide::core::features_for;

TEST(FeaturesFor, OnlyExactNoneTurnsTonesOff) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"none", false}, {"all", true},   {"", true},
        {"NONE", true},  {" none", true}, {"stale", true},
    };
    for (const auto& [choice, tone] : cases) {
        EXPECT_EQ(features_for(choice), (std::map<std::string, bool>{{"zh.tone", tone}})) << choice;
    }
}

TEST(AppliesTo, ShippedProfiles) {
    EXPECT_TRUE(applies_to("cn_current"));
    EXPECT_FALSE(applies_to("cn_ncb"));
    EXPECT_FALSE(applies_to("ja_current"));
    EXPECT_FALSE(applies_to("no_such_profile"));
    EXPECT_FALSE(applies_to("../escape"));
}

// A package folder whose profiles are edited copies of cn_current, sharing
// a copy of the shipped resources.
class EditedProfiles : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_ / "profiles");
        fs::copy(kelvara::core::data_root() / "resources", root_ / "resources",
                 fs::copy_options::recursive);
        std::ifstream in(kelvara::core::data_root() / "profiles" / "cn_current.json");
        base_ = nlohmann::ordered_json::parse(in);
    }
    void write(const std::string& name, const nlohmann::ordered_json& doc) {
        std::ofstream(root_ / "profiles" / (name + ".json")) << doc.dump(2);
    }
    kelvara_test::ScratchDir scratch_{"kelvara_tone_test"};
    const fs::path root_ = scratch_.path();
    nlohmann::ordered_json base_;
};

TEST_F(EditedProfiles, LanguageAndStrategyDecide) {
    struct Case {
        const char* language;
        const char* strategy;  // nullptr: not set
        bool expected;
    };
    const Case cases[] = {
        {"zh-CN", nullptr, true},      {"zh", nullptr, true},     {"zh", "basic", true},
        {"zh", "ncb_omission", false}, {"zh-CN", "other", false}, {"ja", nullptr, false},
        {"en", nullptr, false},        {"zh-TW", "basic", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto doc = base_;
        doc["name"] = "case" + std::to_string(n);
        doc["language"] = c.language;
        doc["features"]["zh"].erase("tone_strategy");
        if (c.strategy) doc["features"]["zh"]["tone_strategy"] = c.strategy;
        write("case" + std::to_string(n), doc);
        EXPECT_EQ(applies_to("case" + std::to_string(n), root_), c.expected)
            << c.language << " " << (c.strategy ? c.strategy : "-");
        ++n;
    }
    EXPECT_TRUE(applies_to("cn_current", kelvara::core::data_root()));
}

TEST_F(EditedProfiles, MalformedProfileAnswersFalse) {
    std::ofstream(root_ / "profiles" / "broken.json") << "{ not json";
    EXPECT_FALSE(applies_to("broken", root_));
    auto doc = base_;
    doc["language"] = 42;
    write("typed", doc);
    EXPECT_FALSE(applies_to("typed", root_));
}

}  // namespace
