#include "kelvara/core/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

using namespace kelvara::core;
namespace fs = std::filesystem;

TEST(Process, FindsExecutablesOnThePathOrWhereANamePoints) {
    const auto sh = find_executable("sh");
    ASSERT_TRUE(sh.has_value());
    EXPECT_TRUE(sh->is_absolute());
    EXPECT_EQ(find_executable("/bin/sh"), fs::path("/bin/sh"));
    EXPECT_EQ(find_executable("kelvara-no-such-program"), std::nullopt);
    EXPECT_EQ(find_executable("/nonexistent/sh"), std::nullopt);
    EXPECT_EQ(find_executable(""), std::nullopt);
}

TEST(Process, CapturesBothStreamsAndTheExitStatus) {
    const auto result =
        run_process({"/bin/sh", "-c", "printf out; printf 'err line' >&2; exit 3"}, {});
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.standard_output, "out");
    EXPECT_EQ(result.standard_error, "err line");
    // Arguments travel as they are: no shell sees them.
    const auto echoed = run_process({"/bin/echo", "a b", "$HOME", ";", "*"}, {});
    EXPECT_EQ(echoed.standard_output, "a b $HOME ; *\n");
}

TEST(Process, KillsTheWholeGroupAtTheTimeOut) {
    const auto started = std::chrono::steady_clock::now();
    try {
        (void)run_process({"/bin/sh", "-c", "sleep 30 & sleep 30"},
                          {.timeout = std::chrono::milliseconds(300)});
        ADD_FAILURE() << "no time-out";
    } catch (const ProcessTimeoutError& error) {
        EXPECT_EQ(std::string(error.what()), "command '/bin/sh' timed out after 0.3 seconds");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(Process, CapsTheCapturedOutput) {
    const auto result =
        run_process({"/bin/sh", "-c", "head -c 100000 /dev/zero"}, {.max_output_bytes = 1000});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_output.size(), 1000U);
}

TEST(Process, AMissingProgramIsAFileNotFoundError) {
    EXPECT_THROW((void)run_process({"/nonexistent/program"}, {}), FileNotFoundError);
}

TEST(Process, TemporaryFoldersArePrivateAndGoAwayWithTheirContents) {
    fs::path kept;
    {
        const TemporaryFolder folder("kelvara-test-");
        kept = folder.path();
        EXPECT_TRUE(fs::is_directory(kept));
        EXPECT_EQ(kept.filename().string().rfind("kelvara-test-", 0), 0U);
        EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);
        fs::create_directory(kept / "in");
        std::ofstream(kept / "in" / "x.txt") << "x";
    }
    EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
