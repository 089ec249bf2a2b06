#include "kelvara_ide/core/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara_ide::core::is_frozen;
using kelvara_ide::core::portable_dir;
using kelvara_ide::core::set_packaged_flag;

// Restores the working directory and the packaged flag after each test.
class PortableDirTest : public ::testing::Test {
  protected:
    void SetUp() override { cwd_ = fs::current_path(); }
    void TearDown() override {
        fs::current_path(cwd_);
        set_packaged_flag(std::nullopt);
    }
    fs::path cwd_;
};

TEST_F(PortableDirTest, PackagedFlagDecidesWhenNoBuildMarker) {
    set_packaged_flag(std::nullopt);
    EXPECT_FALSE(is_frozen());
    set_packaged_flag(false);
    EXPECT_FALSE(is_frozen());
    set_packaged_flag(true);
    EXPECT_TRUE(is_frozen());
}

TEST_F(PortableDirTest, SourceRunFollowsTheWorkingDirectoryAtEveryCall) {
    set_packaged_flag(false);
    const kelvara_test::ScratchDir scratch("kv-portable");
    const fs::path& other = scratch.path();
    EXPECT_EQ(portable_dir(), fs::current_path());
    fs::current_path(other);
    EXPECT_EQ(portable_dir(), fs::current_path());
    EXPECT_FALSE(fs::exists(portable_dir() / "preferences.json"));
    fs::current_path(cwd_);
}

TEST_F(PortableDirTest, PackagedUsesTheResolvedFolderOfTheExecutable) {
    set_packaged_flag(true);
    fs::path dir = portable_dir();
    EXPECT_TRUE(dir.is_absolute());
    EXPECT_EQ(dir, fs::canonical("/proc/self/exe").parent_path());
    EXPECT_NE(dir, fs::path("/proc/self"));
}

}  // namespace
