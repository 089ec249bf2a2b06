#include "kelvara_ide/llm/secret.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/qt_log_capture.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara_ide::llm::Environment;
using kelvara_ide::llm::LLMSecretStore;
namespace detail = kelvara_ide::llm::detail;
using kelvara_test::QtLogCapture;
using kelvara_test::ScratchDir;

constexpr const char* CATEGORY = "kelvara_ide.llm.secret";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

bool temp_left(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".llm-secret-", 0) == 0) return true;
    }
    return false;
}

TEST(SecretStore, SavesIntoANewOwnerOnlyFolderAndReadsTheKeyBack) {
    ScratchDir dir("secret_store");
    const fs::path path = dir.path() / "a" / "b" / "kelvara" / "llm_secret.json";
    const LLMSecretStore store(path);
    EXPECT_FALSE(fs::exists(dir.path() / "a"));
    EXPECT_EQ(store.load_key(), "");
    EXPECT_FALSE(store.has_key());

    const mode_t old_mask = ::umask(0);  // the modes must not depend on the umask
    const std::string key = " sk-\u94f6\u884c\"\\ ";
    EXPECT_TRUE(store.save_key(key));
    ::umask(old_mask);
    EXPECT_EQ(store.load_key(), key);
    EXPECT_TRUE(store.has_key());
    EXPECT_EQ(read_file(path), "{\"api_key\": \" sk-\u94f6\u884c\\\"\\\\ \"}");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    EXPECT_FALSE(temp_left(path.parent_path()));

    // An existing, too open folder is closed again on the next save.
    fs::permissions(path.parent_path(), fs::perms::all);
    EXPECT_TRUE(store.save_key("second"));
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    EXPECT_EQ(LLMSecretStore(path).load_key(), "second");

    EXPECT_TRUE(store.delete_key());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(path.parent_path()));
    EXPECT_TRUE(store.delete_key());
    EXPECT_EQ(store.load_key(), "");
}

TEST(SecretStore, ReadsEveryFileShapeAsTheKeyOrAsNone) {
    ScratchDir dir("secret_shapes");
    const fs::path path = dir.path() / "llm_secret.json";
    const LLMSecretStore store(path);
    struct Case {
        std::string bytes;
        std::string key;
        int warnings;
    };
    const std::vector<Case> cases = {
        {R"({"api_key": "plain"})", "plain", 0},
        // The protected form wins whenever it is text, and opens nowhere but
        // on Windows.
        {R"({"api_key_dpapi": "AAAA", "api_key": "plain"})", "", 0},
        {R"({"api_key_dpapi": 5, "api_key": "plain"})", "plain", 0},
        {R"({"api_key_dpapi": null, "api_key": "plain"})", "plain", 0},
        {R"({"api_key": 12})", "", 0},
        {"{}", "", 0},
        {"[\"k\"]", "", 0},
        {"\"k\"", "", 0},
        {"not json", "", 1},
        {R"({"api_key": sk-secret-value})", "", 1},
        {"{\"api_key\": \"\xFF\"}", "", 1},
    };
    for (const Case& c : cases) {
        write_file(path, c.bytes);
        QtLogCapture log(CATEGORY, true);
        EXPECT_EQ(store.load_key(), c.key) << c.bytes;
        EXPECT_EQ(static_cast<int>(log.lines().size()), c.warnings) << c.bytes;
        for (const std::string& line : log.lines()) {
            EXPECT_EQ(line.rfind("failed to read LLM secret " + path.string() + ": ", 0), 0u);
            EXPECT_EQ(line.find("sk-"), std::string::npos) << line;
        }
    }
}

TEST(SecretStore, AFailedSaveIntoAnUnwritablePlaceReturnsFalse) {
    ScratchDir dir("secret_unwritable");
    // The key file's folder cannot be made: a plain file stands in its way.
    write_file(dir.path() / "blocker", "x");
    const LLMSecretStore blocked(dir.path() / "blocker" / "llm_secret.json");
    {
        QtLogCapture log(CATEGORY, true);
        EXPECT_FALSE(blocked.save_key("k"));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].rfind("failed to write LLM secret ", 0), 0u);
        EXPECT_EQ(log.lines()[0].find("\"k\""), std::string::npos);
    }
    // The key file's own name is taken by a folder that is not empty: the
    // rename fails, the temporary file goes, the folder stays.
    const fs::path folder = dir.path() / "kelvara";
    fs::create_directories(folder / "llm_secret.json" / "inside");
    const LLMSecretStore store(folder / "llm_secret.json");
    ASSERT_TRUE(LLMSecretStore(folder / "other.json").save_key("old"));
    QtLogCapture log(CATEGORY, true);
    EXPECT_FALSE(store.save_key("k"));
    EXPECT_FALSE(temp_left(folder));
    EXPECT_EQ(LLMSecretStore(folder / "other.json").load_key(), "old");
    EXPECT_TRUE(fs::is_directory(folder / "llm_secret.json" / "inside"));
}

TEST(SecretStore, FindsThePerUserFolderFromTheEnvironment) {
    const fs::path home = "/home/u";
    EXPECT_EQ(detail::posix_secret_dir({{"XDG_CONFIG_HOME", "/cfg"}}, home), "/cfg/kelvara");
    EXPECT_EQ(detail::posix_secret_dir({{"XDG_CONFIG_HOME", ""}}, home), "/home/u/.config/kelvara");
    EXPECT_EQ(detail::posix_secret_dir({}, home), "/home/u/.config/kelvara");
    // A relative value is invalid by the XDG rules and ignored.
    EXPECT_EQ(detail::posix_secret_dir({{"XDG_CONFIG_HOME", "rel/cfg"}}, home),
              "/home/u/.config/kelvara");

    EXPECT_EQ(detail::windows_secret_dir({{"APPDATA", "/ad"}, {"LOCALAPPDATA", "/lad"}}, home),
              "/ad/Kelvara");
    EXPECT_EQ(detail::windows_secret_dir({{"APPDATA", ""}, {"LOCALAPPDATA", "/lad"}}, home),
              "/lad/Kelvara");
    EXPECT_EQ(detail::windows_secret_dir({}, home), "/home/u/AppData/Roaming/Kelvara");

    ScratchDir dir("secret_default");
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(kelvara_ide::llm::default_secret_path(), dir.path() / "kelvara" / "llm_secret.json");
    EXPECT_EQ(LLMSecretStore().path(), dir.path() / "kelvara" / "llm_secret.json");
    EXPECT_FALSE(fs::exists(dir.path() / "kelvara"));
    if (old != nullptr) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

TEST(SecretStore, AKeyFileOthersCanReadIsMadeTheOwnersAloneWhenFound) {
    ScratchDir dir("secret_open_mode");
    const fs::path path = dir.path() / "llm_secret.json";
    write_file(path, R"({"api_key": "sk-open-key"})");
    ::chmod(path.c_str(), 0644);
    QtLogCapture log(CATEGORY);
    EXPECT_EQ(LLMSecretStore(path).load_key(), "sk-open-key");
    EXPECT_EQ(mode_of(path), 0600u);
    bool said = false;
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("sk-"), std::string::npos) << line;
        if (line.find("0644") != std::string::npos && line.find("0600") != std::string::npos) {
            said = true;
        }
    }
    EXPECT_TRUE(said);
    // Once it is the owner's alone, nothing more is said.
    log.clear();
    EXPECT_EQ(LLMSecretStore(path).load_key(), "sk-open-key");
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
