#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using kelvara_test::ScratchDir;

// A process id that was in use and has ended: a child that exits at once.
pid_t ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// The suffix ScratchDir gives a folder made in the running test.
std::string test_suffix() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("_") + test->test_suite_name() + "_" + test->name();
}

TEST(ScratchDir, AFolderLeftByAnEndedRunOfTheSameTestIsRemoved) {
    const std::string prefix = "kelvara_scratch_sweep";
    const fs::path temp = fs::temp_directory_path();
    const fs::path left = temp / (prefix + "_" + std::to_string(ended_pid()) + test_suffix());
    // Folders that must stay: a live process's, another test's, another prefix's.
    const fs::path live = temp / (prefix + "_1" + test_suffix());
    const fs::path other_test = temp / (prefix + "_" + std::to_string(ended_pid()) + "_Other_Test");
    const fs::path other_prefix =
        temp / (prefix + "_more_" + std::to_string(ended_pid()) + test_suffix());
    for (const fs::path& folder : {left, live, other_test, other_prefix}) {
        fs::create_directories(folder / "inside");
    }
    {
        const ScratchDir scratch(prefix);
        EXPECT_TRUE(fs::is_directory(scratch.path()));
        EXPECT_FALSE(fs::exists(left));
        EXPECT_TRUE(fs::exists(live));
        EXPECT_TRUE(fs::exists(other_test));
        EXPECT_TRUE(fs::exists(other_prefix));
    }
    for (const fs::path& folder : {live, other_test, other_prefix}) fs::remove_all(folder);
}

}  // namespace
