#include "kelvara_ide/core/profiles.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara_ide::core::language_by_script;
using kelvara_ide::core::list_builtin_profiles;
using kelvara_ide::core::list_profiles;
using kelvara_ide::core::migrate_profile_id;
using kelvara_ide::core::profile_for_language;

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

TEST(LanguageByScript, KanaInAJapaneseShareMakeJapaneseAndHanWithoutThemChinese) {
    struct Case {
        const char* text;
        std::optional<std::string> language;
    };
    const std::vector<Case> cases = {
        // Japanese prose, with and without Latin around it.
        {"テキストファイルであれば、どのようなファイルであっても処理対象にすることができます。",
         "ja"},
        {"## インストール\n\n`npm install prh` で入ります。", "ja"},
        // Half-width katakana count as kana.
        {"ｶﾀｶﾅﾃﾞｽ", "ja"},
        // A Chinese text quoting a few Japanese words stays undecided.
        {"本库把日文转换为平假名，例如「感じ取れたら手を繋ごう」会变成假名读法。我们支持罗马字、片"
         "假名和平假名三种输出方式，"
         "也支持注音模式和送假名模式。",
         std::nullopt},
        // Chinese prose, even with one kana among many Han letters.
        {"这是一个中文段落，没有假名。我们在这里多写几句话，让它足够长。", "zh"},
        {"这是一个中文段落，只引了一个の字。我们在这里多写几句话，让它足够长，再长一些，"
         "一直写到一百多个汉字为止，这样一个假名就不到百分之一了。中文的文章很少用到日文的假名，"
         "偶尔在引用里见到，也只是零星几个而已，读者不会把它当成日文，请放心。",
         "zh"},
        // Short Chinese, Latin and too few kana say nothing.
        {"这是中文。", std::nullopt},
        {"一億二千三百四十五万", std::nullopt},
        {"plain English words", std::nullopt},
        {"です", std::nullopt},
        // The long-vowel mark and the middle dot are not letters of Japanese alone.
        {"ーーーーー・・・・・", std::nullopt},
        // A damaged byte is passed over.
        {"\xE3\x81ひらがなです", "ja"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(language_by_script(c.text), c.language) << c.text;
    }
}

TEST(ProfileForLanguage, ThePreferredProfileFirstThenTheFirstOfTheLanguage) {
    const std::vector<std::string> offered = {"cn_current", "cn_ncb", "ja_current"};
    EXPECT_EQ(profile_for_language("ja", "cn_ncb", offered), "ja_current");
    EXPECT_EQ(profile_for_language("zh", "cn_ncb", offered), "cn_ncb");
    EXPECT_EQ(profile_for_language("zh", "ja_current", offered), "cn_current");
    // A name that does not load is passed over, and no profile of the
    // language gives none.
    EXPECT_EQ(profile_for_language("ja", "no_such", {"no_such", "ja_current"}), "ja_current");
    EXPECT_EQ(profile_for_language("ko", "cn_current", offered), std::nullopt);
}

}  // namespace
