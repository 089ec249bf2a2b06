#pragma once
// A fresh, empty folder for one test under the system's temporary folder,
// removed again when the test ends, and writing a file's exact bytes into it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace kelvara_test {

class ScratchDir {
  public:
    // The folder is named `prefix`, this process and the running test, so
    // that test programs run side by side never share one; whatever an
    // earlier run that was killed left under that name (for any process no
    // longer alive) is removed first. The path is canonical, so it compares
    // equal to what the code under test resolves.
    explicit ScratchDir(const std::string& prefix) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string suffix;
        if (test != nullptr)
            suffix = std::string("_") + test->test_suite_name() + "_" + test->name();
        // A parameterized test's name holds '/', which must not nest folders.
        std::replace(suffix.begin(), suffix.end(), '/', '_');
        const std::filesystem::path temp = std::filesystem::temp_directory_path();
        remove_left_by_ended_runs(temp, prefix, suffix);
        path_ = temp / (prefix + "_" + std::to_string(::getpid()) + suffix);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        path_ = std::filesystem::canonical(path_);
    }
    // A test may have taken its own rights on the folder away (to make a
    // write fail); they come back first so that the folder can be removed.
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::error_code error;
        std::filesystem::remove_all(path_, error);
        if (error) ADD_FAILURE() << "cannot remove " << path_ << ": " << error.message();
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    // Folders `prefix_<pid><suffix>` whose process has ended: a run killed
    // before its folders were removed (a timeout, a crash) would otherwise
    // leave them for good, some of them a whole installed copy.
    static void remove_left_by_ended_runs(const std::filesystem::path& temp,
                                          const std::string& prefix, const std::string& suffix) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(temp, error)) {
            const std::string name = entry.path().filename().string();
            if (name.size() <= prefix.size() + 1 + suffix.size() ||
                name.rfind(prefix + "_", 0) != 0 ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            const char* first = name.data() + prefix.size() + 1;
            const char* last = name.data() + name.size() - suffix.size();
            pid_t pid = 0;
            const auto [end, failure] = std::from_chars(first, last, pid);
            if (failure != std::errc() || end != last || pid <= 0 || pid == ::getpid()) continue;
            if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
            std::error_code ignored;
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }

    std::filesystem::path path_;
};

// Writes `bytes` to `path` exactly (no newline translation), replacing it.
inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace kelvara_test
