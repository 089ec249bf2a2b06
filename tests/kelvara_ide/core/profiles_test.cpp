#include "kelvara_ide/core/profiles.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara_ide::core::list_builtin_profiles;
using kelvara_ide::core::list_profiles;
using kelvara_ide::core::migrate_profile_id;

TEST(MigrateProfileId, MapsExactlyTheTwoOldIds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cn_default", "cn_current"},   {"cn_tongyong", "cn_ncb"},
        {"cn_current", "cn_current"},   {"cn_ncb", "cn_ncb"},
        {"my_profile", "my_profile"},   {"", ""},
        {"CN_DEFAULT", "CN_DEFAULT"},   {"Cn_Tongyong", "Cn_Tongyong"},
        {" cn_default", " cn_default"},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(migrate_profile_id(given), expected) << given;
    }
}

class ProfileFolder : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(root_ / "profiles"); }
    void touch(const std::string& name) {
        kelvara_test::write_bytes(root_ / "profiles" / name, "{}");
    }
    kelvara_test::ScratchDir scratch_{"kelvara_profiles_test"};
    const fs::path root_ = scratch_.path();
};

TEST_F(ProfileFolder, StaleOldProfileFilesAreNeverOffered) {
    for (const char* name :
         {"cn_tongyong.json", "cn_ncb.json", "cn_default.json", "cn_current.json"})
        touch(name);
    EXPECT_EQ(list_builtin_profiles(root_), (std::vector<std::string>{"cn_current", "cn_ncb"}));
    EXPECT_EQ(list_profiles(root_), list_builtin_profiles(root_));
}

TEST_F(ProfileFolder, OnlyOldFilesListsEmptyAndOtherFilesAreIgnored) {
    touch("cn_default.json");
    touch("cn_tongyong.json");
    touch("notes.txt");
    touch("ja_current.json.bak");
    EXPECT_TRUE(list_builtin_profiles(root_).empty());
}

TEST_F(ProfileFolder, MissingProfilesFolderListsEmpty) {
    fs::remove_all(root_ / "profiles");
    EXPECT_TRUE(list_profiles(root_).empty());
}

TEST(ListProfiles, ShippedProfilesIncludeBothChineseStandards) {
    const auto names = list_profiles();
    EXPECT_NE(std::find(names.begin(), names.end(), "cn_current"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "cn_ncb"), names.end());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

}  // namespace
