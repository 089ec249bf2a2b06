#include "kelvara/core/models/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "kelvara/core/errors.hpp"
#include "support/error_message.hpp"

namespace kelvara::core::models {
namespace {

namespace fs = std::filesystem;
using kelvara_test::message_of;

const char* const ENV_NAMES[] = {"LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME", "HOME"};

// A packaged build whose program folder and per-user roots are temporary
// folders; the environment and the working folder are restored afterwards.
class ModelFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : ENV_NAMES) {
            const char* value = std::getenv(name);
            saved_env_[name] = value ? std::optional<std::string>(value) : std::nullopt;
            unsetenv(name);
        }
        saved_cwd_ = fs::current_path();
        char pattern[] = "/tmp/kelvara-models-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        program_ = root_ / "program";
        fs::create_directories(program_);
        set_packaged_application(true);
        set_program_folder_override(program_);
        setenv("HOME", (root_ / "home").c_str(), 1);
    }

    void TearDown() override {
        set_program_folder_override(std::nullopt);
        set_packaged_application(false);
        fs::current_path(saved_cwd_);
        for (const auto& [name, value] : saved_env_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::error_code ec;
        fs::permissions(root_, fs::perms::all, fs::perm_options::replace, ec);
        for (auto it = fs::recursive_directory_iterator(root_, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(root_, ec);
    }

    static void make_file(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }

    static bool permissions_bind() { return geteuid() != 0; }

    // No probe file may be left in any folder under the test root.
    void expect_no_probe_files() const {
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            EXPECT_NE(entry.path().filename().string().rfind(".kelvara-probe-", 0), 0u)
                << entry.path();
        }
    }

    fs::path root_;
    fs::path program_;
    fs::path saved_cwd_;
    std::map<std::string, std::optional<std::string>> saved_env_;
};

TEST_F(ModelFolders, PackagedWritableProgramFolderWins) {
    setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    EXPECT_EQ(get_models_root(), program_ / "models");
    EXPECT_TRUE(fs::is_directory(program_ / "models"));
    EXPECT_FALSE(fs::exists(root_ / "local"));
    EXPECT_EQ(get_model_dir("hanlp"), program_ / "models" / "hanlp");
    EXPECT_TRUE(fs::is_directory(program_ / "models" / "hanlp"));
    expect_no_probe_files();
}

struct EnvCase {
    std::map<std::string, std::string> env;  // relative values are under the test root
    std::string expected;                    // per-user root relative to the test root
};

class PerUserRoot : public ModelFolders, public ::testing::WithParamInterface<EnvCase> {};

TEST_P(PerUserRoot, FollowsTheEnvironmentInOrder) {
    make_file(program_ / "models");  // a file in the way: portable unusable
    for (const auto& [name, value] : GetParam().env) {
        setenv(name.c_str(), value.empty() ? "" : (root_ / value).c_str(), 1);
    }
    const fs::path expected = root_ / GetParam().expected / "kelvara" / "models";
    EXPECT_EQ(candidate_roots().second, expected);
    EXPECT_EQ(get_models_root(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    expect_no_probe_files();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PerUserRoot,
    ::testing::Values(
        EnvCase{{{"LOCALAPPDATA", "L"}, {"APPDATA", "A"}, {"XDG_DATA_HOME", "X"}}, "L"},
        EnvCase{{{"LOCALAPPDATA", ""}, {"APPDATA", "A"}, {"XDG_DATA_HOME", "X"}}, "A"},
        EnvCase{{{"LOCALAPPDATA", ""}, {"APPDATA", ""}, {"XDG_DATA_HOME", "X"}}, "X"},
        EnvCase{{{"XDG_DATA_HOME", ""}}, "home/.local/share"}, EnvCase{{}, "home/.local/share"}));

TEST_F(ModelFolders, ModelFolderInTheWayFallsBackForThatModelOnly) {
    setenv("LOCALAPPDATA", (root_ / "L").c_str(), 1);
    make_file(program_ / "models" / "hanlp");
    EXPECT_EQ(get_model_dir("hanlp"), root_ / "L" / "kelvara" / "models" / "hanlp");
    EXPECT_EQ(get_model_dir("g2pw"), program_ / "models" / "g2pw");
    expect_no_probe_files();
}

TEST_F(ModelFolders, ReadOnlyModelFolderFallsBack) {
    if (!permissions_bind()) GTEST_SKIP() << "permission bits do not bind this user";
    setenv("LOCALAPPDATA", (root_ / "L").c_str(), 1);
    fs::create_directories(program_ / "models" / "hanlp");
    fs::permissions(program_ / "models" / "hanlp", fs::perms::owner_read | fs::perms::owner_exec,
                    fs::perm_options::replace);
    EXPECT_EQ(get_models_root(), program_ / "models");
    EXPECT_EQ(get_model_dir("hanlp"), root_ / "L" / "kelvara" / "models" / "hanlp");
}

TEST_F(ModelFolders, SearchlessFolderIsNotUsable) {
    if (!permissions_bind()) GTEST_SKIP() << "permission bits do not bind this user";
    setenv("LOCALAPPDATA", (root_ / "L").c_str(), 1);
    fs::create_directories(program_ / "models");
    // Mode 600: an access query would say writable, creating a file fails.
    fs::permissions(program_ / "models", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    EXPECT_EQ(get_models_root(), root_ / "L" / "kelvara" / "models");
}

TEST_F(ModelFolders, BadModelNameRaisesBeforeAnyFolderIsCreated) {
    setenv("LOCALAPPDATA", (root_ / "L").c_str(), 1);
    for (const char* bad : {"../x", "C:foo", "", "con"}) {
        try {
            get_model_dir(bad);
            ADD_FAILURE() << bad;
        } catch (const ValueError& error) {
            EXPECT_NE(dynamic_cast<const ConfigurationError*>(&error), nullptr);
            EXPECT_EQ(error.message().rfind("model name must", 0), 0u) << error.message();
        }
    }
    EXPECT_FALSE(fs::exists(program_ / "models"));
    EXPECT_FALSE(fs::exists(root_ / "L"));
}

TEST_F(ModelFolders, NeitherUsableNamesBothCandidatesPortableFirst) {
    setenv("LOCALAPPDATA", (root_ / "L").c_str(), 1);
    make_file(program_ / "models");
    make_file(root_ / "L" / "kelvara" / "models");
    const std::string portable = (program_ / "models").string();
    const std::string per_user = (root_ / "L" / "kelvara" / "models").string();
    EXPECT_EQ(message_of<ConfigurationError>([] { get_models_root(); }),
              "no writable models directory: neither " + portable +
                  " (beside the application / working directory) nor " + per_user +
                  " (the per-user data directory) can hold a file. Point LOCALAPPDATA / "
                  "XDG_DATA_HOME at a writable location, or run from a directory this "
                  "process may write to.");
    EXPECT_EQ(message_of<ConfigurationError>([] { get_model_dir("hanlp"); }),
              "no writable directory for model 'hanlp': neither " + portable +
                  "/hanlp (beside the application / working directory) nor " + per_user +
                  "/hanlp (the per-user data directory) can hold a file. A directory that "
                  "already exists may be read-only; remove it or fix its permissions, or "
                  "point LOCALAPPDATA / XDG_DATA_HOME at a writable location.");
}

TEST_F(ModelFolders, EveryCallLooksAgain) {
    make_file(program_ / "models");
    setenv("LOCALAPPDATA", (root_ / "first").c_str(), 1);
    EXPECT_EQ(get_models_root(), root_ / "first" / "kelvara" / "models");
    setenv("LOCALAPPDATA", (root_ / "second").c_str(), 1);
    EXPECT_EQ(get_models_root(), root_ / "second" / "kelvara" / "models");
    expect_no_probe_files();
}

TEST_F(ModelFolders, DevelopmentRunUsesTheWorkingFolder) {
    set_packaged_application(false);
    if (is_frozen()) GTEST_SKIP() << "this build carries the packaged marker";
    const fs::path work = root_ / "work";
    fs::create_directories(work);
    fs::current_path(work);
    EXPECT_EQ(candidate_roots().first, fs::current_path() / "models");
    EXPECT_EQ(get_models_root(), fs::current_path() / "models");
}

TEST(ProgramFolder, IsTheEngineLibraryFolderWithoutOverride) {
    set_program_folder_override(std::nullopt);
    const fs::path folder = program_folder();
    bool has_library = false;
    for (const auto& entry : fs::directory_iterator(folder)) {
        has_library |= entry.path().filename().string().rfind("libkelvara.so", 0) == 0;
    }
    EXPECT_TRUE(has_library) << folder;
}

}  // namespace
}  // namespace kelvara::core::models
